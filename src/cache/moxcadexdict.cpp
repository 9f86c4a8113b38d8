#include "moxcadexdict.h"
#include "moxcadexdict_p.h"

#include "moxcadex.h"
#include "moxcadexencoder_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxparallel_p.h"
#include "moxservicelogging_p.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QtEndian>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <atomic>

namespace
{
constexpr quint32 KeyHashMask = 0x3FFFFFF;
constexpr quint32 FoldMask = 0x3FFFFFFF;

// The character a hash position refers to, or -1 when the key has none there.
// Positive positions count from the start (1 is the first character), negative ones
// from the end; 64-bit arithmetic because positions may come from a corrupt file.
inline int charAt(const QChar *chars, int length, qint64 position)
{
    if (position > 0) {
        if (position > length) {
            return -1;
        }
        return chars[position - 1].unicode() & 0xff;
    }
    if (position < 0) {
        if (length <= -position) {
            return -1;
        }
        return chars[length + position].unicode() & 0xff;
    }
    return -1;
}
}

namespace
{
// The code a hash takes from a character: its low byte modulo 29, worked out once.
constexpr auto codeOf = [] {
    std::array<quint8, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[size_t(b)] = quint8(b % 29);
    }
    return table;
}();
}

quint32 MoxCadexDictData::computeKeyHash(const QString &key, const QList<qint32> &positions)
{
    quint32 h = 0;
    const int length = int(key.length());
    const QChar *chars = key.unicode();
    for (qint32 p : positions) {
        const int b = charAt(chars, length, p);
        if (b < 0) {
            continue;
        }
        h = (h * 13 + codeOf[size_t(b)]) & KeyHashMask;
    }
    return h;
}

quint32 MoxCadexDictData::tableSizeFor(int keyCount)
{
    quint32 n = quint32(keyCount) * 4 + 1;
    while (n % 3 == 0 || n % 5 == 0 || n % 7 == 0 || n % 11 == 0 || n % 13 == 0) {
        n += 2;
    }
    return n;
}

qint32 MoxCadexDictData::lookupSlot(const QString &key) const
{
    if (!stream || tableOffset == 0) {
        qCWarning(MOXSERVICE_CADEX) << "No moxcadex database available! Tried running"
                                    << "moxbuildcadex6"
                                    << "?";
        return 0;
    }
    if (tableSize == 0) {
        return 0;
    }
    const quint32 slot = computeKeyHash(key, hashPositions) % tableSize;
    MoxCadexMemoryReader r = MoxCadexMemoryReader::at(*stream);
    r.seek(tableOffset + MoxCadexFormat::Dictionary::SlotSize * qint64(slot));
    const qint32 value = r.i32();
    return r.ok ? value : 0;
}

QList<int> MoxCadexDictData::walkDuplicates(qint64 listPos, const QString &key, bool firstOnly) const
{
    QList<int> result;
    MoxCadexMemoryReader r = MoxCadexMemoryReader::at(*stream);
    if (listPos <= 0 || !r.seek(listPos)) {
        return result;
    }
    // Each pair takes at least 8 bytes, and the reader stops at the end of the data, so
    // the walk ends even when a corrupt list lacks its terminator.
    while (true) {
        const qint32 offset = r.i32();
        if (!r.ok || offset == 0) {
            break;
        }
        const QString storedKey = r.string();
        if (!r.ok) {
            break;
        }
        if (storedKey == key) {
            result.append(offset);
            if (firstOnly) {
                break;
            }
        }
    }
    return result;
}

MoxCadexDict::MoxCadexDict()
    : d(std::make_unique<MoxCadexDictData>())
{
}

MoxCadexDict::MoxCadexDict(QDataStream *stream, int offset)
    : d(std::make_unique<MoxCadexDictData>())
{
    d->stream = stream;
    if (!stream || !stream->device()) {
        return;
    }
    // The dictionary is read beside the stream, which stays where it is.
    MoxCadexMemoryReader r = MoxCadexMemoryReader::at(*stream);
    bool ok = r.ok && offset > 0 && r.seek(offset);
    const qint32 tableSize = r.i32();
    const qint32 positionCount = r.i32();
    ok = ok && r.ok && quint32(tableSize) < MoxCadexDictData::MaxTableSize
        && quint32(positionCount) <= MoxCadexDictData::MaxHashPositions;
    QList<qint32> positions;
    qint64 tableOffset = 0;
    if (ok) {
        positions.reserve(positionCount);
        for (qint32 i = 0; i < positionCount && r.ok; ++i) {
            positions.append(r.i32());
        }
        tableOffset = r.pos();
        // The slots must lie inside the file, or every lookup would read past its end.
        ok = r.ok && r.fits(quint64(tableSize), MoxCadexFormat::Dictionary::SlotSize);
    }
    if (!ok) {
        MoxCadex::flagError();
        return;
    }
    d->tableSize = quint32(tableSize);
    d->hashPositions = positions;
    d->tableOffset = tableOffset;
}

