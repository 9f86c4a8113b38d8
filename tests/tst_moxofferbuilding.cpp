/*
 * Tests which services are offered for which MIME type, from building the offers to reading them
 * back. A typical test writes desktop files or a mimeapps.list, lets a Build write the database,
 * and looks at it in two ways: serviceHeader() and offerBlock() decode the raw bytes by
 * themselves, while storedOffers() asks the reading factories. The association files must be in
 * place before headerFor() and the write, and useDatabase() must come after the write. The tests
 * share m_dbPath, the configuration directories and the environment, so init() removes
 * associations and the desktop name, and cleanup() clears the caches.
 */
#include "moxtesthelpers.h"

#include "moxapplicationtrader.h"
#include "moxassociationreader_p.h"
#include "moxbuildcadex.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxmimetestbuild.h"
#include "moxmimetypefactory.h"
#include "moxservicefactory.h"
#include "moxtestdatabase.h"

#include <QHashSeed>
#include <QLoggingCategory>

namespace
{
using MoxTest::MessageLog;

// The fields of the service section's header.
struct ServiceHeader {
    qint32 dictOffset = 0;
    qint32 entriesBegin = 0;
    qint32 entriesEnd = 0;
    qint32 desktopNameIndexOffset = 0;
    qint32 entryPathIndexOffset = 0;
    // Start of the offer block. The list offsets stored with the MIME types count from here, so
    // the first list has offset 0.
    qint32 offerListOffset = 0;
    // The block ends where this index starts, which offerBlock() uses as its limit.
    qint32 menuIdIndexOffset = 0;
};

// One record is four 4-byte values, 16 bytes, so record n of the block, counted from 0, starts at
// 16 * n. The owner comes first, because a 0 in its place is the terminator and has no further
// fields behind it.
struct OfferRecord {
    qint32 mimeTypeOffset = 0;
    qint32 serviceOffset = 0;
    // 1 for a plain listing; a default in a mimeapps.list raises it, as the 1025 in
    // readersOfAStoredList() shows.
    qint32 preference = 0;
    // 0 for a type the service lists itself, one more for each step up to the ancestor type it is
    // inherited from.
    qint32 level = 0;
};

// Walks the table at the front of the file: a version, then pairs of factory id and section
// position, closed by an id of 0. If the table names no service section, the fields stay 0.
ServiceHeader serviceHeader(const QByteArray &file)
{
    QDataStream in(file);
    MoxCadexFormat::prepare(in);
    qint32 version = 0;
    in >> version;
    ServiceHeader header;
    qint32 id = -1;
    qint32 position = 0;
    while (in.status() == QDataStream::Ok) {
        in >> id;
        if (id == 0) {
            return header;
        }
        in >> position;
        if (id == FactoryService) {
            // The section lies elsewhere in the file, so the place in the table is kept and
            // restored to read the next pair.
            const qint64 back = in.device()->pos();
            in.device()->seek(position);
            in >> header.dictOffset >> header.entriesBegin >> header.entriesEnd >> header.desktopNameIndexOffset
                >> header.entryPathIndexOffset >> header.offerListOffset >> header.menuIdIndexOffset;
            in.device()->seek(back);
        }
    }
    return header;
}

// Every record of the offer-list block, up to the terminator (which must be there).
QList<OfferRecord> offerBlock(const QByteArray &file, bool *terminated)
{
    const ServiceHeader header = serviceHeader(file);
    QDataStream in(file);
    MoxCadexFormat::prepare(in);
    in.device()->seek(header.offerListOffset);
    QList<OfferRecord> records;
    *terminated = false;
    // The limit keeps a missing terminator from running into the next index; terminated then stays
    // false.
    while (in.status() == QDataStream::Ok && in.device()->pos() < header.menuIdIndexOffset) {
        OfferRecord r;
        in >> r.mimeTypeOffset;
        // The terminator must also be the last thing in the block: reading its 4 bytes has to end
        // exactly at the menu-id index, or the block holds bytes that no record accounts for.
        if (r.mimeTypeOffset == 0) {
            *terminated = in.device()->pos() == header.menuIdIndexOffset;
            break;
        }
        in >> r.serviceOffset >> r.preference >> r.level;
        records.append(r);
    }
    return records;
}

using MoxTest::readFile;

// "name/level, ..." as the database answers for @p mimeType.
QString storedOffers(const QString &mimeType)
{
    MoxMimeTypeFactory *mimeTypes = MoxCadex::self()->d->mimeTypeFactory();
    MoxServiceFactory *services = MoxCadex::self()->d->serviceFactory();
    const int entryOffset = mimeTypes->dictOffsetOf(mimeType);
    const int listOffset = mimeTypes->offerListOffsetOf(mimeType);
    // "(none)" means that the type is unknown or has no list, whereas an empty string means a list
    // in which no usable record was found. emptySlotSharesTheNextListsOffset() depends on the
    // difference.
    if (entryOffset <= 0 || listOffset < 0) {
        return QStringLiteral("(none)");
    }
    QStringList parts;
    // Both offsets are needed: the list offset says where to start, the entry offset says whose
    // records are wanted, since a list ends where the owner changes.
    const QList<MoxServiceOffer> offers = services->offers(entryOffset, listOffset);
    for (const MoxServiceOffer &offer : offers) {
        parts.append(QStringLiteral("%1/%2").arg(offer.service()->desktopEntryName()).arg(offer.mimeTypeInheritanceLevel()));
    }
    return parts.join(QStringLiteral(", "));
}

QString writeDesktopFile(const QString &name, const QByteArray &mimeTypes)
{
    // The returned full path can stand beside fixture names in the list given to a Build. The file
    // name becomes the desktop entry name that storedOffers() prints.
    const QString path = MoxTest::rootPath() + QStringLiteral("/extra-apps/") + name + QStringLiteral(".desktop");
    MoxTest::writeFile(path, "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" + name.toUtf8()
                           + "\nMimeType=" + mimeTypes + "\n");
    return path;
}


// Header whose extra files match the association files present, so that reading the
// database does not start a rebuild.
MoxTest::DatabaseHeader headerFor(qint64 buildTime = QDateTime::currentMSecsSinceEpoch())
{
    MoxTest::DatabaseHeader header;
    header.buildTime = buildTime;
    // Asks for the files present at this moment, so a test has to write or copy its association
    // files before it calls this.
    const QStringList files = MoxAssociationReader::associationFiles();
    for (const QString &file : files) {
        header.fileStamps.insert(file, QFileInfo(file).lastModified().toMSecsSinceEpoch());
    }
    return header;
}
}

