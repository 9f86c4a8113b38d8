#ifndef MOXMENUTESTDATABASE_H
#define MOXMENUTESTDATABASE_H

// The menu step of a build, run on a building instance, and the database it gives:
// MIME type, group and service factories, filled as the build driver fills them.

#include "moxmenutesthelpers.h"
#include "moxtestdatabase.h"

#include "moxbuildmimetypefactory_p.h"
#include "moxbuildservicefactory_p.h"
#include "moxbuildservicegroupfactory_p.h"
#include "moxgroupbuilder_p.h"
#include "moxstampdict_p.h"

namespace MoxMenuTest
{

class MenuBuild
{
public:
    MenuBuild()
    {
        mimeTypes = new MoxBuildMimeTypeFactory(&cadex);
        groups = new MoxBuildServiceGroupFactory(&cadex);
        services = new MoxBuildServiceFactory(mimeTypes);
    }

    MoxGroupBuildContext context()
    {
        MoxGroupBuildContext ctx;
        ctx.serviceFactory = services;
        ctx.builder = &builder;
        ctx.groupFactory = groups;
        ctx.stamps = &stamps;
        return ctx;
    }

    /// Runs the whole menu step with @p ctx (context() when not given).
    QStringList run(const MoxGroupBuildContext *ctx = nullptr)
    {
        groupBuilder = std::make_unique<MoxGroupBuilder>(ctx ? *ctx : context());
        return groupBuilder->run();
    }

    /// Writes the database to a file in the cache directory and makes the thread read it.
    bool writeAndUse(const QString &name = QStringLiteral("menu.db"))
    {
        const QString path = MoxTest::databasePath(name);
        QDir().mkpath(MoxTest::rootPath() + QStringLiteral("/cache-home"));
        if (!MoxTest::writeDatabase(path, *cadex.factories())) {
            return false;
        }
        MoxTest::useDatabase(path);
        return true;
    }

    MoxTest::BuildingCadex cadex;
    FakeBuilder builder;
    MoxStampDict stamps;
    MoxBuildMimeTypeFactory *mimeTypes = nullptr;
    MoxBuildServiceGroupFactory *groups = nullptr;
    MoxBuildServiceFactory *services = nullptr;
    std::unique_ptr<MoxGroupBuilder> groupBuilder;
};

/// "caption" of a group, "menu id" of a service, "--" for a separator.
inline QString entryLabel(const MoxCadexEntryPtr &entry)
{
    if (!entry) {
        return QStringLiteral("null");
    }
    if (entry->isSeparator()) {
        return QStringLiteral("--");
    }
    if (entry->isType(TypeServiceGroup)) {
        return QLatin1Char('/') + static_cast<MoxServiceGroup *>(entry.data())->caption();
    }
    if (entry->isType(TypeService)) {
        return static_cast<MoxService *>(entry.data())->menuId();
    }
    return entry->name();
}

template<typename Ptr>
QString entryLabels(const QList<Ptr> &entries)
{
    QStringList labels;
    for (const Ptr &entry : entries) {
        labels.append(entryLabel(MoxCadexEntryPtr(entry.data())));
    }
    return labels.join(QLatin1Char(' '));
}

} // namespace MoxMenuTest

#endif
