#include "moxassociationreader_p.h"

#include "moxconfig_p.h"
#include "moxconfiggroup_p.h"
#include "moxmimenames_p.h"
#include "moxoffertable_p.h"
#include "moxservicefactory.h"
#include "moxservicelogging_p.h"
#include "moxserviceoffer.h"

#include <QFile>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace
{
// A desktop name becomes part of a file name: one that could name another directory
// ("../x", "a/b") or only dots is not a desktop name.
bool isUsableDesktopName(const QString &desktop)
{
    if (desktop.contains(QLatin1Char('/'))) {
        return false;
    }
    for (const QChar c : desktop) {
        if (c != QLatin1Char('.')) {
            return true;
        }
    }
    return false;
}
}

MoxAssociationReader::MoxAssociationReader(MoxOfferTable &table, MoxServiceFactory *factory, const QHash<QString, QString> *mixedCase)
    : m_table(table)
    , m_factory(factory)
    , m_mixedCase(mixedCase)
{
}

QStringList MoxAssociationReader::associationFiles()
{
    QStringList names;
    const QString desktops = QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP"));
    const QStringList parts = desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &desktop : parts) {
        if (!isUsableDesktopName(desktop)) {
            qCDebug(MOXSERVICE_CADEX) << "Ignoring desktop name" << desktop << "in XDG_CURRENT_DESKTOP";
            continue;
        }
        names.append(desktop.toLower() + QLatin1String("-mimeapps.list"));
    }
    names.append(QStringLiteral("mimeapps.list"));

    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)
        + QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    QStringList files;
    for (const QString &dir : dirs) {
        for (const QString &name : std::as_const(names)) {
            const QString path = dir + QLatin1Char('/') + name;
            if (QFile::exists(path) && !files.contains(path)) {
                files.append(path);
            }
        }
    }
    return files;
}

void MoxAssociationReader::readAll()
{
    const QStringList files = associationFiles();
    const qsizetype count = files.size();
    // The least important file is applied first with the lowest base, so every more
    // important file can raise what it set and remove what it added.
    for (qsizetype i = count - 1; i >= 0; --i) {
        readFile(files.at(i), int(1000 + 50 * (count - 1 - i)));
    }
}

void MoxAssociationReader::readFile(const QString &path, int basePreference)
{
    const MoxConfig config(path, MoxConfig::SimpleConfig, QStandardPaths::GenericConfigLocation);
    if (path.endsWith(QLatin1String("/mimeapps.list"))) {
        applyAddedGroup(MoxConfigGroup(&config, QStringLiteral("Added Associations")), path, basePreference);
        applyRemovedGroup(MoxConfigGroup(&config, QStringLiteral("Removed Associations")));
        applyAddedGroup(MoxConfigGroup(&config, QStringLiteral("Added MOX Service Associations")), path, basePreference);
        applyRemovedGroup(MoxConfigGroup(&config, QStringLiteral("Removed MOX Service Associations")));
    }
    // Last, so that a default survives a removal in the same file.
    applyAddedGroup(MoxConfigGroup(&config, QStringLiteral("Default Applications")), path, basePreference + 25);
}

void MoxAssociationReader::applyAddedGroup(const MoxConfigGroup &group, const QString &path, int startPreference)
{
    const QMimeDatabase db;
    const QStringList keys = group.keyList();
    for (const QString &key : keys) {
        const QStringList storageIds = group.readXdgListEntry(key, QStringList());
        // Under the name the desktop files' offers are filed under: the canonical one, or
        // for a scheme or a type the MIME database does not know, the lower-cased one.
        const QString mimeType = MoxMimeNames::offerKey(key, db, m_mixedCase);
        if (mimeType.isEmpty()) {
            qCDebug(MOXSERVICE_CADEX) << path << "specifies unknown MIME type" << key << "in" << group.name();
            continue;
        }
        int preference = startPreference;
        for (const QString &storageId : storageIds) {
            const MoxServicePtr service = m_factory->findServiceByStorageId(storageId);
            if (!service) {
                qCDebug(MOXSERVICE_CADEX) << path << "specifies unknown service" << storageId << "in" << group.name();
                continue;
            }
            m_table.insertOffer(mimeType, MoxServiceOffer(service, preference, 0));
            --preference;
        }
    }
}

void MoxAssociationReader::applyRemovedGroup(const MoxConfigGroup &group)
{
    const QMimeDatabase db;
    const QStringList keys = group.keyList();
    for (const QString &key : keys) {
        const QStringList storageIds = group.readXdgListEntry(key, QStringList());
        // A name the MIME database knows is used as written; a scheme or a type of its
        // own under the key its additions were filed under, whatever its case.
        const QString ownKey = db.mimeTypeForName(key).isValid() ? QString() : MoxMimeNames::offerKey(key, db, m_mixedCase);
        const QString mimeType = ownKey.isEmpty() ? key : ownKey;
        for (const QString &storageId : storageIds) {
            const MoxServicePtr service = m_factory->findServiceByStorageId(storageId);
            if (service) {
                m_table.withdrawService(mimeType, service);
            }
        }
    }
}