class MoxOfferBuildingTest : public QObject
{
    Q_OBJECT
private:
    QString m_dbPath;
    QStringList m_ab; // two services listing application/pdf and image/png
    QString m_c; // one more listing image/png

    // Covers the places where the tests put associations. Files that do not exist are no error, as
    // the result of remove() is ignored.
    void removeAssociationFiles()
    {
        for (const QString &file : {QStringLiteral("config-home/mimeapps.list"), QStringLiteral("config-home/testdesk-mimeapps.list"),
                                    QStringLiteral("config-dirs/1/mimeapps.list")}) {
            QFile::remove(MoxTest::path(file));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        MoxMimeTest::installFixtures();
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.cadex.debug=true"));
        m_dbPath = MoxTest::rootPath() + QStringLiteral("/offers.db");
        m_ab = QStringList{writeDesktopFile(QStringLiteral("a"), "application/pdf;image/png;"),
                           writeDesktopFile(QStringLiteral("b"), "image/png;application/pdf;")};
        m_c = writeDesktopFile(QStringLiteral("c"), "image/png;");
    }

    void init()
    {
        removeAssociationFiles();
        // Some tests set this to TestDesk, which brings testdesk-mimeapps.list into play; left
        // set, it could change the offers of the tests after them.
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    void cleanup()
    {
        MoxCadex::clearCaches();
    }

    void cleanupTestCase()
    {
        removeAssociationFiles();
    }

    void desktopFileOffers_data()
    {
        QTest::addColumn<QString>("mimeType");
        // Written as name, preference and level, so "editor 1/0" has preference 1 and level 0. The
        // preference is 1 throughout, as init() has removed the association files and the desktop
        // files alone decide.
        QTest::addColumn<QString>("expected");
        QTest::newRow("a listed type gets level 0, its parent's services level 1")
            << QStringLiteral("text/plain") << QStringLiteral("editor 1/0, writer 1/0, hexedit 1/1");
        // cide and editor list the type itself. editor also lists text/plain, but counts once, at
        // the lower level 0; writer comes from text/plain at level 1 and hexedit from
        // application/octet-stream at level 2.
        QTest::newRow("a type listed together with its ancestor is offered at level 0 and ranks with its own")
            << QStringLiteral("text/x-csrc") << QStringLiteral("cide 1/0, editor 1/0, writer 1/1, hexedit 1/2");
        QTest::newRow("grand-children inherit one level further")
            << QStringLiteral("text/x-chdr") << QStringLiteral("cide 1/1, editor 1/1, writer 1/2, hexedit 1/3");
        QTest::newRow("every child of a type inherits alike")
            << QStringLiteral("text/x-c++src") << QStringLiteral("cide 1/1, editor 1/1, writer 1/2, hexedit 1/3");
        QTest::newRow("a type nobody lists still inherits")
            << QStringLiteral("application/xml") << QStringLiteral("editor 1/1, writer 1/1, hexedit 1/2");
        QTest::newRow("a type the MIME database spells with capitals is listed in any case and inherits too")
            << QStringLiteral("text/x-Mixed") << QStringLiteral("oddmime 1/0, editor 1/1, writer 1/1, hexedit 1/2");
        // offersOf() takes the name as spelled, so this shows that the build keeps one list; a
        // lookup in the written database ignores case, as fixturesGiveTheirApplicationsBestFirst()
        // checks.
        QTest::newRow("a type spelt with capitals has no second list under its lower-case name")
            << QStringLiteral("text/x-mixed") << QString();
        QTest::newRow("an alias listed with its canonical type gives one offer")
            << QStringLiteral("application/pdf") << QStringLiteral("viewer 1/0, hexedit 1/1");
        QTest::newRow("equal offers stay in storage-id order")
            << QStringLiteral("image/png") << QStringLiteral("oddmime 1/0, viewer 1/0, hexedit 1/1");
        QTest::newRow("the root type inherits nothing") << QStringLiteral("application/octet-stream") << QStringLiteral("hexedit 1/0");
        QTest::newRow("a type outside the file types has no parent") << QStringLiteral("inode/directory") << QStringLiteral("files 1/0");
        QTest::newRow("a scheme handler unknown to the MIME database is offered")
            << QStringLiteral("x-scheme-handler/http") << QStringLiteral("browser 1/0");
        QTest::newRow("every scheme of a service is offered") << QStringLiteral("x-scheme-handler/https") << QStringLiteral("browser 1/0");
        QTest::newRow("a type the MIME database does not know is offered as a type of its own")
            << QStringLiteral("application/x-no-such-type") << QStringLiteral("oddmime 1/0, hexedit 1/1");
        // An unknown text type gets text/plain as its parent and is one step further from
        // application/octet-stream, so hexedit is at level 2 here and at level 1 in the row
        // before.
        QTest::newRow("a text type of its own, listed in capitals, inherits plain text only")
            << QStringLiteral("text/x-no-such-type") << QStringLiteral("oddmime 1/0, editor 1/1, writer 1/1, hexedit 1/2");
        QTest::newRow("a name that is no MIME type gets no offer") << QStringLiteral("not a type") << QString();
        QTest::newRow("aliases get no slot of their own") << QStringLiteral("text/x-c") << QString();
    }
    void desktopFileOffers()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, expected);
        MoxMimeTest::Build build;
        // Fills the offer table in memory without writing a database; the tests that write one do
        // not call this themselves.
        build.services->indexServices();
        QCOMPARE(build.offersOf(mimeType), expected);
    }

