// Damaged database files: every count and offset of the layout set to huge, negative
// and out-of-file values, files cut short every 97 bytes, and the inputs the fuzzer
// found (tests/data/corrupt/*.db). Every row is read through every lookup, the trader
// and the whole menu in a child process that may not allocate more than 32 MiB at once:
// no crash, no huge allocation, and every answer is null or the application asked for.

#include "moxchildrun.h"
#include "moxe2efixture.h"
#include "moxtestdatabase.h"
#include "moxtesthelpers.h"

#include "moxapplicationtrader.h"
#include "moxbuilding_p.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexstreamutil_p.h"
#include "moxctimefactory_p.h"
#include "moxmimetypefactory.h"
#include "moxservice.h"
#include "moxservicefactory.h"
#include "moxservicegroup.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QtEndian>

#include <climits>

namespace
{
// One four-byte field of the layout: its byte offset in the sound file and the label that goes
// into the row names. Labels are also matched as text, for example "desktop-name dictionary table
// size", so rewording one in LayoutWalker means rewording the comparison too.
struct Field {
    QString name;
    qint64 position;
};

// The lookup keys of one service, copied out of the sound file, so that an answer from a damaged
// file can be compared with the key that was asked for.
struct KnownService {
    QString desktopName;
    QString menuId;
    QString entryPath;
};

const QStringList mimeTypes{QStringLiteral("text/plain"), QStringLiteral("text/html"), QStringLiteral("image/png"),
                            QStringLiteral("application/pdf"), QStringLiteral("inode/directory"),
                            QStringLiteral("x-scheme-handler/http")};

// Filled by initTestCase(), which Qt Test runs before the _data functions that derive their rows
// from these bytes.
QByteArray soundBytes;
QList<KnownService> knownServices;

// Reads the big-endian integer at a position, as QDataStream writes it by default. Where fewer
// than four bytes remain the result is 0, so a 0 can also mean that the position is out of range.
qint32 int32At(const QByteArray &bytes, qint64 position)
{
    if (position < 0 || position + 4 > bytes.size()) {
        return 0;
    }
    return qFromBigEndian<qint32>(bytes.constData() + position);
}

// Returns a changed copy: bytes is taken by value and data() detaches it, so soundBytes keeps its
// content. The position is not checked; four bytes must remain after it.
QByteArray withInt32(QByteArray bytes, qint64 position, qint32 value)
{
    qToBigEndian<qint32>(value, bytes.data() + position);
    return bytes;
}

// The positions of every count and offset field of a sound file, named after what they are.
class LayoutWalker
{
public:
    explicit LayoutWalker(const QByteArray &bytes)
        : data(bytes)
    {
        // The data has to be set before open(), because QBuffer refuses new data while it is open.
        // The stream format is then prepared before walk() reads its first value.
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        stream.setDevice(&buffer);
        MoxCadexFormat::prepare(stream);
        walk();
    }

    // In the order walk() meets them. Names are built from the kind of section, and positions
    // refer to the bytes given to the constructor.
    QList<Field> fields;
    /// Where the first stamped paths of the header are (their length fields).
    QList<qint64> stampPaths;

private:
    // QDataStream keeps no read-ahead of its own, so the position of the buffer is that of the
    // next value to be read.
    qint64 pos() const
    {
        return buffer.pos();
    }
    // Must be called before the field is read, since it records the current position.
    void note(const QString &name)
    {
        fields.append({name, pos()});
    }
    // An empty name reads the value without recording it. A read past the end yields 0, which the
    // callers treat as "no section" or "end of table".
    qint32 int32(const QString &name = QString())
    {
        if (!name.isEmpty()) {
            note(name);
        }
        qint32 v = 0;
        stream >> v;
        return v;
    }
    // QDataStream stores a QString as a 32-bit length in bytes followed by UTF-16 text, so the
    // noted position is that of the length and the text begins four bytes later.
    void string(const QString &name)
    {
        note(name + QStringLiteral(" length"));
        QString s;
        stream >> s;
    }
    void stringList(const QString &name)
    {
        note(name + QStringLiteral(" count"));
        QStringList list;
        MoxCadexStream::readStringList(stream, list);
    }
    void seek(qint64 position)
    {
        // The status of a QDataStream stays at its first error until it is reset. Without this,
        // one failed read would end the status-checked loops of every section visited afterwards.
        stream.resetStatus();
        buffer.seek(position);
    }

