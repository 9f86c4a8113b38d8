/*
 * Tests the factory that holds MIME type entries, both while a database is built and when one is
 * read back. A building factory is created on a BuildingCadex, makes entries from relative XML
 * paths and is either asked directly or written to the database at m_dbPath. The reading tests
 * then point MoxCadex at that path and get their factory from MoxCadex::self()->d. The write must
 * be finished before useDatabase() is called, and cleanup() clears the caches after each test
 * because the same path and the same global object serve the next one.
 */
#include "moxtesthelpers.h"

#include "moxbuildmimetypefactory_p.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexdict.h"
#include "moxmimetestbuild.h"
#include "moxmimetypefactory.h"
#include "moxtestdatabase.h"

#include <QBuffer>

using MimeTypeEntry = MoxMimeTypeFactory::MimeTypeEntry;

namespace
{
// Gives null for a null entry or another type, so the cast is only made on a real MIME type entry.
// The result is a borrowed pointer that lives no longer than the entry.
MimeTypeEntry *asMime(const MoxCadexEntryPtr &entry)
{
    return entry && entry->isType(TypeMimeType) ? static_cast<MimeTypeEntry *>(entry.data()) : nullptr;
}
}

class MoxMimeTypeFactoryTest : public QObject
{
    Q_OBJECT
private:
    QString m_dbPath;

private Q_SLOTS:
    void initTestCase()
    {
        MoxMimeTest::installFixtures();
        m_dbPath = MoxTest::rootPath() + QStringLiteral("/mime.db");
    }

    void cleanup()
    {
        MoxCadex::clearCaches();
    }

    // The entry lowers its name but keeps the path as given. An offers offset of -1 stands for no
    // offer list, and an entry without a name counts as invalid, which damagedRecordsAreRefused()
    // uses to produce a bad record.
    void entryFromAFile()
    {
        const MoxCadexEntryPtr entry(new MimeTypeEntry(QStringLiteral("text/plain.xml"), QStringLiteral("Text/Plain")));
        QCOMPARE(entry->name(), QStringLiteral("text/plain"));
        QCOMPARE(entry->storageId(), QStringLiteral("text/plain"));
        QCOMPARE(entry->entryPath(), QStringLiteral("text/plain.xml"));
        QCOMPARE(asMime(entry)->serviceOffersOffset(), -1);
        QVERIFY(entry->isType(TypeMimeType));
        QVERIFY(entry->isType(TypeEntry));
        QVERIFY(!entry->isType(TypeService));
        QCOMPARE(entry->cadexType(), TypeMimeType);
        QVERIFY(entry->isValid());
        QVERIFY(!MimeTypeEntry(QStringLiteral("x.xml"), QString()).isValid());
    }

    void recordRoundTrip()
    {
        MimeTypeEntry entry(QStringLiteral("text/plain.xml"), QStringLiteral("text/plain"));
        entry.setServiceOffersOffset(48);
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        MoxCadexFormat::prepare(out);
        // Four bytes in front push the record away from position 0, so recordOffset() must report
        // a real position, 4, and not just a default.
        out << qint32(0);
        entry.save(out);
        QCOMPARE(entry.recordOffset(), 4);

        QDataStream in(bytes);
        MoxCadexFormat::prepare(in);
        in.device()->seek(4);
        qint32 type = 0;
        in >> type;
        QCOMPARE(type, qint32(TypeMimeType));
        // The type has been read already, so the constructor starts behind it, while the second
        // argument names the start of the whole record. atEnd() below then shows that it reads as
        // many bytes as save() wrote.
        const MimeTypeEntry read(in, 4);
        QCOMPARE(read.entryPath(), QStringLiteral("text/plain.xml"));
        QCOMPARE(read.name(), QStringLiteral("text/plain"));
        QCOMPARE(read.serviceOffersOffset(), 48);
        QCOMPARE(read.recordOffset(), 4);
        QVERIFY(in.atEnd());
    }