    void listedSchemeHandlersGetEntries()
    {
        MoxMimeTest::Build build;
        // Has to exist before the indexing, so that it catches the message looked for below.
        const MessageLog log;
        build.services->indexServices();
        for (const QString &scheme : {QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/mailto"),
                                      QStringLiteral("application/x-no-such-type")}) {
            const MoxCadexEntryPtr entry = build.mimeTypes->entryByName(scheme);
            QVERIFY(entry);
            QCOMPARE(entry->entryPath(), scheme);
            // The indexing alone already settles the list offsets; nothing has been saved at this
            // point.
            QVERIFY(static_cast<MoxMimeTypeFactory::MimeTypeEntry *>(entry.data())->serviceOffersOffset() >= 0);
        }
        QVERIFY(log.contains(QStringLiteral("specifies undefined MIME type/servicetype \"not a type\"")));
        // A hidden service offers nothing of its own.
        QVERIFY(!build.offersOf(QStringLiteral("text/plain")).contains(QLatin1String("otherdesk")));
    }

    void offsetsOfTwoLists()
    {
        // a and b list both types, c only image/png: two records for application/pdf and three for
        // image/png. The lists are stored in order of type name, so image/png starts at 2 * 16 =
        // 32.
        MoxMimeTest::Build build(m_ab + QStringList{m_c});
        QVERIFY(build.write(m_dbPath, headerFor()));
        QCOMPARE(build.services->offerTable.mimeTypes(), (QStringList{QStringLiteral("application/pdf"), QStringLiteral("image/png")}));

        const QByteArray file = readFile(m_dbPath);
        bool terminated = false;
        const QList<OfferRecord> records = offerBlock(file, &terminated);
        QVERIFY(terminated);
        QCOMPARE(records.size(), 5);
        // The owner field holds the position of the type's record in the file, which the entries
        // know after the write.
        const int pdf = build.mimeTypes->entryByName(QStringLiteral("application/pdf"))->recordOffset();
        const int png = build.mimeTypes->entryByName(QStringLiteral("image/png"))->recordOffset();
        const QList<qint32> owners{records[0].mimeTypeOffset, records[1].mimeTypeOffset, records[2].mimeTypeOffset,
                                   records[3].mimeTypeOffset, records[4].mimeTypeOffset};
        QCOMPARE(owners, (QList<qint32>{pdf, pdf, png, png, png}));
        for (const OfferRecord &r : records) {
            QVERIFY(r.serviceOffset > 0);
            QCOMPARE(r.preference, 1);
            QCOMPARE(r.level, 0);
        }

        MoxTest::useDatabase(m_dbPath);
        MoxMimeTypeFactory *mimeTypes = MoxCadex::self()->d->mimeTypeFactory();
        QCOMPARE(mimeTypes->offerListOffsetOf(QStringLiteral("application/pdf")), 0);
        QCOMPARE(mimeTypes->offerListOffsetOf(QStringLiteral("image/png")), 32);
        QCOMPARE(storedOffers(QStringLiteral("application/pdf")), QStringLiteral("a/0, b/0"));
        QCOMPARE(storedOffers(QStringLiteral("image/png")), QStringLiteral("a/0, b/0, c/0"));
        // Known types without offers.
        QCOMPARE(mimeTypes->offerListOffsetOf(QStringLiteral("text/plain")), -1);
    }

