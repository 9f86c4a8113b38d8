#ifndef MOXCADEX_H
#define MOXCADEX_H

#include "moxcadexentry.h"
#include "moxcadexfactory.h"
#include "moxservice_export.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class MoxCadexPrivate;
class QDataStream;

/// The factories registered on a database instance, in registration order (owned by it).
using MoxCadexFactoryList = QList<MoxCadexFactory *>;

/**
 * Entry point to the cache database of installed applications.
 *
 * Every thread has its own instance (self()), with its own file mapping, stream and
 * factories; an instance must only be used by the thread it belongs to. The instance
 * opens the database on first use, builds it when it is missing or outdated, and
 * emits databaseChanged() when the file was replaced or rebuilt.
 */
class MOXSERVICE_EXPORT MoxCadex : public QObject
{
    Q_OBJECT
public:
    /// A reading instance; prefer self(). Opens nothing until the database is first used.
    MoxCadex();
    /// Closes the database and deletes every factory registered on the instance.
    ~MoxCadex() override;

    /// The calling thread's instance, created on first use and deleted when the thread ends.
    static MoxCadex *self();
    /// The database version this library writes (older files are refused).
    static int version();
    /// Path of the database file: $MOXCADEX when set, else derived from language and data dirs.
    /// Where the database lives when that file cannot be trusted or written: see
    /// currentFilePath().
    static QString absoluteFilePath();
    /// The private file that stands in for absoluteFilePath() when that one cannot be
    /// trusted or written: in $XDG_RUNTIME_DIR/moxcadex6/. Empty when there is no runtime
    /// directory private to this user (a client then keeps the database in memory).
    static QString fallbackFilePath();
    /// True when the calling thread's instance can open a database (never builds one).
    static bool isAvailable();
    /// The file the calling thread's database is read from: absoluteFilePath() or
    /// fallbackFilePath(). Empty when none can be opened and when the database is kept in
    /// this process's memory (isInMemory()). Opens the database if needed, never builds it.
    static QString currentFilePath();
    /// True when the calling thread's database is a build kept in this process's memory,
    /// because no file could be written. Never builds.
    static bool isInMemory();
    /// Why the calling thread's database is not read from absoluteFilePath(), naming what
    /// is wrong ("the directory /home/u/.cache cannot be created (Read-only file system)");
    /// empty when it is read from there or when there is none. Never builds.
    static QString fallbackReason();

    /// The database stream; opens (and if needed builds) the database first.
    QDataStream *stream();
    /// Positions the stream at the record at @p offset, reads its type into @p type.
    QDataStream *findEntry(int offset, MoxCadexType &type);
    /// The stream positioned at the header of factory @p id, or null when there is none.
    QDataStream *findFactory(MoxCadexFactoryId id);
    /// Takes ownership of @p factory; factories register themselves.
    void addFactory(MoxCadexFactory *factory);
    /// The registered factories, in registration order.
    MoxCadexFactoryList *factories();
    /// The resource directories recorded in the database header, sorted.
    QStringList allResourceDirs();

    /// False here; true for the builder, whose factories never read a database.
    virtual bool isBuilding();

    /// Throttled check that the open database is current; reopens or rebuilds as needed.
    /// First, on every call, checks that the mapped file still holds all its bytes (a
    /// file cut in place is flagged as corrupt and closed, never read again): a program
    /// that reads through the factories itself calls it before each lookup, as the
    /// library's own lookups do.
    void ensureCacheValid();
    /// Reports database corruption; rebuilds at most once per instance.
    static void flagError();
    /// The calling thread's instance stops watching the database file.
    static void disableAutoRebuild();
    /// Closes the calling thread's database, if that thread has an instance.
    static void clearCaches();
    /// Writes a known root menu file into the writable configuration location (for tests).
    static void setupTestMenu();

    /// The private data, for the library's own classes. Internal.
    const std::unique_ptr<MoxCadexPrivate> d;

Q_SIGNALS:
    /// The database was replaced or rebuilt; lookups answer from the new file.
    void databaseChanged();

protected:
    /// For the builder: no watcher connections.
    explicit MoxCadex(bool building);
    /// Connecting to databaseChanged() starts watching the database file.
    void connectNotify(const QMetaMethod &signal) override;
};

/// Minimum milliseconds between two freshness checks of one instance (1500).
extern MOXSERVICE_EXPORT int moxcadex_ms_between_checks;

#endif
