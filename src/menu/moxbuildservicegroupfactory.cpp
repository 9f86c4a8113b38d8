/*
 * Collects the menu groups while the database is built, then writes them with a second dictionary
 * keyed by base name. addGroup() registers a group and links it to its parent, which it finds
 * through groupByPath(), so parents must be added before their children and groups before their
 * services. save() comes after all of these.
 */
#include "moxbuildservicegroupfactory_p.h"

#include "moxcadexdict.h"
#include "moxservicegroup_p.h"
#include "moxservicelogging_p.h"

#include <QDataStream>
#include <QIODevice>

MoxBuildServiceGroupFactory::MoxBuildServiceGroupFactory(MoxCadex *database)
    : MoxServiceGroupFactory(database)
{
    // Whatever dictionary the base constructor left is replaced by an empty one for addEntry() to
    // fill.
    delete baseNameDict;
    baseNameDict = new MoxCadexDict;
}

MoxBuildServiceGroupFactory::~MoxBuildServiceGroupFactory() = default;

// Groups are made by addGroup(), so a call here only logs a warning and gives null.
MoxCadexEntry *MoxBuildServiceGroupFactory::createEntry(const QString &)
{
    qCWarning(MOXSERVICE_CADEX) << "called!";
    return nullptr;
}

MoxCadexEntry *MoxBuildServiceGroupFactory::createEntry(int) const
{
    return nullptr;
}

void MoxBuildServiceGroupFactory::addEntry(const MoxCadexEntryPtr &entry)
{
    if (!entry || !entry->isType(TypeServiceGroup)) {
        return;
    }
    MoxCadexFactory::addEntry(entry);
    auto *group = static_cast<MoxServiceGroup *>(entry.data());
    // Registering a group empties it, so children must be added afterwards.
    group->d_func()->children.clear();
    const QString baseName = group->baseGroupName();
    if (!baseName.isEmpty()) {
        baseNameDict->add(baseName, entry);
    }
}

void MoxBuildServiceGroupFactory::save(QDataStream &stream)
{
    MoxCadexFactory::save(stream);
    // This position is known only after the base class has written its part, so the header is
    // saved after the dictionary. The stream then returns to the dictionary's end for whatever is
    // written next.
    baseNameDictOffset = qint32(stream.device()->pos());
    baseNameDict->save(stream);
    const qint64 end = stream.device()->pos();
    saveHeader(stream);
    stream.device()->seek(end);
}

void MoxBuildServiceGroupFactory::saveHeader(QDataStream &stream)
{
    MoxCadexFactory::saveHeader(stream);
    // Follows the base class's header fields; a reader must take them in the same order.
    stream << qint32(baseNameDictOffset);
}

MoxServiceGroupPtr MoxBuildServiceGroupFactory::groupByPath(const QString &relPath, bool)
{
    if (!buildEntries) {
        return MoxServiceGroupPtr();
    }
    const MoxCadexEntryPtr entry = buildEntries->value(relPath);
    if (!entry || !entry->isType(TypeServiceGroup)) {
        return MoxServiceGroupPtr();
    }
    return MoxServiceGroupPtr(static_cast<MoxServiceGroup *>(entry.data()));
}

MoxServiceGroupPtr MoxBuildServiceGroupFactory::addGroup(const QString &relPath, const QString &directoryFile, MoxServiceGroupPtr group, bool deleted)
{
    if (!buildEntries) {
        return MoxServiceGroupPtr();
    }
    // The first group registered for a path wins, and a group passed in for the same path is not
    // used.
    if (buildEntries->contains(relPath)) {
        qCWarning(MOXSERVICE_CADEX) << "( " << relPath << ", " << directoryFile << " ): menu already exists!";
        return groupByPath(relPath, false);
    }
    if (!group) {
        group = MoxServiceGroupPtr(new MoxServiceGroup(directoryFile, relPath));
    }
    group->d_func()->childCount = -1;
    addEntry(MoxCadexEntryPtr(group.data()));

    if (relPath == QLatin1String("/")) {
        return group;
    }

    // Drops the closing slash and cuts after the one before it: "Games/Arcade/" gives "Games/",
    // while "Games/" has no slash left and gives "/".
    QString parentPath = relPath.left(relPath.size() - 1);
    const int i = parentPath.lastIndexOf(QLatin1Char('/'));
    parentPath = i > 0 ? parentPath.left(i + 1) : QStringLiteral("/");

    const MoxServiceGroupPtr parent = groupByPath(parentPath, false);
    if (parent) {
        // A deleted group stays registered under its path but is not listed in its parent.
        if (!deleted && !group->isDeleted()) {
            parent->addEntry(MoxCadexEntryPtr(group.data()));
        }
    } else {
        qCWarning(MOXSERVICE_CADEX) << "( " << relPath << ", " << directoryFile << " ): parent menu does not exist!";
    }
    return group;
}

void MoxBuildServiceGroupFactory::addServiceTo(const QString &relPath, const MoxServicePtr &service)
{
    const MoxServiceGroupPtr group = groupByPath(relPath, false);
    // The group is not created on demand: a service for an unknown path is dropped with a warning.
    if (!group) {
        qCWarning(MOXSERVICE_CADEX) << "( " << relPath << ", " << (service ? service->name() : QString()) << " ): menu does not exists!";
        return;
    }
    group->addEntry(MoxCadexEntryPtr(service.data()));
}
