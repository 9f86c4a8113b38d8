#ifndef MOXMIMETESTBUILD_H
#define MOXMIMETESTBUILD_H

// The MIME side of a build, without the menu step: the MIME type factory filled from
// the type files of the data directories, and services from named desktop files with
// menu ids, as the menu step would file them. Shared by the MIME tests.

#include "moxtesthelpers.h"

#include "moxbuildmimetypefactory_p.h"
#include "moxbuildservicefactory_p.h"
#include "moxservice.h"
#include "moxserviceoffer.h"
#include "moxtestdatabase.h"

#include <QDirIterator>
#include <QStandardPaths>

#include <algorithm>

namespace MoxMimeTest
{
/// Copies the fixture MIME database and desktop files into the first data directory.
/// Must run before the process first uses QMimeDatabase.
inline void installFixtures()
{
    const QString data = MoxTest::rootPath() + QStringLiteral("/data-dirs/1");
    QVERIFY(MoxTest::copyFixture(QStringLiteral("mime/mime"), data + QStringLiteral("/mime")));
    QVERIFY(MoxTest::copyFixture(QStringLiteral("mime/applications"), data + QStringLiteral("/applications")));
}

using MoxTest::applicationsDir;

/// Every desktop file name of the fixtures, without extension.
inline QStringList allFixtureServices()
{
    QStringList names;
    const QStringList files = QDir(applicationsDir()).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        names.append(file.chopped(8));
    }
    return names;
}

class Build
{
public:
    /// Files the MIME types and the services @p names: "editor" for editor.desktop of the
    /// fixtures, or the absolute path of a desktop file (menu id: its file name).
    explicit Build(const QStringList &names = allFixtureServices())
    {
        mimeTypes = new MoxBuildMimeTypeFactory(&builder);
        services = new MoxBuildServiceFactory(mimeTypes);
        const QStringList mimeDirs = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime"),
                                                               QStandardPaths::LocateDirectory);
        QStringList relPaths;
        for (const QString &dir : mimeDirs) {
            QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString rel = QDir(dir).relativeFilePath(it.next());
                if (rel.endsWith(QLatin1String(".xml")) && !relPaths.contains(rel)) {
                    relPaths.append(rel);
                }
            }
        }
        for (const QString &rel : std::as_const(relPaths)) {
            if (MoxCadexEntry *entry = mimeTypes->createEntry(rel)) {
                mimeTypes->addEntry(MoxCadexEntryPtr(entry));
            }
        }
        for (const QString &name : names) {
            const bool isPath = name.startsWith(QLatin1Char('/'));
            const QString path = isPath ? name : applicationsDir() + QLatin1Char('/') + name + QStringLiteral(".desktop");
            MoxServicePtr service(new MoxService(path));
            service->setMenuId(isPath ? QFileInfo(path).fileName() : name + QStringLiteral(".desktop"));
            services->addEntry(MoxCadexEntryPtr(service.data()));
        }
    }

    /// The offers of @p mimeType in the table, best first.
    QString offersOf(const QString &mimeType) const
    {
        QList<MoxServiceOffer> offers = services->offerTable.copyOffers(mimeType);
        std::stable_sort(offers.begin(), offers.end());
        return MoxTest::describe(offers);
    }

    /// Writes the database (which also indexes the services and computes the offers).
    bool write(const QString &path, const MoxTest::DatabaseHeader &header = {})
    {
        return MoxTest::writeDatabase(path, *builder.factories(), header);
    }

    MoxTest::BuildingCadex builder;
    /// Registered on the builder, which deletes them.
    MoxBuildMimeTypeFactory *mimeTypes = nullptr;
    MoxBuildServiceFactory *services = nullptr;
};
}

#endif
