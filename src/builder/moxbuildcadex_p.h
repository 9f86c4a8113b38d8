#ifndef MOXBUILDCADEX_P_H
#define MOXBUILDCADEX_P_H

#include "moxbuildcadex.h"
#include "moxbuildcadexinterface_p.h"
#include "moxbuildservicefactory_p.h"
#include "moxcadexentry.h"
#include "moxcadexformat_p.h"
#include "moxdirwalk_p.h"
#include "moxkeyfile_p.h"
#include "moxpreparedfiles_p.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

class MoxBuildMimeTypeFactory;
class MoxBuildServiceFactory;
class MoxBuildServiceGroupFactory;
class MoxCadexFactory;
class MoxCadexMapping;
class MoxCTimeFactory;
class MoxGroupBuilder;
class MoxColdFieldsAhead;
class MoxOldServiceReading;
class MoxStampDict;
class QDataStream;
class QIODevice;

using MoxOldEntryTable = QHash<QString, MoxCadexEntryPtr>;

/**
 * The state of one build. It is also what the menu evaluator sees of the builder: it
 * asks for a service per desktop file through MoxBuildCadexInterface.
 */
class MoxBuildCadexPrivate : public MoxBuildCadexInterface
{
public:
    explicit MoxBuildCadexPrivate(MoxBuildCadex *builder);
    ~MoxBuildCadexPrivate() override;

    MoxServicePtr createService(const QString &file) override;
    void prepareServices(const QStringList &files) override;
    bool isDeleted(const QString &file) const override;
    /// Takes the stamps of @p files (names relative to currentSubdir, or absolute) ahead,
    /// on several threads, for entryForFile().
    /// @p statuses: what some of the files were when the services were read from them;
    /// their stamps are taken from that instead of looking at the files again.
    void prepareStamps(const QStringList &files, const QHash<QString, MoxKeyFile::FileStatus> &statuses = {});
    /// The stamp of one file as prepareStamps() takes it; several threads may ask at once.
    quint32 takeStamp(const QString &file, const QHash<QString, MoxKeyFile::FileStatus> &statuses) const;
    /// Takes the stamps of @p files listed below @p dirs, looking for each only in the
    /// directories that @p holders names (a bit per directory, one mask per file).
    void prepareListedStamps(const QStringList &dirs, const QStringList &files, const QList<quint64> &holders);

    /// What assemble() came to.
    enum class Assembly {
        Assembled,
        /// Menu-test mode: the menu was listed, and nothing is to be written.
        MenuListed,
        /// The database could not be put together (said in a warning).
        Failed,
    };

    /// Forgets the results of an earlier recreate().
    void clearResults();
    /// With @p incremental, and when the old database of @p path was built for the same
    /// language, data directories and global trigger, keeps its MIME type and group
    /// entries and its stamps for reuse.
    void loadReusableEntries(bool incremental, const QString &path);
    /// Puts the database together from the sources and what may be reused, writing it to
    /// @p out from its start as it is produced. @p path is the database's, @p placePath the
    /// file it is to replace (empty for a build kept in memory).
    Assembly assemble(const QString &path, const QString &placePath, QIODevice *out);
    /// Lets go of what the build read and reused; the written counts stay.
    void releaseBuild();
    /**
     * Hands what @p builder's finished build still holds (its factories with every entry,
     * the services it made) to the pool to be freed, and the freed memory returned to
     * the system after it; @p builder keeps its results and may be destroyed at once.
     * For a client that rebuilt in process: freeing thousands of entries would otherwise
     * delay the answer it is waiting to give.
     */
    static void releaseLater(MoxBuildCadex &builder);
    /// Lets go of what only reading the sources needed, once the factories are filled.
    void releaseSources();

    /// Fills every factory; false in menu-test mode, where nothing is to be written.
    bool scanAndBuild();
    /// The entry for a source file: the old database's when its stamp did not change,
    /// else a new one from the file; null for a vanished file.
    MoxCadexEntryPtr entryForFile(MoxCadexFactory *factory, const QString &file);

    /// What the old database's record of a desktop file is worth to this build.
    enum class OldService {
        /// None to reuse: the file is read.
        Read,
        /// Its record stands for the file as it is now.
        Reusable,
        /// The file has not changed, but the program its TryExec names is gone.
        Deleted,
    };
    /// Whether the old record of the desktop file @p file, whose stamp is now @p stamp,
    /// stands for the file as this build would read it. The one place that decides it:
    /// the read-ahead and entryForFile() both ask here.
    /// Several threads may ask at once. @p stampKey is the file's key in the stamp
    /// dictionaries; @p old, when given, is pointed at the file's place in oldServices
    /// (null for none).
    OldService oldServiceFor(const QString &file, const QString &stampKey, quint32 stamp, const MoxServicePtr **old = nullptr) const;
    /// Writes the header of this build, every factory section and the final factory table.
    void writeDatabase(QDataStream &stream);
    /**
     * Lays a database out from the start of @p stream's device: the version and factory
     * table, @p header's fields, then each of @p factories' sections in their order, and
     * the factory table again with the sections' positions. The service factory's records
     * are encoded and indexed first. False when the stream failed.
     */
    static bool writeDatabase(QDataStream &stream, const MoxCadexFactoryList &factories, const MoxCadexFormat::HeaderFields &header);
    /// Reads back the entry counts of the database @p bytes, for the summary.
    void readWrittenCounts(QByteArrayView bytes);