    // A list of stamped paths, then a stamp per path; the first two paths are named.
    void stamps(const QString &kind)
    {
        // With a count of 3, paths 0 and 1 are recorded, the third is only read past, and 3 * 8 =
        // 24 bytes of stamps are skipped. Recording two paths keeps the number of rows independent
        // of how many directories the header lists.
        const qint32 count = int32(kind + QStringLiteral(" count"));
        for (qint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            if (i < 2) {
                stampPaths.append(pos());
                string(kind + QStringLiteral(" %1").arg(i));
            } else {
                QString skipped;
                stream >> skipped;
            }
        }
        // The qMax() turns a negative count into a skip of nothing.
        stream.skipRawData(8 * qMax(0, count));
    }

    void dictionary(const QString &name, qint32 offset)
    {
        // An offset of 0 or less stands for a dictionary that is not there, so it adds no fields.
        if (offset <= 0) {
            return;
        }
        seek(offset);
        int32(name + QStringLiteral(" table size"));
        int32(name + QStringLiteral(" hash position count"));
    }

    // Reads the header from front to back, then follows the factory table. The table is collected
    // first because factory() seeks away, and the rest of the header can only be found by reading
    // on from the end of the table.
    void walk()
    {
        int32(QStringLiteral("version"));
        QList<QPair<qint32, qint32>> table;
        while (true) {
            // The label needs the id, which is known only after the read, so the position is kept
            // from before it. The id 0 that ends the table is not recorded as a field.
            const qint64 at = pos();
            const qint32 id = int32();
            if (id == 0 || stream.status() != QDataStream::Ok) {
                break;
            }
            fields.append({QStringLiteral("factory table id %1").arg(id), at});
            const qint32 position = int32(QStringLiteral("factory table position of %1").arg(id));
            table.append({id, position});
        }
        string(QStringLiteral("data directories"));
        stream.skipRawData(8);
        string(QStringLiteral("language"));
        stream.skipRawData(4);
        stamps(QStringLiteral("resource directory"));
        stamps(QStringLiteral("association file"));
        for (const auto &[id, position] : std::as_const(table)) {
            factory(id, position);
        }
    }

    // Reads the fixed integers at the start of a factory section, then follows the offsets among
    // them. The integers must be read in this order and before the first dictionary() call, which
    // moves the stream elsewhere.
    void factory(qint32 id, qint32 position)
    {
        const QString kind = id == FactoryService ? QStringLiteral("service factory")
            : id == FactoryServiceGroup           ? QStringLiteral("group factory")
            : id == FactoryMimeType               ? QStringLiteral("MIME type factory")
                                                  : QStringLiteral("timestamp factory");
        seek(position);
        const qint32 dict = int32(kind + QStringLiteral(" dictionary offset"));
        const qint32 begin = int32(kind + QStringLiteral(" first record offset"));
        const qint32 end = int32(kind + QStringLiteral(" offset list offset"));
        QList<QPair<QString, qint32>> dicts{{kind + QStringLiteral(" dictionary"), dict}};
        qint32 offers = 0;
        qint32 timeDict = 0;
        // The extra integers of the service factory lie in the order desktop name, entry path,
        // offer list, menu id. The offer list offset stands between two dictionary offsets, so it
        // cannot be moved out of this sequence.
        if (id == FactoryService) {
            dicts.append({QStringLiteral("desktop-name dictionary"), int32(QStringLiteral("desktop-name dictionary offset"))});
            dicts.append({QStringLiteral("entry-path dictionary"), int32(QStringLiteral("entry-path dictionary offset"))});
            offers = int32(QStringLiteral("offer list offset"));
            dicts.append({QStringLiteral("menu-id dictionary"), int32(QStringLiteral("menu-id dictionary offset"))});
        } else if (id == FactoryServiceGroup) {
            dicts.append({QStringLiteral("base-name dictionary"), int32(QStringLiteral("base-name dictionary offset"))});
        } else if (id == FactoryCTime) {
            timeDict = int32(QStringLiteral("timestamp dictionary offset"));
        }
        for (const auto &[name, offset] : std::as_const(dicts)) {
            dictionary(name, offset);
        }
        // The offset list starts with its count. Only the first record is walked, as one example
        // of the record layout of this kind, and an empty list has none to follow.
        if (end > 0) {
            seek(end);
            const qint32 count = int32(kind + QStringLiteral(" record count"));
            if (count > 0) {
                const qint32 first = int32(kind + QStringLiteral(" first record in the offset list"));
                record(id, kind, first);
            }
        }
        // The value itself is not used, but reading it records its field and brings the stream to
        // the offset that follows.
        Q_UNUSED(begin)
        if (offers > 0) {
            seek(offers);
            int32(QStringLiteral("first offer's MIME type record"));
            int32(QStringLiteral("first offer's service record"));
            int32(QStringLiteral("first offer's preference"));
            int32(QStringLiteral("first offer's inheritance level"));
        }
        if (timeDict > 0) {
            seek(timeDict);
            string(QStringLiteral("first timestamp key"));
        }
    }

