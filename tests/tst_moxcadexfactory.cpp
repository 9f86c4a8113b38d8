/*
 * Tests factories both while a database is built and when it is read back. Building tests add or
 * remove TestEntry objects on a BuildingCadex, save the factories to a file or to memory, and
 * mostly reopen that file through readingFactory() to compare paths, order and dictionary offsets.
 * The damage tests write a good database first, then patch or cut it in place and expect warnings
 * with empty results. Reading goes through the shared MoxCadex::self(), so init() and cleanup()
 * set and clear its state around the tests.
 */
#include "moxcadexdict.h"
#include "moxcadexfactory.h"
#include "moxtestdatabase.h"
#include "moxtesthelpers.h"

#include <QDataStream>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>

namespace
{
using MoxTest::databasePath;
using MoxTest::writeTestDatabase;

QStringList entryPaths(const QList<MoxCadexEntryPtr> &entries)
{
    QStringList paths;
    for (const MoxCadexEntryPtr &entry : entries) {
        paths << entry->entryPath();
    }
    return paths;
}

// The database has to be chosen before the factory is made, because the factory is built on
// MoxCadex::self() and looks for its section there. The id selects the section; one that the file
// lacks gives a factory without a stream.
MoxTest::TestFactory *readingFactory(const QString &file, MoxCadexFactoryId id = FactoryCTime)
{
    MoxTest::useDatabase(file);
    return new MoxTest::TestFactory(MoxCadex::self(), id);
}
}

class MoxCadexFactoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Corruption found on purpose must not start a rebuild over the test's own file.
    void init()
    {
        MoxCadex::self()->d->errorFlagged = true;
    }

    void cleanup()
    {
        // Qt Test calls this after each test function and data row, so that caches filled from one
        // test's file do not serve the next.
        MoxCadex::clearCaches();
    }

    void emptyFactoryRoundTrip()
    {
        const QString file = databasePath(QStringLiteral("empty"));
        QVERIFY(writeTestDatabase(file, {}));
        MoxTest::TestFactory *factory = readingFactory(file);
        // A section with no entries still has a stream, which tells it apart from a section that
        // is missing from the file.
        QVERIFY(factory->stream());
        QVERIFY(factory->isEmpty());
        QVERIFY(factory->allEntries().isEmpty());
        // A factory that reads has no in-memory entry map, so the pointer is null; the building
        // tests below dereference it.
        QVERIFY(!factory->entries());
    }

    void entriesComeBackInStorageIdOrder()
    {
        const QString file = databasePath(QStringLiteral("three"));
        // Added as c, a, b and expected back as a, b, c, so insertion order cannot pass for sorted
        // order.
        QVERIFY(writeTestDatabase(file, {QStringLiteral("/c"), QStringLiteral("/a"), QStringLiteral("/b")}));
        MoxTest::TestFactory *factory = readingFactory(file);
        QVERIFY(!factory->isEmpty());
        const QList<MoxCadexEntryPtr> entries = factory->allEntries();
        QCOMPARE(entryPaths(entries), (QStringList{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")}));
        for (const MoxCadexEntryPtr &entry : entries) {
            QCOMPARE(factory->cadexDict()->find_string(entry->storageId()), entry->recordOffset());
            // Zero is what find_string() returns for a key it does not find, so a real record must
            // never lie at offset 0.
            QVERIFY(entry->recordOffset() > 0);
        }
    }

    void sameStorageIdKeepsTheSecondEntry()
    {
        MoxTest::BuildingCadex builder;
        auto *factory = new MoxTest::TestFactory(&builder);
        // The storage id of a TestEntry is its path; two objects share it.
        const MoxCadexEntryPtr first(new MoxTest::TestEntry(QStringLiteral("/same")));
        const MoxCadexEntryPtr second(new MoxTest::TestEntry(QStringLiteral("/same")));
        factory->addEntry(first);
        factory->addEntry(second);
        QCOMPARE(factory->entries()->size(), 1);
        QCOMPARE(factory->entries()->value(QStringLiteral("/same")).data(), second.data());
        // The dictionary must drop the key of the replaced entry too; otherwise it would count 2
        // while the map holds 1.
        QCOMPARE(factory->cadexDict()->count(), 1);

        const QString file = databasePath(QStringLiteral("same"));
        QVERIFY(MoxTest::writeDatabase(file, *builder.factories()));
        // The replaced entry was never written, so its offset is still 0, while the second one
        // received its offset during the save.
        QCOMPARE(first->recordOffset(), 0);
        MoxTest::TestFactory *reader = readingFactory(file);
        QCOMPARE(reader->allEntries().size(), 1);
        // The multi-lookup would reveal a leftover duplicate key that a plain lookup could hide:
        // exactly one offset may come back.
        QCOMPARE(reader->cadexDict()->findMultiString(QStringLiteral("/same")), QList<int>{second->recordOffset()});
    }

    void removeEntryDropsEntryAndKey()
    {
        MoxTest::BuildingCadex builder;
        auto *factory = new MoxTest::TestFactory(&builder);
        factory->addEntry(MoxCadexEntryPtr(new MoxTest::TestEntry(QStringLiteral("/a"))));
        factory->addEntry(MoxCadexEntryPtr(new MoxTest::TestEntry(QStringLiteral("/b"))));
        // Removal goes by storage id, which for a TestEntry is its path. Map and dictionary must
        // shrink together, or the saved index would name an entry that has no record.
        factory->removeEntry(QStringLiteral("/a"));
        QCOMPARE(factory->entries()->keys(), QStringList{QStringLiteral("/b")});
        QCOMPARE(factory->cadexDict()->count(), 1);
    }

    void saveLeavesTheStreamAtTheEndOfTheSection()
    {
        MoxTest::BuildingCadex builder;
        auto *factory = new MoxTest::TestFactory(&builder);
        factory->addEntry(MoxCadexEntryPtr(new MoxTest::TestEntry(QStringLiteral("/a"))));
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QDataStream stream(&buffer);
        MoxCadexFormat::prepare(stream);
        // Four bytes ahead of the section make its expected offset 4 rather than 0, so an offset
        // that was never set would show.
        stream << qint32(0);
        factory->save(stream);
        QCOMPARE(factory->offset(), 4);
        // Whatever is written next starts at the stream's position; were that short of the end, it
        // would overwrite part of this section.
        QCOMPARE(buffer.pos(), buffer.size());
        QVERIFY(!factory->isEmpty());
    }

    void sameEntriesGiveTheSameBytesInAnyOrder()
    {
        QStringList paths;
        for (int i = 0; i < 300; ++i) {
            // Since 37 and 1000 share no factor, the 300 numbers are all different, and they are
            // not in order: i = 27 gives 999 and i = 28 gives 36. Neither the list nor its reverse
            // is therefore already sorted.
            paths << QStringLiteral("/usr/share/applications/app%1.desktop").arg(i * 37 % 1000);
        }
        QStringList reversed = paths;
        std::reverse(reversed.begin(), reversed.end());
        MoxTest::DatabaseHeader header;
        // The build time is fixed so that two databases made at different moments can match byte
        // for byte.
        header.buildTime = 1;
        const auto bytes = [&](const QStringList &order) {
            MoxTest::BuildingCadex builder;
            auto *factory = new MoxTest::TestFactory(&builder);
            for (const QString &path : order) {
                factory->addEntry(MoxCadexEntryPtr(new MoxTest::TestEntry(path)));
            }
            return MoxTest::databaseBytes(*builder.factories(), header);
        };
        QCOMPARE(bytes(paths), bytes(reversed));
    }

    void entriesAreWrittenSortedHoweverTheyWereAdded_data()
    {
        // Each step adds ("+path") or removes ("-path") an entry.
        QTest::addColumn<QStringList>("steps");
        // The end is exclusive in both directions: 0 to 30 gives app000 to app029, while 30 down
        // to 0 with step -1 gives app030 to app001. Padding to three digits makes text order agree
        // with number order.
        const auto adds = [](const QString &dir, int from, int to, int step = 1) {
            QStringList result;
            for (int i = from; step > 0 ? i < to : i > to; i += step) {
                result.append(QStringLiteral("+/%1/app%2.desktop").arg(dir).arg(i, 3, 10, QLatin1Char('0')));
            }
            return result;
        };
        QTest::newRow("added in order") << adds(QStringLiteral("a"), 0, 30);
        QTest::newRow("added in reverse order") << adds(QStringLiteral("a"), 30, 0, -1);
        // The directories arrive as c, a, b with 10, 14 and 15 entries, so each run is sorted in
        // itself but the whole is not.
        QTest::newRow("three directories, one after the other")
            << adds(QStringLiteral("c"), 0, 10) + adds(QStringLiteral("a"), 0, 40, 3) + adds(QStringLiteral("b"), 0, 15);
        // app003 and app004 of directory b come twice, so 17 steps must leave 15 entries.
        QTest::newRow("an entry added again under its storage id")
            << adds(QStringLiteral("b"), 0, 10) + adds(QStringLiteral("a"), 0, 5) + adds(QStringLiteral("b"), 3, 5);
        // Ten entries less two, plus one added back and ten from directory a, leave 19. The one
        // added back must be found again although its id was removed before.
        QTest::newRow("entries removed, one of them added again")
            << adds(QStringLiteral("b"), 0, 10)
                   + QStringList{QStringLiteral("-/b/app002.desktop"), QStringLiteral("-/b/app007.desktop"), QStringLiteral("+/b/app002.desktop")}
                   + adds(QStringLiteral("a"), 0, 10);
    }
    void entriesAreWrittenSortedHoweverTheyWereAdded()
    {
        QFETCH(QStringList, steps);
        MoxTest::BuildingCadex builder;
        auto *factory = new MoxTest::TestFactory(&builder);
        QStringList expected;
        for (const QString &step : std::as_const(steps)) {
            const QString path = step.mid(1);
            // Dropping the path first serves both kinds of step: a removal is then done, and a
            // repeated add leaves one copy instead of two.
            expected.removeAll(path);
            if (step.startsWith(QLatin1Char('+'))) {
                factory->addEntry(MoxCadexEntryPtr(new MoxTest::TestEntry(path)));
                expected.append(path);
            } else {
                factory->removeEntry(path);
            }
        }
        // Sorting by path gives the storage id order, because the two are the same for a
        // TestEntry.
        expected.sort();
        const QString file = databasePath(QStringLiteral("added"));
        QVERIFY(MoxTest::writeDatabase(file, *builder.factories()));
        MoxTest::TestFactory *reader = readingFactory(file);
        const QList<MoxCadexEntryPtr> entries = reader->allEntries();
        QCOMPARE(entryPaths(entries), expected);
        for (const MoxCadexEntryPtr &entry : entries) {
            QCOMPARE(reader->cadexDict()->find_string(entry->storageId()), entry->recordOffset());
        }
    }

    // A valid database may hold far more entries than any fixed limit would allow.
    void manyEntriesAreRead()
    {
        QStringList paths;
        for (int i = 0; i < 20000; ++i) {
            // Five padded digits keep text order equal to number order, so paths can be compared
            // with the sorted entries index by index.
            paths << QStringLiteral("/apps/%1.desktop").arg(i, 5, 10, QLatin1Char('0'));
        }
        const QString file = databasePath(QStringLiteral("many"));
        QVERIFY(writeTestDatabase(file, paths));
        MoxTest::TestFactory *factory = readingFactory(file);
        const QList<MoxCadexEntryPtr> entries = factory->allEntries();
        QCOMPARE(entries.size(), 20000);
        QCOMPARE(entries.first()->entryPath(), paths.first());
        QCOMPARE(entries.last()->entryPath(), paths.last());
        QCOMPARE(factory->cadexDict()->find_string(paths.at(12345)), entries.at(12345)->recordOffset());
    }

    void implausibleEntryCount_data()
    {
        QTest::addColumn<qint32>("count");
        // The file holds only two entries, so none of these counts can be true. Each must be
        // refused before it is used to size or loop over anything.
        QTest::newRow("negative count") << qint32(-1);
        QTest::newRow("more offsets than bytes left") << qint32(100000);
        // Negating this value does not fit in a qint32, so a check that works by flipping the sign
        // would not catch it.
        QTest::newRow("most negative count") << std::numeric_limits<qint32>::min();
    }
    void implausibleEntryCount()
    {
        QFETCH(qint32, count);
        const QString file = databasePath(QStringLiteral("count"));
        QVERIFY(writeTestDatabase(file, {QStringLiteral("/a"), QStringLiteral("/b")}));

        // Overwrite the count of the entry-offset list (entriesEnd, the third header word).
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QDataStream stream(&f);
        MoxCadexFormat::prepare(stream);
        qint32 version = 0;
        qint32 id = 0;
        qint32 factoryOffset = 0;
        stream >> version >> id >> factoryOffset;
        // The header words are 4 bytes each, so skipping 8 lands on the third.
        f.seek(factoryOffset + 8);
        qint32 entriesEnd = 0;
        stream >> entriesEnd;
        f.seek(entriesEnd);
        // This replaces four bytes in place; the file keeps its size and the offsets behind the
        // count stay as they were.
        stream << count;
        f.close();

        MoxTest::TestFactory *factory = readingFactory(file);
        // Expected warnings are registered before the call that emits them. Qt Test also fails the
        // test if one of them never arrives, so these lines check that the damage is reported.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("error detected in factory")));
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        QVERIFY(factory->allEntries().isEmpty());
    }

    void missingFactoryBehavesAsEmpty()
    {
        const QString file = databasePath(QStringLiteral("missing"));
        QVERIFY(writeTestDatabase(file, {QStringLiteral("/a")}));
        // This is registered before the factory is made, since looking for the section is part of
        // constructing it.
        QTest::ignoreMessage(QtWarningMsg, "Error, MoxCadexFactory (id = 3 ) not found!");
        MoxTest::TestFactory *factory = readingFactory(file, FactoryServiceGroup);
        QVERIFY(!factory->stream());
        QVERIFY(factory->isEmpty());
        QVERIFY(factory->allEntries().isEmpty());
        // A lookup in the dictionary of a missing factory must warn and return 0, the same answer
        // as for an unknown key, rather than read from a stream that is not there.
        QTest::ignoreMessage(QtWarningMsg, "No moxcadex database available! Tried running moxbuildcadex6 ?");
        QCOMPARE(factory->cadexDict()->find_string(QStringLiteral("/a")), 0);
    }

    void truncatedFactoryHeaderBehavesAsEmpty()
    {
        const QString file = databasePath(QStringLiteral("cut"));
        QVERIFY(writeTestDatabase(file, {QStringLiteral("/a")}));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QDataStream stream(&f);
        MoxCadexFormat::prepare(stream);
        qint32 version = 0;
        qint32 id = 0;
        qint32 factoryOffset = 0;
        stream >> version >> id >> factoryOffset;
        // Six bytes leave the first header word whole and the second cut in half, so the section
        // is listed in the file but its header cannot be read.
        QVERIFY(f.resize(factoryOffset + 6));
        f.close();

        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        MoxTest::TestFactory *factory = readingFactory(file);
        QVERIFY(!factory->stream());
        QVERIFY(factory->allEntries().isEmpty());
    }

    void allDirectoriesNamesEveryDataDirectory()
    {
        QStringList expected;
        for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            expected << dir + QStringLiteral("/applications");
        }
        // The result follows the order of the standard locations and is not filtered by existence:
        // the last directory is returned although it is not on disk.
        const QStringList dirs = MoxCadexFactory::allDirectories(QStringLiteral("applications"));
        QCOMPARE(dirs, expected);
        QVERIFY(dirs.contains(MoxTest::rootPath() + QStringLiteral("/data-dirs/2/applications")));
        QVERIFY(!QFile::exists(dirs.last()));
    }

    void resourceSpecTakesThePatternWithoutItsFirstCharacter()
    {
        // The leading asterisk is dropped, so "*.xml" becomes ".xml" and can be compared with the
        // end of a file name.
        const MoxResourceSpec spec("xdgdata-mime", QStringLiteral("mime"), QStringLiteral("*.xml"));
        QCOMPARE(spec.resourceKind, QByteArray("xdgdata-mime"));
        QCOMPARE(spec.subdirectory, QStringLiteral("mime"));
        QCOMPARE(spec.nameSuffix, QStringLiteral(".xml"));
    }
};

MOX_TEST_MAIN(MoxCadexFactoryTest)
#include "tst_moxcadexfactory.moc"