MoxCadexDict::~MoxCadexDict() = default;

void MoxCadexDict::add(const QString &key, const MoxCadexEntryPtr &entry)
{
    if (key.isEmpty() || !entry) {
        return;
    }
    d->keys.push_back({key, entry});
    ++d->keysVersion;
}

void MoxCadexDict::remove(const QString &key)
{
    const auto it = std::find_if(d->keys.begin(), d->keys.end(), [&](const MoxCadexDictKey &record) {
        return record.keyText == key;
    });
    if (it == d->keys.end()) {
        qCDebug(MOXSERVICE_CADEX) << "key not found:" << key;
        return;
    }
    d->keys.erase(it);
    ++d->keysVersion;
}

int MoxCadexDict::find_string(const QString &key) const
{
    const qint32 value = d->lookupSlot(key);
    if (value >= 0) {
        return value;
    }
    const QList<int> found = d->walkDuplicates(-qint64(value), key, true);
    return found.isEmpty() ? 0 : found.first();
}

QList<int> MoxCadexDict::findMultiString(const QString &key) const
{
    const qint32 value = d->lookupSlot(key);
    if (value == 0) {
        return {};
    }
    if (value > 0) {
        return {value};
    }
    return d->walkDuplicates(-qint64(value), key, false);
}

void MoxCadexDictData::choosePositionsAhead(const QList<const MoxCadexDictData *> &startedBefore)
{
    if (qsizetype(keys.size()) < MoxParallel::WorthThreads) {
        return;
    }
    QStringList texts;
    texts.reserve(qsizetype(keys.size()));
    for (const MoxCadexDictKey &key : keys) {
        texts.append(key.keyText);
    }
    if (earlier && sameKeys(texts, earlier->keys)) {
        // save() takes the earlier build's positions, without comparing again while the
        // keys stay as they are.
        earlierMatched = keysVersion;
        return;
    }
    size_t hashSum = 0;
    for (const QString &text : std::as_const(texts)) {
        hashSum += qHash(text, 0);
    }
    aheadFingerprint = {texts.size(), hashSum};
    // Indexes of one build often have the same keys (most menu ids are storage ids).
    for (const MoxCadexDictData *other : startedBefore) {
        if (other && other != this && other->ahead.valid() && other->aheadFingerprint == aheadFingerprint) {
            ahead = other->ahead;
            return;
        }
    }
    ahead = MoxParallel::Later<Ahead>::start([texts]() {
        return Ahead{MoxCadexDictData::choosePositions(texts), texts};
    }, MoxParallel::Need::Ahead);
}

void MoxCadexDictData::offerEarlierPositions(QStringList keys, const QList<qint32> &positions)
{
    earlier = Ahead{positions, std::move(keys)};
}

bool MoxCadexDictData::sameKeys(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // Lists handed on from one step to the next share their strings.
    const auto same = [](const QString &x, const QString &y) {
        return x.size() == y.size() && (x.constData() == y.constData() || x == y);
    };
    qsizetype first = 0;
    while (first < a.size() && same(a.at(first), b.at(first))) {
        ++first;
    }
    if (first == a.size()) {
        return true;
    }
    QHash<QStringView, qsizetype> counts;
    counts.reserve(a.size() - first);
    for (qsizetype i = first; i < a.size(); ++i) {
        ++counts[QStringView(a.at(i))];
    }
    for (qsizetype i = first; i < b.size(); ++i) {
        const auto it = counts.find(QStringView(b.at(i)));
        if (it == counts.end() || it.value() == 0) {
            return false;
        }
        --it.value();
    }
    return true;
}

