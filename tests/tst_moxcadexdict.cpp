/*
 * Tests a string dictionary that is written as one hashed table into a binary file and read back
 * by offset. Most tests build a dictionary on an in-memory buffer, save its entries first so that
 * they have record offsets, save the dictionary behind them, and then open a second dictionary on
 * the same stream at the remembered offset to look keys up. Others pin the bytes of the table
 * against a layout worked out by hand, compare the choice of hashed character positions with a
 * slow reference, or write damaged tables directly to the buffer. Keys, entry order and buffer
 * offsets must match wherever two saved tables are compared, because the table stores absolute
 * file positions.
 */
#include "moxcadexdict.h"
#include "moxcadexdict_p.h"
#include "moxtestdatabase.h"
#include "moxtesthelpers.h"

#include <QBuffer>
#include <QDataStream>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace
{
// These two texts are handed to QTest::ignoreMessage, which compares the whole message, so they
// must match the printed warnings character for character. A test that expects one of them fails
// if it is not printed.
const char NoDatabaseWarning[] = "No moxcadex database available! Tried running moxbuildcadex6 ?";
const char CorruptionWarning[] = "ERROR: MoxCadex database corruption!";

// A database-like buffer: a version word first, so no record lies at offset 0.
struct DictFile {
    // Declared before the stream that writes to it, so that it is destroyed after the stream.
    QBuffer buffer;
    QDataStream stream;
    QList<MoxCadexEntryPtr> entries;
    // Start of the dictionary saved last, both the offset to open a reading dictionary at and the
    // point savedBytes() cuts from. It stays 0 until save() has run.
    qint64 dictOffset = 0;

    DictFile()
    {
        buffer.open(QIODevice::ReadWrite);
        stream.setDevice(&buffer);
        // Byte order and the encoding of strings and lists are settings of a QDataStream, so each
        // stream in these tests goes through this call before its first use. Without it the bytes
        // of two streams could not be compared.
        MoxCadexFormat::prepare(stream);
        stream << qint32(MoxCadexFormat::DatabaseVersion);
    }

    // Saves the entry at the buffer's current position before returning it, so its recordOffset()
    // is set by the time a dictionary is saved. The list keeps a reference to the entry for as
    // long as the file lives.
    MoxCadexEntryPtr addEntry(const QString &path)
    {
        MoxCadexEntryPtr entry(new MoxTest::TestEntry(path));
        entry->save(stream);
        entries.append(entry);
        return entry;
    }

    void save(MoxCadexDict &dict)
    {
        dictOffset = buffer.pos();
        dict.save(stream);
    }

    // Returns all bytes from the dictionary's start to the end of the buffer, not just the table,
    // so nothing may be written behind the dictionary before this is compared.
    QByteArray savedBytes() const
    {
        return buffer.data().mid(dictOffset);
    }
};

// Two keys whose characters agree at every position in the low 8 bits modulo 29 always
// share a slot, whatever positions the hash picks ('a' is 97, '~' is 126).
const QString CollidingA = QStringLiteral("xa");
const QString CollidingB = QStringLiteral("x~");

// The first implementation of the position choice, kept as the reference the faster one
// must agree with: a 32-bit generation per slot, one candidate position per pass.
QList<qint32> referencePositions(const QStringList &keys)
{
    // Positions count from 1 at the start and from -1 at the end; -1 as a result means the key has
    // no such character. The first character is not reachable from the end: in "abc", -1 is 'c'
    // and -2 is 'b', but -3 gives nothing because length <= 3.
    const auto charAt = [](const QString &key, int position) {
        const int length = int(key.length());
        if (position > 0) {
            return position > length ? -1 : key.at(position - 1).unicode() & 0xff;
        }
        if (position < 0) {
            return length <= -position ? -1 : key.at(length + position).unicode() & 0xff;
        }
        return -1;
    };
    int maxLength = 0;
    for (const QString &key : keys) {
        maxLength = std::max(maxLength, int(key.length()));
    }
    // The slot count is fixed before any position is chosen, and scores are counted modulo it.
    // Another table size would give other collisions and so other positions.
    const quint32 n = MoxCadexDictData::tableSizeFor(int(keys.size()));
    const int L = maxLength;
    // One score for each position from -L to L, stored at index p + L. All start at 0 with a
    // cut-off of 0, so the first pass tries every position.
    std::vector<int> scores(size_t(2 * L + 1), 0);
    // The hash of each key over the positions taken so far, so that a pass adds just one character
    // per candidate instead of hashing the key again.
    std::vector<quint32> workHashes(size_t(keys.size()), 0);
    // A slot counts as seen when it holds the current generation, which saves clearing the table
    // for each candidate. The generation is raised before its first use, so the initial zeros
    // never count as seen.
    std::vector<quint32> seen(n, 0);
    quint32 generation = 0;
    int cutOff = 0;
    int previousBest = 0;
    QList<qint32> positions;
    while (true) {
        std::vector<int> active;
        // Ascending order from -L matters: together with the strict comparison further down it
        // gives a tie to the lowest position, so positions from the end win over equal ones from
        // the start.
        for (int p = -L; p <= L; ++p) {
            int &score = scores[size_t(p + L)];
            if (score < cutOff) {
                // Setting the score to 0 keeps a dropped position out of later passes for as long
                // as the cut-off stays above 0.
                score = 0;
            } else {
                active.push_back(p);
            }
        }
        for (const int p : active) {
            int distinct = 0;
            // Position 0 names no character and scores 0, yet while it is active it still counts
            // in the average that sets the cut-off.
            if (p != 0) {
                ++generation;
                for (qsizetype i = 0; i < keys.size(); ++i) {
                    const int b = charAt(keys.at(i), p);
                    // A key too short for this position adds no slot to the score, so a position
                    // that few keys reach scores low.
                    if (b < 0) {
                        continue;
                    }
                    const quint32 slot = ((workHashes[size_t(i)] * 13 + quint32(b % 29)) & 0x3FFFFFF) % n;
                    if (seen[slot] != generation) {
                        seen[slot] = generation;
                        ++distinct;
                    }
                }
            }
            scores[size_t(p + L)] = distinct;
        }
        qint64 sum = 0;
        int best = 0;
        int bestPosition = 0;
        for (const int p : active) {
            const int score = scores[size_t(p + L)];
            sum += score;
            // Strictly greater, so the first of several equal scores wins.
            if (score > best) {
                best = score;
                bestPosition = p;
            }
        }
        if (!active.empty()) {
            // Three quarters of the average score, rounded down. For "ab", "ac", "bc" the first
            // pass scores 0, 2, 0, 2, 2 for positions -2 to 2, giving 18 / 20 = 0, and nothing is
            // dropped. The second scores 0, 2, 0, 3, 2, giving 21 / 20 = 1, which drops the two
            // positions with score 0.
            cutOff = int((3 * sum) / (4 * qint64(active.size())));
        }
        // The best score must rise with each pass and cannot exceed the number of keys, so the
        // loop ends. The position found in the pass that gains nothing is not taken.
        if (best <= previousBest) {
            break;
        }
        previousBest = best;
        // Keys that lack the chosen position keep their hash unchanged, as a reader skips that
        // position for them too.
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const int b = charAt(keys.at(i), bestPosition);
            if (b >= 0) {
                workHashes[size_t(i)] = (workHashes[size_t(i)] * 13 + quint32(b % 29)) & 0x3FFFFFFF;
            }
        }
        positions.append(bestPosition);
    }
    return positions;
}

