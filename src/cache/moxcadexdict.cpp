#include "moxcadexdict.h"
#include "moxcadexdict_p.h"

#include "moxcadex.h"
#include "moxcadexstreamutil_p.h"
#include "moxparallel_p.h"
#include "moxservicelogging_p.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <bit>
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

struct DictSlot {
    MoxCadexDictKey *single = nullptr;
    std::vector<MoxCadexDictKey *> duplicates;
    qint64 listPosition = 0;
};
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
        h = (h * 13 + quint32(b % 29)) & KeyHashMask;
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
    // A previous reader may have left the shared stream failed; this lookup starts afresh.
    stream->resetStatus();
    if (!stream->device()->seek(tableOffset + 4 * qint64(slot))) {
        return 0;
    }
    qint32 value = 0;
    *stream >> value;
    return stream->status() == QDataStream::Ok ? value : 0;
}

QList<int> MoxCadexDictData::walkDuplicates(qint64 listPos, const QString &key, bool firstOnly) const
{
    QList<int> result;
    QIODevice *dev = stream->device();
    if (listPos <= 0 || listPos >= dev->size() || !dev->seek(listPos)) {
        return result;
    }
    // Each pair takes at least 8 bytes, and the stream stops at the end of the data, so
    // the walk ends even when a corrupt list lacks its terminator.
    while (true) {
        qint32 offset = 0;
        *stream >> offset;
        if (stream->status() != QDataStream::Ok || offset == 0) {
            break;
        }
        QString storedKey;
        *stream >> storedKey;
        if (stream->status() != QDataStream::Ok) {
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
    QIODevice *dev = stream ? stream->device() : nullptr;
    if (!dev) {
        return;
    }
    stream->resetStatus();
    const qint64 size = dev->size();
    qint32 tableSize = 0;
    qint32 positionCount = 0;
    bool ok = offset > 0 && offset < size && dev->seek(offset);
    if (ok) {
        *stream >> tableSize >> positionCount;
        ok = stream->status() == QDataStream::Ok;
    }
    if (ok) {
        ok = quint32(tableSize) < MoxCadexDictData::MaxTableSize && quint32(positionCount) <= MoxCadexDictData::MaxHashPositions;
    }
    QList<qint32> positions;
    qint64 tableOffset = 0;
    if (ok) {
        positions.reserve(positionCount);
        for (qint32 i = 0; i < positionCount && stream->status() == QDataStream::Ok; ++i) {
            qint32 p = 0;
            *stream >> p;
            positions.append(p);
        }
        tableOffset = dev->pos();
        // The slots must lie inside the file, or every lookup would read past its end.
        ok = stream->status() == QDataStream::Ok && tableOffset + 4 * qint64(tableSize) <= size;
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
    auto record = std::make_unique<MoxCadexDictKey>();
    record->keyText = key;
    record->keyLength = int(key.length());
    record->keyChars = record->keyText.unicode();
    record->entry = entry;
    d->keys.push_back(std::move(record));
}

void MoxCadexDict::remove(const QString &key)
{
    const auto it = std::find_if(d->keys.begin(), d->keys.end(), [&](const auto &record) {
        return record->keyText == key;
    });
    if (it == d->keys.end()) {
        qCDebug(MOXSERVICE_CADEX) << "key not found:" << key;
        return;
    }
    d->keys.erase(it);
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
    QStringList texts;
    texts.reserve(qsizetype(keys.size()));
    size_t hashSum = 0;
    for (const auto &key : keys) {
        texts.append(key->keyText);
        hashSum += qHash(key->keyText, 0);
    }
    if (texts.size() < MoxParallel::WorthThreads) {
        return;
    }
    if (earlier && earlier->sortedKeys.size() == texts.size()) {
        QStringList sorted = texts;
        std::sort(sorted.begin(), sorted.end());
        if (sorted == earlier->sortedKeys) {
            // save() takes the earlier build's positions.
            return;
        }
    }
    aheadFingerprint = {texts.size(), hashSum};
    // Indexes of one build often have the same keys (most menu ids are storage ids).
    for (const MoxCadexDictData *other : startedBefore) {
        if (other && other != this && other->ahead.valid() && other->aheadFingerprint == aheadFingerprint) {
            ahead = other->ahead;
            return;
        }
    }
    ahead = MoxParallel::Later<Ahead>::start([texts]() mutable {
        Ahead chosen;
        chosen.positions = MoxCadexDictData::choosePositions(texts);
        std::sort(texts.begin(), texts.end());
        chosen.sortedKeys = texts;
        return chosen;
    }, MoxParallel::Need::Ahead);
}

void MoxCadexDictData::offerEarlierPositions(QStringList keys, const QList<qint32> &positions)
{
    std::sort(keys.begin(), keys.end());
    earlier = Ahead{positions, std::move(keys)};
}

QList<qint32> MoxCadexDictData::positionsFor(const QStringList &keys)
{
    if (!ahead.valid() && !earlier) {
        return choosePositions(keys);
    }
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    if (ahead.valid()) {
        // Chosen while the build did other work, for the keys there were then: still
        // good when the keys are the same ones.
        const Ahead chosen = ahead.get();
        ahead.reset();
        if (sorted == chosen.sortedKeys) {
            return chosen.positions;
        }
    }
    if (earlier && sorted == earlier->sortedKeys) {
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
}

namespace
{
constexpr quint8 NoChar = 0xff;

// The greedy choice of hash positions. Each round scores every position still in the
// running by the number of slots the keys would fill if it were added to the positions
// chosen so far, and takes the best; positions scoring below three quarters of the
// round's average are dropped from later rounds, and the rounds end when the best
// score no longer rises. The answer depends only on which keys there are, not on their
// order or on the threads.
class PositionChooser
{
public:
    PositionChooser(const QStringList &keys, size_t codeTableLimit);
    QList<qint32> choose();

private:
    // Candidates scored in one pass over the keys, each with a bit per slot: eight
    // tables of 20,001 bits (5,000 keys) stay in the first-level cache.
    static constexpr int Batch = 8;
    struct Workspace {
        std::vector<quint64> bits;
        std::vector<quint8> codes;
    };

    void tableCodes();
    void prepareRound();
    void scoreCandidates(const std::vector<int> &candidates);
    void scoreBatch(const int *positions, int count, Workspace &space);
    template<int Count>
    void markSlots(const quint8 *const *rows, quint64 *bits) const;
    int countMarked(const quint64 *bits) const;
    const quint8 *codesAt(int position, quint8 *scratch) const;
    void fillCodes(int position, quint8 *out) const;
    void foldIn(int position);

    quint32 slotOf(quint32 hash) const
    {
        // hash % tableSize as a multiplication (valid for every 32-bit hash).
        return quint32((static_cast<unsigned __int128>(modMagic * hash) * tableSize) >> 64);
    }
    quint32 exactSlot(size_t key, quint32 code) const
    {
        return slotOf((workHashes[key] * 13 + code) & KeyHashMask);
    }
    int &scoreAt(int position)
    {
        return scores[size_t(position + maxLength)];
    }

    size_t keyCount = 0;
    int maxLength = 0;
    quint32 tableSize = 0;
    quint64 modMagic = 0;
    size_t words = 0;
    bool threaded = false;
    bool tabled = false;
    // The keys' characters and running hashes side by side: every round visits every
    // key at every candidate position, so the loops must not chase pointers or divide.
    std::vector<const QChar *> keyChars;
    std::vector<int> keyLengths;
    std::vector<quint32> workHashes;
    // A key's slot for a code is its base slot plus the code, less the table size when
    // that passes it. The bits of a candidate cover the table and 64 bits more: a base
    // slot plus a code that passes the table's end marks a bit in the 29 just behind
    // it, which counting folds onto the table's first 29. Keys without a character
    // at a position mark a spare bit further on, as do the keys for which a base slot
    // could be wrong (the hash would pass its 26 bits, or the table has fewer slots
    // than there are codes): those are worked out exactly, a handful in a round.
    static constexpr quint32 Codes = 29;
    quint32 spareSlot = 0;
    std::vector<quint32> baseSlots;
    std::vector<size_t> exactKeys;
    // Each key's character code (low byte modulo 29, or NoChar) at each position, one
    // row per position, when that fits the limit; worked out per batch otherwise.
    std::vector<quint8> codes;
    std::vector<int> scores;
    std::vector<Workspace> workspaces;
};

PositionChooser::PositionChooser(const QStringList &keys, size_t codeTableLimit)
    : keyCount(size_t(keys.size()))
    , tableSize(MoxCadexDictData::tableSizeFor(int(keys.size())))
    , keyChars(keyCount)
    , keyLengths(keyCount)
    , workHashes(keyCount, 0)
    , baseSlots(keyCount, 0)
{
    for (size_t i = 0; i < keyCount; ++i) {
        const QString &key = keys.at(qsizetype(i));
        keyChars[i] = key.unicode();
        keyLengths[i] = int(key.length());
        maxLength = std::max(maxLength, keyLengths[i]);
    }
    modMagic = ~quint64(0) / tableSize + 1;
    // One bit more than the table has slots: keys without a character at a position
    // mark that one, which is not counted.
    spareSlot = tableSize + 32;
    words = (size_t(tableSize) + 64 + 63) / 64;
    const size_t rowCount = size_t(2 * maxLength + 1);
    // Threads pay off once a round visits a few hundred thousand characters.
    threaded = keyCount * rowCount >= 200000;
    tabled = rowCount * keyCount <= codeTableLimit;
    scores.assign(rowCount, 0);
    workspaces.resize(size_t(threaded ? MoxParallel::threadCount() : 1));
}

QList<qint32> PositionChooser::choose()
{
    if (keyCount == 0) {
        return {};
    }
    if (tabled) {
        tableCodes();
    }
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
        scoreCandidates(candidates);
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

void PositionChooser::tableCodes()
{
    codes.resize(scores.size() * keyCount);
    const auto fillRow = [&](int row) {
        fillCodes(row - maxLength, codes.data() + size_t(row) * keyCount);
    };
    if (threaded) {
        MoxParallel::forEach(int(scores.size()), fillRow, 4);
    } else {
        for (int row = 0; row < int(scores.size()); ++row) {
            fillRow(row);
        }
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

const quint8 *PositionChooser::codesAt(int position, quint8 *scratch) const
{
    if (tabled) {
        return codes.data() + size_t(position + maxLength) * keyCount;
    }
    fillCodes(position, scratch);
    return scratch;
}

void PositionChooser::fillCodes(int position, quint8 *out) const
{
    // The code of each low byte, worked out once.
    static constexpr auto codeOf = [] {
        std::array<quint8, 256> table{};
        for (int b = 0; b < 256; ++b) {
            table[size_t(b)] = quint8(b % 29);
        }
        return table;
    }();
    if (position == 0) {
        std::fill(out, out + keyCount, NoChar);
        return;
    }
    // As charAt(): counted from the end, no position reaches the first character.
    const int lowest = position > 0 ? 0 : 1;
    for (size_t i = 0; i < keyCount; ++i) {
        const int length = keyLengths[i];
        const int index = position > 0 ? position - 1 : length + position;
        out[i] = index >= lowest && index < length ? codeOf[keyChars[i][index].unicode() & 0xff] : NoChar;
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
    const auto scoreOne = [&](int batch, Workspace &space) {
        const int first = batch * perBatch;
        scoreBatch(counted.data() + first, std::min(perBatch, int(counted.size()) - first), space);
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

void PositionChooser::scoreBatch(const int *positions, int count, Workspace &space)
{
    space.bits.assign(size_t(count) * words, 0);
    if (!tabled) {
        space.codes.resize(size_t(count) * keyCount);
    }
    const quint8 *rows[Batch];
    for (int k = 0; k < count; ++k) {
        rows[k] = codesAt(positions[k], space.codes.data() + size_t(k) * keyCount);
    }
    quint64 *bits = space.bits.data();
    switch (count) {
    case 1: markSlots<1>(rows, bits); break;
    case 2: markSlots<2>(rows, bits); break;
    case 3: markSlots<3>(rows, bits); break;
    case 4: markSlots<4>(rows, bits); break;
    case 5: markSlots<5>(rows, bits); break;
    case 6: markSlots<6>(rows, bits); break;
    case 7: markSlots<7>(rows, bits); break;
    default: markSlots<8>(rows, bits); break;
    }
    for (int k = 0; k < count; ++k) {
        scoreAt(positions[k]) = countMarked(bits + size_t(k) * words);
    }
}

int PositionChooser::countMarked(const quint64 *bits) const
{
    const auto bitsFrom = [bits](quint32 first) {
        const quint32 word = first >> 6;
        const quint32 shift = first & 63;
        const quint64 low = bits[word] >> shift;
        return shift == 0 ? low : low | bits[word + 1] << (64 - shift);
    };
    constexpr quint64 codeMask = (quint64(1) << Codes) - 1;
    // The bits behind the table stand for the slots at its start.
    const quint64 wrapped = bitsFrom(tableSize) & codeMask & ~bits[0];
    int distinct = std::popcount(wrapped);
    const size_t fullWords = tableSize / 64;
    for (size_t w = 0; w < fullWords; ++w) {
        distinct += std::popcount(bits[w]);
    }
    if (const quint32 rest = tableSize & 63) {
        distinct += std::popcount(bits[fullWords] & ((quint64(1) << rest) - 1));
    }
    return distinct;
}

template<int Count>
void PositionChooser::markSlots(const quint8 *const *rows, quint64 *bits) const
{
    // A block of keys at a time, so that its codes and base slots stay in the cache for
    // every candidate of the batch. Keys without a character, and those worked out
    // exactly, mark a spare bit.
    constexpr size_t Block = 512;
    const quint32 *bases = baseSlots.data();
    const quint32 spare = spareSlot;
    for (size_t begin = 0; begin < keyCount; begin += Block) {
        const size_t end = std::min(begin + Block, keyCount);
        for (int k = 0; k < Count; ++k) {
            const quint8 *row = rows[k];
            quint64 *own = bits + size_t(k) * words;
            for (size_t i = begin; i < end; ++i) {
                const quint32 code = row[i];
                const quint32 slot = code == NoChar ? spare : bases[i] + code;
                own[slot >> 6] |= quint64(1) << (slot & 63);
            }
        }
    }
    for (const size_t i : exactKeys) {
        for (int k = 0; k < Count; ++k) {
            const quint32 code = rows[k][i];
            if (code != NoChar) {
                const quint32 slot = exactSlot(i, code);
                bits[size_t(k) * words + (slot >> 6)] |= quint64(1) << (slot & 63);
            }
        }
    }
}

void PositionChooser::foldIn(int position)
{
    for (size_t i = 0; i < keyCount; ++i) {
        const int b = charAt(keyChars[i], keyLengths[i], position);
        if (b >= 0) {
            workHashes[i] = (workHashes[i] * 13 + quint32(b % 29)) & FoldMask;
        }
    }
}
}

QList<qint32> MoxCadexDictData::choosePositions(const QStringList &keys, size_t codeTableLimit)
{
    return PositionChooser(keys, codeTableLimit).choose();
}

void MoxCadexDict::save(QDataStream &stream)
{
    if (d->keys.empty()) {
        d->tableSize = 0;
        d->hashPositions.clear();
        stream << qint32(0) << d->hashPositions;
        return;
    }

    QStringList keys;
    keys.reserve(qsizetype(d->keys.size()));
    for (const auto &key : d->keys) {
        keys.append(key->keyText);
    }
    const quint32 n = MoxCadexDictData::tableSizeFor(int(d->keys.size()));
    d->hashPositions = d->positionsFor(keys);

    for (const auto &key : d->keys) {
        key->workHash = MoxCadexDictData::computeKeyHash(key->keyText, d->hashPositions);
    }
    d->tableSize = n;

    std::vector<DictSlot> table(n);
    for (const auto &key : d->keys) {
        DictSlot &slot = table[key->workHash % n];
        if (!slot.single) {
            slot.single = key.get();
        } else {
            if (slot.duplicates.empty()) {
                slot.duplicates.push_back(slot.single);
            }
            slot.duplicates.push_back(key.get());
        }
    }

    stream << qint32(d->tableSize) << d->hashPositions;
    QIODevice *dev = stream.device();
    d->tableOffset = dev->pos();

    // A slot shared by several keys holds minus the position of its duplicate list. The
    // lists follow the table in slot order, so their positions are known from the sizes
    // of the lists before them, and table and lists are written in one block.
    qint64 listPosition = d->tableOffset + 4 * qint64(n);
    for (DictSlot &slot : table) {
        if (slot.duplicates.empty()) {
            continue;
        }
        slot.listPosition = listPosition;
        for (const MoxCadexDictKey *key : slot.duplicates) {
            listPosition += 4 + MoxCadexStream::Block::stringSize(key->keyText);
        }
        listPosition += 4;
    }
    MoxCadexStream::Block block;
    block.reserve(listPosition - d->tableOffset);
    for (const DictSlot &slot : table) {
        if (!slot.single) {
            block.appendInt(0);
        } else if (slot.duplicates.empty()) {
            block.appendInt(slot.single->entry->recordOffset());
        } else {
            block.appendInt(qint32(-slot.listPosition));
        }
    }
    for (const DictSlot &slot : table) {
        if (slot.duplicates.empty()) {
            continue;
        }
        for (const MoxCadexDictKey *key : slot.duplicates) {
            if (key->entry->recordOffset() == 0) {
                // An entry saved after its dictionary: the 0 ends this list for readers.
                qCDebug(MOXSERVICE_CADEX) << "about to assert! dict=" << this << "storageId=" << key->entry->storageId() << key->entry.data();
                if (key->entry->isType(TypeService)) {
                    qCDebug(MOXSERVICE_CADEX) << key->entry->storageId() << key->entry->entryPath();
                }
            }
            block.appendInt(key->entry->recordOffset());
            block.appendString(key->keyText);
        }
        block.appendInt(0);
    }
    block.writeTo(stream);
}