QList<qint32> MoxCadexDictData::positionsFor(const QStringList &keys)
{
    if (ahead.valid()) {
        // Chosen while the build did other work, for the keys there were then: still
        // good when the keys are the same ones.
        const Ahead chosen = ahead.get();
        ahead.reset();
        if (sameKeys(keys, chosen.keys)) {
            return chosen.positions;
        }
    }
    if (earlier && sameKeys(keys, earlier->keys)) {
        qCDebug(MOXSERVICE_CADEX) << "hash positions of the last build kept for" << keys.size() << "keys";
        return earlier->positions;
    }
    return choosePositions(keys);
}

int MoxCadexDict::count() const
{
    return int(d->keys.size());
}

void MoxCadexDict::clear()
{
    d->keys.clear();
    ++d->keysVersion;
}

namespace
{
// Marks the byte of each of the first @p count keys' base slot plus its code. This loop is
// most of a choice's work: a byte a slot takes one store a key, where a bit would take
// a shift, a load and a store.
void markRow(quint8 *marks, const quint32 *bases, const quint8 *codes, size_t count)
{
    size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        for (size_t k = 0; k < 8; ++k) {
            marks[bases[j + k] + codes[j + k]] = 1;
        }
    }
    for (; j < count; ++j) {
        marks[bases[j] + codes[j]] = 1;
    }
}

// The number of bytes set to 1 among the @p count bytes at @p marks, each 0 or 1; they
// are cleared on the way, for the next candidate.
int takeMarks(quint8 *marks, size_t count)
{
    size_t j = 0;
    quint64 sum = 0;
#if defined(__SSE2__)
    // The sums of sixteen bytes at a time, in two 64-bit halves.
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (; j + 16 <= count; j += 16) {
        __m128i *const at = reinterpret_cast<__m128i *>(marks + j);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(at), zero));
        _mm_storeu_si128(at, zero);
    }
    sum = quint64(_mm_cvtsi128_si64(sums)) + quint64(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; j < count; ++j) {
        sum += marks[j];
        marks[j] = 0;
    }
    return int(sum);
}

// The greedy choice of hash positions. Each round scores every position still in the
// running by the number of slots the keys would fill if it were added to the positions
// chosen so far, and takes the best; positions scoring below three quarters of the
// round's average are dropped from later rounds, and the rounds end when the best
// score no longer rises. The answer depends only on which keys there are, not on their
// order or on the threads.
class PositionChooser
{
public:
    explicit PositionChooser(const QStringList &keys);
    QList<qint32> choose();

private:
    // Candidates scored together, spread over the threads; each has a byte per slot
    // (20,001 for 5,000 keys, in the first-level cache).
    static constexpr int Batch = 8;
    static constexpr quint32 Codes = 29;

    void listCodes();
    void prepareRound();
    void scoreCandidates(const std::vector<int> &candidates);
    void scoreBatch(const int *positions, int count, std::vector<quint8> &marks);
    void markSlots(int position, quint8 *marks) const;
    /// The slots @p marks has, which are cleared.
    int countMarked(quint8 *marks) const;
    void foldIn(int position);

    quint32 slotOf(quint32 hash) const
    {
        // hash % tableSize as a multiplication (valid for every 32-bit hash).
        return quint32((static_cast<unsigned __int128>(modMagic * hash) * tableSize) >> 64);
    }
    int &scoreAt(int position)
    {
        return scores[size_t(position + maxLength)];
    }
    size_t rowOf(int position) const
    {
        return size_t(position + maxLength);
    }

    size_t keyCount = 0;
    int maxLength = 0;
    quint32 tableSize = 0;
    quint64 modMagic = 0;
    size_t markCount = 0;
    bool threaded = false;
    std::vector<const QChar *> keyChars;
    std::vector<int> keyLengths;
    std::vector<quint32> workHashes;
    // The codes (low byte modulo 29) of the keys that have a character at each position,
    // one row per position: every round visits them for every candidate, so the loop must
    // not chase pointers, divide, or pass keys without a character there. The keys are
    // taken longest first, so a position's keys are always the first ones and a row
    // needs no list of them.
    std::vector<size_t> rowStarts;
    std::vector<quint8> rowCodes;
    // The codes that occur at each position, a bit each (none at the middle one).
    std::vector<quint32> rowCodeSets;
    // A key's slot for a code is its base slot plus the code, less the table size when
    // that passes it. The marks of a candidate cover the table and 64 slots more: a base
    // slot plus a code that passes the table's end marks one of the 29 just behind it,
    // which counting folds onto the table's first 29. The keys for which a base slot
    // could be wrong (the hash would pass its 26 bits, or the table has fewer slots than
    // there are codes) mark spare slots further on and are worked out exactly, a handful
    // in a round.
    quint32 spareSlot = 0;
    std::vector<quint32> baseSlots;
    std::vector<size_t> exactKeys;
    std::vector<int> scores;
    std::vector<std::vector<quint8>> workspaces;
};