// Key sets for comparing position choices: random strings over a few alphabets, and
// names shaped like those of an installed system.
QStringList randomKeys(quint32 seed, int count, int maxLength, const QString &alphabet)
{
    QRandomGenerator random(seed);
    QStringList keys;
    for (int i = 0; i < count; ++i) {
        QString key;
        const int length = 1 + int(random.bounded(maxLength));
        for (int c = 0; c < length; ++c) {
            key.append(alphabet.at(random.bounded(int(alphabet.size()))));
        }
        keys.append(key);
    }
    return keys;
}

// Mixes three shapes: reverse-domain names, paths with a long common start, and short names. Long
// shared beginnings and endings make many positions useless for telling keys apart, which purely
// random strings do not.
QStringList installedNames(quint32 seed, int count)
{
    // The bounds 7 and 4 passed to random.bounded() below are the sizes of these two arrays and
    // must change with them.
    static const char *const vendors[] = {"gnome", "lxqt", "mozilla", "libreoffice", "acme", "xfce", "freedesktop"};
    static const char *const folders[] = {"", "mate/", "wine/Programs/", "games/"};
    QRandomGenerator random(seed);
    QStringList keys;
    for (int i = 0; i < count; ++i) {
        // Each name draws one number from the outer generator as the seed of an inner one, so the
        // whole list still follows from the one seed.
        const QString base = randomKeys(random.generate(), 1, 12, QStringLiteral("abcdefghijklmnopqrstuvwxyz")).first();
        const QString vendor = QLatin1String(vendors[random.bounded(7)]);
        switch (random.bounded(3)) {
        case 0:
            keys.append(QStringLiteral("org.%1.%2%3.desktop").arg(vendor, base).arg(i));
            break;
        case 1:
            // No running number here, unlike in the other two shapes, so this shape alone may
            // repeat a name.
            keys.append(QStringLiteral("/usr/share/applications/%1%2-%3.desktop").arg(QLatin1String(folders[random.bounded(4)]), vendor, base));
            break;
        default:
            keys.append(base + QString::number(i));
            break;
        }
    }
    return keys;
}
}

