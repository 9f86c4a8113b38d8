/*
 * Evaluates the menu files into a tree and turns that tree into service groups, or prints it in
 * test mode. run() builds the tree and the root group, then buildGroups() descends through the
 * submenus, adding each group before its children and a node's services after its subgroups. Old
 * groups are reused when the stamp of their directory file is unchanged, and each nonzero stamp is
 * recorded for the next build.
 */
#include "moxgroupbuilder_p.h"

#include "moxbuildservicegroupfactory_p.h"
#include "moxresourcehash_p.h"
#include "moxservicegroup.h"
#include "moxstampdict_p.h"
#include "moxvfoldermenu_p.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

MoxGroupBuilder::MoxGroupBuilder(const MoxGroupBuildContext &context)
    : ctx(context)
{
}

MoxGroupBuilder::~MoxGroupBuilder() = default;

MoxVFolderMenu *MoxGroupBuilder::menu() const
{
    return vfolder.get();
}

QStringList MoxGroupBuilder::run()
{
    vfolder = std::make_unique<MoxVFolderMenu>(ctx.serviceFactory, ctx.builder);
    if (!ctx.menuTraceId.isEmpty()) {
        vfolder->setTracedId(ctx.menuTraceId);
    }
    MoxMenuNode *root = vfolder->buildMenuTree(MoxVFolderMenu::rootMenuFileName());
    // Without a group factory the menus are still evaluated, because the caller needs the list of
    // directories.
    if (ctx.groupFactory) {
        const MoxServiceGroupPtr group = ctx.groupFactory->addGroup(QStringLiteral("/"), root->directoryPath, MoxServiceGroupPtr(), false);
        if (group) {
            group->setLayoutInfo(root->layoutInfo);
        }
        // The root passes empty paths, so that its children are named "Games/" and not "/Games/".
        buildGroups(QString(), QString(), root);
    }
    return vfolder->menuDirectories();
}

void MoxGroupBuilder::buildGroups(const QString &captionPath, const QString &relPath, MoxMenuNode *node)
{
    if (!node || !ctx.groupFactory) {
        return;
    }

    for (MoxMenuNode *sub : std::as_const(node->subNodes)) {
        // Below "Games/", a submenu "Arcade" becomes "Games/Arcade/"; the closing slash is part of
        // the key under which old groups are found.
        const QString subPath = relPath + sub->menuName + QLatin1Char('/');
        const QString directoryFile = sub->directoryPath.isEmpty() ? subPath + QStringLiteral(".directory") : sub->directoryPath;

        // Zero stands for no stamp: the hash is then calculated, and if that is zero too, the
        // group is neither reused nor stamped.
        quint32 stamp = ctx.stamps ? ctx.stamps->stampOf(directoryFile, ctx.currentResource) : 0;
        if (stamp == 0) {
            stamp = MoxResourceHash::calcResourceHash(ctx.currentSubdir, directoryFile);
        }

        MoxServiceGroupPtr reused;
        if (ctx.hasOldEntries && stamp != 0 && ctx.oldStamps && ctx.oldGroupEntries
            && ctx.oldStamps->stampOf(directoryFile, ctx.currentResource) == stamp) {
            const MoxCadexEntryPtr old = ctx.oldGroupEntries->value(subPath);
            if (old && old->isType(TypeServiceGroup)) {
                auto *oldGroup = static_cast<MoxServiceGroup *>(old.data());
                // An equal stamp is not enough: the old group must also have been made from this
                // same directory file.
                if (oldGroup->directoryEntryPath() == directoryFile) {
                    reused = MoxServiceGroupPtr(oldGroup);
                }
            }
        }

        if (stamp != 0 && ctx.stamps) {
            ctx.stamps->setStamp(directoryFile, ctx.currentResource, stamp);
        }

        const MoxServiceGroupPtr group = ctx.groupFactory->addGroup(subPath, directoryFile, reused, sub->deleted);
        // Without a group there is nothing to attach children to, so the whole submenu is skipped.
        if (!group) {
            continue;
        }
        group->setLayoutInfo(sub->layoutInfo);
        // Test mode does not descend into groups that are not displayed; a real build stores them
        // with everything below.
        if (!(ctx.menuTestMode && group->noDisplay())) {
            buildGroups(captionPath + group->caption() + QLatin1Char('/'), subPath, sub);
        }
    }

    // Only the root has empty paths, and here they become "/", the name run() gave its group.
    const QString caption = captionPath.isEmpty() ? QStringLiteral("/") : captionPath;
    const QString path = relPath.isEmpty() ? QStringLiteral("/") : relPath;

    // Sorted by menu id: the children's order reaches the database and the listing.
    QList<std::pair<QString, MoxService *>> apps;
    apps.reserve(node->includedApps.size());
    for (auto it = node->includedApps.cbegin(); it != node->includedApps.cend(); ++it) {
        if (it.value()) {
            // The raw pointers stay valid because the node's own map keeps holding the services.
            apps.append({it.key(), it.value().data()});
        }
    }
    std::sort(apps.begin(), apps.end(), [](const auto &a, const auto &b) {
        return a.first < b.first;
    });
    for (const auto &app : std::as_const(apps)) {
        const MoxServicePtr service(app.second);
        if (!ctx.menuTestMode) {
            // The group at this path was added before this call, by run() for the root or by the
            // loop of the level above.
            ctx.groupFactory->addServiceTo(path, service);
        } else if (!node->deleted && !service->noDisplay()) {
            // The builder names desktop files by absolute path, which no lookup below the
            // application directories would find again.
            const QString entryPath = service->entryPath();
            const QString file = QDir::isRelativePath(entryPath) ? QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entryPath) : entryPath;
            printf("%s\t%s\t%s\n", caption.toLocal8Bit().constData(), service->menuId().toLocal8Bit().constData(), file.toLocal8Bit().constData());
        }
    }
}