PositionChooser::PositionChooser(const QStringList &keys)
    : keyCount(size_t(keys.size()))
    , tableSize(MoxCadexDictData::tableSizeFor(int(keys.size())))
    , keyChars(keyCount)
    , keyLengths(keyCount)
    , workHashes(keyCount, 0)
    , baseSlots(keyCount, 0)
{
    for (const QString &key : keys) {
        maxLength = std::max(maxLength, int(key.length()));
    }
    // Longest first, in a counting sort: the answer does not depend on the keys' order.
    std::vector<size_t> firstOfLength(size_t(maxLength) + 2, 0);
    for (const QString &key : keys) {
        ++firstOfLength[size_t(maxLength - int(key.length())) + 1];
    }
    for (size_t l = 1; l < firstOfLength.size(); ++l) {
        firstOfLength[l] += firstOfLength[l - 1];
    }
    for (const QString &key : keys) {
        const size_t i = firstOfLength[size_t(maxLength - int(key.length()))]++;
        keyChars[i] = key.unicode();
        keyLengths[i] = int(key.length());
    }
    modMagic = ~quint64(0) / tableSize + 1;
    spareSlot = tableSize + 32;
    markCount = size_t(tableSize) + 64;
    const size_t rowCount = size_t(2 * maxLength + 1);
    // Threads pay off once a round visits a few hundred thousand characters.
    threaded = keyCount * rowCount >= 200000;
    scores.assign(rowCount, 0);
    workspaces.resize(size_t(threaded ? MoxParallel::threadCount() : 1));
}

QList<qint32> PositionChooser::choose()
{
    if (keyCount == 0) {
        return {};
    }
    listCodes();
    QList<qint32> positions;
    int cutOff = 0;
    int previousBest = 0;
    while (true) {
        prepareRound();
        // Every position still in the running counts towards the average, the middle
        // one (no character) too, with a score of 0.
        std::vector<int> candidates;
        for (int p = -maxLength; p <= maxLength; ++p) {
            int &score = scoreAt(p);
            if (score < cutOff) {
                score = 0;
            } else {
                candidates.push_back(p);
            }
        }
        if (positions.isEmpty() && tableSize >= Codes) {
            // Every key's hash is still 0, so a position fills a slot per code it has.
            for (const int p : candidates) {
                scoreAt(p) = std::popcount(rowCodeSets[rowOf(p)]);
            }
        } else {
            scoreCandidates(candidates);
        }
        // The best is picked in position order, so the choice never depends on the threads.
        qint64 sum = 0;
        int best = 0;
        int bestPosition = 0;
        for (const int p : candidates) {
            const int score = scoreAt(p);
            sum += score;
            if (score > best) {
                best = score;
                bestPosition = p;
            }
        }
        if (!candidates.empty()) {
            cutOff = int((3 * sum) / (4 * qint64(candidates.size())));
        }
        if (best <= previousBest) {
            break;
        }
        previousBest = best;
        foldIn(bestPosition);
        positions.append(bestPosition);
    }
    return positions;
}

void PositionChooser::listCodes()
{
    // Position p > 0 is character p - 1; p < 0 is character length + p, but never the
    // first one (as charAt() has it).
    // Position p > 0 has the keys of at least p characters, -p those of more than p.
    std::vector<size_t> atLeast(size_t(maxLength) + 2, 0);
    for (size_t i = 0; i < keyCount; ++i) {
        ++atLeast[size_t(keyLengths[i])];
    }
    for (int length = maxLength; length > 0; --length) {
        atLeast[size_t(length) - 1] += atLeast[size_t(length)];
    }
    rowStarts.assign(scores.size() + 1, 0);
    for (int p = -maxLength; p <= maxLength; ++p) {
        const size_t count = p > 0 ? atLeast[size_t(p)] : p < 0 ? atLeast[size_t(1 - p)] : 0;
        rowStarts[rowOf(p) + 1] = rowStarts[rowOf(p)] + count;
    }
    rowCodes.resize(rowStarts.back());
    rowCodeSets.assign(scores.size(), 0);
    // Key i is entry i of each of its rows; a row at a time, so that it is written in order.
    for (int p = -maxLength; p <= maxLength; ++p) {
        const size_t row = rowOf(p);
        quint8 *codes = rowCodes.data() + rowStarts[row];
        const size_t count = rowStarts[row + 1] - rowStarts[row];
        quint32 present = 0;
        const auto take = [&](size_t i, int index) {
            const quint8 code = codeOf[keyChars[i][index].unicode() & 0xff];
            codes[i] = code;
            present |= quint32(1) << code;
        };
        if (p > 0) {
            for (size_t i = 0; i < count; ++i) {
                take(i, p - 1);
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                take(i, keyLengths[i] + p);
            }
        }
        rowCodeSets[row] = present;
    }
}