    // Steps through one record in the order its fields are stored. No field has a fixed position
    // after the first string, so a read left out or exchanged would shift the recorded position of
    // everything behind it.
    void record(qint32 id, const QString &kind, qint32 offset)
    {
        seek(offset);
        int32(kind + QStringLiteral(" record type"));
        string(kind + QStringLiteral(" record path"));
        if (id == FactoryService) {
            for (const char *name : {"type", "name", "exec", "icon"}) {
                string(QStringLiteral("service ") + QLatin1String(name));
            }
            stream.skipRawData(1);
            for (const char *name : {"terminal options", "working directory", "comment"}) {
                string(QStringLiteral("service ") + QLatin1String(name));
            }
            stream.skipRawData(1);
            // Only the count is recorded; readVariantMap() then consumes the whole map, whatever
            // its values are, so that the next string is read from the right place.
            note(QStringLiteral("service property count"));
            QVariantMap properties;
            MoxCadexStream::readVariantMap(stream, properties);
            string(QStringLiteral("service reserved string"));
            stream.skipRawData(1);
            string(QStringLiteral("service desktop entry name"));
            stringList(QStringLiteral("service keywords"));
            string(QStringLiteral("service generic name"));
            stringList(QStringLiteral("service categories"));
            string(QStringLiteral("service menu id"));
            // The status check ends the loop early when the count does not match the bytes,
            // instead of repeating failed reads up to that count.
            const qint32 actions = int32(QStringLiteral("service action count"));
            for (qint32 i = 0; i < actions && stream.status() == QDataStream::Ok; ++i) {
                for (const char *name : {"name", "text", "icon", "exec"}) {
                    string(QStringLiteral("action %1 %2").arg(i).arg(QLatin1String(name)));
                }
                // The noted position is the start of the stored variant, so the rows built from it
                // damage the type that tells a reader how to interpret what follows.
                note(QStringLiteral("action %1 data type").arg(i));
                QVariant data;
                MoxCadexStream::readVariant(stream, data);
                stream.skipRawData(1);
            }
            stringList(QStringLiteral("service form factors"));
            string(QStringLiteral("service untranslated name"));
            string(QStringLiteral("service untranslated generic name"));
            stringList(QStringLiteral("service MIME types"));
        } else if (id == FactoryServiceGroup) {
            for (const char *name : {"caption", "icon", "comment"}) {
                string(QStringLiteral("group ") + QLatin1String(name));
            }
            stringList(QStringLiteral("group child paths"));
            string(QStringLiteral("group base name"));
            int32(QStringLiteral("group child count"));
            stream.skipRawData(1);
            stringList(QStringLiteral("group suppressed generic names"));
            string(QStringLiteral("group directory file"));
            stringList(QStringLiteral("group layout"));
        } else if (id == FactoryMimeType) {
            string(QStringLiteral("MIME type name"));
            int32(QStringLiteral("MIME type offer list position"));
        }
    }