    void anOfferListLongerThanOneWriteIsStoredWhole()
    {
        // 90 services for 200 types of their own: 18,000 records, more than go out at once.
        constexpr int services = 90;
        constexpr int types = 200;
        QByteArray listed;
        for (int t = 0; t < types; ++t) {
            listed += "application/x-piece-" + QByteArray::number(t) + ';';
        }
        QStringList files;
        for (int s = 0; s < services; ++s) {
            // The number is padded to two digits, piece07 and not piece7, so that the order by
            // storage id is the order of the loop; the expected text below relies on it.
            files.append(writeDesktopFile(QStringLiteral("piece%1").arg(s, 2, 10, QLatin1Char('0')), listed));
        }
        MoxMimeTest::Build build(files);
        // 18,000 records of 16 bytes make 288,000 bytes, followed by the 4-byte terminator.
        QVERIFY(build.write(m_dbPath, headerFor()));
        bool terminated = false;
        const QList<OfferRecord> records = offerBlock(readFile(m_dbPath), &terminated);
        QVERIFY(terminated);
        QCOMPARE(records.size(), services * types);
        // The total alone would not notice records stored under a wrong type, so the number of
        // different owners is checked too.
        QSet<qint32> owners;
        for (const OfferRecord &r : records) {
            QVERIFY(r.mimeTypeOffset > 0 && r.serviceOffset > 0);
            owners.insert(r.mimeTypeOffset);
        }
        QCOMPARE(owners.size(), types);

        MoxTest::useDatabase(m_dbPath);
        QStringList all;
        for (int s = 0; s < services; ++s) {
            all.append(QStringLiteral("piece%1/0").arg(s, 2, 10, QLatin1Char('0')));
        }
        // These go through the stored list offsets, which no longer fit if a part of the block is
        // lost or written twice.
        for (const int t : {0, 99, types - 1}) {
            QCOMPARE(storedOffers(QStringLiteral("application/x-piece-%1").arg(t)), all.join(QStringLiteral(", ")));
        }
        for (const QString &file : std::as_const(files)) {
            QFile::remove(file);
        }
    }

    void emptyTableWritesOnlyTheTerminator()
    {
        MoxMimeTest::Build build(QStringList{});
        QVERIFY(build.write(m_dbPath, headerFor()));
        const QByteArray file = readFile(m_dbPath);
        const ServiceHeader header = serviceHeader(file);
        // With no lists at all, the block is just the 4 bytes of the terminator.
        QCOMPARE(header.menuIdIndexOffset, header.offerListOffset + 4);
        bool terminated = false;
        QVERIFY(offerBlock(file, &terminated).isEmpty());
        QVERIFY(terminated);
    }

