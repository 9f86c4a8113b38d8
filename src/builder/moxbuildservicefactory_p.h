#ifndef MOXBUILDSERVICEFACTORY_P_H
#define MOXBUILDSERVICEFACTORY_P_H

#include "moxkeyfile_p.h"
#include "moxoffertable_p.h"
#include "moxservice_p.h"
#include "moxservicefactory.h"

#include <array>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

class MoxBuildMimeTypeFactory;
class MoxMimeLookups;

/**
 * The service factory of a build: creates services from desktop files, keeps in-memory
 * lookups that answer during the build, and writes the service section.
 */
class MoxBuildServiceFactory : public MoxServiceFactory
{
public:
    /// Built on the MIME type factory's (building) database; @p mimeTypeFactory is not owned.
    explicit MoxBuildServiceFactory(MoxBuildMimeTypeFactory *mimeTypeFactory);
    ~MoxBuildServiceFactory() override;

    /// A service for a ".desktop" file; null for other files and invalid or hidden services.
    MoxCadexEntry *createEntry(const QString &file) override;
    /// Reads the services of @p files ahead, on several threads when there are many of
    /// them; createEntry() then takes them from here instead of reading the files again.
    /// Answers what each file read ahead was when it was read.
    QHash<QString, MoxKeyFile::FileStatus> prepare(const QStringList &files);
    /// Makes room for about @p count services (the desktop files found), @p reusing those
    /// of an old database, so that the tables they go into do not grow one by one.
    void expectServices(qsizetype count, bool reusing);
    /// Whether createEntry() met @p file as a deleted service (Hidden, or a TryExec
    /// program that is missing): such a file shadows the same desktop file id of less
    /// important directories.
    bool isDeletedFile(const QString &file) const { return deletedFiles.contains(file); }
    /// Records that @p file is a deleted service without reading it (see isDeletedFile()).
    void noteDeleted(const QString &file) { deletedFiles.insert(file); }
    /// Remembers the record of @p service, a service of the old database, so that its
    /// bytes are copied instead of encoded again while it keeps the menu id it had.
    void reuseRecord(const MoxCadexEntryPtr &service);
    /// The keys and hash positions of an old database's four service dictionaries
    /// (storage ids, desktop names, entry paths, menu ids), its services' keys listed as
    /// fillIndexes() lists them: a rebuild takes the positions again where the keys are
    /// the same.
    struct EarlierIndex {
        QStringList keys;
        QList<qint32> positions;
    };
    using EarlierIndexes = std::array<EarlierIndex, 4>;
    static EarlierIndexes earlierIndexesOf(MoxServiceFactory *old, const QList<MoxServicePtr> &services);
    void offerEarlierIndexes(EarlierIndexes earlier);
    /// Null: nothing is read while building.
    MoxService *createEntry(int offset) const override;
    /// Files each entry object once, under its storage id.
    void addEntry(const MoxCadexEntryPtr &entry) override;
    void save(QDataStream &stream) override;
    void saveHeader(QDataStream &stream) override;

    MoxServicePtr findServiceByDesktopName(const QString &name) override;
    MoxServicePtr findServiceByDesktopPath(const QString &path) override;
    MoxServicePtr findServiceByMenuId(const QString &menuId) override;

    /// Fills the desktop-name, entry-path and menu-id indexes and computes the offers.
    void indexServices();
    /// Starts encoding the service records, which depend on nothing indexServices()
    /// computes, on other threads; save() takes them if the services are still the same.
    void encodeRecordsAhead();
    /// Fills the desktop-name, entry-path and menu-id indexes.
    void fillIndexes(const QList<MoxServicePtr> &services);
    /// Fills the offer table and sets the offer-list offsets of the MIME type entries;
    /// runs @p alongside meanwhile, on the calling thread.
    void computeOffers(const QList<MoxServicePtr> &services, const std::function<void()> &alongside);
    /// Files the offers that @p services list themselves.
    void fileListedOffers(const QList<MoxServicePtr> &services, MoxMimeLookups &lookups);
    void inheritOffersForAll(MoxMimeLookups &lookups);
    /// Appends the inheritance steps of @p mimeType, after those of its ancestors, @p depth
    /// levels of parents above the type the walk started from; false (and nothing
    /// appended) when that is too deep.
    bool inheritanceSteps(const QString &mimeType, QSet<QString> &visited, MoxMimeLookups &lookups,
                          QList<MoxOfferTable::Inheritance> &steps, int depth = 0);
    /// Writes the offer-list block and sets offerListOffset.
    void writeOfferList(QDataStream &stream);

    /// The services in storage-id order, so that everything written is deterministic.
    QList<MoxServicePtr> sortedServices() const;

    QHash<QString, MoxServicePtr> desktopNameLookup;
    QHash<QString, MoxServicePtr> entryPathLookup;
    QHash<QString, MoxServicePtr> menuIdLookup;
    /// Every entry object already added, by identity. The set holds references, so an
    /// address is never reused by a new entry while it is listed here.
    QSet<MoxCadexEntryPtr> addedEntries;
    MoxOfferTable offerTable;
    /// Whether each service of the offer table has a record of this factory, as
    /// computeOffers() found while this factory held storedOfferEntries entries.
    std::vector<char> storedOfferServices;
    qsizetype storedOfferEntries = 0;
    /// Services read ahead by prepare(), by file, until createEntry() takes them.
    QHash<QString, MoxServicePtr> preparedServices;
    /// The strings shared by the services that createEntry() reads itself (one at a
    /// time, as it takes the prepared ones).
    MoxKeyFile::SharedStrings sharedStrings;
    /// The files createEntry() found deleted.
    QSet<QString> deletedFiles;
    /// The bytes of a reused service's old record (framing included, in the old mapping,
    /// which the service keeps alive), with the menu id they hold.
    struct ReusedRecord {
        QByteArray bytes;
        QString menuId;
        /// The still encoded fields the bytes were taken from: gone once the service
        /// was changed.
        const MoxServicePrivate::LazyRecord *lazy = nullptr;
    };
    QHash<const MoxCadexEntry *, ReusedRecord> reusedRecords;
    /// Not owned.
    MoxBuildMimeTypeFactory *mimeTypeFactory = nullptr;
};

#endif