    QByteArray data;
    QBuffer buffer;
    QDataStream stream;
};

// A lookup in a damaged file may find nothing, so null passes. A service found under key "a" whose
// attribute says "b" does not: the lookup ended at the wrong record.
bool consistent(const MoxServicePtr &service, const QString &key, QString (MoxService::*attribute)() const)
{
    return !service || (service.data()->*attribute)() == key;
}

// Reads everything a client reads; fails the row on an answer that belongs to another key.
void readEverything(bool expectNoServices)
{
    const QList<MoxServicePtr> all = MoxService::allServices();
    if (expectNoServices) {
        QCOMPARE(all.size(), 0);
    }
    for (const MoxServicePtr &service : all) {
        QVERIFY(service);
        (void)service->name();
        (void)service->actions();
        (void)service->mimeTypes();
    }
    // The keys come from the sound file, so each one had a service before the damage. The lookup
    // by storage id is made only to exercise the reading; its answer is not compared.
    for (const KnownService &known : std::as_const(knownServices)) {
        const MoxServicePtr byName = MoxService::serviceByDesktopName(known.desktopName);
        QVERIFY2(consistent(byName, known.desktopName, &MoxService::desktopEntryName), qPrintable(known.desktopName));
        const MoxServicePtr byMenuId = MoxService::serviceByMenuId(known.menuId);
        QVERIFY2(consistent(byMenuId, known.menuId, &MoxService::menuId), qPrintable(known.menuId));
        const MoxServicePtr byPath = MoxService::serviceByDesktopPath(known.entryPath);
        QVERIFY2(consistent(byPath, known.entryPath, &MoxService::entryPath), qPrintable(known.entryPath));
        (void)MoxService::serviceByStorageId(known.menuId);
        if (expectNoServices) {
            QVERIFY(!byName && !byMenuId && !byPath);
        }
    }
    for (const QString &mimeType : mimeTypes) {
        for (const MoxServicePtr &service : MoxApplicationTrader::queryByMimeType(mimeType)) {
            QVERIFY(service);
            (void)service->exec();
        }
        (void)MoxApplicationTrader::preferredService(mimeType);
    }

    // Breadth-first walk of the menu. Damaged child paths can lead back to a group already visited
    // or on to ever new ones: the set of seen paths stops the first, the limit of 64 distinct
    // groups the second.
    QList<MoxServiceGroupPtr> pending{MoxServiceGroup::root()};
    QSet<QString> seen;
    while (!pending.isEmpty() && seen.size() < 64) {
        const MoxServiceGroupPtr group = pending.takeFirst();
        if (!group || seen.contains(group->relPath())) {
            continue;
        }
        seen.insert(group->relPath());
        (void)group->caption();
        (void)group->entries(true, true, true, false);
        pending += group->groupEntries(MoxServiceGroup::EntriesSorted);
    }

    // The header, the freshness check and the remaining factories are reached through the private
    // object, as the lookups above need not touch all of them.
    MoxCadex *cadex = MoxCadex::self();
    (void)cadex->d->readCadexHeader();
    // The freshness check walks what the header's stamps name.
    (void)cadex->d->needsRebuild();
    if (MoxMimeTypeFactory *factory = cadex->d->mimeTypeFactory()) {
        (void)factory->entryNames();
    }
    (void)(new MoxCTimeFactory(cadex))->loadTimeDict().keys();
}

// While it lives, the thread reads the database file written from the bytes given to
// use(), with in-process rebuilds off: corruption is flagged but not rebuilt, so every
// answer comes from those bytes.
class AsWritten
{
public:
    AsWritten() { MoxBuilding::setInProcessRebuilds(false); }
    // Rebuilds and caches are shared state that outlives the object. Resetting both here, also
    // when a QVERIFY leaves the test early, keeps one row's file from answering in the next.
    ~AsWritten()
    {
        MoxBuilding::resetInProcessRebuilds();
        MoxCadex::clearCaches();
    }
    // A copy would run the destructor a second time and turn rebuilds back on while the original
    // is still in use.
    AsWritten(const AsWritten &) = delete;
    AsWritten &operator=(const AsWritten &) = delete;

    // Rows reuse the same file name, so the caches are cleared before the file is overwritten;
    // otherwise lookups could go on with the previous row's content. When writing fails the
    // database is not switched, and the caller must check the result.
    [[nodiscard]] bool use(const QString &name, const QByteArray &bytes) const
    {
        const QString path = MoxTest::databasePath(name);
        MoxCadex::clearCaches();
        if (!MoxTest::writeFile(path, bytes)) {
            return false;
        }
        MoxTest::useDatabase(path);
        return true;
    }
};

QString corruptDir()
{
    return MoxTest::fixturePath(QStringLiteral("corrupt"));
}
}