    void emptySlotSharesTheNextListsOffset()
    {
        // Takes away both offers of application/pdf. The type keeps its slot with nothing in it,
        // so its list and that of image/png both start at offset 0.
        QVERIFY(MoxTest::writeFile(MoxTest::path(QStringLiteral("config-home/mimeapps.list")),
                                   "[Removed Associations]\napplication/pdf=a.desktop;b.desktop;\n"));
        MoxMimeTest::Build build(m_ab + QStringList{m_c});
        QVERIFY(build.write(m_dbPath, headerFor()));
        bool terminated = false;
        QCOMPARE(offerBlock(readFile(m_dbPath), &terminated).size(), 3);
        QVERIFY(terminated);

        MoxTest::useDatabase(m_dbPath);
        MoxMimeTypeFactory *mimeTypes = MoxCadex::self()->d->mimeTypeFactory();
        QCOMPARE(mimeTypes->offerListOffsetOf(QStringLiteral("application/pdf")), 0);
        QCOMPARE(mimeTypes->offerListOffsetOf(QStringLiteral("image/png")), 0);
        // The reader starts at the first record, sees that it belongs to image/png and stops: an
        // empty list, not "(none)".
        QCOMPARE(storedOffers(QStringLiteral("application/pdf")), QString());
        QCOMPARE(storedOffers(QStringLiteral("image/png")), QStringLiteral("a/0, b/0, c/0"));
    }

    void readersOfAStoredList()
    {
        QVERIFY(MoxTest::writeFile(MoxTest::path(QStringLiteral("config-home/mimeapps.list")),
                                   "[Default Applications]\nimage/png=c.desktop\n"));
        MoxMimeTest::Build build(m_ab + QStringList{m_c});
        QVERIFY(build.write(m_dbPath, headerFor()));
        bool terminated = false;
        const QList<OfferRecord> records = offerBlock(readFile(m_dbPath), &terminated);
        QCOMPARE(records.last().preference, 1);
        // Records 0 and 1 belong to application/pdf. Record 2 is the first of image/png, where the
        // default c stands before a and b because its preference is 1025 against 1.
        QCOMPARE(records.at(2).preference, 1025);

        MoxTest::useDatabase(m_dbPath);
        MoxMimeTypeFactory *mimeTypes = MoxCadex::self()->d->mimeTypeFactory();
        MoxServiceFactory *services = MoxCadex::self()->d->serviceFactory();
        const int png = mimeTypes->dictOffsetOf(QStringLiteral("image/png"));
        const int pngList = mimeTypes->offerListOffsetOf(QStringLiteral("image/png"));
        const int pdf = mimeTypes->dictOffsetOf(QStringLiteral("application/pdf"));
        const int pdfList = mimeTypes->offerListOffsetOf(QStringLiteral("application/pdf"));

        // Stored best first; every offer read back carries preference 1.
        const QList<MoxServiceOffer> offers = services->offers(png, pngList);
        QCOMPARE(MoxTest::describe(offers), QStringLiteral("c 1/0, a 1/0, b 1/0"));
        const QList<MoxServicePtr> list = services->serviceOffers(png, pngList);
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.first()->desktopEntryName(), QStringLiteral("c"));

        const int cOffset = list.first()->recordOffset();
        QDataStream *stream = services->stream();
        // Any known place will do. hasOffer() works on the stream that the factory's other readers
        // use, so it has to put the position back whether it finds the service or not.
        stream->device()->seek(8);
        QVERIFY(services->hasOffer(png, pngList, cOffset));
        QCOMPARE(stream->device()->pos(), qint64(8));
        QVERIFY(!services->hasOffer(pdf, pdfList, cOffset));
        QCOMPARE(stream->device()->pos(), qint64(8));

