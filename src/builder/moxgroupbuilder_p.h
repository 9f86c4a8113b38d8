#ifndef MOXGROUPBUILDER_P_H
#define MOXGROUPBUILDER_P_H

#include "moxcadexentry.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class MoxMenuNode;
class MoxBuildCadexInterface;
class MoxBuildServiceGroupFactory;
class MoxServiceFactory;
class MoxStampDict;
class MoxVFolderMenu;

/// What the build driver hands to the menu step. Pointers are not owned.
struct MoxGroupBuildContext {
    /// Receives every scanned service; may be null.
    MoxServiceFactory *serviceFactory = nullptr;
    /// Makes the services of the desktop files.
    MoxBuildCadexInterface *builder = nullptr;
    /// Application id whose handling is traced to standard output; empty for none.
    QString menuTraceId;
    MoxBuildServiceGroupFactory *groupFactory = nullptr;
    /// The stamps of this build.
    MoxStampDict *stamps = nullptr;
    /// The stamps of the old database; null when not reusing.
    const MoxStampDict *oldStamps = nullptr;
    /// The old database's groups by path; null when not reusing.
    const QHash<QString, MoxCadexEntryPtr> *oldGroupEntries = nullptr;
    bool hasOldEntries = false;
    QByteArray currentResource = QByteArrayLiteral("apps");
    QString currentSubdir = QStringLiteral("applications");
    /// Print the menu to standard output instead of filling the groups with services.
    bool menuTestMode = false;
};

/**
 * The menu step of a build: evaluates the menu files and stores the tree as service
 * groups. Keeps the menu evaluator (and so the tree) alive as long as it lives.
 */
class MoxGroupBuilder
{
public:
    explicit MoxGroupBuilder(const MoxGroupBuildContext &context);
    ~MoxGroupBuilder();

    /// Evaluates "applications.menu", creates the root group "/" and every group below it;
    /// answers the menu directories that the database's freshness depends on.
    QStringList run();

    /// Creates the groups below @p node (at @p relPath) and fills them.
    void buildGroups(const QString &captionPath, const QString &relPath, MoxMenuNode *node);

    /// The evaluator of the last run(); null before.
    MoxVFolderMenu *menu() const;

private:
    MoxGroupBuilder(const MoxGroupBuilder &) = delete;
    MoxGroupBuilder &operator=(const MoxGroupBuilder &) = delete;

    MoxGroupBuildContext ctx;
    std::unique_ptr<MoxVFolderMenu> vfolder;
};

#endif
