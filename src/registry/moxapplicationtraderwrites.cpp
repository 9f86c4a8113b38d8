// The trader's writes: the user's choice of application, recorded in their configuration.

#include "moxapplicationtrader.h"

#include "moxconfiggroup_p.h"
#include "moxsharedconfig_p.h"

namespace MoxApplicationTrader
{

// Makes service the only default for mimeType and the first of its added associations. An empty
// type, or a null or invalid service, leaves both configuration files untouched.
void setPreferredService(const QString &mimeType, MoxServicePtr service)
{
    if (mimeType.isEmpty() || !service || !service->isValid()) {
        return;
    }
    const QString storageId = service->storageId();

    MoxSharedConfig::Ptr profile = MoxSharedConfig::openConfig(QStringLiteral("mimeapps.list"), MoxConfig::CascadeConfig,
                                                               QStandardPaths::GenericConfigLocation);
    MoxConfigGroup defaultApps(profile.data(), QStringLiteral("Default Applications"));
    defaultApps.writeXdgListEntry(mimeType, QStringList{storageId}, MoxConfigBase::Persistent);

    MoxConfigGroup addedApps(profile.data(), QStringLiteral("Added Associations"));
    QStringList added = addedApps.readXdgListEntry(mimeType, QStringList());
    // Removing the id before prepending it keeps it from being listed twice, and the other
    // associations keep their order: choosing c from a, b, c writes c, a, b.
    added.removeAll(storageId);
    added.prepend(storageId);
    addedApps.writeXdgListEntry(mimeType, added, MoxConfigBase::Persistent);
    profile->sync();

    MoxSharedConfig::Ptr fileTypes = MoxSharedConfig::openConfig(QStringLiteral("filetypesrc"), MoxConfig::CascadeConfig,
                                                                 QStandardPaths::GenericConfigLocation);
    MoxConfigGroup embed(fileTypes.data(), QStringLiteral("EmbedSettings"));
    // The key joins prefix and type, so text/plain is stored under embed-text/plain. This is a
    // second file, which the sync of mimeapps.list above does not cover.
    embed.writeEntry(QStringLiteral("embed-") + mimeType, false, MoxConfigBase::Persistent);
    fileTypes->sync();
}

}
