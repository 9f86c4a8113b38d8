#ifndef MOXCADEXDICT_P_H
#define MOXCADEXDICT_P_H

#include "moxcadexdict.h"
#include "moxparallel_p.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QDataStream;

/// One (key, entry) pair added while building.
struct MoxCadexDictKey {
    QString keyText;
    MoxCadexEntryPtr entry;
};

class MoxCadexDictData
{
public:
    /// Header limits: a larger table or position list can only come from a corrupt file.
    static constexpr quint32 MaxTableSize = 1u << 20;
    static constexpr quint32 MaxHashPositions = 1024;

    /// The 26-bit hash of @p key over @p positions (1-based from the start, negative from the end).
    static quint32 computeKeyHash(const QString &key, const QList<qint32> &positions);
    /// Table size for @p keyCount keys: 4n+1, raised by 2 while divisible by a small prime.
    static quint32 tableSizeFor(int keyCount);
    /// The hash positions for @p keys, chosen greedily; the answer depends only on which
    /// keys there are.
    static QList<qint32> choosePositions(const QStringList &keys);

    /// Raw slot value for @p key: 0, a record offset, or minus a duplicate list's position.
    qint32 lookupSlot(const QString &key) const;
    /// Offsets of the duplicate list at @p listPos whose key equals @p key; all of them
    /// when @p firstOnly is false.
    QList<int> walkDuplicates(qint64 listPos, const QString &key, bool firstOnly) const;

    std::vector<MoxCadexDictKey> keys;
    /// Not owned; null for a dictionary being built.
    QDataStream *stream = nullptr;
    qint64 tableOffset = 0;
    quint32 tableSize = 0;
    QList<qint32> hashPositions;

    /// Starts choosing the hash positions for the keys added so far on another thread,
    /// for save() to use if the keys are still the same then. A dictionary of
    /// @p startedBefore that seems to hold the same keys lends its positions instead
    /// (save() still checks that the keys are the same).
    void choosePositionsAhead(const QList<const MoxCadexDictData *> &startedBefore = {});
    /// Positions chosen ahead by choosePositionsAhead(), with the keys they were chosen for.
    struct Ahead {
        QList<qint32> positions;
        QStringList keys;
    };
    MoxParallel::Later<Ahead> ahead;
    /// Count and order-free sum of the key hashes that ahead was started for.
    QPair<qsizetype, size_t> aheadFingerprint;

    /// Positions an earlier build chose for @p keys (read from its dictionary): as the
    /// choice depends only on which keys there are, save() takes them instead of
    /// choosing again when this dictionary then holds exactly those keys, in any order.
    void offerEarlierPositions(QStringList keys, const QList<qint32> &positions);
    std::optional<Ahead> earlier;
    /// Counts every change of keys, so that a comparison made earlier is known to hold.
    quint64 keysVersion = 0;
    /// The keysVersion at which keys were found to be earlier's keys.
    std::optional<quint64> earlierMatched;

    /// Whether @p a and @p b hold the same keys, each as often, in any order: compared
    /// in order up to the first difference, the rest counted in a hash, so that lists in
    /// the same order (the usual case) cost one pass and no list is sorted.
    static bool sameKeys(const QStringList &a, const QStringList &b);

    /// The positions for @p keys, the keys this dictionary holds: those chosen ahead or
    /// by an earlier build for the same keys, or chosen now.
    QList<qint32> positionsFor(const QStringList &keys);
};

#endif
