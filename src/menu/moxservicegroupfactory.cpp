/*
 * Reads menu groups out of the cache database by offset or by path. A path is turned into an
 * offset by the dictionary, then readGroup() builds the group from the shared stream and attaches
 * its children. Child groups are fetched through groupByPath() again, but without children of
 * their own, so the recursion ends one level down.
 */
#include "moxservicegroupfactory_p.h"

#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexdict.h"
#include "moxservicefactory.h"
#include "moxservicegroup_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxservicelogging_p.h"

#include <QDataStream>
#include <QIODevice>

MoxServiceGroupFactory::MoxServiceGroupFactory(MoxCadex *database)
    : MoxCadexFactory(FactoryServiceGroup, database)
{
    QDataStream *str = stream();
    if (database->isBuilding() || !str) {
        return;
    }
    // The position the group section adds to the factory header.
    qint32 offset = 0;
    // The number is read from the current position, so the base class constructor must have left
    // the stream right behind its own header.
    if (!MoxCadexMemoryReader::readFrom(*str, [&offset](MoxCadexMemoryReader &r) {
            offset = r.i32();
        })) {
        return;
    }
    baseNameDictOffset = offset;
    // With an offset outside the file no dictionary is loaded and baseNameDict stays null.
    if (offset <= 0 || offset >= str->device()->size()) {
        return;
    }
    baseNameDict = new MoxCadexDict(str, offset);
}

MoxServiceGroupFactory::~MoxServiceGroupFactory()
{
    delete baseNameDict;
}

MoxCadexEntry *MoxServiceGroupFactory::createEntry(const QString &)
{
    return nullptr;
}

MoxCadexEntry *MoxServiceGroupFactory::createEntry(int offset) const
{
    return const_cast<MoxServiceGroupFactory *>(this)->readGroup(offset, readChildren);
}

QList<MoxCadexEntryPtr> MoxServiceGroupFactory::allGroupsWithoutChildren()
{
    // createEntry(int) has no parameter for the children, so this member tells it. It has to be
    // set back afterwards, or later reads through createEntry(int) would give groups without
    // children.
    readChildren = false;
    const QList<MoxCadexEntryPtr> groups = allEntries();
    readChildren = true;
    return groups;
}

MoxServiceGroup *MoxServiceGroupFactory::readGroup(int offset, bool withChildren)
{
    MoxCadexType type = TypeEntry;
    QDataStream *str = database->findEntry(offset, type);
    if (!str) {
        return nullptr;
    }
    if (type != TypeServiceGroup) {
        qCWarning(MOXSERVICE_SERVICES) << "MoxServiceGroupFactory: unexpected object entry in MoxCadex database (type = " << int(type) << ")";
        return nullptr;
    }

    auto *group = new MoxServiceGroup(*str, offset, withChildren);
    if (!group->isValid() || str->status() != QDataStream::Ok) {
        qCWarning(MOXSERVICE_SERVICES) << "MoxServiceGroupFactory: corrupt object in MoxCadex database!";
        delete group;
        // An error status of a QDataStream sticks, and later entries are read from the same
        // stream; without the reset they would be taken for corrupt too.
        str->resetStatus();
        return nullptr;
    }

    if (withChildren) {
        MoxServiceGroupPrivate *d = group->d_func();
        MoxServiceFactory *services = nullptr;
        const QStringList paths = d->childPaths;
        for (const QString &path : paths) {
            MoxCadexEntryPtr child;
            if (path.endsWith(QLatin1Char('/'))) {
                child = groupByPath(path, false);
            } else {
                if (!services) {
                    services = database->d->serviceFactory();
                }
                if (services) {
                    child = services->findServiceByDesktopPath(path);
                }
            }
            // A child that cannot be found is skipped, so children can be shorter than childPaths.
            if (child) {
                d->children.append(child);
            }
        }
    }
    return group;
}

MoxServiceGroupPtr MoxServiceGroupFactory::groupByPath(const QString &relPath, bool withChildren)
{
    MoxCadexDict *dict = cadexDict();
    if (!dict) {
        return MoxServiceGroupPtr();
    }
    const int offset = dict->find_string(relPath);
    // Offset 0 stands for a path the dictionary does not know.
    if (offset == 0) {
        return MoxServiceGroupPtr();
    }
    MoxServiceGroupPtr group(readGroup(offset, withChildren));
    // The dictionary only names a candidate: another path may share the slot.
    if (!group || group->relPath() != relPath) {
        return MoxServiceGroupPtr();
    }
    return group;
}

MoxServiceGroupFactory *MoxCadexPrivate::serviceGroupFactory()
{
    if (!cachedServiceGroupFactory) {
        cachedServiceGroupFactory = new MoxServiceGroupFactory(owner);
    }
    return cachedServiceGroupFactory;
}