    void entriesFromTypeFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name"); // empty: no entry
        QTest::newRow("a type file gives its type") << QStringLiteral("text/plain.xml") << QStringLiteral("text/plain");
        QTest::newRow("capitals in the type part are lowered in the name")
            << QStringLiteral("application/vnd.Example.Macro.xml") << QStringLiteral("application/vnd.example.macro");
        QTest::newRow("a package file gives no entry") << QStringLiteral("packages/x.xml") << QString();
        // The name is the path without its extension: packages/sub/x.xml gives packages/sub/x,
        // because the rule for package files looks at the whole directory part, not at its
        // beginning.
        QTest::newRow("only the packages directory itself is skipped")
            << QStringLiteral("packages/sub/x.xml") << QStringLiteral("packages/sub/x");
        QTest::newRow("a file directly in the mime directory gives no entry") << QStringLiteral("aliases.xml") << QString();
        QTest::newRow("a path without an extension gives no entry") << QStringLiteral("text/plain") << QString();
    }
    void entriesFromTypeFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        MoxTest::BuildingCadex builder;
        auto *factory = new MoxBuildMimeTypeFactory(&builder);
        const MoxCadexEntryPtr entry(factory->createEntry(file));
        if (name.isEmpty()) {
            QVERIFY(!entry);
            return;
        }
        QVERIFY(entry);
        QCOMPARE(entry->name(), name);
        QCOMPARE(entry->entryPath(), file);
        QCOMPARE(asMime(entry)->serviceOffersOffset(), -1);
    }

    void buildingFactoryDeclaresItsResource()
    {
        MoxTest::BuildingCadex builder;
        auto *factory = new MoxBuildMimeTypeFactory(&builder);
        QCOMPARE(factory->kindId(), FactoryMimeType);
        QCOMPARE(factory->resourceList().size(), 1);
        QCOMPARE(factory->resourceList().at(0).resourceKind, QByteArray("xdgdata-mime"));
        QCOMPARE(factory->resourceList().at(0).subdirectory, QStringLiteral("mime"));
        QCOMPARE(factory->resourceList().at(0).nameSuffix, QStringLiteral(".xml"));
        QVERIFY(!factory->createEntry(4));
        QCOMPARE(MoxMimeTypeFactory::resourceDirs(), MoxCadexFactory::allDirectories(QStringLiteral("mime")));
        QVERIFY(MoxMimeTypeFactory::resourceDirs().first().endsWith(QLatin1String("/mime")));
    }

    void lookupsByName()
    {
        MoxTest::BuildingCadex builder;
        auto *factory = new MoxBuildMimeTypeFactory(&builder);
        factory->addEntry(MoxCadexEntryPtr(factory->createEntry(QStringLiteral("text/plain.xml"))));
        QVERIFY(factory->entryByName(QStringLiteral("TEXT/Plain")));
        QCOMPARE(factory->entryByName(QStringLiteral("text/plain"))->name(), QStringLiteral("text/plain"));
        QVERIFY(!factory->entryByName(QStringLiteral("text/html")));

        const MoxCadexEntryPtr first = factory->schemeHandlerEntry(QStringLiteral("x-scheme-handler/http"));
        // The first call makes the entry, the second must find it again: entryNames() below lists
        // the scheme once. With no XML file behind it, the entry's path is its own name.
        const MoxCadexEntryPtr second = factory->schemeHandlerEntry(QStringLiteral("x-scheme-handler/http"));
        QCOMPARE(first, second);
        QCOMPARE(first->entryPath(), QStringLiteral("x-scheme-handler/http"));
        QCOMPARE(factory->entryNames(), (QStringList{QStringLiteral("text/plain"), QStringLiteral("x-scheme-handler/http")}));
        QCOMPARE(factory->entryByName(QStringLiteral("X-Scheme-Handler/HTTP")), first);
    }

    void savedSectionEndsWithATrailingZero()
    {
        MoxTest::BuildingCadex builder;
        auto *factory = new MoxBuildMimeTypeFactory(&builder);
        factory->addEntry(MoxCadexEntryPtr(factory->createEntry(QStringLiteral("text/plain.xml"))));
        factory->addEntry(MoxCadexEntryPtr(factory->createEntry(QStringLiteral("image/png.xml"))));
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QDataStream out(&buffer);
        MoxCadexFormat::prepare(out);
        out << qint32(7);
        factory->save(out);
        // The next section would be appended at the current position, so a save that goes back to
        // fill in its header has to return to the end.
        QCOMPARE(buffer.pos(), buffer.size());
        QCOMPARE(buffer.data().right(4), QByteArray(4, '\0'));

        QDataStream in(buffer.data());
        MoxCadexFormat::prepare(in);
        in.device()->seek(factory->offset());
        qint32 dictOffset = 0, entriesBegin = 0, entriesEnd = 0;
        in >> dictOffset >> entriesBegin >> entriesEnd;
        // The section starts at 4 and its header is three 4-byte offsets, so the first entry lies
        // at 16.
        QCOMPARE(entriesBegin, 4 + 12);
        QVERIFY(entriesEnd > entriesBegin);
        QVERIFY(dictOffset > entriesEnd);
        in.device()->seek(entriesEnd);
        qint32 count = 0;
        in >> count;
        QCOMPARE(count, 2);
    }

    void readingFactoryAnswersFromTheDatabase()
    {
        {
            // Nothing adds the factory by hand: constructing it with the builder puts it among
            // builder.factories(), which writeDatabase() stores. The block ends the builder's life
            // before the database is opened for reading.
            MoxTest::BuildingCadex builder;
            auto *factory = new MoxBuildMimeTypeFactory(&builder);
            const QStringList files{QStringLiteral("text/plain.xml"), QStringLiteral("text/html.xml"), QStringLiteral("image/png.xml")};
            for (const QString &file : files) {
                factory->addEntry(MoxCadexEntryPtr(factory->createEntry(file)));
            }
            asMime(factory->entryByName(QStringLiteral("text/plain")))->setServiceOffersOffset(32);
            QVERIFY(MoxTest::writeDatabase(m_dbPath, *builder.factories()));
        }
        MoxTest::useDatabase(m_dbPath);
        MoxMimeTypeFactory *factory = MoxCadex::self()->d->mimeTypeFactory();
        QVERIFY(factory);
        QCOMPARE(MoxCadex::self()->d->mimeTypeFactory(), factory);
        QVERIFY(factory->stream());
        QCOMPARE(factory->kindId(), FactoryMimeType);
        QVERIFY(!factory->createEntry(QStringLiteral("text/plain.xml")));

        // The dictionary answers with the offset of the type's record, whatever case the name is
        // given in; createEntry() below reads the entry from that offset.
        const int plain = factory->dictOffsetOf(QStringLiteral("Text/Plain"));
        QVERIFY(plain > 0);
        QCOMPARE(factory->offerListOffsetOf(QStringLiteral("TEXT/PLAIN")), 32);
        QCOMPARE(factory->offerListOffsetOf(QStringLiteral("text/html")), -1); // known, no offers
        QCOMPARE(factory->offerListOffsetOf(QStringLiteral("application/x-unknown")), -1);

        const MoxCadexEntryPtr entry(factory->createEntry(plain));
        QVERIFY(entry);
        QCOMPARE(entry->name(), QStringLiteral("text/plain"));
        QCOMPARE(entry->entryPath(), QStringLiteral("text/plain.xml"));
        QCOMPARE(entry->recordOffset(), plain);

        QCOMPARE(factory->entryNames().size(), 3);
        QVERIFY(factory->entryNames().contains(QStringLiteral("image/png")));
    }

    void nameOfAnotherRecordIsNotTaken()
    {
        // A dictionary answer is only a candidate: a name that was never stored may hash
        // to a stored type's slot, and must not get that type's offers.
        {
            MoxTest::BuildingCadex builder;
            auto *factory = new MoxBuildMimeTypeFactory(&builder);
            factory->addEntry(MoxCadexEntryPtr(factory->createEntry(QStringLiteral("text/plain.xml"))));
            // 0 is a valid list offset, the place of the first list, so a wrong match would show
            // as 0 and the right refusal as -1.
            asMime(factory->entryByName(QStringLiteral("text/plain")))->setServiceOffersOffset(0);
            QVERIFY(MoxTest::writeDatabase(m_dbPath, *builder.factories()));
        }
        MoxTest::useDatabase(m_dbPath);
        MoxMimeTypeFactory *factory = MoxCadex::self()->d->mimeTypeFactory();
        QCOMPARE(factory->offerListOffsetOf(QStringLiteral("text/plain")), 0);
        QString collision;
        // Names that differ from the stored one in one or two characters.
        for (int i = 0; i < 2600 && collision.isEmpty(); ++i) {
            QString name = QStringLiteral("text/plain");
            // Changes the character at i % 10 and then the one at (i / 260 + 3) % 10. For i = 0
            // this gives aexa/plain, for i = 261 taxtkplain; where both places coincide, as for i
            // = 3, the second letter replaces the first. The loop stops at the first name that the
            // dictionary answers with an offset.
            name[i % 10] = QChar(u'a' + (i / 10) % 26);
            name[(i / 260 + 3) % 10] = QChar(u'a' + (i / 26) % 26);
            if (name != QLatin1String("text/plain") && factory->dictOffsetOf(name) > 0) {
                collision = name;
            }
        }
        // Without a collision the checks below would prove nothing. One type is stored, so the
        // colliding name can only lead to text/plain's record; offerListOffsetOf() must compare
        // the name found there with the one asked for.
        QVERIFY(!collision.isEmpty());
        QCOMPARE(factory->dictOffsetOf(collision), factory->dictOffsetOf(QStringLiteral("text/plain")));
        QCOMPARE(factory->offerListOffsetOf(collision), -1);
    }

    void damagedRecordsAreRefused()
    {
        int brokenOffset = 0;
        int serviceOffset = 0;
        {
            MoxMimeTest::Build build({QStringLiteral("editor")});
            // An entry with an empty name is saved like others but is invalid when read back,
            // which gives a record of the right type with bad contents.
            const MoxCadexEntryPtr broken(new MimeTypeEntry(QStringLiteral("broken.xml"), QString()));
            build.mimeTypes->addEntry(broken);
            QVERIFY(build.write(m_dbPath));
            brokenOffset = broken->recordOffset();
            serviceOffset = build.services->findServiceByMenuId(QStringLiteral("editor.desktop"))->recordOffset();
        }
        QVERIFY(brokenOffset > 0);
        QVERIFY(serviceOffset > 0);
        MoxTest::useDatabase(m_dbPath);
        MoxMimeTypeFactory *factory = MoxCadex::self()->d->mimeTypeFactory();
        // ignoreMessage() also fails the test if the warning does not appear, and it has to be set
        // up before the call that causes it. This record has the right type but is invalid; the
        // next one, a service, is turned down for its type number.
        QTest::ignoreMessage(QtWarningMsg, "MoxMimeTypeFactory: corrupt object in MoxCadex database!\n");
        QVERIFY(!factory->createEntry(brokenOffset));
        QTest::ignoreMessage(QtWarningMsg, "MoxMimeTypeFactory: unexpected object entry in MoxCadex database (type= 1 )");
        QVERIFY(!factory->createEntry(serviceOffset));
    }

    void databaseWithoutAMimeSectionKnowsNothing()
    {
        {
            MoxTest::BuildingCadex builder;
            new MoxTest::TestFactory(&builder, FactoryCTime);
            QVERIFY(MoxTest::writeDatabase(m_dbPath, *builder.factories()));
        }
        MoxTest::useDatabase(m_dbPath);
        QTest::ignoreMessage(QtWarningMsg, "Error, MoxCadexFactory (id = 6 ) not found!");
        // A missing section still gives a factory, but one without a stream; lookups then answer
        // -1 or an empty list.
        MoxMimeTypeFactory *factory = MoxCadex::self()->d->mimeTypeFactory();
        QVERIFY(!factory->stream());
        QTest::ignoreMessage(QtWarningMsg, "No moxcadex database available! Tried running moxbuildcadex6 ?");
        QCOMPARE(factory->offerListOffsetOf(QStringLiteral("text/plain")), -1);
        QVERIFY(factory->entryNames().isEmpty());
    }
};

MOX_TEST_MAIN(MoxMimeTypeFactoryTest)
#include "tst_moxmimetypefactory.moc"
