/*
 * Tests the checked stream readers, the in-memory encoder, the string interner and the memory
 * reader against the bytes Qt itself writes. Data is made by written() or raw(), both on a stream
 * set up by MoxCadexFormat::prepare(), which the reading streams must use too. Good data is read
 * back and compared, and a marker behind it shows that exactly the right number of bytes was
 * taken. Bad data must be refused with a failed status and an emptied output, so the outputs are
 * often filled with stale values beforehand.
 */
#include "moxtesthelpers.h"

#include "moxcadexencoder_p.h"
#include "moxcadexformat_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxcadexstreamutil_p.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

// The checked readers read what Qt's writers write, and refuse counts the data cannot hold.

namespace
{
// The marker 0x600d goes behind the value so that checkMarker() can tell whether a reader stopped
// at the right byte.
template<typename T>
QByteArray written(const T &value)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    MoxCadexFormat::prepare(out);
    out << value << qint32(0x600d);
    return data;
}

// Unlike written(), this adds no marker, so a row decides exactly how many bytes follow its count.
QByteArray raw(const std::function<void(QDataStream &)> &write)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    MoxCadexFormat::prepare(out);
    write(out);
    return data;
}

// Each reader must leave the stream right after what it read: the marker follows.
void checkMarker(QDataStream &in)
{
    qint32 marker = 0;
    in >> marker;
    // A reader that took a byte too few or too many would leave this read on shifted bytes, giving
    // another number or running past the end.
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(marker, qint32(0x600d));
}
}

class MoxCadexStreamUtilTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Qt Test forgets the pattern at the end of a test function, so it is set here anew. Even
        // a test whose comparisons hold then fails if a reader prints a warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void variantsReadAsQtWritesThem_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("bool") << QVariant(true);
        QTest::newRow("int") << QVariant(-42);
        // The value is above 2147483647, so it would turn negative if read as a signed int.
        QTest::newRow("unsigned int") << QVariant(4000000000u);
        QTest::newRow("long long") << QVariant(Q_INT64_C(-1) << 40);
        // Only the top bit is set, which a signed 64-bit read would turn into the most negative
        // number.
        QTest::newRow("unsigned long long") << QVariant(Q_UINT64_C(1) << 63);
        QTest::newRow("double") << QVariant(2.5);
        QTest::newRow("string") << QVariant(QStringLiteral("Éditeur de texte"));
        // Qt writes an empty string as length 0 and a null one as length 0xffffffff, so the next
        // row takes a different path through a reader.
        QTest::newRow("empty string") << QVariant(QString(QLatin1String("")));
        QTest::newRow("null string") << QVariant(QString());
        QTest::newRow("string beyond the basic plane") << QVariant(QStringLiteral("\U0001F600 Smile"));
        // The length is given because the first byte is zero; without it the array would end
        // before it began.
        QTest::newRow("byte array") << QVariant(QByteArray("\x00\x01raw", 5));
        QTest::newRow("string list with an empty item")
            << QVariant(QStringList{QStringLiteral("a"), QString(), QStringLiteral("ü")});
        QTest::newRow("byte array list") << QVariant::fromValue(QByteArrayList{"x", "yz"});
        // The nesting makes the reader call itself for inner variants, including a typed list
        // inside a generic one.
        QTest::newRow("nested variant list")
            << QVariant(QVariantList{1, QStringLiteral("two"), QVariantList{true, QStringList{QStringLiteral("deep")}}});
        QTest::newRow("map of mixed values")
            << QVariant(QVariantMap{{QStringLiteral("Name[de]"), QStringLiteral("Neu")}, {QStringLiteral("n"), 3},
                                    {QStringLiteral("list"), QStringList{QStringLiteral("l")}}});
        QTest::newRow("hash") << QVariant(QVariantHash{{QStringLiteral("k"), QStringLiteral("v")}, {QStringLiteral("b"), false}});
        QTest::newRow("a type read by Qt's own operator: date and time")
            << QVariant(QDateTime(QDate(2024, 3, 1), QTime(12, 30), Qt::UTC));
        QTest::newRow("a type read by Qt's own operator: URL") << QVariant(QUrl(QStringLiteral("https://project.example/")));
        QTest::newRow("invalid") << QVariant();
    }

    void variantsReadAsQtWritesThem()
    {
        QFETCH(QVariant, value);
        const QByteArray data = written(value);
        QDataStream in(data);
        MoxCadexFormat::prepare(in);
        QVariant back;
        QVERIFY(MoxCadexStream::readVariant(in, back));
        // The type is compared separately because QVariant's equality converts between number
        // types, so an int read back as a long long could still compare equal.
        QCOMPARE(back.typeId(), value.typeId());
        QCOMPARE(back, value);
        checkMarker(in);
    }

    // Records are put together in memory; their bytes must be the stream's to the last.
    void encoderWritesWhatQtWrites_data()
    {
        variantsReadAsQtWritesThem_data();
    }

    void encoderWritesWhatQtWrites()
    {
        QFETCH(QVariant, value);
        // Kinds that do not convert give an empty text, list or zero here. That is fine, as the
        // encoder and the stream are given the same converted values.
        const QString text = value.toString();
        const QStringList list = value.toStringList();
        const QVariantMap map{{QStringLiteral("value"), value}, {QStringLiteral("Name"), text}};
        MoxCadexEncoder out;
        out.appendVariant(value);
        out.appendString(text);
        out.appendStringList(list);
        out.appendVariantMap(map);
        out.appendBool(value.toBool());
        out.appendInt8(qint8(-3));
        out.appendInt64(value.toLongLong());
        out.appendInt32(0x600d);
        const QByteArray expected = raw([&](QDataStream &stream) {
            // The order must match the append calls above one for one, because the whole buffers
            // are compared. The closing number shows that the fields before it had the right
            // length.
            stream << value << text << list << map << value.toBool() << qint8(-3) << value.toLongLong() << qint32(0x600d);
        });
        QCOMPARE(out.toByteArray().toHex(), expected.toHex());
        // The size includes the 4-byte length in front of the characters: "Éditeur de texte" has
        // 16 characters and takes 4 + 32 = 36 bytes.
        QCOMPARE(MoxCadexEncoder::stringSize(text), qint64(raw([&](QDataStream &stream) {
                                                          stream << text;
                                                      }).size()));
    }

    // Strings are swapped to big-endian in blocks and words, whatever their length and
    // wherever they start in the buffer: each length up to a few blocks, each remainder.
    void encoderWritesStringsOfEveryLengthAsQtWritesThem_data()
    {
        QTest::addColumn<QString>("characters");
        // These characters have a zero high byte, so this row shows whether bytes land in the
        // right half but not whether two non-zero bytes get mixed up; the next row covers that.
        QTest::newRow("plain letters") << QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
        QTest::newRow("characters whose both bytes are set, high bytes apart from low ones")
            << QStringLiteral("\u0101\u0202\u0403\u0804\u1005\u2006\u4007\u8008\uff09\u01fe\u7f80\u00ff\u1234\u4321\uabcd\ucdab"
                              "\u0101\u0202\u0403\u0804\u1005\u2006\u4007\u8008\uff09\u01fe\u7f80\u00ff\u1234\u4321\uabcd\ucdab"
                              "\u0101\u0202\u0403\u0804\u1005\u2006\u4007\u8008\uff09");
        // One copy has 5 letters and 7 pairs, 19 UTF-16 units, and three copies make 57. Cutting
        // at every length also splits pairs, and the lone half must be written as the plain unit
        // it is.
        QTest::newRow("surrogate pairs among letters")
            << (QStringLiteral("a") + QString::fromUcs4(U"\U0001F600\U0001F4A9b\U00010437c\U0001D11E\U0001F600\U0001F4A9d\U00010437e")).repeated(3);
    }

    void encoderWritesStringsOfEveryLengthAsQtWritesThem()
    {
        QFETCH(QString, characters);
        // The bound is inclusive, so the run goes from the empty string to the full text and
        // covers the remainders left over after whole blocks.
        for (qsizetype length = 0; length <= characters.size(); ++length) {
            const QString text = characters.left(length);
            // One or two bytes in front shift where the characters start: behind the 4-byte length
            // they begin at 4, 5 or 6, so odd addresses are covered too.
            for (int before = 0; before < 3; ++before) {
                MoxCadexEncoder out;
                for (int i = 0; i < before; ++i) {
                    out.appendInt8(qint8(i));
                }
                out.appendString(text);
                const QByteArray expected = raw([&](QDataStream &stream) {
                    for (int i = 0; i < before; ++i) {
                        stream << qint8(i);
                    }
                    stream << text;
                });
                QCOMPARE(out.toByteArray().toHex(), expected.toHex());
            }
        }
    }

    void stringListAndMapReadAsQtWritesThem()
    {
        const QStringList list{QStringLiteral("text"), QStringLiteral("browser;surf"), QString()};
        const QVariantMap map{{QStringLiteral("X-Flatpak-RenamedFrom"), QStringList{QStringLiteral("a.desktop")}},
                              {QStringLiteral("NoDisplay"), QStringLiteral("true")}};
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            out << list << map << QStringList() << QVariantMap() << qint32(0x600d);
        }
        QDataStream in(data);
        MoxCadexFormat::prepare(in);
        QStringList listBack;
        QVariantMap mapBack;
        // Both outputs start with an old value, so a reader that only appends, or does nothing for
        // a count of 0, would leave it behind.
        QStringList emptyList{QStringLiteral("stale")};
        QVariantMap emptyMap{{QStringLiteral("stale"), 1}};
        // The reads follow the order of the writes. Nothing marks where one value ends, so a wrong
        // length in one would spoil those after it and the final marker.
        QVERIFY(MoxCadexStream::readStringList(in, listBack));
        QVERIFY(MoxCadexStream::readVariantMap(in, mapBack));
        QVERIFY(MoxCadexStream::readStringList(in, emptyList));
        QVERIFY(MoxCadexStream::readVariantMap(in, emptyMap));
        QCOMPARE(listBack, list);
        QCOMPARE(mapBack, map);
        QVERIFY(emptyList.isEmpty());
        QVERIFY(emptyMap.isEmpty());
        checkMarker(in);
    }

    void countsAreCheckedAgainstTheRemainingBytes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("three empty strings fill the data exactly") << raw([](QDataStream &s) {
            // A null string is just its 4-byte length, so three of them take the 12 bytes left
            // after the count: 3 * 4 = 12 fits exactly.
            s << quint32(3) << QString() << QString() << QString();
        }) << true;
        QTest::newRow("a fourth string the data cannot hold") << raw([](QDataStream &s) {
            // Four strings need at least 16 bytes and 12 remain, so the count is refused by one
            // item.
            s << quint32(4) << QString() << QString() << QString();
        }) << false;
        QTest::newRow("the largest count") << raw([](QDataStream &s) {
            // Taken as a signed 32-bit number this count would be -1, which must not slip through
            // as a small value.
            s << quint32(0xffffffff) << QString();
        }) << false;
        // Half of the 4-byte count is present, so the read of the count itself fails before there
        // is anything to check.
        QTest::newRow("a count cut short") << QByteArray("\x00\x00", 2) << false;
    }

    void countsAreCheckedAgainstTheRemainingBytes()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, accepted);
        QDataStream in(data);
        MoxCadexFormat::prepare(in);
        QStringList list{QStringLiteral("stale")};
        QCOMPARE(MoxCadexStream::readStringList(in, list), accepted);
        QCOMPARE(in.status() == QDataStream::Ok, accepted);
        // A refused list is left empty: neither the stale item nor the strings read before a
        // failure may remain.
        QCOMPARE(list.size(), accepted ? 3 : 0);
    }

    void implausibleCountsAreCorruption_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("a string list of a billion items") << raw([](QDataStream &s) {
            // A variant starts with its type number and a null flag. The count that follows has no
            // items behind it.
            s << quint32(QMetaType::QStringList) << qint8(0) << quint32(1000000000);
        });
        QTest::newRow("a variant list of a billion items") << raw([](QDataStream &s) {
            s << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1000000000);
        });
        QTest::newRow("a byte array list of a billion items") << raw([](QDataStream &s) {
            s << quint32(QMetaType::QByteArrayList) << qint8(0) << quint32(1000000000);
        });
        QTest::newRow("a hash of a billion pairs") << raw([](QDataStream &s) {
            s << quint32(QMetaType::QVariantHash) << qint8(0) << quint32(1000000000);
        });
        QTest::newRow("a huge list inside a map inside a list") << raw([](QDataStream &s) {
            // The outer counts of 1 are plausible; only the innermost is not. The check must
            // therefore apply at each level, and the failure must travel back out through the map
            // and the list.
            s << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1) << quint32(QMetaType::QVariantMap) << qint8(0)
              << quint32(1) << QStringLiteral("k") << quint32(QMetaType::QStringList) << qint8(0) << quint32(0x7fffffff);
        });
        // Each level claims one item and really has one, so the count check passes throughout: 100
        // levels of 9 bytes, then an int of 9. Only a limit on depth can refuse this before the
        // recursion grows with the input.
        QTest::newRow("lists nested deeper than any record needs") << raw([](QDataStream &s) {
            for (int i = 0; i < 100; ++i) {
                s << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1);
            }
            s << quint32(QMetaType::Int) << qint8(0) << qint32(1);
        });
    }

    void implausibleCountsAreCorruption()
    {
        QFETCH(QByteArray, data);
        QDataStream in(data);
        MoxCadexFormat::prepare(in);
        QVariant value(QStringLiteral("stale"));
        QVERIFY(!MoxCadexStream::readVariant(in, value));
        // The status must be corrupt data rather than a read past the end, which shows that the
        // input was refused by a check and not by running out of bytes.
        QCOMPARE(in.status(), QDataStream::ReadCorruptData);
        QVERIFY(!value.isValid());
    }

    void readersDoNothingOnABadStream()
    {
        const QByteArray data = written(QStringList{QStringLiteral("a")});
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        MoxCadexFormat::prepare(in);
        // The data is good and the buffer stands at its start, so nothing but this earlier status
        // can make the readers refuse.
        in.setStatus(QDataStream::ReadPastEnd);
        QStringList list{QStringLiteral("stale")};
        QVariantMap map{{QStringLiteral("stale"), 1}};
        QVariant value(1);
        QVERIFY(!MoxCadexStream::readStringList(in, list));
        QVERIFY(!MoxCadexStream::readVariantMap(in, map));
        QVERIFY(!MoxCadexStream::readVariant(in, value));
        // Even a count of 0, which would fit any data, is refused once the stream has failed.
        QVERIFY(!MoxCadexStream::checkCount(in, 0, 1));
        QVERIFY(list.isEmpty());
        QVERIFY(map.isEmpty());
        QVERIFY(!value.isValid());
        // The first error must survive: the readers may not replace it with a corrupt-data status
        // of their own, nor move the device.
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
        QCOMPARE(buffer.pos(), qint64(0));
    }

    void bytesRemaining()
    {
        QBuffer buffer;
        buffer.setData(QByteArray(10, 'x'));
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        QCOMPARE(MoxCadexStream::bytesRemaining(in), qint64(10));
        buffer.seek(7);
        QCOMPARE(MoxCadexStream::bytesRemaining(in), qint64(3));
        // Three bytes remain, so 3 items of 1 byte just fit, while 2 items of 2 bytes need 4. The
        // accepted case comes first because the refusal leaves the stream in a failed state.
        QVERIFY(MoxCadexStream::checkCount(in, 3, 1));
        QVERIFY(!MoxCadexStream::checkCount(in, 2, 2));
        QCOMPARE(in.status(), QDataStream::ReadCorruptData);

        QDataStream noDevice;
        // A stream without a device counts as having nothing left, so a count of 1 cannot fit.
        QCOMPARE(MoxCadexStream::bytesRemaining(noDevice), qint64(0));
        QVERIFY(!MoxCadexStream::checkCount(noDevice, 1, 1));
    }

    // Repeated strings are shared; once the table is full, strings are still read
    // right, only no longer shared; equal-looking prefixes and lengths never mix.
    void internedStringsAreSharedAndStayRight()
    {
        MoxStringInterner interner;
        // Makes the bytes as they lie in the database, two per character with the high byte first.
        // The sizes passed to intern() are in bytes, so "text/plain" counts as 20.
        const auto encode = [](const QString &text) {
            QByteArray bytes(2 * text.size(), Qt::Uninitialized);
            qToBigEndian<quint16>(text.utf16(), text.size(), bytes.data());
            return bytes;
        };
        const QByteArray plain = encode(QStringLiteral("text/plain"));
        const QString first = interner.intern(plain.constData(), quint32(plain.size()));
        const QString again = interner.intern(plain.constData(), quint32(plain.size()));
        QCOMPARE(first, QStringLiteral("text/plain"));
        // Equal text is not enough here; both strings must use the same data block, which is the
        // memory saving the interner exists for.
        QVERIFY(first.isSharedWith(again));
        // These 18 bytes are the start of the 20 already kept, so a lookup that compared only the
        // common part would return the longer string.
        const QByteArray shorter = encode(QStringLiteral("text/plai"));
        QCOMPARE(interner.intern(shorter.constData(), quint32(shorter.size())), QStringLiteral("text/plai"));
        // The pointer leads to real characters but the length is 0, so the result must depend on
        // the length alone.
        QCOMPARE(interner.intern(plain.constData(), 0), QString(QLatin1String("")));

        // Running 100 past the limit makes sure the table is full, and the text is compared on the
        // way, before and after that point.
        for (int i = 0; i < MoxStringInterner::MaxEntries + 100; ++i) {
            const QString text = QStringLiteral("type/%1").arg(i);
            const QByteArray bytes = encode(text);
            QCOMPARE(interner.intern(bytes.constData(), quint32(bytes.size())), text);
        }
        const QByteArray late = encode(QStringLiteral("late/comer"));
        const QString one = interner.intern(late.constData(), quint32(late.size()));
        const QString two = interner.intern(late.constData(), quint32(late.size()));
        QCOMPARE(one, QStringLiteral("late/comer"));
        // Only the text is compared for the late string, not sharing, as a full table need not
        // keep it.
        QCOMPARE(two, one);
        // A string kept before the table filled must still be there, so filling up may not push
        // out older entries.
        QVERIFY(interner.intern(plain.constData(), quint32(plain.size())).isSharedWith(first));
    }

    // A list kept whole by its bytes reads as the list decoded item by item, also when it
    // is too long to keep, empty, or damaged; a list read again is the one kept, and a
    // list differing only in its last item is not taken for it.
    void sharedListsReadAsTheirDecodedLists_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const auto encoded = [](const QStringList &list) {
            MoxCadexEncoder out;
            out.appendStringList(list);
            out.appendInt32(0x2a2a2a2a); // what follows the list stays unread
            return out.toByteArray();
        };
        QTest::newRow("a few categories") << encoded({QStringLiteral("Office"), QStringLiteral("Viewer")});
        // Same count, same lengths and the same bytes up to the final character. It runs after the
        // row above, when that list may already be kept, so a match on length or on the beginning
        // would return the wrong list.
        QTest::newRow("the same but for the last item") << encoded({QStringLiteral("Office"), QStringLiteral("Viewex")});
        QTest::newRow("an empty list") << encoded({});
        // The two items differ only in their length words, 0 and 0xffffffff; the second must not
        // be taken as a size.
        QTest::newRow("an empty and a null item") << encoded({QString(QLatin1String("")), QString()});
        QStringList many;
        for (int i = 0; i < 40; ++i) {
            many.append(QStringLiteral("Category%1").arg(i));
        }
        QTest::newRow("a list longer than those kept") << encoded(many);
        QByteArray beyond = encoded({QStringLiteral("Office")});
        // Overwrites the count at the front with 1000 while the data still holds one item.
        qToBigEndian<quint32>(1000, beyond.data());
        QTest::newRow("a count beyond the data") << beyond;
        // Count 4, length 4 and 12 bytes for "Office" make 20, so the cut falls just before the
        // second item's length.
        QTest::newRow("an item cut short") << encoded({QStringLiteral("Office"), QStringLiteral("Viewer")}).left(20);
        QByteArray odd = encoded({QStringLiteral("Office")});
        // Bytes 4 to 7 hold the first item's length, 12 in good data. A length of 5 cannot be
        // whole two-byte characters.
        qToBigEndian<quint32>(5, odd.data() + 4);
        QTest::newRow("an item of an odd byte length") << odd;
    }
    void sharedListsReadAsTheirDecodedLists()
    {
        QFETCH(QByteArray, bytes);
        MoxCadexMemoryReader plain(bytes.constData(), bytes.size(), 0);
        // The list decoded item by item is the reference. For damaged rows the reader's failure
        // flags are part of what has to match.
        const QStringList expected = plain.stringList(true);
        // The first round may decode and keep the list, and the second may find it kept. A new
        // reader starts at 0 in both, and the results must not differ.
        for (int round = 0; round < 2; ++round) {
            MoxCadexMemoryReader shared(bytes.constData(), bytes.size(), 0);
            const QStringList list = shared.sharedStringList();
            QCOMPARE(list, expected);
            QCOMPARE(shared.ok, plain.ok);
            QCOMPARE(shared.pastEnd, plain.pastEnd);
            // After a failure the two ways may stop at different bytes, so positions are compared
            // only when the list was read.
            if (plain.ok) {
                QCOMPARE(shared.pos(), plain.pos());
            }
        }
    }
};

MOX_TEST_MAIN(MoxCadexStreamUtilTest)
#include "tst_moxcadexstreamutil.moc"
