/*
 * Tests service lookups in two states: while a database is being built and after it has been
 * written and opened again. The helpers at the top build services from desktop files, add them to
 * a MoxBuildServiceFactory and write a database file; the tests then make that file current and
 * query it through the factory of the MoxCadex singleton. Because that singleton is shared, its
 * read strategy and caches are reset after every test row. In a building factory, adding entries
 * has to come before indexServices(), and the key lookups find added services only after that
 * call.
 */
#include "moxbuildmimetypefactory_p.h"
#include "moxbuildservicefactory_p.h"
#include "moxcadexdict.h"
#include "moxcadexdict_p.h"
#include "moxservice.h"
#include "moxservicefactory.h"
#include "moxtestdatabase.h"
#include "moxtesthelpers.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

namespace
{
// Only joins strings and never touches the disk, so it also serves for paths that must not exist,
// such as that of "x~.desktop".
QString appPath(const QString &rel)
{
    return MoxTest::applicationsDir() + QLatin1Char('/') + rel;
}

using MoxTest::databasePath;

// One service on disk: file is relative to the applications directory. An empty menuId means that
// none is set, and the service's full path then acts as its storage id.
struct Fixture {
    QString file;
    QString menuId;
};

// The fixture services: two share the desktop name "viewer"; "xa" collides with "x~" at
// every hash position ('a' and '~' agree modulo 29).
const QList<Fixture> &fixtures()
{
    static const QList<Fixture> list{
        {QStringLiteral("viewer.desktop"), QStringLiteral("viewer.desktop")},
        {QStringLiteral("vendor/viewer.desktop"), QStringLiteral("vendor-viewer.desktop")},
        {QStringLiteral("editor.desktop"), QString()},
        {QStringLiteral("xa.desktop"), QStringLiteral("Xa")},
    };
    return list;
}

// Creates a service from a fixture file, or gives a null pointer if the factory refuses the file.
// The menu id has to be set here, before the caller adds the entry, because addEntry() files a
// service under the storage id it has at that moment.
MoxCadexEntryPtr buildService(MoxBuildServiceFactory *factory, const QString &rel, const QString &menuId)
{
    MoxCadexEntryPtr entry(factory->createEntry(appPath(rel)));
    if (entry && !menuId.isEmpty()) {
        static_cast<MoxService *>(entry.data())->setMenuId(menuId);
    }
    return entry;
}

// Writes the fixture services (and one MIME type entry) into @p file.
void writeServiceDatabase(const QString &file, int *mimeRecordOffset = nullptr)
{
    // Constructing a factory with the builder is enough to register it: writeDatabase() below
    // receives builder.factories(), and nothing is put into that list by hand.
    MoxTest::BuildingCadex builder;
    auto *mime = new MoxBuildMimeTypeFactory(&builder);
    auto *services = new MoxBuildServiceFactory(mime);
    const MoxCadexEntryPtr mimeEntry(mime->createEntry(QStringLiteral("text/plain.xml")));
    QVERIFY(mimeEntry);
    mime->addEntry(mimeEntry);
    for (const Fixture &f : fixtures()) {
        const MoxCadexEntryPtr entry = buildService(services, f.file, f.menuId);
        QVERIFY2(entry, qPrintable(f.file));
        services->addEntry(entry);
    }
    QVERIFY(MoxTest::writeDatabase(file, *builder.factories()));
    // The record offset is read after writing, since an entry has no place in the file until it
    // has been saved.
    if (mimeRecordOffset) {
        *mimeRecordOffset = mimeEntry->recordOffset();
    }
}

MoxServiceFactory *readingFactory()
{
    return MoxCadex::self()->d->serviceFactory();
}

// A larger database in which every kind of identifier occurs: services at the top of
// the applications directory and in vendor sub-directories, services with and without
// menu ids, some whose name is their storage id, and one pair whose keys land in the
// same slot of every dictionary (they differ only in 'a' and '~', which agree modulo 29).
struct Generated {
    // The expected values for one generated service. menuId stays empty for every fourth one,
    // whose storage id is then its path.
    QString path;
    QString desktopName;
    QString menuId;
    QString name;
};

// Builds the same list on every call, so the writer and the checking test can each call it and
// compare results without sharing state.
QList<Generated> generatedServices()
{
    const QString dir = MoxTest::rootPath() + QStringLiteral("/generated/applications/");
    QList<Generated> list;
    // The remainder of i by 4 picks the kind of service, giving 75 of each: top level with menu
    // id, vendor directory, no menu id, and name equal to menu id.
    for (int i = 0; i < 300; ++i) {
        Generated g;
        // The pair sits at 0 and 4 so that both fall into case 0 and get paths and menu ids of the
        // same form. Their keys then differ in one character only: 'a' is 97 and '~' is 126, and
        // both leave 10 when divided by 29.
        g.desktopName = i == 0 ? QStringLiteral("pair-a") : i == 4 ? QStringLiteral("pair-~") : QStringLiteral("gen%1").arg(i);
        switch (i % 4) {
        case 0:
            g.path = dir + g.desktopName + QStringLiteral(".desktop");
            g.menuId = g.desktopName + QStringLiteral(".desktop");
            g.name = QStringLiteral("Generated %1").arg(i);
            break;
        case 1:
            g.path = dir + QStringLiteral("vendor/") + g.desktopName + QStringLiteral(".desktop");
            g.menuId = QStringLiteral("vendor-") + g.desktopName + QStringLiteral(".desktop");
            g.name = QStringLiteral("Vendor %1").arg(i);
            break;
        case 2:
            // No menu id is set here, so this kind is stored under its path, which is also the
            // path of a file that exists on disk.
            g.path = dir + g.desktopName + QStringLiteral(".desktop");
            g.name = QStringLiteral("Unlisted %1").arg(i);
            break;
        default:
            g.path = dir + g.desktopName + QStringLiteral(".desktop");
            g.name = QStringLiteral("Named%1").arg(i);
            // Name and menu id are the same text, for example "Named3" for i = 3. This is the only
            // kind that findServiceByName() is expected to find.
            g.menuId = g.name;
            break;
        }
        list.append(g);
    }
    return list;
}

void writeGeneratedDatabase(const QString &file)
{
    MoxTest::BuildingCadex builder;
    auto *services = new MoxBuildServiceFactory(new MoxBuildMimeTypeFactory(&builder));
    for (const Generated &g : generatedServices()) {
        // The files must really exist, because createEntry() reads the service from disk. The path
        // and desktop name come from where the file lies, the name from its contents, and the menu
        // id is set separately below.
        const QByteArray contents = "[Desktop Entry]\nType=Application\nName=" + g.name.toUtf8() + "\nName[de]=" + g.name.toUtf8()
            + " (de)\nExec=" + g.desktopName.toUtf8() + " %U\nCategories=Utility;\nMimeType=text/plain;\n";
        QVERIFY(MoxTest::writeFile(g.path, contents));
        const MoxCadexEntryPtr entry(services->createEntry(g.path));
        QVERIFY2(entry, qPrintable(g.path));
        if (!g.menuId.isEmpty()) {
            static_cast<MoxService *>(entry.data())->setMenuId(g.menuId);
        }
        services->addEntry(entry);
    }
    QVERIFY(MoxTest::writeDatabase(file, *builder.factories()));
}
}

