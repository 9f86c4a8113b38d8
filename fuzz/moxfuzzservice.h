/*
 * Calls the getters of one service and discards what they return, so the only findings are crashes
 * and sanitizer reports. Lists of MIME types and properties, whose length the input may control,
 * are read up to a fixed limit to keep each input fast.
 */
#ifndef MOXFUZZSERVICE_H
#define MOXFUZZSERVICE_H

// Reads everything a client may read of a service, so that the fuzzers reach every
// accessor of whatever the input produced.

#include "moxservice.h"
#include "moxservice_p.h"
#include "moxserviceaction.h"

namespace MoxFuzz
{
// Accepts null and does nothing then, so callers can pass on the result of a lookup without
// testing it.
inline void readService(const MoxServicePtr &service)
{
    if (!service) {
        return;
    }
    (void)service->name();
    (void)service->exec();
    (void)service->icon();
    (void)service->terminal();
    (void)service->terminalOptions();
    (void)service->workingDirectory();
    (void)service->comment();
    (void)service->genericName();
    (void)service->untranslatedGenericName();
    (void)service->untranslatedName();
    (void)service->keywords();
    (void)service->categories();
    (void)service->menuId();
    (void)service->storageId();
    (void)service->entryPath();
    (void)service->noDisplay();
    (void)service->substituteUid();
    (void)service->username();
    (void)service->docPath();
    (void)service->allowMultipleFiles();
    (void)service->runOnDiscreteGpu();
    (void)service->startupNotify();
    (void)service->aliasFor();
    (void)service->schemeHandlers();
    (void)service->supportedProtocols();
    (void)service->showInCurrentDesktop();
    (void)service->showOnCurrentPlatform();
    (void)service->isValid();
    const QStringList mimeTypes = service->mimeTypes();
    // Looks up the first four types only, since each call is a search of its own.
    for (const QString &mimeType : mimeTypes.mid(0, 4)) {
        (void)service->hasMimeType(mimeType);
    }
    // The keys come from the private data because property() has to be told a name. The local map
    // also keeps the iterators valid during the calls.
    const QVariantMap properties = MoxServicePrivate::get(service.data())->coldFields().properties.toMap();
    int n = 0;
    // Each of the first eight keys is requested as four types whatever its stored type, so
    // mismatched conversions run too, at most 32 calls.
    for (auto it = properties.cbegin(); it != properties.cend() && n < 8; ++it, ++n) {
        (void)service->property(it.key(), QMetaType::QString);
        (void)service->property(it.key(), QMetaType::QStringList);
        (void)service->property(it.key(), QMetaType::Bool);
        (void)service->property(it.key(), QMetaType::Int);
    }
    const QList<MoxServiceAction> actions = service->actions();
    // Actions have no limit here; each one declared by the service is read.
    for (const MoxServiceAction &action : actions) {
        (void)action.name();
        (void)action.text();
        (void)action.icon();
        (void)action.exec();
        (void)action.data();
        (void)action.noDisplay();
        (void)action.isSeparator();
        (void)action.property(QStringLiteral("Name"), QMetaType::QString);
    }
}

}

#endif
