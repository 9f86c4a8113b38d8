/*
 * Answers service lookups by key from a service factory and picks an unused desktop file path for
 * a new service. Each lookup asks one helper for the factory and gives an empty result when there
 * is none, so callers can't tell that case from an unknown key. The path search builds on the menu
 * id lookup.
 */
#include "moxservice.h"

#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxservicefactory.h"

#include <QStandardPaths>

// The static lookups answer from the calling thread's reading instance only, after
// letting it check its freshness; a builder's factories are never consulted here.
namespace
{
MoxServiceFactory *readingServiceFactory()
{
    MoxCadex *cadex = MoxCadex::self();
    cadex->ensureCacheValid();
    return cadex->d->serviceFactory();
}
}

MoxServicePtr MoxService::serviceByDesktopPath(const QString &path)
{
    MoxServiceFactory *factory = readingServiceFactory();
    return factory ? factory->findServiceByDesktopPath(path) : MoxServicePtr();
}

MoxServicePtr MoxService::serviceByDesktopName(const QString &name)
{
    MoxServiceFactory *factory = readingServiceFactory();
    return factory ? factory->findServiceByDesktopName(name) : MoxServicePtr();
}

MoxServicePtr MoxService::serviceByMenuId(const QString &menuId)
{
    MoxServiceFactory *factory = readingServiceFactory();
    return factory ? factory->findServiceByMenuId(menuId) : MoxServicePtr();
}

MoxServicePtr MoxService::serviceByStorageId(const QString &storageId)
{
    MoxServiceFactory *factory = readingServiceFactory();
    return factory ? factory->findServiceByStorageId(storageId) : MoxServicePtr();
}

QList<MoxServicePtr> MoxService::allServices()
{
    MoxServiceFactory *factory = readingServiceFactory();
    return factory ? factory->allServices() : QList<MoxServicePtr>();
}

// Creates no file: a caller that wants several paths before writing them passes the ids already
// handed out in reservedMenuIds, or it may get the same one twice.
QString MoxService::newServicePath(bool showInMenu, const QString &suggestedName, QString *menuId,
                                   const QList<QString> *reservedMenuIds)
{
    Q_UNUSED(showInMenu)
    QString candidate;
    for (qint64 i = 1;; ++i) {
        // With "foo" suggested, foo.desktop taken and foo-2.desktop reserved, the result is
        // foo-3.desktop; foo-1.desktop is never tried.
        candidate = i == 1 ? suggestedName + QLatin1String(".desktop")
                           : suggestedName + QStringLiteral("-%1.desktop").arg(i);
        if (reservedMenuIds && reservedMenuIds->contains(candidate)) {
            continue;
        }
        if (MoxService::serviceByMenuId(candidate)) {
            continue;
        }
        // Catches files on disk that the lookup above doesn't return. locate() searches the
        // writable directory and the system ones, so the new file shadows none of that name.
        if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, QLatin1String("applications/") + candidate).isEmpty()) {
            continue;
        }
        break;
    }
    if (menuId) {
        *menuId = candidate;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/applications/") + candidate;
}