// Qt Test runs each private slot as a test, once per row if a slot of the same name ending in
// _data supplies rows. init() and cleanup() run around every row, while initTestCase() runs once
// before them all.
class MoxServiceFactoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Everything that goes through appPath() depends on this copy. The services are read from
        // the test's own directory, not from the source tree.
        QVERIFY(MoxTest::copyFixture(QStringLiteral("cache/applications"), MoxTest::applicationsDir()));
    }

    // Corruption found on purpose must not start a rebuild over the test's own file.
    void init()
    {
        MoxCadex::self()->d->errorFlagged = true;
    }

    void cleanup()
    {
        // A row may have switched the singleton to file reads. Without this reset, later tests
        // would run with whatever strategy the last row had chosen.
        MoxCadex::self()->d->readStrategy = StrategyMmap;
        MoxCadex::clearCaches();
    }

    void lookupsByEveryKey_data()
    {
        QTest::addColumn<QString>("strategy");
        QTest::newRow("through the mapping") << QStringLiteral("mmap");
        QTest::newRow("through file reads") << QStringLiteral("file");
    }
    // Looks up each fixture by path, storage id and, where it has one, menu id. The desktop name
    // is checked only for "editor" and "xa", because "viewer" belongs to two services and just one
    // of them can win it.
    void lookupsByEveryKey()
    {
        QFETCH(QString, strategy);
        const QString file = databasePath(QStringLiteral("services"));
        writeServiceDatabase(file);
        MoxTest::useDatabase(file);
        MoxCadex::self()->d->setStrategyFromString(strategy);
        MoxServiceFactory *factory = readingFactory();
        QVERIFY(factory->stream());
        // Proves that the requested strategy is in effect: a mapping must exist for "mmap" and
        // must be absent for "file". Otherwise both rows could pass through the same code path
        // unnoticed.
        QCOMPARE(MoxCadex::self()->d->mappedData != nullptr, strategy == QLatin1String("mmap"));

        for (const Fixture &f : fixtures()) {
            const QString path = appPath(f.file);
            const MoxServicePtr byPath = factory->findServiceByDesktopPath(path);
            QVERIFY2(byPath, qPrintable(path));
            QCOMPARE(byPath->entryPath(), path);
            // An offset above zero shows that the service came from a database record. A service
            // read straight from its desktop file has offset 0.
            QVERIFY(byPath->recordOffset() > 0);
            const MoxServicePtr byStorageId = factory->findServiceByStorageId(byPath->storageId());
            QVERIFY(byStorageId);
            QCOMPARE(byStorageId->entryPath(), path);
            if (!f.menuId.isEmpty()) {
                const MoxServicePtr byMenuId = factory->findServiceByMenuId(f.menuId);
                QVERIFY(byMenuId);
                QCOMPARE(byMenuId->entryPath(), path);
            }
        }
        QCOMPARE(factory->findServiceByDesktopName(QStringLiteral("editor"))->entryPath(), appPath(QStringLiteral("editor.desktop")));
        QCOMPARE(factory->findServiceByDesktopName(QStringLiteral("xa"))->menuId(), QStringLiteral("Xa"));
        // This works because "Xa" is both the name and the menu id of the service, and so also its
        // storage id.
        QCOMPARE(factory->findServiceByName(QStringLiteral("Xa"))->entryPath(), appPath(QStringLiteral("xa.desktop")));

        // The unknown keys include a null string and an absolute path, so that an empty key and a
        // key of another form are also shown to give a null result.
        const QStringList unknown{QStringLiteral("nothing"), QStringLiteral("viewer2"), QString(), QStringLiteral("/usr/share/x.desktop")};
        for (const QString &key : unknown) {
            QVERIFY(!factory->findServiceByDesktopName(key));
            QVERIFY(!factory->findServiceByDesktopPath(key));
            QVERIFY(!factory->findServiceByMenuId(key));
            QVERIFY(!factory->findServiceByName(key));
        }
    }

    void everyStoredServiceAnswersEveryLookup_data()
    {
        QTest::addColumn<QString>("strategy");
        QTest::newRow("through the mapping") << QStringLiteral("mmap");
        QTest::newRow("through file reads") << QStringLiteral("file");
    }
    // Checks all 300 generated services against every lookup, with keys that must match and with
    // near misses that must not. The size of the set makes shared slots likely, and the special
    // pair guarantees one.
    void everyStoredServiceAnswersEveryLookup()
    {
        QFETCH(QString, strategy);
        const QString file = databasePath(QStringLiteral("generated-services"));
        writeGeneratedDatabase(file);
        // A QVERIFY that fails inside a helper returns only from that helper. This check stops the
        // test before it opens a database that was not fully written.
        if (QTest::currentTestFailed()) {
            return;
        }
        MoxTest::useDatabase(file);
        MoxCadex::self()->d->setStrategyFromString(strategy);
        MoxServiceFactory *factory = readingFactory();
        QVERIFY(factory->stream());
        QCOMPARE(MoxCadex::self()->d->mappedData != nullptr, strategy == QLatin1String("mmap"));

        const QList<Generated> generated = generatedServices();
        // Equal sizes also show that no two generated services share a storage id, since a later
        // service would have replaced the earlier one.
        QCOMPARE(factory->allServices().size(), generated.size());
        QSet<QString> storageIds;
        for (const Generated &g : generated) {
            storageIds.insert(g.menuId.isEmpty() ? g.path : g.menuId);
        }
        // Accepts a null service and reports it as not found. The offset check matters most for
        // services without a menu id: their storage id is the path of an existing file, so a
        // lookup that missed the database could still return the right path by reading the disk.
        const auto found = [](const MoxServicePtr &service, const Generated &g) {
            return service && service->entryPath() == g.path && service->recordOffset() > 0;
        };
        for (const Generated &g : generated) {
            const QString storageId = g.menuId.isEmpty() ? g.path : g.menuId;
            QVERIFY2(found(factory->findServiceByDesktopName(g.desktopName), g), qPrintable(g.desktopName));
            QVERIFY2(found(factory->findServiceByDesktopPath(g.path), g), qPrintable(g.path));
            QVERIFY2(found(factory->findServiceByStorageId(storageId), g), qPrintable(storageId));
            if (!g.menuId.isEmpty()) {
                QVERIFY2(found(factory->findServiceByMenuId(g.menuId), g), qPrintable(g.menuId));
            }
            // By name only where the name is also a storage id.
            const MoxServicePtr byName = factory->findServiceByName(g.name);
            // Decides by the set of all storage ids rather than by the kind of service. "Named3"
            // is in the set and must be found, while "Vendor 1" is a name only and must give
            // nothing.
            if (storageIds.contains(g.name)) {
                QVERIFY2(found(byName, g), qPrintable(g.name));
            } else {
                QVERIFY2(!byName, qPrintable(g.name));
            }

            // Near misses and keys of another kind find nothing.
            const QStringList wrongNames{g.desktopName.toUpper(), g.desktopName + QLatin1Char('~'),
                                         g.desktopName + QStringLiteral(".desktop"), g.name};
            for (const QString &key : wrongNames) {
                QVERIFY2(!factory->findServiceByDesktopName(key), qPrintable(key));
            }
            // The last key is the menu id if there is one. For a service stored under its path the
            // storage id would be a correct key, so the empty menu id is tried instead.
            const QStringList wrongPaths{g.path.toUpper(), g.path + QLatin1Char('x'), g.desktopName + QStringLiteral(".desktop"),
                                         storageId == g.path ? g.menuId : storageId};
            for (const QString &key : wrongPaths) {
                QVERIFY2(!factory->findServiceByDesktopPath(key), qPrintable(key));
            }
            // For services without a menu id, the first key here is empty and the last one is just
            // "x". Both must still find nothing.
            const QStringList wrongMenuIds{g.menuId.toUpper(), g.desktopName, g.path, g.menuId + QLatin1Char('x')};
            for (const QString &key : wrongMenuIds) {
                QVERIFY2(!factory->findServiceByMenuId(key), qPrintable(key));
            }
            // These keys must also survive the fallback that reduces a storage id to a desktop
            // name: an upper-case ".DESKTOP" or an ending like ".desktopx" must not be stripped to
            // a name that exists.
            const QStringList wrongStorageIds{storageId.toUpper(), storageId + QLatin1Char('x'), g.name + QLatin1Char('~')};
            for (const QString &key : wrongStorageIds) {
                QVERIFY2(!factory->findServiceByStorageId(key), qPrintable(key));
            }
            QVERIFY2(!factory->findServiceByName(g.name.toUpper()), qPrintable(g.name));
            QVERIFY2(!factory->findServiceByName(storageId + QLatin1Char('x')), qPrintable(storageId));
        }

        // The colliding pair went through a duplicate list in each dictionary: the slot of
        // its keys holds a list position, not a record offset.
        QDataStream *stream = MoxCadex::self()->findFactory(FactoryService);
        QVERIFY(stream);
        // The whole header is copied before a dictionary is opened, because the dictionaries are
        // read from this same stream at other positions.
        qint32 header[7] = {};
        for (qint32 &field : header) {
            *stream >> field;
        }
        // Pairs a dictionary's offset in the header with a key of the kind it holds: field 0
        // storage ids, field 3 desktop names, field 4 paths and field 6 menu ids. For this service
        // the storage id and the menu id are the same text.
        const QList<std::pair<int, QString>> pairKeys{{header[0], QStringLiteral("pair-a.desktop")},
                                                       {header[3], QStringLiteral("pair-a")},
                                                       {header[4], generated.at(0).path},
                                                       {header[6], QStringLiteral("pair-a.desktop")}};
        for (const auto &[offset, key] : pairKeys) {
            const MoxCadexDict dict(stream, offset);
            // A negative slot value marks a duplicate list. One key of the pair is enough, since
            // both keys lead to the same slot.
            QVERIFY2(dict.data()->lookupSlot(key) < 0, qPrintable(key));
        }
    }

    // Shows that a dictionary hit is only a candidate. The dictionary can return a record for a
    // key that was never added, so the lookup methods have to compare the service's own value
    // before they return it.
    void candidatesOfOtherKeysAreRejected()
    {
        const QString file = databasePath(QStringLiteral("collide"));
        writeServiceDatabase(file);
        MoxTest::useDatabase(file);
        MoxServiceFactory *factory = readingFactory();
        // "X~" lands in the slot of "Xa": the dictionary answers Xa's record...
        QVERIFY(factory->cadexDict()->find_string(QStringLiteral("X~")) != 0);
        // ...which every lookup rejects by comparing the service's own key.
        QVERIFY(!factory->findServiceByName(QStringLiteral("X~")));
        QVERIFY(!factory->findServiceByMenuId(QStringLiteral("X~")));
        QVERIFY(!factory->findServiceByDesktopName(QStringLiteral("x~")));
        QVERIFY(!factory->findServiceByStorageId(QStringLiteral("X~")));
        QVERIFY(!factory->findServiceByDesktopPath(appPath(QStringLiteral("x~.desktop"))));
        // A storage id that is not a name: the candidate's name differs.
        QVERIFY(!factory->findServiceByName(QStringLiteral("viewer.desktop")));
    }

    void desktopNameGoesToTheShorterStorageId_data()
    {
        QTest::addColumn<QString>("vendorMenuId");
        QTest::addColumn<QString>("winner");
        // The three rows separate the suffix rule from sort order. "vendor-viewer.desktop" sorts
        // before "viewer.desktop" and "zz-viewer.desktop" after it, yet both end with
        // "viewer.desktop", which wins either way. "other.desktop" has no such relation to it and
        // wins by sorting first.
        QTest::newRow("longer id sorts first") << QStringLiteral("vendor-viewer.desktop") << QStringLiteral("viewer.desktop");
        QTest::newRow("longer id sorts last") << QStringLiteral("zz-viewer.desktop") << QStringLiteral("viewer.desktop");
        QTest::newRow("neither ends the other: first in storage-id order keeps it") << QStringLiteral("other.desktop")
                                                                                     << QStringLiteral("other.desktop");
    }
    void desktopNameGoesToTheShorterStorageId()
    {
        QFETCH(QString, vendorMenuId);
        QFETCH(QString, winner);
        // Runs with both orders of adding, since the winner must depend on the storage ids alone
        // and not on which service came first.
        for (int order = 0; order < 2; ++order) {
            MoxTest::BuildingCadex builder;
            auto *mime = new MoxBuildMimeTypeFactory(&builder);
            auto *services = new MoxBuildServiceFactory(mime);
            const MoxCadexEntryPtr plain = buildService(services, QStringLiteral("viewer.desktop"), QStringLiteral("viewer.desktop"));
            const MoxCadexEntryPtr vendor = buildService(services, QStringLiteral("vendor/viewer.desktop"), vendorMenuId);
            services->addEntry(order == 0 ? plain : vendor);
            services->addEntry(order == 0 ? vendor : plain);
            // Adding alone does not make a desktop name known; the name is given to one of the
            // services when indexServices() runs.
            QVERIFY(!services->findServiceByDesktopName(QStringLiteral("viewer")));
            services->indexServices();
            QCOMPARE(services->findServiceByDesktopName(QStringLiteral("viewer"))->storageId(), winner);

            const QString file = databasePath(QStringLiteral("tie"));
            QVERIFY(MoxTest::writeDatabase(file, *builder.factories()));
            MoxTest::useDatabase(file);
            // The written database must name the same winner as the builder did in memory.
            QCOMPARE(readingFactory()->findServiceByDesktopName(QStringLiteral("viewer"))->storageId(), winner);
        }
    }

    // Follows a storage id through its stages: a direct match in the database, then an existing
    // file at an absolute path, then the desktop name left after directory and extension are
    // removed.
    void storageIdRules()
    {
        const QString file = databasePath(QStringLiteral("storage"));
        writeServiceDatabase(file);
        MoxTest::useDatabase(file);
        MoxServiceFactory *factory = readingFactory();

        const MoxServicePtr byMenuId = factory->findServiceByStorageId(QStringLiteral("vendor-viewer.desktop"));
        QVERIFY(byMenuId);
        QCOMPARE(byMenuId->entryPath(), appPath(QStringLiteral("vendor/viewer.desktop")));

        // An existing file outside the database is read from disk.
        const QString outside = MoxTest::rootPath() + QStringLiteral("/opt/x/viewer.desktop");
        // The copy holds the contents of the editor but is called viewer.desktop. The name
        // "Editor" therefore proves that the file itself was read, and not the database record for
        // "viewer".
        QVERIFY(MoxTest::copyFixture(QStringLiteral("cache/applications/editor.desktop"), outside));
        const MoxServicePtr fromDisk = factory->findServiceByStorageId(outside);
        QVERIFY(fromDisk);
        QCOMPARE(fromDisk->recordOffset(), 0);
        QCOMPARE(fromDisk->entryPath(), outside);
        QCOMPARE(fromDisk->name(), QStringLiteral("Editor"));

        // The same path without a file is reduced to its desktop name.
        QVERIFY(QFile::remove(outside));
        // With the file gone, the path shrinks to "viewer". Two services have that desktop name,
        // and the one with the shorter storage id answers.
        const MoxServicePtr byName = factory->findServiceByStorageId(outside);
        QVERIFY(byName);
        QCOMPARE(byName->storageId(), QStringLiteral("viewer.desktop"));
        QVERIFY(byName->recordOffset() > 0);

        // The extension .moxlnk is stripped like .desktop, and leading directories are dropped
        // from a relative path too. The comparison is case-sensitive, so "editor.DESKTOP" is not
        // reduced to "editor".
        QCOMPARE(factory->findServiceByStorageId(QStringLiteral("editor.moxlnk"))->name(), QStringLiteral("Editor"));
        QCOMPARE(factory->findServiceByStorageId(QStringLiteral("some/dir/editor.desktop"))->name(), QStringLiteral("Editor"));
        QVERIFY(!factory->findServiceByStorageId(QStringLiteral("editor.DESKTOP")));
    }

    void allServicesInStorageIdOrder()
    {
        const QString file = databasePath(QStringLiteral("all"));
        writeServiceDatabase(file);
        MoxTest::useDatabase(file);
        QStringList ids;
        for (const MoxServicePtr &service : readingFactory()->allServices()) {
            ids << service->storageId();
        }
        QStringList expected{appPath(QStringLiteral("editor.desktop")), QStringLiteral("Xa"), QStringLiteral("vendor-viewer.desktop"),
                             QStringLiteral("viewer.desktop")};
        // Sorted here by plain string comparison, since the place of the editor's path depends on
        // the test directory. Upper case comes before lower case, so "Xa" precedes
        // "vendor-viewer.desktop".
        std::sort(expected.begin(), expected.end());
        QCOMPARE(ids, expected);
    }

    void recordOfAnotherTypeGivesNoService()
    {
        const QString file = databasePath(QStringLiteral("other-type"));
        int mimeOffset = 0;
        writeServiceDatabase(file, &mimeOffset);
        QVERIFY(mimeOffset > 0);
        MoxTest::useDatabase(file);
        // ignoreMessage() also demands the message: the test fails if this exact text, spaces
        // included, does not appear.
        QTest::ignoreMessage(QtWarningMsg, "MoxServiceFactory: unexpected object entry in MoxCadex database (type= 6 )");
        QVERIFY(!readingFactory()->createEntry(mimeOffset));
    }

    void databaseWithoutServiceSection()
    {
        const QString file = databasePath(QStringLiteral("no-services"));
        {
            MoxTest::BuildingCadex builder;
            // The database gets a factory other than the service factory, so the file is valid but
            // has no section with the services' id.
            new MoxTest::TestFactory(&builder);
            QVERIFY(MoxTest::writeDatabase(file, *builder.factories()));
        }
        MoxTest::useDatabase(file);
        QTest::ignoreMessage(QtWarningMsg, "Error, MoxCadexFactory (id = 1 ) not found!");
        QTest::ignoreMessage(QtWarningMsg, "Could not open cadex database, you must run moxbuildcadex first!");
        // Asking for the factory still gives a usable object. Its lookups return null and its list
        // is empty, so callers need no separate check for a missing section.
        MoxServiceFactory *factory = readingFactory();
        QVERIFY(!factory->findServiceByDesktopName(QStringLiteral("viewer")));
        QVERIFY(!factory->findServiceByDesktopPath(appPath(QStringLiteral("viewer.desktop"))));
        QVERIFY(!factory->findServiceByMenuId(QStringLiteral("viewer.desktop")));
        QVERIFY(factory->allServices().isEmpty());
    }

    void buildingCreateEntry_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("created");
        QTest::addColumn<bool>("warned");
        QTest::newRow("desktop file gives a service") << QStringLiteral("viewer.desktop") << true << false;
        QTest::newRow("other file names give nothing") << QStringLiteral("readme.txt") << false << false;
        QTest::newRow("hidden service is dropped silently") << QStringLiteral("hidden.desktop") << false << false;
        QTest::newRow("link is an invalid service") << QStringLiteral("link.desktop") << false << true;
    }
    void buildingCreateEntry()
    {
        QFETCH(QString, file);
        QFETCH(bool, created);
        QFETCH(bool, warned);
        MoxTest::BuildingCadex builder;
        auto *services = new MoxBuildServiceFactory(new MoxBuildMimeTypeFactory(&builder));
        if (warned) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Invalid Service :  \"%1\"").arg(appPath(file))));
        } else {
            // Turns any warning into a failure, which is how the rows that must be silent are
            // enforced.
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        }
        const MoxCadexEntryPtr entry(services->createEntry(appPath(file)));
        QCOMPARE(bool(entry), created);
        // This is the overload that takes a record offset. A factory that is building has no
        // records to read, so it returns null.
        QVERIFY(!services->createEntry(42));
    }

    void filesThatAreNoDesktopEntriesAreSkipped_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("why");
        const QString noGroup = QStringLiteral("it has no [Desktop Entry] group");
        QTest::newRow("keys without a desktop entry group")
            << QByteArray("[Settings]\nName=Settings\nExec=settings\nCategories=Utility;\n") << noGroup;
        QTest::newRow("binary bytes")
            << QByteArray::fromHex("89504e470d0a1a0a0000000d494844520000010000ff0a4e616d653d780a5b0afeff") << noGroup;
        QTest::newRow("an empty file") << QByteArray() << noGroup;
        QTest::newRow("a desktop entry group with bytes that are not UTF-8 text")
            << QByteArray("[Desktop Entry]\nType=Application\nName=Caf\xe9\nExec=cafe\n") << QStringLiteral("line 3 is not UTF-8 text");
    }
    void filesThatAreNoDesktopEntriesAreSkipped()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, why);
        const QString file = MoxTest::rootPath() + QStringLiteral("/not-entries/org.example.NotAnEntry.desktop");
        QVERIFY(MoxTest::writeFile(file, contents));
        MoxTest::BuildingCadex builder;
        auto *services = new MoxBuildServiceFactory(new MoxBuildMimeTypeFactory(&builder));
        MoxCadexEntryPtr entry;
        QStringList warnings;
        {
            // The log lives only in this block, so the messages are copied out before it ends. The
            // second log, for another category, is created after this one is gone.
            const MoxTest::MessageLog log("mox.service.services");
            entry = MoxCadexEntryPtr(services->createEntry(file));
            warnings = log.messages();
        }
        QVERIFY(!entry);
        // Comparing the whole list demands exactly one warning, with both the file and the reason
        // in it.
        QCOMPARE(warnings, QStringList{QStringLiteral("The file \"%1\" is not a desktop entry file (%2), skipped").arg(file, why)});
        // Nor does the builder add a second word about it.
        const MoxTest::MessageLog log("mox.service.cadex");
        QVERIFY(!services->createEntry(file));
        QVERIFY2(!log.contains(QStringLiteral("Invalid Service")), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void addingTheSameObjectTwiceFilesItOnce()
    {
        MoxTest::BuildingCadex builder;
        auto *services = new MoxBuildServiceFactory(new MoxBuildMimeTypeFactory(&builder));
        const MoxCadexEntryPtr viewer = buildService(services, QStringLiteral("viewer.desktop"), QString());
        services->addEntry(viewer);
        // A later menu id does not move the entry: it stays filed under its first id.
        static_cast<MoxService *>(viewer.data())->setMenuId(QStringLiteral("viewer.desktop"));
        services->addEntry(viewer);
        QCOMPARE(services->sortedServices().size(), 1);
        QCOMPARE(services->cadexDict()->count(), 1);

        const MoxCadexEntryPtr first = buildService(services, QStringLiteral("editor.desktop"), QStringLiteral("same"));
        // A different object with an id already in use replaces the first one, unlike a repeated
        // add of the same object, which changes nothing.
        const MoxCadexEntryPtr second = buildService(services, QStringLiteral("xa.desktop"), QStringLiteral("same"));
        services->addEntry(first);
        services->addEntry(second);
        const QList<MoxServicePtr> all = services->sortedServices();
        QCOMPARE(all.size(), 2);
        // Viewer is filed under its path, which starts with '/' and sorts before "same". Had it
        // moved to its later id "viewer.desktop", it would come second and this check would fail.
        QCOMPARE(all.at(1).data(), static_cast<MoxService *>(second.data()));
    }

    // Separates the lookups that need the index from the one path that does not: reading an
    // existing desktop file directly from disk.
    void buildLookupsAnswerOnlyAfterIndexing()
    {
        MoxTest::BuildingCadex builder;
        auto *services = new MoxBuildServiceFactory(new MoxBuildMimeTypeFactory(&builder));
        services->addEntry(buildService(services, QStringLiteral("viewer.desktop"), QStringLiteral("viewer.desktop")));
        QVERIFY(!services->findServiceByStorageId(QStringLiteral("viewer.desktop")));
        // An absolute path of an existing file is read from disk even before indexing.
        const MoxServicePtr fromDisk = services->findServiceByStorageId(appPath(QStringLiteral("editor.desktop")));
        QVERIFY(fromDisk);
        QCOMPARE(fromDisk->recordOffset(), 0);

        services->indexServices();
        QVERIFY(services->findServiceByStorageId(QStringLiteral("viewer.desktop")));
        QVERIFY(services->findServiceByDesktopName(QStringLiteral("viewer")));
        QVERIFY(services->findServiceByDesktopPath(appPath(QStringLiteral("viewer.desktop"))));
        QVERIFY(services->findServiceByMenuId(QStringLiteral("viewer.desktop")));
        QVERIFY(!services->findServiceByMenuId(QStringLiteral("Viewer.desktop")));
    }

    void savedHeaderPointsAtEachPart()
    {
        MoxTest::BuildingCadex builder;
        auto *mime = new MoxBuildMimeTypeFactory(&builder);
        auto *services = new MoxBuildServiceFactory(mime);
        for (const Fixture &f : fixtures()) {
            services->addEntry(buildService(services, f.file, f.menuId));
        }
        services->indexServices();
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QDataStream stream(&buffer);
        MoxCadexFormat::prepare(stream);
        // Puts four bytes ahead of the sections, so that neither factory starts at position 0.
        stream << qint32(0);
        mime->save(stream);
        services->save(stream);
        // The header names offsets of parts that follow it, yet save() must leave the stream at
        // the end, or the next section would overwrite this one.
        QCOMPARE(buffer.pos(), buffer.size());

        buffer.seek(services->offset());
        qint32 fields[7] = {};
        for (qint32 &field : fields) {
            stream >> field;
        }
        // Header order is not file order: field 0, the storage id dictionary, lies behind the
        // entry list, which ends at field 2. The strict comparisons below also rule out any part
        // left at offset zero or sharing its start with another.
        const qint32 entriesEnd = fields[2];
        const qint32 dictOffset = fields[0];
        QVERIFY(fields[1] < entriesEnd);
        QVERIFY(entriesEnd < dictOffset);
        QVERIFY(dictOffset < fields[3]);
        QVERIFY(fields[3] < fields[4]);
        QVERIFY(fields[4] < fields[5]);
        QVERIFY(fields[5] < fields[6]);
        QVERIFY(fields[6] < buffer.size());
    }

    void sameServicesGiveTheSameBytes()
    {
        MoxTest::DatabaseHeader header;
        // The build time is fixed because it is part of the database header; a real time could
        // make two otherwise equal results differ.
        header.buildTime = 1;
        // Builds a complete database in memory, with the fixtures added forwards or backwards.
        // Equal bytes mean that the order of adding leaves no trace in the output.
        const auto bytes = [&](bool reversed) {
            MoxTest::BuildingCadex builder;
            auto *mime = new MoxBuildMimeTypeFactory(&builder);
            auto *services = new MoxBuildServiceFactory(mime);
            QList<Fixture> list = fixtures();
            if (reversed) {
                std::reverse(list.begin(), list.end());
            }
            for (const Fixture &f : list) {
                services->addEntry(buildService(services, f.file, f.menuId));
            }
            return MoxTest::databaseBytes(*builder.factories(), header);
        };
        QCOMPARE(bytes(false), bytes(true));
    }

    void resourceDirsEndInApplications()
    {
        const QStringList dirs = MoxServiceFactory::resourceDirs();
        QCOMPARE(dirs, MoxCadexFactory::allDirectories(QStringLiteral("applications")));
        QVERIFY(dirs.contains(MoxTest::applicationsDir()));
    }

    // Every prefix of a service database is read without a crash or a huge allocation.
    void truncatedDatabaseIsReadSafely()
    {
        const QString file = databasePath(QStringLiteral("whole"));
        writeServiceDatabase(file);
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        original.close();

        // Damaged files can cause a warning on nearly every pass, so these categories are silenced
        // for the loop. The rules hold for the whole process and are cleared again at the end.
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.*=false\ndefault.warning=false\ndefault.critical=false"));
        const QString damaged = databasePath(QStringLiteral("cut"));
        // Limits the number of passes for large files. Below 3000 bytes the step is 1 and every
        // length from 8 up is tried; at 4500 bytes it is 3, giving lengths 8, 11, 14 and so on,
        // about 1500 in all.
        const int step = std::max(1, int(bytes.size() / 1500));
        for (int length = 8; length < bytes.size(); length += step) {
            QVERIFY(MoxTest::writeFile(damaged, bytes.left(length)));
            MoxTest::useDatabase(damaged);
            MoxServiceFactory *factory = readingFactory();
            // A cut file may lose services but must never yield more than were written. The
            // results of the lookups below are not checked, since they depend on where the cut
            // fell; the calls only have to return.
            QVERIFY(factory->allServices().size() <= fixtures().size());
            factory->findServiceByDesktopName(QStringLiteral("viewer"));
            factory->findServiceByMenuId(QStringLiteral("Xa"));
            factory->findServiceByDesktopPath(appPath(QStringLiteral("editor.desktop")));
            factory->findServiceByName(QStringLiteral("Xa"));
        }
        QLoggingCategory::setFilterRules(QString());
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in this source file, and
// the meta-object code has to see its definition.
MOX_TEST_MAIN(MoxServiceFactoryTest)
#include "tst_moxservicefactory.moc"