void PositionChooser::prepareRound()
{
    exactKeys.clear();
    const bool small = tableSize < Codes;
    for (size_t i = 0; i < keyCount; ++i) {
        const quint32 folded = (workHashes[i] * 13) & KeyHashMask;
        if (small || folded + Codes - 1 > KeyHashMask) {
            baseSlots[i] = spareSlot;
            exactKeys.push_back(i);
        } else {
            baseSlots[i] = slotOf(folded);
        }
    }
}

void PositionChooser::scoreCandidates(const std::vector<int> &candidates)
{
    std::vector<int> counted;
    counted.reserve(candidates.size());
    for (const int p : candidates) {
        if (p == 0) {
            scoreAt(p) = 0;
        } else {
            counted.push_back(p);
        }
    }
    // Batches small enough that every thread gets some when few candidates are left.
    const int workers = int(workspaces.size());
    const int perBatch = std::clamp(int((counted.size() + size_t(workers) - 1) / size_t(workers)), 1, Batch);
    const int batches = int((counted.size() + size_t(perBatch) - 1) / size_t(perBatch));
    const auto scoreOne = [&](int batch, std::vector<quint8> &marks) {
        const int first = batch * perBatch;
        scoreBatch(counted.data() + first, std::min(perBatch, int(counted.size()) - first), marks);
    };
    if (workers > 1 && batches > 1) {
        std::atomic_int next{0};
        MoxParallel::run(workers, [&](int worker) {
            for (int batch = next++; batch < batches; batch = next++) {
                scoreOne(batch, workspaces[size_t(worker)]);
            }
        });
    } else {
        for (int batch = 0; batch < batches; ++batch) {
            scoreOne(batch, workspaces[0]);
        }
    }
}

void PositionChooser::scoreBatch(const int *positions, int count, std::vector<quint8> &marks)
{
    // Counting leaves them cleared.
    marks.resize(markCount, 0);
    for (int k = 0; k < count; ++k) {
        markSlots(positions[k], marks.data());
        scoreAt(positions[k]) = countMarked(marks.data());
    }
}

void PositionChooser::markSlots(int position, quint8 *marks) const
{
    const size_t row = rowOf(position);
    markRow(marks, baseSlots.data(), rowCodes.data() + rowStarts[row], rowStarts[row + 1] - rowStarts[row]);
    for (const size_t i : exactKeys) {
        const int b = charAt(keyChars[i], keyLengths[i], position);
        if (b >= 0) {
            marks[slotOf((workHashes[i] * 13 + quint32(b % 29)) & KeyHashMask)] = 1;
        }
    }
}

int PositionChooser::countMarked(quint8 *marks) const
{
    // The slots behind the table stand for those at its start.
    int distinct = 0;
    for (quint32 code = 0; code < Codes; ++code) {
        distinct += marks[tableSize + code] & ~marks[code];
    }
    distinct += takeMarks(marks, tableSize);
    std::memset(marks + tableSize, 0, markCount - tableSize);
    return distinct;
}

void PositionChooser::foldIn(int position)
{
    const size_t row = rowOf(position);
    const quint8 *codes = rowCodes.data() + rowStarts[row];
    const size_t count = rowStarts[row + 1] - rowStarts[row];
    for (size_t i = 0; i < count; ++i) {
        workHashes[i] = (workHashes[i] * 13 + codes[i]) & FoldMask;
    }
}
}

QList<qint32> MoxCadexDictData::choosePositions(const QStringList &keys)
{
    return PositionChooser(keys).choose();
}

