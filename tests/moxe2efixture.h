#ifndef MOXE2EFIXTURE_H
#define MOXE2EFIXTURE_H

// The installed-system fixture of the end-to-end tests (tests/data/e2e): applications in
// two data directories, a MIME database, association files in two configuration
// directories and a menu with sub-menus, layouts and .directory files.

#include "moxtesthelpers.h"

#include "moxbuildcadex.h"
#include "moxcadex.h"
#include "moxcadexentry.h"
#include "moxcadexformat_p.h"
#include "moxservice.h"
#include "moxservicegroup.h"

#include <QDataStream>
#include <QFile>
#include <QList>
#include <QStringList>

namespace MoxE2E
{

using MoxTest::path;

/// Copies the fixture over the isolated XDG directories. Call before the first use of
/// QMimeDatabase: the MIME database consists of the fixture's types only.
inline bool installFixture()
{
    bool ok = true;
    for (const char *dir : {"data-dirs/1", "data-dirs/2", "config-dirs/1", "config-home"}) {
        ok &= MoxTest::copyFixture(QStringLiteral("e2e/") + QLatin1String(dir), path(QLatin1String(dir)));
    }
    return ok;
}

/// Builds the database as a client would, then drops the calling thread's open copy.
inline bool build(bool incremental = true)
{
    bool ok;
    {
        MoxBuildCadex builder;
        ok = builder.recreate(incremental);
    }
    MoxCadex::clearCaches();
    return ok;
}

/// A group as its path, a separator as "---", a service as its menu id.
inline QString describe(const MoxCadexEntryPtr &entry)
{
    if (!entry || entry->isSeparator()) {
        return QStringLiteral("---");
    }
    if (entry->isType(TypeServiceGroup)) {
        return static_cast<MoxServiceGroup *>(entry.data())->relPath();
    }
    if (entry->isType(TypeService)) {
        return static_cast<MoxService *>(entry.data())->menuId();
    }
    return entry->entryPath();
}

inline QStringList describe(const QList<MoxCadexEntryPtr> &entries)
{
    QStringList result;
    for (const MoxCadexEntryPtr &entry : entries) {
        result.append(describe(entry));
    }
    return result;
}

inline QStringList storageIds(const QList<MoxServicePtr> &services)
{
    QStringList result;
    for (const MoxServicePtr &service : services) {
        result.append(service ? service->storageId() : QStringLiteral("(null)"));
    }
    return result;
}

using MoxTest::readFile;

struct Header {
    QList<QPair<qint32, qint32>> factories;
    QString dataDirs;
    qint64 buildTime = 0;
    qint64 buildTimePosition = -1;
    QString language;
    quint32 resourceHash = 0;
    QStringList dirs;
    QStringList files;
};

/// The global header of a database file.
inline Header readHeader(const QByteArray &database)
{
    Header header;
    QDataStream stream(database);
    MoxCadexFormat::prepare(stream);
    qint32 version = 0;
    stream >> version;
    for (int i = 0; i < 64 && stream.status() == QDataStream::Ok; ++i) {
        qint32 id = 0;
        stream >> id;
        if (id == 0) {
            break;
        }
        qint32 position = 0;
        stream >> position;
        header.factories.append({id, position});
    }
    stream >> header.dataDirs;
    header.buildTimePosition = stream.device()->pos();
    stream >> header.buildTime >> header.language >> header.resourceHash >> header.dirs;
    for (qsizetype i = 0; i < header.dirs.size(); ++i) {
        qint64 stamp;
        stream >> stamp;
    }
    stream >> header.files;
    return header;
}

/// The database bytes with the build time zeroed: the one field two builds of the same
/// files may differ in.
inline QByteArray withoutBuildTime(QByteArray database)
{
    const Header header = readHeader(database);
    if (header.buildTimePosition > 0 && header.buildTimePosition + 8 <= database.size()) {
        database.replace(header.buildTimePosition, 8, QByteArray(8, '\0'));
    }
    return database;
}

using MoxTest::toolPath;

}

#endif