// Each slot is a Qt Test function; one with a _data partner runs once for each row, fetching its
// columns by name. No state is kept in the class, so each test builds its own buffer and
// dictionaries.
class MoxCadexDictTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Corruption found on purpose must not start a rebuild.
    void init()
    {
        MoxCadex::self()->d->errorFlagged = true;
    }

    void keyHash_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<qint32>>("positions");
        QTest::addColumn<quint32>("hash");

        // 'a' gives 97 % 29 = 10 and 'c' gives 99 % 29 = 12, so the hash is 10 * 13 + 12 = 142.
        // The next two rows add a position that must be skipped without multiplying the hash by 13
        // once more.
        QTest::newRow("first and last character of abc") << QStringLiteral("abc") << QList<qint32>{1, -1} << 142u;
        QTest::newRow("position 0 is skipped") << QStringLiteral("abc") << QList<qint32>{0, 1, -1} << 142u;
        QTest::newRow("position beyond the key is skipped") << QStringLiteral("abc") << QList<qint32>{1, 4, -1} << 142u;
        // With no character hashed at all the hash keeps its starting value 0.
        QTest::newRow("first character cannot be reached from the end") << QStringLiteral("abc") << QList<qint32>{-3} << 0u;
        QTest::newRow("second character from the end") << QStringLiteral("abc") << QList<qint32>{-2} << 98u % 29;
        QTest::newRow("non-Latin character hashes by its low 8 bits")
            << QString(QChar(0x161)) << QList<qint32>{1} << quint32(0x61 % 29);
        // 'z' gives 122 % 29 = 6, so the hash runs 6, 84, 1098 and passes 26 bits at the eighth
        // step. The expected value is computed by its own loop, which masks after each step.
        QTest::newRow("hash keeps 26 bits") << QString(200, QLatin1Char('z')) << QList<qint32>(200, 1)
                                            << [] {
                                                   quint32 h = 0;
                                                   for (int i = 0; i < 200; ++i) {
                                                       h = (h * 13 + 'z' % 29) & 0x3FFFFFF;
                                                   }
                                                   return h;
                                               }();
        // The smallest qint32 has no positive counterpart in 32 bits, so a bounds check that
        // simply negates the position would fail on it. Positions come from a file and can hold
        // such a value.
        QTest::newRow("corrupt extreme positions are skipped")
            << QStringLiteral("abc") << QList<qint32>{std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()} << 0u;
    }
    void keyHash()
    {
        QFETCH(QString, key);
        QFETCH(QList<qint32>, positions);
        QFETCH(quint32, hash);
        QCOMPARE(MoxCadexDictData::computeKeyHash(key, positions), hash);
    }

    void tableSize_data()
    {
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("slotCount");
        // The row for 1 key shows the smallest size, 17. The others are the first prime above four
        // times the number of keys: 16 gives 17, 20 gives 23, 40 gives 41 and 400 gives 401.
        QTest::newRow("1 key") << 1 << 17;
        QTest::newRow("4 keys") << 4 << 17;
        QTest::newRow("5 keys") << 5 << 23;
        QTest::newRow("10 keys") << 10 << 41;
        QTest::newRow("100 keys") << 100 << 401;
    }
    void tableSize()
    {
        QFETCH(int, keys);
        QFETCH(int, slotCount);
        DictFile file;
        MoxCadexDict dict;
        for (int i = 0; i < keys; ++i) {
            const QString key = QStringLiteral("key%1").arg(i);
            dict.add(key, file.addEntry(key));
        }
        file.save(dict);
        QDataStream in(file.savedBytes());
        MoxCadexFormat::prepare(in);
        // The slot count is the first word of a saved dictionary, so nothing more needs to be
        // read.
        qint32 stored = 0;
        in >> stored;
        QCOMPARE(stored, slotCount);
    }

    // Stored files must stay readable by every reader of the format, so the chosen
    // positions and every byte of the table are pinned here, worked out by hand.
    void chosenPositionsAndLayout_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<qint32>>("positions");
        QTest::addColumn<int>("tableSize");
        QTest::addColumn<QList<int>>("slotOfKey");

        // Position -3 reaches nothing in "abc"; -2 is the first to score 1, and later positions
        // only equal it. 'b' gives slot 98 % 29 = 11.
        QTest::newRow("one key is hashed by the first position that reaches it, counted from the end")
            << QStringList{QStringLiteral("abc")} << QList<qint32>{-2} << 17 << QList<int>{98 % 29};
        // Position -1 gives the hashes 11, 12, 12 and so two slots. Adding position 1 gives 11 *
        // 13 + 10 = 153, 12 * 13 + 10 = 166 and 12 * 13 + 11 = 167, which modulo 17 are the three
        // slots 0, 13 and 14.
        QTest::newRow("a second position is taken while it spreads the keys over more slots")
            << QStringList{QStringLiteral("ab"), QStringLiteral("ac"), QStringLiteral("bc")} << QList<qint32>{-1, 1} << 17
            << QList<int>{0, 13, 14};
        QTest::newRow("keys that agree at every position share a duplicate list behind the slots")
            << QStringList{CollidingA, CollidingB} << QList<qint32>{-1} << 17 << QList<int>{10, 10};
        QTest::newRow("the same key twice shares a duplicate list in insertion order")
            << QStringList{QStringLiteral("ab"), QStringLiteral("ab")} << QList<qint32>{-1} << 17 << QList<int>{11, 11};
    }
    // Builds the expected bytes independently of the dictionary's own writer: slot count, position
    // list, slots, then the duplicate lists. Only the entry offsets are taken from the saved
    // entries.
    void chosenPositionsAndLayout()
    {
        QFETCH(QStringList, keys);
        QFETCH(QList<qint32>, positions);
        QFETCH(int, tableSize);
        QFETCH(QList<int>, slotOfKey);

        DictFile file;
        MoxCadexDict dict;
        QList<int> offsets;
        for (const QString &key : keys) {
            // The entry's path differs from the key, so a dictionary that stored the path instead
            // of the key given to add() would fail.
            const MoxCadexEntryPtr entry = file.addEntry(key + QStringLiteral("-entry"));
            dict.add(key, entry);
            offsets.append(entry->recordOffset());
        }
        file.save(dict);

        // A QMap, as its ascending order is the order in which the duplicate lists must follow the
        // slots. Within a slot the keys stay in insertion order.
        QMap<int, QList<int>> keysOfSlot;
        for (int i = 0; i < keys.size(); ++i) {
            keysOfSlot[slotOfKey.at(i)].append(i);
        }
        QByteArray expected;
        QDataStream out(&expected, QIODevice::WriteOnly);
        MoxCadexFormat::prepare(out);
        out << qint32(tableSize) << positions;
        // Slot values hold positions in the whole file, so the dictionary's own offset has to be
        // added to the size of the header.
        const qint64 tableOffset = file.dictOffset + expected.size();
        QMap<int, qint64> listPosition;
        // The lists begin right behind the slots of 4 bytes each. Their positions must be known
        // before the slots are written, so this loop only measures them.
        qint64 next = tableOffset + 4 * qint64(tableSize);
        for (auto it = keysOfSlot.cbegin(); it != keysOfSlot.cend(); ++it) {
            if (it.value().size() > 1) {
                listPosition.insert(it.key(), next);
                for (int i : it.value()) {
                    // An offset of 4 bytes, a string length of 4 bytes and 2 bytes per character;
                    // the 4 bytes added after the loop are the closing 0. The list of "xa" and
                    // "x~" takes 12 + 12 + 4 = 28 bytes.
                    next += 4 + 4 + 2 * keys.at(i).size();
                }
                next += 4;
            }
        }
        for (int slot = 0; slot < tableSize; ++slot) {
            const QList<int> here = keysOfSlot.value(slot);
            // Three kinds of slot: 0 is empty, a positive value is the record offset of the slot's
            // single key, and a negative value is the negated position of a duplicate list. This
            // works only because no record or list lies at offset 0.
            out << qint32(here.isEmpty() ? 0 : here.size() == 1 ? offsets.at(here.first()) : -listPosition.value(slot));
        }
        for (auto it = keysOfSlot.cbegin(); it != keysOfSlot.cend(); ++it) {
            if (it.value().size() > 1) {
                for (int i : it.value()) {
                    out << qint32(offsets.at(i)) << keys.at(i);
                }
                out << qint32(0);
            }
        }
        QCOMPARE(file.savedBytes().toHex(), expected.toHex());
        // Saving must leave the position at the end of the table, or the next thing written to the
        // file would overwrite part of it.
        QCOMPARE(file.buffer.pos(), file.dictOffset + expected.size());
    }

    void positionsAgreeWithTheReference_data()
    {
        const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("one key") << QStringList{QStringLiteral("abc")};
        QTest::newRow("keys that agree at every position") << QStringList{CollidingA, CollidingB};
        // All copies fall into one slot, so the first useful position scores 1 and the next pass
        // cannot improve on it.
        QTest::newRow("the same key many times") << QStringList(40, QStringLiteral("org.acme.Tool.desktop"));
        QTest::newRow("short random keys over two letters") << randomKeys(1, 300, 6, QStringLiteral("ab"));
        QTest::newRow("random keys of every length over the alphabet") << randomKeys(2, 700, 40, lower);
        QTest::newRow("random keys over characters beyond Latin-1, whose low bytes clash")
            << randomKeys(3, 500, 20, QStringLiteral("aĀāȁЁ€語ｱ😀"));
        QTest::newRow("names of an installed system") << installedNames(4, 1500);
        QTest::newRow("thousands of names, counted on several threads") << installedNames(5, 6000);
        QStringList paths;
        for (const QString &name : randomKeys(9, 2000, 16, lower)) {
            paths.append(QStringLiteral("/usr/share/applications/") + name + QStringLiteral(".desktop"));
        }
        QTest::newRow("paths of one directory, which every key has at most positions") << paths;
        // The long keys raise the range of candidate positions to as much as 3000 on each side,
        // while nearly all of them are reached by three keys at most.
        QTest::newRow("a few very long keys among short ones") << randomKeys(7, 200, 8, lower) + randomKeys(8, 3, 3000, lower);
    }
    // The positions decide every byte of a dictionary, so the faster choice must give the
    // very answer of the reference, whatever the keys and their order.
    void positionsAgreeWithTheReference()
    {
        QFETCH(QStringList, keys);
        const QList<qint32> expected = referencePositions(keys);
        // Guards against a comparison of two empty lists, which would prove nothing.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(MoxCadexDictData::choosePositions(keys), expected);
        QStringList reversed = keys;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(MoxCadexDictData::choosePositions(reversed), expected);
    }

    // Small tables, where many keys' slots pass the table's end and must be counted as
    // the slots at its start they are.
    void positionsOfManySmallKeySetsAgreeWithTheReference()
    {
        const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        // 300 sets of 2 to 61 keys; each seed fixes both the size of the set and its keys.
        for (quint32 seed = 100; seed < 400; ++seed) {
            const QStringList keys = randomKeys(seed, 2 + int(seed % 60), 10, lower);
            QCOMPARE(MoxCadexDictData::choosePositions(keys), referencePositions(keys));
        }
    }

    void emptyDictionarySavesTwoZeroWords()
    {
        DictFile file;
        MoxCadexDict dict;
        file.save(dict);
        // The two words are a slot count of 0 and a position count of 0; no slots follow.
        QCOMPARE(file.savedBytes(), QByteArray(8, '\0'));

        // Set before the dictionary is opened, so that a warning while reading the header also
        // fails the test: a slot count of 0 is a valid empty dictionary, not corruption.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        MoxCadexDict read(&file.stream, int(file.dictOffset));
        QCOMPARE(read.find_string(QStringLiteral("anything")), 0);
        QVERIFY(read.findMultiString(QStringLiteral("anything")).isEmpty());
    }

    void clearedDictionarySavesAsEmpty()
    {
        DictFile file;
        MoxCadexDict dict;
        dict.add(QStringLiteral("a"), file.addEntry(QStringLiteral("a")));
        dict.clear();
        QCOMPARE(dict.count(), 0);
        file.save(dict);
        QCOMPARE(file.savedBytes(), QByteArray(8, '\0'));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("one key") << QStringList{QStringLiteral("viewer.desktop")};
        QStringList paths;
        for (int i = 0; i < 500; ++i) {
            paths << QStringLiteral("/usr/share/applications/org.example.App%1.desktop").arg(i);
        }
        QTest::newRow("500 paths differing in the middle") << paths;
        QStringList mixed;
        for (int i = 0; i < 300; ++i) {
            // The low 8 bits of the first character repeat after 256 keys, so keys such as the
            // first and the 257th differ to the hash only in their digits.
            mixed << QStringLiteral("%1-%2").arg(QString(QChar(0x400 + i))).arg(i * 7);
        }
        QTest::newRow("non-Latin keys") << mixed;
        QTest::newRow("keys of very different length")
            << QStringList{QStringLiteral("a"), QStringLiteral("ab"), QString(300, QLatin1Char('q')), QStringLiteral("text/plain")};
    }
    void roundTrip()
    {
        QFETCH(QStringList, keys);
        DictFile file;
        MoxCadexDict dict;
        // Holds one offset per key, so the rows must not contain a key twice; the check of
        // findMultiString() relies on that as well.
        QHash<QString, int> offsets;
        for (const QString &key : keys) {
            const MoxCadexEntryPtr entry = file.addEntry(key);
            dict.add(key, entry);
            offsets.insert(key, entry->recordOffset());
        }
        QCOMPARE(dict.count(), keys.size());
        file.save(dict);

        MoxCadexDict read(&file.stream, int(file.dictOffset));
        // count() covers keys added for building, so it stays 0 for a dictionary opened on a file.
        QCOMPARE(read.count(), 0);
        for (const QString &key : keys) {
            QCOMPARE(read.find_string(key), offsets.value(key));
            // Exactly one offset is expected even where different keys share a slot, so other keys
            // in a duplicate list must be filtered out.
            QCOMPARE(read.findMultiString(key), QList<int>{offsets.value(key)});
        }
    }

    void sameKeyTwiceKeepsBothInOrder()
    {
        DictFile file;
        MoxCadexDict dict;
        const MoxCadexEntryPtr first = file.addEntry(QStringLiteral("first"));
        const MoxCadexEntryPtr second = file.addEntry(QStringLiteral("second"));
        dict.add(QStringLiteral("key"), first);
        dict.add(QStringLiteral("key"), second);
        file.save(dict);

        MoxCadexDict read(&file.stream, int(file.dictOffset));
        QCOMPARE(read.find_string(QStringLiteral("key")), first->recordOffset());
        QCOMPARE(read.findMultiString(QStringLiteral("key")), (QList<int>{first->recordOffset(), second->recordOffset()}));
    }

    // An entry saved after its dictionary still has offset 0: the build says so, and the
    // 0 ends that key's list for readers, the keys before it still found.
    void unsavedEntryInADuplicateListIsReportedAndEndsTheList()
    {
        // The message expected below has debug level, so the category is switched on for this test
        // and the rules are reset afterwards.
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.cadex.debug=true"));
        DictFile file;
        MoxCadexDict dict;
        const MoxCadexEntryPtr saved = file.addEntry(QStringLiteral("saved"));
        const MoxCadexEntryPtr unsaved(new MoxTest::TestEntry(QStringLiteral("unsaved")));
        dict.add(QStringLiteral("key"), saved);
        dict.add(QStringLiteral("key"), unsaved);
        {
            const MoxTest::MessageLog log("mox.service.cadex");
            file.save(dict);
            QCOMPARE(log.messages().filter(QStringLiteral("about to assert! dict=")).size(), 1);
        }
        QLoggingCategory::setFilterRules(QString());

        MoxCadexDict read(&file.stream, int(file.dictOffset));
        // The second pair is written with offset 0, the same value that closes a list, so a reader
        // stops there.
        QCOMPARE(read.findMultiString(QStringLiteral("key")), QList<int>{saved->recordOffset()});
    }

    void collidingKeysAreToldApartByTheirText()
    {
        DictFile file;
        MoxCadexDict dict;
        const MoxCadexEntryPtr a = file.addEntry(CollidingA);
        const MoxCadexEntryPtr b = file.addEntry(CollidingB);
        dict.add(CollidingA, a);
        dict.add(CollidingB, b);
        file.save(dict);

        MoxCadexDict read(&file.stream, int(file.dictOffset));
        QCOMPARE(read.find_string(CollidingA), a->recordOffset());
        QCOMPARE(read.find_string(CollidingB), b->recordOffset());
        QCOMPARE(read.findMultiString(CollidingB), QList<int>{b->recordOffset()});
        // Same slot, but the duplicate list holds the key texts: an absent key finds nothing.
        // U+017E has the low 8 bits of '~'.
        QCOMPARE(read.find_string(QStringLiteral("x") + QChar(0x17E)), 0);
    }

    void absentKeyMayAnswerAnotherKeysOffset()
    {
        DictFile file;
        MoxCadexDict dict;
        const MoxCadexEntryPtr a = file.addEntry(CollidingA);
        dict.add(CollidingA, a);
        file.save(dict);

        MoxCadexDict read(&file.stream, int(file.dictOffset));
        // A single-key slot is not compared: the caller's own key check must reject this.
        QCOMPARE(read.find_string(CollidingB), a->recordOffset());
    }

    void removeDropsTheFirstMatchOnly()
    {
        DictFile file;
        MoxCadexDict dict;
        const MoxCadexEntryPtr first = file.addEntry(QStringLiteral("first"));
        const MoxCadexEntryPtr second = file.addEntry(QStringLiteral("second"));
        const MoxCadexEntryPtr other = file.addEntry(QStringLiteral("other"));
        dict.add(QStringLiteral("key"), first);
        dict.add(QStringLiteral("other"), other);
        // Another key stands between the two equal ones, so removal has to search by key and leave
        // what lies between in place.
        dict.add(QStringLiteral("key"), second);
        dict.remove(QStringLiteral("key"));
        QCOMPARE(dict.count(), 2);
        file.save(dict);

        MoxCadexDict read(&file.stream, int(file.dictOffset));
        QCOMPARE(read.findMultiString(QStringLiteral("key")), QList<int>{second->recordOffset()});
        QCOMPARE(read.find_string(QStringLiteral("other")), other->recordOffset());
    }

    void removeOfAbsentKeyChangesNothing()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.cadex.debug=true"));
        DictFile file;
        MoxCadexDict dict;
        dict.add(QStringLiteral("key"), file.addEntry(QStringLiteral("key")));
        // Registered before remove() is called, since the message is printed during that call.
        QTest::ignoreMessage(QtDebugMsg, "key not found: \"absent\"");
        dict.remove(QStringLiteral("absent"));
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(dict.count(), 1);
    }

    void emptyKeyOrNullEntryIsIgnored()
    {
        DictFile file;
        MoxCadexDict dict;
        dict.add(QString(), file.addEntry(QStringLiteral("a")));
        dict.add(QStringLiteral("b"), MoxCadexEntryPtr());
        QCOMPARE(dict.count(), 0);
    }

    void builderSideLookupWarns()
    {
        DictFile file;
        MoxCadexDict dict;
        dict.add(QStringLiteral("key"), file.addEntry(QStringLiteral("key")));
        file.save(dict);
        // Saving does not turn a dictionary used for building into a readable one: without a
        // stream to read from, a lookup warns and answers 0.
        QTest::ignoreMessage(QtWarningMsg, NoDatabaseWarning);
        QCOMPARE(dict.find_string(QStringLiteral("key")), 0);
    }

    void savingTwiceGivesTheSameBytes()
    {
        DictFile file;
        MoxCadexDict dict;
        for (int i = 0; i < 200; ++i) {
            // i % 150 makes k0 to k49 occur twice, so the table has duplicate lists as well as
            // single slots.
            dict.add(QStringLiteral("k%1").arg(i % 150), file.addEntry(QStringLiteral("e%1").arg(i)));
        }
        file.save(dict);
        const QByteArray first = file.savedBytes();
        // The second save must start at the same offset, because the negative slot values hold
        // absolute file positions and would differ anywhere else.
        file.buffer.seek(file.dictOffset);
        file.save(dict);
        QCOMPARE(file.savedBytes(), first);
    }

    void positionsChosenAhead_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("chosen for the dictionary itself") << "own";
        QTest::newRow("lent by a dictionary with the same keys in another order") << "lent";
        QTest::newRow("not lent by a dictionary with other keys") << "other";
        QTest::newRow("chosen again for keys added after the start") << "added";
    }

    // Positions chosen ahead, on another thread or by another dictionary, give the bytes
    // the dictionary gets without them.
    void positionsChosenAhead()
    {
        QFETCH(QString, mode);
        QStringList keys;
        for (int i = 0; i < 200; ++i) {
            // 7919 and 1000 share no factor, so the 200 numbers are all different but out of
            // order: 0, 919, 838 and so on.
            keys.append(QStringLiteral("app%1.desktop").arg(i * 7919 % 1000));
        }
        QStringList lenderKeys = keys;
        if (mode == QLatin1String("lent")) {
            std::reverse(lenderKeys.begin(), lenderKeys.end());
        } else if (mode == QLatin1String("other")) {
            for (QString &key : lenderKeys) {
                // The lender keeps the same number of keys, so an equal count alone must not be
                // enough to borrow its positions.
                key.prepend(QLatin1Char('x'));
            }
        }
        DictFile lenderFile;
        MoxCadexDict lender;
        for (const QString &key : std::as_const(lenderKeys)) {
            lender.add(key, lenderFile.addEntry(key));
        }
        lender.data()->choosePositionsAhead();

        // Longer keys than the others, so that the positions worth taking change.
        QStringList late;
        if (mode == QLatin1String("added")) {
            for (int i = 0; i < 100; ++i) {
                late.append(QStringLiteral("org.vendor.suite.Tool%1.desktop").arg(i));
            }
        }
        DictFile expectedFile;
        MoxCadexDict expected;
        for (const QString &key : keys + late) {
            expected.add(key, expectedFile.addEntry(key));
        }
        // The yardstick: this dictionary is saved without any choice made ahead.
        expectedFile.save(expected);

        DictFile file;
        MoxCadexDict dict;
        for (const QString &key : std::as_const(keys)) {
            dict.add(key, file.addEntry(key));
        }
        if (mode == QLatin1String("own")) {
            dict.data()->choosePositionsAhead();
        } else {
            // The lender is declared before this dictionary, so it is still alive whenever its
            // data is used here.
            dict.data()->choosePositionsAhead({lender.data()});
        }
        for (const QString &key : std::as_const(late)) {
            // Added after the choice was started, so in this mode the positions chosen ahead no
            // longer fit the keys and saving has to choose again.
            dict.add(key, file.addEntry(key));
        }
        file.save(dict);
        // Both files received the same entries in the same order, so the record offsets agree and
        // only the chosen positions could make the bytes differ.
        QCOMPARE(file.savedBytes(), expectedFile.savedBytes());
    }

    void earlierPositions_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("taken");
        QTest::newRow("taken for the same keys in another order") << "reversed" << true;
        QTest::newRow("taken for the same keys, one of them twice, in another order") << "doubled" << true;
        QTest::newRow("not taken once a key was added") << "added" << false;
        QTest::newRow("not taken once a key was renamed") << "renamed" << false;
        QTest::newRow("not taken once the first key was renamed in keys in another order") << "renamedFirst" << false;
        QTest::newRow("not taken once a key stands twice in place of another") << "twiceForAnother" << false;
        QTest::newRow("not taken once a key that stood twice stands once beside another") << "onceBesideAnother" << false;
        QTest::newRow("not taken once a key was added after the keys were compared") << "addedAfterComparing" << false;
        QTest::newRow("not taken once a key was removed after the keys were compared") << "removedAfterComparing" << false;
        QTest::newRow("taken once the keys were cleared and added again after comparing") << "refilledAfterComparing" << true;
    }
    // An earlier build's positions stand for the keys they were chosen for and no others;
    // positions no choice would give show that they were taken.
    void earlierPositions()
    {
        QFETCH(QString, change);
        QFETCH(bool, taken);
        QStringList earlierKeys = installedNames(9, 100);
        QStringList keys = earlierKeys;
        if (change == QLatin1String("doubled")) {
            // Appended before the copy, so both sides hold the key twice.
            earlierKeys.append(earlierKeys.at(40));
            keys = earlierKeys;
        } else if (change == QLatin1String("onceBesideAnother")) {
            // Only the earlier keys get the repeat; the current ones were copied before and still
            // hold both names once. Counts are equal and each current key but one is known.
            earlierKeys[50] = earlierKeys.at(10);
            std::reverse(keys.begin(), keys.end());
        }
        if (change == QLatin1String("reversed") || change == QLatin1String("doubled")) {
            std::reverse(keys.begin(), keys.end());
        } else if (change == QLatin1String("added")) {
            keys.append(QStringLiteral("org.acme.New.desktop"));
        } else if (change == QLatin1String("renamed")) {
            keys.last().append(QLatin1Char('x'));
        } else if (change == QLatin1String("renamedFirst")) {
            std::reverse(keys.begin(), keys.end());
            keys.first().append(QLatin1Char('x'));
        } else if (change == QLatin1String("twiceForAnother")) {
            // The same count, and every key one the earlier build had.
            std::reverse(keys.begin(), keys.end());
            keys[50] = keys.at(10);
        }
        const QList<qint32> offered{7, 6, 5, 4, 3, 2, 1};
        DictFile file;
        MoxCadexDict dict;
        for (const QString &key : std::as_const(keys)) {
            dict.add(key, file.addEntry(key));
        }
        dict.data()->offerEarlierPositions(earlierKeys, offered);
        dict.data()->choosePositionsAhead();
        if (change == QLatin1String("addedAfterComparing")) {
            keys.append(QStringLiteral("org.acme.Late.desktop"));
            dict.add(keys.last(), file.addEntry(keys.last()));
        } else if (change == QLatin1String("removedAfterComparing")) {
            // takeAt() keeps the test's own list in step with the dictionary, as the expected
            // positions are computed from that list.
            dict.remove(keys.takeAt(30));
        } else if (change == QLatin1String("refilledAfterComparing")) {
            // As a factory refills its dictionary in storage-id order before saving it.
            dict.clear();
            std::reverse(keys.begin(), keys.end());
            for (const QString &key : std::as_const(keys)) {
                dict.add(key, file.addEntry(key));
            }
        }
        file.save(dict);
        QDataStream in(file.savedBytes());
        MoxCadexFormat::prepare(in);
        qint32 tableSize = 0;
        QList<qint32> positions;
        in >> tableSize >> positions;
        QCOMPARE(positions, taken ? offered : MoxCadexDictData::choosePositions(keys));
    }

    void header_data()
    {
        QTest::addColumn<quint32>("tableSize");
        QTest::addColumn<quint32>("positions");
        QTest::addColumn<int>("slotBytes");
        QTest::addColumn<bool>("accepted");

        // The limits are tested on both sides: a slot count must stay below 2^20, and up to 1024
        // positions are allowed. The last two rows keep within the limits but promise more data
        // than the file holds.
        QTest::newRow("largest table accepted") << quint32((1 << 20) - 1) << 0u << ((1 << 20) - 1) * 4 << true;
        QTest::newRow("table of 2^20 slots is corruption") << quint32(1 << 20) << 0u << (1 << 20) * 4 << false;
        QTest::newRow("negative table size is corruption") << 0xFFFFFFFFu << 0u << 0 << false;
        QTest::newRow("1024 positions accepted") << 17u << 1024u << 17 * 4 << true;
        QTest::newRow("1025 positions are corruption") << 17u << 1025u << 17 * 4 << false;
        QTest::newRow("slots beyond the end of the file are corruption") << 1000u << 0u << 100 << false;
        QTest::newRow("positions cut off by the end of the file are corruption") << 17u << 1000u << 0 << false;
    }
    void header()
    {
        QFETCH(quint32, tableSize);
        QFETCH(quint32, positions);
        QFETCH(int, slotBytes);
        QFETCH(bool, accepted);

        DictFile file;
        const qint64 offset = file.buffer.pos();
        // Written as two plain words, so that counts can be stored which no real list of positions
        // would back up.
        file.stream << tableSize << positions;
        // With no slot bytes the positions are left out too, which leaves a header promising 1000
        // positions at the end of the file.
        for (quint32 i = 0; i < positions && slotBytes > 0; ++i) {
            file.stream << qint32(1);
        }
        file.buffer.write(QByteArray(slotBytes, '\0'));

        if (!accepted) {
            // Must be registered before the dictionary is constructed, as reading the header can
            // already print it.
            QTest::ignoreMessage(QtWarningMsg, CorruptionWarning);
        }
        MoxCadexDict read(&file.stream, int(offset));
        if (accepted) {
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
            QCOMPARE(read.find_string(QStringLiteral("abc")), 0);
        } else {
            // After a refused header the dictionary behaves as if it had no database: the lookup
            // warns and answers 0.
            QTest::ignoreMessage(QtWarningMsg, NoDatabaseWarning);
            QCOMPARE(read.find_string(QStringLiteral("abc")), 0);
        }
    }

    void corruptDuplicateLists_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<int>("expected");
        // Writes a duplicate list of offset and key pairs, with the closing 0 left out on request.
        const auto pairs = [](std::initializer_list<std::pair<qint32, QString>> items, bool terminated) {
            QByteArray bytes;
            QDataStream out(&bytes, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            for (const auto &[offset, key] : items) {
                out << offset << key;
            }
            if (terminated) {
                out << qint32(0);
            }
            return bytes;
        };
        QTest::newRow("list without terminator ends at the end of the data")
            << pairs({{40, QStringLiteral("other")}, {44, QStringLiteral("more")}}, false) << 0;
        QTest::newRow("match before the missing terminator is found") << pairs({{40, QStringLiteral("abc")}}, false) << 40;
        QByteArray hugeString;
        {
            QDataStream out(&hugeString, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            // The length is even and so plausible by itself, but no characters follow it. Reading
            // must notice the end of the data rather than rely on the length.
            out << qint32(40) << quint32(0x7FFFFFFE);
        }
        QTest::newRow("string length beyond the data") << hugeString << 0;
        // A stored length counts bytes at two per character, so 3 cannot be valid.
        QTest::newRow("odd string length") << QByteArray::fromHex("00000028" "00000003" "616263") << 0;
    }
    void corruptDuplicateLists()
    {
        QFETCH(QByteArray, list);
        QFETCH(int, expected);

        // One slot whose value points at the list right behind it.
        DictFile file;
        const qint64 offset = file.buffer.pos();
        // With one slot each hash leads to slot 0, and with no positions the hash is 0 anyway, so
        // the lookup reaches the list whatever the key.
        file.stream << qint32(1) << QList<qint32>{};
        // The 4 bytes are the slot value itself, written next. With the version word the header
        // ends at 12, so the list starts at 16 and the slot holds -16.
        const qint64 listPos = file.buffer.pos() + 4;
        file.stream << qint32(-listPos);
        file.buffer.write(list);

        MoxCadexDict read(&file.stream, int(offset));
        QCOMPARE(read.find_string(QStringLiteral("abc")), expected);
        // value(0) answers 0 for an empty result, so one expected column serves both lookups.
        QCOMPARE(read.findMultiString(QStringLiteral("abc")).value(0), expected);
    }

    void slotPointingOutsideTheFileFindsNothing_data()
    {
        QTest::addColumn<qint32>("slotValue");
        QTest::newRow("list position beyond the end") << qint32(-100000);
        // Negating this value does not fit into 32 bits, so it has to be widened before it is
        // turned into a file position.
        QTest::newRow("most negative value") << std::numeric_limits<qint32>::min();
    }
    void slotPointingOutsideTheFileFindsNothing()
    {
        QFETCH(qint32, slotValue);
        DictFile file;
        const qint64 offset = file.buffer.pos();
        file.stream << qint32(1) << QList<qint32>{} << slotValue;
        MoxCadexDict read(&file.stream, int(offset));
        QCOMPARE(read.find_string(QStringLiteral("abc")), 0);
        QVERIFY(read.findMultiString(QStringLiteral("abc")).isEmpty());
    }
};

// The test class with its Q_OBJECT macro is defined in this source file and not in a header, so
// the output of moc has to be included below for its meta-object code to be compiled.
MOX_TEST_MAIN(MoxCadexDictTest)
#include "tst_moxcadexdict.moc"
