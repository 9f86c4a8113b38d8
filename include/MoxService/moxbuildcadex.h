#ifndef MOXBUILDCADEX_H
#define MOXBUILDCADEX_H

#include "moxcadex.h"
#include "moxservice_export.h"

#include <QExplicitlySharedDataPointer>
#include <QString>
#include <QStringList>

#include <memory>

class MoxBuildCadexPrivate;
class MoxService;
using MoxServicePtr = QExplicitlySharedDataPointer<MoxService>;

/**
 * Writes the cache database file from the source files on disk: desktop files, the
 * shared MIME database, the association files and the menu files.
 *
 * A builder serves one recreate() call and is then destroyed. Builders of one database
 * path, in any process or thread, are serialised by a lock file next to the database;
 * the new file replaces the old one with a single rename, so readers see either the
 * old or the new database, never a partial one. A builder belongs to the thread that
 * created it.
 */
class MOXSERVICE_EXPORT MoxBuildCadex : public MoxCadex
{
    Q_OBJECT
public:
    /// A builder for the database of the current language and data directories (the
    /// path of absoluteFilePath()); nothing is read or written before recreate().
    MoxBuildCadex();
    /// Releases the builder's factories and entries; the file on disk stays as written.
    ~MoxBuildCadex() override;

    /**
     * Builds and writes the database. With @p incremental, entries of the existing
     * database whose source files did not change are reused. True on success, and also
     * when another builder held the lock and has just written a current database.
     * In menu-test mode the menu listing is printed and nothing is written.
     */
    bool recreate(bool incremental = true);

    /// A service for the desktop file @p file (absolute path), or null; kept alive by the builder.
    MoxServicePtr createService(const QString &file);

    /// Whether entries of the existing database may be reused: same language, data
    /// directories and global trigger hash as now.
    bool checkGlobalHeader();

    /// The directories whose MIME and application files the build reads (existing or
    /// not): every data directory + "/mime", then every data directory + "/applications".
    /// Computed once per process.
    static QStringList factoryResourceDirs();
    /// The single files the database is built from that exist now: the MIME association
    /// files, most important first, then the root menu file that XDG_MENU_PREFIX selects.
    /// A different set (a new file, or another desktop's menu) makes the database stale.
    static QStringList factoryExtraFiles();
    /// The directories of factoryResourceDirs() that exist and are readable; computed once.
    static QStringList existingResourceDirs();
    /// Resource hash of a source file (see the resource-hash rules): the sum of the
    /// modification times of @p fileName, or of every @p subdir/@p fileName in the data
    /// directories; 0 when none is readable.
    static quint32 calcResourceHash(const QString &subdir, const QString &fileName);
    /// The database path (local 8-bit encoding) while a builder reads the old database
    /// for reuse; null otherwise.
    static const char *cadexPath();

    /// True: factories created on a builder never read a database.
    bool isBuilding() override;

    /// Traces how the menu evaluator handles the application @p menuId (standard output).
    /// Empty turns tracing off. Set before recreate().
    void setMenuTraceId(const QString &menuId);
    /// The menu id being traced; empty when tracing is off.
    QString menuTraceId() const;
    /// Prints the menu listing instead of writing a database. Set before recreate().
    void setMenuTestMode(bool on);
    /// Whether recreate() prints the menu listing instead of writing; false by default.
    bool menuTestMode() const;

    /// Number of services in the database after a successful recreate(): the file it wrote,
    /// or the current one another builder had just written. 0 before any build and in
    /// menu-test mode.
    int writtenServiceCount() const;
    /// Number of MIME type entries written, with the same rules as writtenServiceCount().
    int writtenMimeTypeCount() const;
    /// Number of menus (service groups) written, with the same rules as writtenServiceCount().
    int writtenGroupCount() const;
    /// The file the last successful recreate() wrote, or found current after waiting for
    /// another builder: absoluteFilePath(), or MoxCadex::fallbackFilePath() when the own
    /// place could not be used. Empty for a build kept in this process's memory, before
    /// any build and in menu-test mode.
    QString writtenFilePath() const;

private:
    std::unique_ptr<MoxBuildCadexPrivate> bd;
    friend class MoxBuildCadexPrivate;
};

#endif
