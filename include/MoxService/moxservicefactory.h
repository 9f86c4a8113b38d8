#ifndef MOXSERVICEFACTORY_H
#define MOXSERVICEFACTORY_H

#include "moxcadexfactory.h"
#include "moxservice.h"
#include "moxservice_export.h"

#include <QList>
#include <QString>
#include <QStringList>

class MoxCadexDict;
class MoxServiceOffer;

/**
 * The services of the cache database.
 *
 * Lookups answer a new service object, or null when no stored service has exactly the
 * given key. Without a database every lookup answers null and allServices() is empty.
 * A factory belongs to its thread's database instance and is used only by that thread.
 */
class MOXSERVICE_EXPORT MoxServiceFactory : public MoxCadexFactory
{
public:
    /// FactoryService.
    MoxCadexFactoryId kindId() const override { return FactoryService; }

    /// Opens the service section of @p database and its name dictionaries; nothing is
    /// read on a building instance. Without a section it warns and finds nothing.
    explicit MoxServiceFactory(MoxCadex *database);
    /// Deletes the name dictionaries; only the owning database deletes factories.
    ~MoxServiceFactory() override;

    /// Null: only the building factory creates services from files.
    MoxCadexEntry *createEntry(const QString &file) override;
    /// The service stored at @p offset; null when the record is not a service.
    MoxService *createEntry(int offset) const override;

    /// The service stored under the storage id @p name whose name() is @p name.
    MoxServicePtr findServiceByName(const QString &name);
    /// The service whose desktop entry name is @p name ("org.example.Viewer").
    virtual MoxServicePtr findServiceByDesktopName(const QString &name);
    /// The service whose entry path is @p path.
    virtual MoxServicePtr findServiceByDesktopPath(const QString &path);
    /// The service whose menu id is @p menuId.
    virtual MoxServicePtr findServiceByMenuId(const QString &menuId);
    /**
     * The service with storage id @p storageId: by menu id, then by entry path; an
     * absolute path of an existing file gives a service read from that file (not from
     * the database); otherwise by the desktop name the id ends with.
     */
    MoxServicePtr findServiceByStorageId(const QString &storageId);

    /// Every stored service, in stored order.
    QList<MoxServicePtr> allServices();

    /// The stored offers of the MIME type entry at @p mimeTypeOffset, from its offer list at
    /// @p offersOffset, best first; each carries preference 1 and its stored inheritance
    /// level. Offers whose service cannot be read are left out; empty when none remains.
    QList<MoxServiceOffer> offers(int mimeTypeOffset, int offersOffset);
    /// The services of those offers, best first; empty when none can be read.
    QList<MoxServicePtr> serviceOffers(int mimeTypeOffset, int offersOffset);
    /// The first of those services that can be read, or null; no later offer is read.
    MoxServicePtr firstServiceOffer(int mimeTypeOffset, int offersOffset);
    /// Whether the service at @p serviceOffset is among those offers.
    bool hasOffer(int mimeTypeOffset, int offersOffset, int serviceOffset);

    /// One directory per generic data directory, each ending in "/applications".
    static QStringList resourceDirs();

protected:
    /// Reserved for extensions; forwards to the base.
    void virtual_hook(int id, void *data) override;

    /// Position of the offer-list block.
    int offerListOffset = 0;
    /// Owned; null without a database.
    MoxCadexDict *desktopNameIndex = nullptr;
    /// Position of the desktop-name dictionary.
    int desktopNameIndexOffset = 0;
    /// Owned; null without a database.
    MoxCadexDict *entryPathIndex = nullptr;
    /// Position of the entry-path dictionary.
    int entryPathIndexOffset = 0;
    /// Owned; only services with a menu id; null without a database.
    MoxCadexDict *menuIdIndex = nullptr;
    /// Position of the menu-id dictionary.
    int menuIdIndexOffset = 0;

private:
    /// The service at the candidate offset of @p key in @p dict whose @p attribute equals @p key; null otherwise.
    MOXSERVICE_NO_EXPORT MoxServicePtr verifiedLookup(MoxCadexDict *dict, const QString &key,
                                                      QString (MoxService::*attribute)() const, bool reportFailure = false) const;
};

#endif