class TestMoxCorruptDb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(MoxE2E::installFixture());
        // Set before the build, since the same path is read back below as the sound file.
        qputenv("MOXCADEX", QFile::encodeName(MoxTest::databasePath(QStringLiteral("sound.db"))));
        QVERIFY(MoxE2E::build(false));
        QFile file(MoxTest::databasePath(QStringLiteral("sound.db")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        soundBytes = file.readAll();
        // More than 1000 bytes also guarantees at least ten truncation rows, with cuts at 97, 194
        // and so on up to 970.
        QVERIFY(soundBytes.size() > 1000);
        for (const MoxServicePtr &service : MoxService::allServices()) {
            knownServices.append({service->desktopEntryName(), service->menuId(), service->entryPath()});
        }
        QVERIFY(knownServices.size() >= 5);
        // The build and the listing above have loaded the sound file; the tests must start from
        // the files they write themselves.
        MoxCadex::clearCaches();
        moxcadex_ms_between_checks = 0;
    }

    // One field of the layout set to a value no sound file holds.
    void damagedFieldAnswersNothingWrong_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("expectNoServices");
        const LayoutWalker walker(soundBytes);
        // The last value is 16,777,215, small enough to look plausible. As a count of four-byte
        // elements it would still ask for about 64 MiB, twice what the child process may allocate
        // at once.
        const QList<QPair<QString, qint32>> values{{QStringLiteral("huge"), INT_MAX},
                                                   {QStringLiteral("-1"), -1},
                                                   {QStringLiteral("most negative"), INT_MIN},
                                                   {QStringLiteral("just past the end"), qint32(soundBytes.size() + 1)},
                                                   {QStringLiteral("16 million"), 0x00ffffff}};
        for (const Field &field : walker.fields) {
            // Without its entry in the factory table the service section is gone; every
            // other damage may leave some lookups answering (correctly).
            const bool noServices = field.name == QLatin1String("factory table position of 1")
                || field.name == QLatin1String("factory table id 1");
            for (const auto &[label, value] : values) {
                // Such a row would test the undamaged file. This happens with "-1", for instance,
                // where a null string already has that length.
                if (int32At(soundBytes, field.position) == value) {
                    continue;
                }
                QTest::addRow("%s = %s", qPrintable(field.name), qPrintable(label))
                    << withInt32(soundBytes, field.position, value) << noServices;
            }
        }
        // What these files still answer is not known in advance, so they are held only to the
        // general rule that an answer must match its key.
        for (const QString &name : QDir(corruptDir()).entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name)) {
            QFile file(corruptDir() + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QTest::addRow("fuzzer input %s", qPrintable(name)) << file.readAll() << false;
        }
    }

    void damagedFieldAnswersNothingWrong()
    {
        // The row does its reading in the child process, where a crash or a refused allocation can
        // be contained; in the parent there is nothing left to do.
        if (MoxChildRun::inParent()) {
            return;
        }
        QFETCH(QByteArray, bytes);
        QFETCH(bool, expectNoServices);
        // Has to live until readEverything() has returned, because its destructor turns rebuilding
        // back on.
        const AsWritten database;
        QVERIFY(database.use(QStringLiteral("damaged.db"), bytes));
        readEverything(expectNoServices);
    }

    // A stamped path the builder never writes: the header is damaged, no stamp of it is
    // used, and the freshness check ends (a NUL once made it walk one directory over and
    // over, the path growing each time, until memory ran out).
    void damagedStampPathIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const LayoutWalker walker(soundBytes);
        // Two resource directories and two association files, in that order, so index 0 is the
        // first directory and index 2 the first file. The 4 added below steps over the length
        // field to the text.
        QCOMPARE(walker.stampPaths.size(), 4);
        const qint64 directory = walker.stampPaths.at(0) + 4;
        const qint64 file = walker.stampPaths.at(2) + 4;
        const qint32 directoryBytes = int32At(soundBytes, walker.stampPaths.at(0));
        // Overwrites one UTF-16 unit, which is why character positions below are doubled. The
        // length field stays as it is, so the string remains readable and only its content is
        // wrong.
        const auto withChar = [](QByteArray bytes, qint64 at, char16_t c) {
            qToBigEndian<quint16>(c, bytes.data() + at);
            return bytes;
        };
        const QString rootPath = MoxTest::rootPath();
        QByteArray up = soundBytes;
        // Replaces the last three characters, which take six bytes: with a length of 40 bytes the
        // writes go to 34, 36 and 38. A path "/root/share" would become "/root/sh/..".
        for (int i = 0; i < 3; ++i) {
            qToBigEndian<quint16>(u"/.."[i], up.data() + directory + directoryBytes - 6 + 2 * i);
        }
        QTest::newRow("a directory path holding U+0000") << withChar(soundBytes, directory + 2 * rootPath.size(), u'\0');
        QTest::newRow("a directory path stepping up") << up;
        // Character 0 is the leading slash, so the path stops being absolute. The next row changes
        // character 1 instead, which keeps it absolute but under another top-level directory.
        QTest::newRow("a relative directory path") << withChar(soundBytes, directory, u'x');
        QTest::newRow("a directory outside the data and configuration directories") << withChar(soundBytes, directory + 2, u'q');
        QTest::newRow("an association file path holding U+0000") << withChar(soundBytes, file + 2 * (rootPath.size() + 3), u'\0');
    }

    void damagedStampPathIsRefused()
    {
        if (MoxChildRun::inParent()) {
            return;
        }
        QFETCH(QByteArray, bytes);
        const AsWritten database;
        QVERIFY(database.use(QStringLiteral("stamps.db"), bytes));
        // Expected messages must be registered before the code that prints them, and Qt Test fails
        // the row if one of them does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The database header names .* which is no path below")));
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        MoxCadexPrivate *reader = MoxCadex::self()->d.get();
        // The file can still be opened and checked; the damage shows in the stamps. Both lists
        // must be empty even though only one path was changed, and a file without usable stamps
        // counts as needing a rebuild.
        QVERIFY(reader->checkDatabase(MoxCadexPrivate::DoNotBuild));
        QVERIFY(reader->needsRebuild());
        QVERIFY(reader->dirStamps.isEmpty());
        QVERIFY(reader->fileStamps.isEmpty());
        // The service records are untouched, so lookups go on answering despite the refused
        // stamps.
        QVERIFY(MoxService::serviceByDesktopName(knownServices.constFirst().desktopName));
    }

    void truncatedFileAnswersNothingWrong_data()
    {
        QTest::addColumn<int>("length");
        // Stops before the full size, so the uncut file is never a row.
        for (int length = 97; length < soundBytes.size(); length += 97) {
            QTest::addRow("cut after %d bytes", length) << length;
        }
    }

    void truncatedFileAnswersNothingWrong()
    {
        if (MoxChildRun::inParent()) {
            return;
        }
        QFETCH(int, length);
        const AsWritten database;
        QVERIFY(database.use(QStringLiteral("truncated.db"), soundBytes.left(length)));
        // A cut near the end can leave services readable, so no row demands that they are gone.
        readEverything(false);
    }

    // Outside the rebuild tool, a corrupt file is rebuilt once and the lookups after the
    // next freshness check answer from the new file.
    void corruptFileIsRebuiltOnce()
    {
        // No AsWritten here: this test needs in-process rebuilds to stay on.
        const QString path = MoxTest::databasePath(QStringLiteral("rebuilt.db"));
        const LayoutWalker walker(soundBytes);
        qint64 tableSize = -1;
        // Looks the position up by the label that dictionary() builds from its name and " table
        // size". If the label changes, tableSize stays -1 and the check below fails.
        for (const Field &field : walker.fields) {
            if (field.name == QLatin1String("desktop-name dictionary table size")) {
                tableSize = field.position;
            }
        }
        QVERIFY(tableSize > 0);
        MoxCadex::clearCaches();
        QVERIFY(MoxTest::writeFile(path, withInt32(soundBytes, tableSize, INT_MAX)));
        MoxTest::useDatabase(path);
        const QString name = knownServices.constFirst().desktopName;
        // One expected message for one damaged file; the lookup that meets the damage reports it
        // and answers null.
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        QVERIFY(!MoxService::serviceByDesktopName(name));
        // The rebuild is not finished when the first lookup returns, so the lookup is repeated
        // while events are processed, until it succeeds or the QTRY_VERIFY timeout is reached.
        QTRY_VERIFY(MoxService::serviceByDesktopName(name));
        QCOMPARE(MoxService::serviceByDesktopName(name)->desktopEntryName(), name);
    }
};

MOX_TEST_MAIN(TestMoxCorruptDb)
#include "tst_moxcorruptdb.moc"
