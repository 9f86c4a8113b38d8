/*
 * Finds services in the cadex database by name, desktop name, entry path or menu id. Each lookup
 * goes through verifiedLookup(): a dictionary turns the key into an offset, createEntry() reads
 * the record there, and the service's own attribute is compared with the key. The constructor has
 * to read the dictionaries' offsets from the stream before it can make them. When the database is
 * being built or cannot be opened, it makes none.
 */
#include "moxservicefactory.h"

#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexdict.h"
#include "moxservice.h"
#include "moxcadexmemoryreader_p.h"
#include "moxservicelogging_p.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QIODevice>

MoxServiceFactory::MoxServiceFactory(MoxCadex *db)
    : MoxCadexFactory(FactoryService, db)
{
    if (db->isBuilding()) {
        return;
    }
    QDataStream *str = stream();
    if (!str) {
        qWarning() << "Could not open cadex database, you must run moxbuildcadex first!";
        return;
    }
    // The positions the service section adds to the factory header.
    MoxCadexMemoryReader::readFrom(*str, [this](MoxCadexMemoryReader &r) {
        // The four positions are read one after another, so their order is part of the file
        // format. The offer list's has to be read here too, or the menu id index would get the
        // wrong offset.
        desktopNameIndexOffset = r.i32();
        entryPathIndexOffset = r.i32();
        offerListOffset = r.i32();
        menuIdIndexOffset = r.i32();
    });
    // Each dictionary checks its own offset; a bad one leaves it empty and flags the file.
    desktopNameIndex = new MoxCadexDict(str, desktopNameIndexOffset);
    entryPathIndex = new MoxCadexDict(str, entryPathIndexOffset);
    menuIdIndex = new MoxCadexDict(str, menuIdIndexOffset);
}

MoxServiceFactory::~MoxServiceFactory()
{
    // The name dictionary that cadexDict() returns is not made by this class and so is not deleted
    // here.
    delete desktopNameIndex;
    delete entryPathIndex;
    delete menuIdIndex;
}

MoxCadexEntry *MoxServiceFactory::createEntry(const QString &file)
{
    Q_UNUSED(file)
    return nullptr;
}

// Returns a new service that the caller owns, or null when there is no entry, the entry has
// another type or its record is cut off.
MoxService *MoxServiceFactory::createEntry(int offset) const
{
    MoxCadexType type = TypeEntry;
    QDataStream *str = database->findEntry(offset, type);
    if (!str) {
        return nullptr;
    }
    if (type != TypeService) {
        qCWarning(MOXSERVICE_SERVICES) << "MoxServiceFactory: unexpected object entry in MoxCadex database (type=" << int(type) << ")";
        return nullptr;
    }
    auto *service = new MoxService(*str, offset);
    // A record cut off by the end of the file gives no service rather than a half-read one.
    if (str->status() != QDataStream::Ok) {
        delete service;
        // A QDataStream keeps its error status until it is reset, and later reads from it would
        // fail as well.
        str->resetStatus();
        MoxCadex::flagError();
        return nullptr;
    }
    return service;
}

// The attribute has to be the one the dictionary was built on, otherwise the final comparison
// turns down correct hits.
MoxServicePtr MoxServiceFactory::verifiedLookup(MoxCadexDict *dict, const QString &key, QString (MoxService::*attribute)() const,
                                                bool reportFailure) const
{
    if (!dict) {
        return MoxServicePtr();
    }
    const int offset = dict->find_string(key);
    // Offset 0 stands for a key that was not found.
    if (offset == 0) {
        return MoxServicePtr();
    }
    MoxServicePtr service(createEntry(offset));
    if (!service) {
        if (reportFailure) {
            qCDebug(MOXSERVICE_SERVICES) << "createEntry failed!";
        }
        return MoxServicePtr();
    }
    // The dictionary is hashed: the candidate may belong to another key.
    if ((service.data()->*attribute)() != key) {
        return MoxServicePtr();
    }
    return service;
}

MoxServicePtr MoxServiceFactory::findServiceByName(const QString &name)
{
    return verifiedLookup(cadexDict(), name, &MoxService::name);
}

MoxServicePtr MoxServiceFactory::findServiceByDesktopName(const QString &name)
{
    return verifiedLookup(desktopNameIndex, name, &MoxService::desktopEntryName);
}

MoxServicePtr MoxServiceFactory::findServiceByDesktopPath(const QString &path)
{
    return verifiedLookup(entryPathIndex, path, &MoxService::entryPath, true);
}

MoxServicePtr MoxServiceFactory::findServiceByMenuId(const QString &menuId)
{
    return verifiedLookup(menuIdIndex, menuId, &MoxService::menuId);
}

MoxServicePtr MoxServiceFactory::findServiceByStorageId(const QString &storageId)
{
    // The menu id comes first because a service's storageId() is its menu id, and its stored path
    // only when that is empty.
    MoxServicePtr service = findServiceByMenuId(storageId);
    if (service) {
        return service;
    }
    service = findServiceByDesktopPath(storageId);
    if (service) {
        return service;
    }
    // An existing file that the database does not list is read directly. The pointer returned is
    // then never null, so whether the file held a usable service has to be asked of the service
    // itself.
    if (!QDir::isRelativePath(storageId) && QFile::exists(storageId)) {
        return MoxServicePtr(new MoxService(storageId));
    }
    // The last resort is the bare file name: "/a/b/foo.desktop" becomes "foo". Without a slash
    // lastIndexOf() gives -1 and the whole string is kept. The suffixes are tested in turn, so
    // "foo.moxlnk.desktop" loses both, but "foo.desktop.moxlnk" only the last.
    QString name = storageId.mid(storageId.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.endsWith(QLatin1String(".desktop"))) {
        name.chop(8);
    }
    if (name.endsWith(QLatin1String(".moxlnk"))) {
        name.chop(7);
    }
    return findServiceByDesktopName(name);
}

QList<MoxServicePtr> MoxServiceFactory::allServices()
{
    QList<MoxServicePtr> result;
    const QList<MoxCadexEntryPtr> entries = allEntries();
    for (const MoxCadexEntryPtr &entry : entries) {
        // The type check is what makes the static_cast below valid; entries of other types are
        // skipped.
        if (entry->isType(TypeService)) {
            result.append(MoxServicePtr(static_cast<MoxService *>(entry.data())));
        }
    }
    return result;
}

QStringList MoxServiceFactory::resourceDirs()
{
    return MoxCadexFactory::allDirectories(QStringLiteral("applications"));
}

void MoxServiceFactory::virtual_hook(int id, void *data)
{
    MoxCadexFactory::virtual_hook(id, data);
}

MoxServiceFactory *MoxCadexPrivate::serviceFactory()
{
    // Made on the first call, as its constructor reads from the database; later calls get the same
    // object.
    if (!cachedServiceFactory) {
        cachedServiceFactory = new MoxServiceFactory(owner);
    }
    return cachedServiceFactory;
}