        // Positions that are not lists answer nothing.
        QVERIFY(services->offers(png, -16).isEmpty());
        QVERIFY(services->offers(png, int(readFile(m_dbPath).size())).isEmpty());
        // A real list, but the owner asked for is application/pdf: the first record already names
        // image/png, so nothing is returned.
        QVERIFY(services->offers(pdf, pngList).isEmpty());
        QVERIFY(!services->hasOffer(png, 1 << 30, cOffset));
    }

    void damagedRecordsAreSkipped_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a service offset beyond the file is skipped") << QStringLiteral("beyond") << QStringLiteral("b/0, c/0");
        QTest::newRow("a service offset naming a MIME type record is skipped") << QStringLiteral("mime") << QStringLiteral("b/0, c/0");
        QTest::newRow("a negative service offset is skipped") << QStringLiteral("negative") << QStringLiteral("b/0, c/0");
        // A changed owner looks like the start of the next list, so c behind it is lost too; a bad
        // service offset costs only its own record.
        QTest::newRow("a record of another type ends the list") << QStringLiteral("owner") << QStringLiteral("a/0");
    }
    void damagedRecordsAreSkipped()
    {
        QFETCH(QString, damage);
        QFETCH(QString, expected);
        int pdf = 0;
        {
            MoxMimeTest::Build build(m_ab + QStringList{m_c});
            QVERIFY(build.write(m_dbPath, headerFor()));
            // A position that holds a real record, though not one of a service; two of the damages
            // use it.
            pdf = build.mimeTypes->entryByName(QStringLiteral("application/pdf"))->recordOffset();
        }
        QByteArray file = readFile(m_dbPath);
        const ServiceHeader header = serviceHeader(file);
        // The png list is the second one: records 2, 3 and 4 of the block.
        const int first = header.offerListOffset + 2 * 16;
        // Overwrites four bytes in the database's own number format. The length stays the same, so
        // the other offsets in the file remain valid.
        const auto put = [&](int at, qint32 value) {
            QByteArray bytes;
            QDataStream out(&bytes, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            out << value;
            file.replace(at, 4, bytes);
        };
        if (damage == QLatin1String("beyond")) {
            // first is the owner field of a's image/png record, and its service offset follows 4
            // bytes later.
            put(first + 4, 0x7ffffff0);
        } else if (damage == QLatin1String("mime")) {
            put(first + 4, pdf);
            QTest::ignoreMessage(QtWarningMsg, "MoxServiceFactory: unexpected object entry in MoxCadex database (type= 6 )");
        } else if (damage == QLatin1String("negative")) {
            put(first + 4, -20);
        } else if (damage == QLatin1String("owner")) {
            // 16 bytes on is the owner field of the next record, b's.
            put(first + 16, pdf);
        }
        QVERIFY(MoxTest::writeFile(m_dbPath, file));
        MoxTest::useDatabase(m_dbPath);
        QCOMPARE(storedOffers(QStringLiteral("image/png")), expected);
    }

    void mixedCaseSchemesShareOneList()
    {
        const QString upper = writeDesktopFile(QStringLiteral("upper"), "x-scheme-handler/HTTP;");
        MoxMimeTest::Build build({QStringLiteral("browser"), upper});
        QVERIFY(build.write(m_dbPath, headerFor()));
        MoxTest::useDatabase(m_dbPath);
        QCOMPARE(storedOffers(QStringLiteral("x-scheme-handler/http")), QStringLiteral("browser/0, upper/0"));

        // A removal withdraws from that one list, whatever case it spells the scheme in.
        QVERIFY(MoxTest::writeFile(MoxTest::path(QStringLiteral("config-home/mimeapps.list")),
                                   "[Removed Associations]\nx-scheme-handler/Http=upper.desktop;\n"));
        // The factories used so far belong to the first database, which the second build is about
        // to replace at the same path.
        MoxCadex::clearCaches();
        MoxMimeTest::Build again({QStringLiteral("browser"), upper});
        QVERIFY(again.write(m_dbPath, headerFor()));
        MoxTest::useDatabase(m_dbPath);
        QCOMPARE(storedOffers(QStringLiteral("x-scheme-handler/http")), QStringLiteral("browser/0"));
    }

    void associationsToFilesOutsideTheMenuWriteNoDanglingRecords()
    {
        // Such a file is read anew by the lookup; the database has no record of it.
        const QString outside = writeDesktopFile(QStringLiteral("outside"), "");
        QVERIFY(MoxTest::writeFile(MoxTest::path(QStringLiteral("config-home/mimeapps.list")),
                                   "[Added Associations]\nimage/png=" + outside.toUtf8() + ";c.desktop;\n"));
        // c is the only service of this build. outside.desktop is named by the association but has
        // no record to point to, so just one of the two added names gives an offer.
        MoxMimeTest::Build build({m_c});
        QVERIFY(build.write(m_dbPath, headerFor()));
        bool terminated = false;
        const QList<OfferRecord> records = offerBlock(readFile(m_dbPath), &terminated);
        QVERIFY(terminated);
        QCOMPARE(records.size(), 1);
        MoxTest::useDatabase(m_dbPath);
        QCOMPARE(storedOffers(QStringLiteral("image/png")), QStringLiteral("c/0"));
    }

    void fixturesGiveTheirApplicationsBestFirst_data()
    {
        QTest::addColumn<QString>("mimeType");
        // Written as name and level, in the stored order; preferences show only through that
        // order, because offers read back carry 1.
        QTest::addColumn<QString>("expected");
        QTest::newRow("the user's default beats the system's") << QStringLiteral("text/plain")
                                                               << QStringLiteral("writer/0, editor/0, cide/0, hexedit/1");
        // editor lists both this type and text/plain. The removal drops its own offer at level 0
        // and also blocks the one that would come from the parent at level 1.
        QTest::newRow("a removal keeps the parent's service out of the child")
            << QStringLiteral("text/x-csrc") << QStringLiteral("cide/0, writer/1, hexedit/2");
        QTest::newRow("the withdrawal reaches the grand-children") << QStringLiteral("text/x-chdr")
                                                                 << QStringLiteral("cide/1, writer/2, hexedit/3");
        QTest::newRow("every child of the type with the withdrawal inherits alike")
            << QStringLiteral("text/x-c++src") << QStringLiteral("cide/1, writer/2, hexedit/3");
        QTest::newRow("the desktop-specific default wins") << QStringLiteral("text/html")
                                                           << QStringLiteral("writer/0, browser/0, editor/1, cide/1, hexedit/2");
        QTest::newRow("an inheriting type is ordered by its parent's preferences")
            << QStringLiteral("application/xml") << QStringLiteral("writer/1, editor/1, cide/1, hexedit/2");
        QTest::newRow("a type spelt with capitals is found in any case")
            << QStringLiteral("TEXT/X-MIXED") << QStringLiteral("oddmime/0, writer/1, editor/1, cide/1, hexedit/2");
        QTest::newRow("a user's addition beats the system default") << QStringLiteral("application/pdf")
                                                                   << QStringLiteral("cide/0, viewer/0, hexedit/1");
        QTest::newRow("a system removal and a user addition") << QStringLiteral("image/png") << QStringLiteral("files/0, viewer/0, hexedit/1");
        QTest::newRow("the root type") << QStringLiteral("application/octet-stream") << QStringLiteral("hexedit/0");
        QTest::newRow("a directory") << QStringLiteral("inode/directory") << QStringLiteral("files/0");
        QTest::newRow("a default scheme handler") << QStringLiteral("x-scheme-handler/http") << QStringLiteral("mailer/0, browser/0");
        QTest::newRow("a listed scheme handler") << QStringLiteral("x-scheme-handler/https") << QStringLiteral("browser/0");
        QTest::newRow("another listed scheme handler") << QStringLiteral("x-scheme-handler/mailto") << QStringLiteral("mailer/0");
        QTest::newRow("a scheme handler only an association names") << QStringLiteral("x-scheme-handler/ftp") << QStringLiteral("browser/0");
        QTest::newRow("a type the MIME database does not know has no list") << QStringLiteral("text/x-unknown-to-all")
                                                                            << QStringLiteral("(none)");
    }
    void fixturesGiveTheirApplicationsBestFirst()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, expected);
        // Set before the build, because the desktop name decides which association files count.
        qputenv("XDG_CURRENT_DESKTOP", "TestDesk");
        QVERIFY(MoxTest::copyFixture(QStringLiteral("mime/config-home"), MoxTest::path(QStringLiteral("config-home"))));
        QVERIFY(MoxTest::copyFixture(QStringLiteral("mime/config-system"), MoxTest::path(QStringLiteral("config-dirs/1"))));
        {
            MoxMimeTest::Build build;
            QVERIFY(build.write(m_dbPath, headerFor()));
        }
        MoxTest::useDatabase(m_dbPath);
        QCOMPARE(storedOffers(mimeType), expected);
    }

    void queriesResolveAliases()
    {
        QVERIFY(MoxTest::copyFixture(QStringLiteral("mime/config-home"), MoxTest::path(QStringLiteral("config-home"))));
        {
            MoxMimeTest::Build build;
            QVERIFY(build.write(m_dbPath, headerFor()));
        }
        MoxTest::useDatabase(m_dbPath);
        const auto names = [](const QList<MoxServicePtr> &services) {
            QStringList result;
            for (const MoxServicePtr &s : services) {
                result.append(s->desktopEntryName());
            }
            return result;
        };
        const QStringList canonical = names(MoxApplicationTrader::queryByMimeType(QStringLiteral("text/x-csrc")));
        QCOMPARE(canonical, (QStringList{QStringLiteral("cide"), QStringLiteral("writer"), QStringLiteral("hexedit")}));
        // text/x-c is an alias without a list of its own in the database, so the query has to turn
        // it into text/x-csrc first.
        QCOMPARE(names(MoxApplicationTrader::queryByMimeType(QStringLiteral("text/x-c"))), canonical);
        QCOMPARE(MoxApplicationTrader::preferredService(QStringLiteral("x-scheme-handler/http"))->desktopEntryName(), QStringLiteral("mailer"));
    }

    void theBuilderStoresTheSameOffers()
    {
        qputenv("XDG_CURRENT_DESKTOP", "TestDesk");
        QVERIFY(MoxTest::copyFixture(QStringLiteral("mime/config-home"), MoxTest::path(QStringLiteral("config-home"))));
        QVERIFY(MoxTest::copyFixture(QStringLiteral("mime/config-system"), MoxTest::path(QStringLiteral("config-dirs/1"))));
        MoxCadex::setupTestMenu();
        const QString path = MoxTest::rootPath() + QStringLiteral("/built.db");
        MoxTest::useDatabase(path);
        const auto build = [&] {
            // The builder is local to the lambda, so it is gone before the file is read or opened.
            MoxBuildCadex builder;
            return builder.recreate(false);
        };
        QVERIFY(build());
        QByteArray first = readFile(path);
        MoxCadex::clearCaches();

        // The same expectations as in fixturesGiveTheirApplicationsBestFirst_data(), here for a
        // database made by the full builder instead of the test build.
        const QList<QPair<QString, QString>> expected{
            {QStringLiteral("text/plain"), QStringLiteral("writer/0, editor/0, cide/0, hexedit/1")},
            {QStringLiteral("text/x-csrc"), QStringLiteral("cide/0, writer/1, hexedit/2")},
            {QStringLiteral("text/html"), QStringLiteral("writer/0, browser/0, editor/1, cide/1, hexedit/2")},
            {QStringLiteral("image/png"), QStringLiteral("files/0, viewer/0, hexedit/1")},
            {QStringLiteral("x-scheme-handler/http"), QStringLiteral("mailer/0, browser/0")},
            {QStringLiteral("x-scheme-handler/ftp"), QStringLiteral("browser/0")},
        };
        for (const auto &[mimeType, offers] : expected) {
            QCOMPARE(storedOffers(mimeType), offers);
        }
        MoxCadex::clearCaches();

        // A new seed changes the order in which hashes are walked, so output that depended on that
        // order could differ between the two files.
        QHashSeed::resetRandomGlobalSeed();
        QVERIFY(build());
        QByteArray second = readFile(path);
        MoxCadex::clearCaches();
        // Only the build time (behind the factory table and the data-directory string) differs.
        const int buildTimeAt = 4 + 4 * 8 + 4 + 4 + 2 * int(MoxCadexPrivate::currentDataDirs().size());
        QCOMPARE(second.size(), first.size());
        // buildTimeAt adds the version (4), four table pairs of 8 bytes, the closing id (4) and
        // the string, stored as a 4-byte length and 2 bytes per character. For a string of 30
        // characters that is 4 + 32 + 4 + 4 + 60 = 104. The 8 bytes there are blanked in both
        // files so that the rest can be compared in one go.
        first.replace(buildTimeAt, 8, QByteArray(8, '\0'));
        second.replace(buildTimeAt, 8, QByteArray(8, '\0'));
        QVERIFY(second == first);
        // init() leaves this file alone, so the test removes it itself.
        QFile::remove(MoxTest::path(QStringLiteral("config-home/menus/applications.menu")));
    }

    void rebuildsGiveTheSameBytes()
    {
        qputenv("XDG_CURRENT_DESKTOP", "TestDesk");
        QVERIFY(MoxTest::copyFixture(QStringLiteral("mime/config-home"), MoxTest::path(QStringLiteral("config-home"))));
        QVERIFY(MoxTest::copyFixture(QStringLiteral("mime/config-system"), MoxTest::path(QStringLiteral("config-dirs/1"))));
        // A fixed build time, used for both builds, means that nothing has to be blanked out
        // before comparing, unlike in theBuilderStoresTheSameOffers(). The header is made after
        // the fixtures are copied, so its stamps match them.
        const MoxTest::DatabaseHeader header = headerFor(1234567);
        QStringList names = MoxMimeTest::allFixtureServices();

        // Other hash seeds and another order of adding must not change a byte.
        QHashSeed::setDeterministicGlobalSeed();
        QByteArray first;
        {
            MoxMimeTest::Build build(names);
            first = MoxTest::databaseBytes(*build.builder.factories(), header);
        }
        QHashSeed::resetRandomGlobalSeed();
        std::reverse(names.begin(), names.end());
        QByteArray second;
        {
            MoxMimeTest::Build build(names);
            second = MoxTest::databaseBytes(*build.builder.factories(), header);
        }
        // Two empty results would be equal as well.
        QVERIFY(!first.isEmpty());
        QCOMPARE(second.size(), first.size());
        QVERIFY(second == first);
    }
};

MOX_TEST_MAIN(MoxOfferBuildingTest)
#include "tst_moxofferbuilding.moc"
