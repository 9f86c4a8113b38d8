#ifndef MOXBUILDING_P_H
#define MOXBUILDING_P_H

class MoxCadex;

/**
 * Who builds, said in one place.
 *
 * An instance made with MoxCadex(true), as every MoxBuildCadex is, is a builder: the
 * factories made on it collect entries from the source files and never read a database.
 *
 * While a builder's recreate() runs, its thread is building. The old database it reads
 * meanwhile, for reuse, may turn out missing or damaged; that starts no second build
 * on the thread, which would wait for the lock the first one holds.
 *
 * A process may also build only when told to (recreate()) or when there is no database
 * at all: a stale or damaged database is then read as it is, never rebuilt behind its
 * back, and a build that cannot be written fails instead of being kept in the memory of
 * a process that reads nothing. The rebuild tool runs so; tests and fuzzers that must
 * read a damaged or stale file as it is say so with setInProcessRebuilds(false).
 */
namespace MoxBuilding
{
/// Whether @p instance was made as a builder (MoxCadex::isBuilding() answers this).
bool isBuilder(const MoxCadex *instance);
/// Records that @p instance is a builder, or no longer is one (it is going away).
void setBuilder(const MoxCadex *instance, bool builder);

/// Whether a build runs on the calling thread.
bool onThisThread();

/// Marks the calling thread as building while it lives.
class ThreadScope
{
public:
    ThreadScope();
    ~ThreadScope();
    ThreadScope(const ThreadScope &) = delete;
    ThreadScope &operator=(const ThreadScope &) = delete;

private:
    bool wasBuilding;
};

/// Whether this process rebuilds a stale or damaged database by itself and keeps a build
/// that cannot be written in its memory. True, but in the rebuild tool, until
/// setInProcessRebuilds() says otherwise. Any thread may ask.
bool inProcessRebuilds();
/// Turns in-process rebuilds on or off for the whole process, whatever its name.
void setInProcessRebuilds(bool on);
/// Lets the default decide again, as before any setInProcessRebuilds().
void resetInProcessRebuilds();
}

#endif
