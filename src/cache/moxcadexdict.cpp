#include "moxcadexdict.h"
#include "moxcadexdict_p.h"

#include "moxcadex.h"
#include "moxcadexstreamutil_p.h"
#include "moxparallel_p.h"
#include "moxservicelogging_p.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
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

static QList<qint32> choosePositions(const QStringList &keys);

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
        chosen.positions = choosePositions(texts);
        std::sort(texts.begin(), texts.end());
        chosen.sortedKeys = texts;
        return chosen;
    }, MoxParallel::Need::Ahead);
}

int MoxCadexDict::count() const
{
    return int(d->keys.size());
}

void MoxCadexDict::clear()
{
    d->keys.clear();
}

// Chooses the character positions greedily: each round takes the position that spreads
// the keys over the most slots, given the positions chosen so far. Positions scoring
// below three quarters of the round's average are dropped from later rounds. The answer
// depends only on which keys there are, not on their order.
static QList<qint32> choosePositions(const QStringList &keys)
{
    int maxLength = 0;
    for (const QString &key : keys) {
        maxLength = std::max(maxLength, int(key.length()));
    }
    const quint32 n = MoxCadexDictData::tableSizeFor(int(keys.size()));
    QList<qint32> hashPositions;

    const int L = maxLength;
    std::vector<int> scores(size_t(2 * L + 1), 0);
    int cutOff = 0;
    int previousBest = 0;

    // The keys' characters and running hashes side by side: every round visits every key
    // at every position, so the loop must not chase pointers or divide.
    const size_t keyCount = size_t(keys.size());
    std::vector<const QChar *> keyChars(keyCount);
    std::vector<int> keyLengths(keyCount);
    std::vector<quint32> workHashes(keyCount, 0);
    for (size_t i = 0; i < keyCount; ++i) {
        keyChars[i] = keys.at(qsizetype(i)).unicode();
        keyLengths[i] = int(keys.at(qsizetype(i)).length());
    }
    // x % n as a multiplication (valid for every 32-bit x and n).
    const quint64 modMagic = ~quint64(0) / n + 1;
    const auto slotOf = [n, modMagic](quint32 x) {
        return quint32((static_cast<unsigned __int128>(modMagic * x) * n) >> 64);
    };

    // Slot marks by generation, so that counting needs no clearing; one set per thread.
    struct Marks {
        std::vector<quint32> seen;
        quint32 generation = 0;
    };
    // Threads pay off once a round visits a few hundred thousand characters.
    const bool threaded = keyCount * size_t(2 * L + 1) >= 200000;
    // Every round reads the same character codes: worked out once, one row per position
    // (NoChar where a key has no character there), unless that would take too much room.
    constexpr quint8 NoChar = 0xff;
    const size_t rowCount = size_t(2 * L + 1);
    const bool tabled = rowCount * keyCount <= size_t(32) * 1024 * 1024;
    std::vector<quint8> codes;
    if (tabled) {
        codes.resize(rowCount * keyCount);
        const auto fillRow = [&](int row) {
            const int p = row - L;
            quint8 *out = codes.data() + size_t(row) * keyCount;
            for (size_t i = 0; i < keyCount; ++i) {
                const int b = charAt(keyChars[i], keyLengths[i], p);
                out[i] = b < 0 ? NoChar : quint8(b % 29);
            }
        };
        if (threaded) {
            MoxParallel::forEach(int(rowCount), fillRow, 4);
        } else {
            for (int row = 0; row < int(rowCount); ++row) {
                fillRow(row);
            }
        }
    }
    const auto countDistinctSlots = [&](int p, Marks &marks) {
        if (marks.seen.empty()) {
            marks.seen.assign(n, 0);
        }
        const quint32 generation = ++marks.generation;
        quint32 *slotMark = marks.seen.data();
        const quint32 *hashes = workHashes.data();
        int distinct = 0;
        const auto mark = [&](size_t i, quint32 code) {
            const quint32 slot = slotOf((hashes[i] * 13 + code) & KeyHashMask);
            if (slotMark[slot] != generation) {
                slotMark[slot] = generation;
                ++distinct;
            }
        };
        if (tabled) {
            const quint8 *row = codes.data() + size_t(p + L) * keyCount;
            for (size_t i = 0; i < keyCount; ++i) {
                if (row[i] != NoChar) {
                    mark(i, row[i]);
                }
            }
        } else {
            for (size_t i = 0; i < keyCount; ++i) {
                const int b = charAt(keyChars[i], keyLengths[i], p);
                if (b >= 0) {
                    mark(i, quint32(b % 29));
                }
            }
        }
        return distinct;
    };
    std::vector<Marks> marks(static_cast<size_t>(MoxParallel::threadCount()));

    while (true) {
        // The positions still in the running are counted, in parallel for large tables;
        // the best one is then picked in position order, so the choice never depends
        // on the threads.
        std::vector<int> active;
        for (int p = -L; p <= L; ++p) {
            int &score = scores[size_t(p + L)];
            if (score < cutOff) {
                score = 0;
            } else {
                active.push_back(p);
            }
        }
        const auto countAt = [&](size_t index, Marks &m) {
            const int p = active[index];
            scores[size_t(p + L)] = p == 0 ? 0 : countDistinctSlots(p, m);
        };
        if (threaded) {
            std::atomic_size_t next{0};
            MoxParallel::run(int(marks.size()), [&](int worker) {
                for (size_t i = next++; i < active.size(); i = next++) {
                    countAt(i, marks[size_t(worker)]);
                }
            });
        } else {
            for (size_t i = 0; i < active.size(); ++i) {
                countAt(i, marks[0]);
            }
        }
        qint64 sum = 0;
        const qint64 evaluated = qint64(active.size());
        int best = 0;
        int bestPosition = 0;
        for (const int p : active) {
            const int score = scores[size_t(p + L)];
            sum += score;
            if (score > best) {
                best = score;
                bestPosition = p;
            }
        }
        if (evaluated > 0) {
            cutOff = int((3 * sum) / (4 * evaluated));
        }
        if (best <= previousBest) {
            break;
        }
        previousBest = best;
        for (size_t i = 0; i < keyCount; ++i) {
            const int b = charAt(keyChars[i], keyLengths[i], bestPosition);
            if (b >= 0) {
                workHashes[i] = (workHashes[i] * 13 + quint32(b % 29)) & FoldMask;
            }
        }
        hashPositions.append(bestPosition);
    }

    return hashPositions;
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
    d->hashPositions.clear();
    if (d->ahead.valid()) {
        // Chosen while the build did other work, for the keys there were then: still
        // good when the keys are the same ones.
        const MoxCadexDictData::Ahead ahead = d->ahead.get();
        d->ahead.reset();
        QStringList sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        if (sorted == ahead.sortedKeys) {
            d->hashPositions = ahead.positions;
        } else {
            d->hashPositions = choosePositions(keys);
        }
    } else {
        d->hashPositions = choosePositions(keys);
    }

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