void MoxCadexDict::save(QDataStream &stream)
{
    if (d->keys.empty()) {
        d->tableSize = 0;
        d->hashPositions.clear();
        MoxCadexEncoder header;
        header.appendInt32(0);
        header.appendInt32(0);
        header.writeTo(stream);
        return;
    }

    const qsizetype count = qsizetype(d->keys.size());
    const quint32 n = MoxCadexDictData::tableSizeFor(int(count));
    if (d->earlier && d->earlierMatched == d->keysVersion) {
        qCDebug(MOXSERVICE_CADEX) << "hash positions of the last build kept for" << count << "keys";
        d->hashPositions = d->earlier->positions;
    } else {
        QStringList keys;
        keys.reserve(count);
        for (const MoxCadexDictKey &key : d->keys) {
            keys.append(key.keyText);
        }
        d->hashPositions = d->positionsFor(keys);
    }
    d->tableSize = n;
    const auto keyText = [this](qsizetype i) -> const QString & {
        return d->keys[size_t(i)].keyText;
    };

    // Each slot's keys in the order they were added: the first in the slot, and each
    // key's follower; filled from the last key back, so that every key goes in front.
    std::vector<qint32> first(n, -1);
    std::vector<qint32> follower(size_t(count), -1);
    for (qsizetype i = count - 1; i >= 0; --i) {
        const quint32 slot = MoxCadexDictData::computeKeyHash(keyText(i), d->hashPositions) % n;
        follower[size_t(i)] = first[slot];
        first[slot] = qint32(i);
    }

    const qint64 headerSize = 8 + 4 * qint64(d->hashPositions.size());
    QIODevice *dev = stream.device();
    d->tableOffset = dev->pos() + headerSize;

    // A slot shared by several keys holds minus the position of its duplicate list. The
    // lists follow the table in slot order, so their positions are known from the sizes
    // of the lists before them, and header, table and lists are written in one block.
    const qint64 tableEnd = d->tableOffset + MoxCadexFormat::Dictionary::SlotSize * qint64(n);
    qint64 listPosition = tableEnd;
    for (quint32 slot = 0; slot < n; ++slot) {
        const qint32 head = first[slot];
        if (head < 0 || follower[size_t(head)] < 0) {
            continue;
        }
        for (qint32 i = head; i >= 0; i = follower[size_t(i)]) {
            listPosition += 4 + MoxCadexEncoder::stringSize(keyText(i));
        }
        listPosition += 4;
    }
    QByteArray block(headerSize + listPosition - d->tableOffset, Qt::Uninitialized);
    char *at = block.data();
    const auto put = [&at](qint32 value) {
        qToBigEndian(value, at);
        at += 4;
    };
    put(qint32(d->tableSize));
    put(qint32(d->hashPositions.size()));
    for (const qint32 position : std::as_const(d->hashPositions)) {
        put(position);
    }
    qint64 nextList = tableEnd;
    for (quint32 slot = 0; slot < n; ++slot) {
        const qint32 head = first[slot];
        if (head < 0) {
            put(0);
        } else if (follower[size_t(head)] < 0) {
            put(d->keys[size_t(head)].entry->recordOffset());
        } else {
            put(qint32(-nextList));
            for (qint32 i = head; i >= 0; i = follower[size_t(i)]) {
                nextList += 4 + MoxCadexEncoder::stringSize(keyText(i));
            }
            nextList += 4;
        }
    }
    for (quint32 slot = 0; slot < n; ++slot) {
        const qint32 head = first[slot];
        if (head < 0 || follower[size_t(head)] < 0) {
            continue;
        }
        for (qint32 i = head; i >= 0; i = follower[size_t(i)]) {
            const MoxCadexDictKey &key = d->keys[size_t(i)];
            if (key.entry->recordOffset() == 0) {
                // An entry saved after its dictionary: the 0 ends this list for readers.
                qCDebug(MOXSERVICE_CADEX) << "about to assert! dict=" << this << "storageId=" << key.entry->storageId() << key.entry.data();
                if (key.entry->isType(TypeService)) {
                    qCDebug(MOXSERVICE_CADEX) << key.entry->storageId() << key.entry->entryPath();
                }
            }
            put(key.entry->recordOffset());
            // The stream's string: its byte length (all ones when null), then UTF-16.
            const QString &text = key.keyText;
            if (text.isNull()) {
                put(-1);
            } else {
                put(qint32(2 * text.size()));
                qToBigEndian<quint16>(text.utf16(), text.size(), at);
                at += 2 * text.size();
            }
        }
        put(0);
    }
    Q_ASSERT(at == block.constData() + block.size());
    stream.writeRawData(block.constData(), int(block.size()));
}