    MoxBuildCadex *const q;

    QMap<QString, qint64> dirStamps;
    QMap<QString, qint64> fileStamps;
    /// What the walks that take the stamps of the directories named by menu files may
    /// list in this build; those of the environment's directories have their own.
    MoxDirWalk::Budget stampBudget;
    QString menuTraceId;
    QByteArray currentResource;
    QString currentSubdir;
    /// Every service made for the menu evaluator, alive until the builder goes.
    QList<MoxCadexEntryPtr> createdServices;
    /// The old database's entries, one list per reading factory (MIME types, groups,
    /// services); null when nothing is reused.
    std::unique_ptr<QList<QList<MoxCadexEntryPtr>>> oldEntries;
    /// The old database's MIME type and group dictionaries: their keys and hash positions.
    struct EarlierPositions {
        QStringList keys;
        QList<qint32> positions;
    };
    EarlierPositions earlierMimeTypePositions;
    EarlierPositions earlierGroupPositions;
    MoxBuildServiceFactory::EarlierIndexes earlierServiceIndexes;
    /// Registered on the builder, which owns them.
    MoxBuildMimeTypeFactory *mimeTypeFactory = nullptr;
    MoxBuildServiceGroupFactory *groupFactory = nullptr;
    MoxBuildServiceFactory *serviceFactory = nullptr;
    /// Stamps of desktop files taken by prepareServices(), until entryForFile() uses them.
    MoxPreparedFiles<quint32> preparedStamps;
    MoxCTimeFactory *timeFactory = nullptr;
    std::unique_ptr<MoxStampDict> oldTimeDict;
    /// The old database's services by entry path, each handed to the build once (its
    /// place is then null, so that the places of the others stay put); empty when nothing
    /// is reused.
    QHash<QString, MoxServicePtr> oldServices;
    /// The old services while the pool reads them; null once awaitOldServices() took them.
    std::shared_ptr<MoxOldServiceReading> oldServiceReading;
    /// The old services' seldom-read fields that the rest of the build reads, decoded on
    /// the pool until the sources are read.
    std::unique_ptr<MoxColdFieldsAhead> coldFieldsAhead;
    /// Takes the old services into oldServices, oldMapping and the earlier indexes once
    /// they are read, helping to read them; at once where they were read already.
    void awaitOldServices();
    /// The mapping the old services' records lie in; null without any.
    std::shared_ptr<const MoxCadexMapping> oldMapping;
    /// Set once that mapping was found cut: no record of it is reused after that.
    bool oldMappingCut = false;
    /// The second in which the old database's build began, as stamps count time.
    quint32 oldBuildSecond = 0;
    /// What oldServiceFor() answered for the files read ahead, at which stamp, until
    /// entryForFile() uses it.
    struct PreparedVerdict {
        quint32 stamp = 0;
        OldService verdict = OldService::Read;
        /// The file's place in oldServices; null for none.
        const MoxServicePtr *old = nullptr;
        /// The file's key in the stamp dictionaries, made on the threads.
        QString stampKey;
    };
    MoxPreparedFiles<PreparedVerdict> preparedVerdicts;
    /// Old entries by entry path, one table per factory, in registration order.
    QList<MoxOldEntryTable> oldEntryTables;
    /// Points into oldEntryTables (or is null).
    MoxOldEntryTable *currentOldEntries = nullptr;
    MoxOldEntryTable *oldGroupEntries = nullptr;
    MoxOldEntryTable *oldServiceEntries = nullptr;
    /// The menu step; it keeps the menu evaluator and its tree alive.
    std::unique_ptr<MoxGroupBuilder> menu;
    qint64 buildStartTime = 0;
    bool menuTestMode = false;

    int writtenServices = 0;
    int writtenMimeTypes = 0;
    int writtenGroups = 0;
    /// The file the last recreate() wrote or found current; empty for a build kept in memory.
    QString writtenPath;

private:
    /// Creates the building factories on the builder, where its readers find them too.
    void createFactories();
    void scanResources(const QMap<QString, QByteArray> &resources);
    void runMenuStep();
    /// Records the stamp of @p dir's tree, walked within @p budget, if it was walked whole.
    void stampDirectory(const QString &dir, MoxDirWalk::Budget *budget);
    void stampSubdirectories(const QString &dir, MoxDirWalk::Budget *budget);
};

#endif
