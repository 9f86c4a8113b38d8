#ifndef MOXCADEXFACTORY_P_H
#define MOXCADEXFACTORY_P_H

#include "moxcadexdict.h"
#include "moxcadexentry.h"
#include "moxcadexfactory.h"
#include "moxcadexmapping_p.h"
#include "moxparallel_p.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

class MoxCadexFactoryData
{
public:
    /// Position of the factory header; set by save(), 0 otherwise.
    qint32 factoryOffset = 0;
    qint32 dictOffset = 0;
    qint32 entriesBegin = 0;
    /// Position of the entry-offset list, right behind the last entry record.
    qint32 entriesEnd = 0;
    std::unique_ptr<MoxCadexDict> dict;

    /// Records encoded ahead of save(), with the entries and storage ids they were
    /// encoded from: save() takes them only if the factory still holds exactly those.
    /// A null record is encoded by save().
    struct Encoded {
        QStringList storageIds;
        QList<MoxCadexEntryPtr> entries;
        QList<QByteArray> records;
        /// The mapping records copied from an old database lie in, whose pages are let
        /// go once they are written; null without any.
        std::shared_ptr<const MoxCadexMapping> copiedFrom;
    };
    MoxParallel::Later<Encoded> encodedAhead;

    /// The storage ids of @p entries, the factory's entries, in order: sorted once and
    /// kept until an entry is added or removed, as the indexes, the records and the
    /// section all go in this order.
    const QStringList &sortedStorageIds(const QHash<QString, MoxCadexEntryPtr> &entries);
    std::optional<QStringList> sortedIds;
    /// Every storage id addEntry() was given since the ids were last sorted, in its order,
    /// after the ids sorted then.
    QStringList addedIds;

    /// Encodes the records of @p entries from @p from to @p to whose place in @p records
    /// is null, on several threads. @p kept: the records wait for long, so they give
    /// back the room their buffers grew into.
    static void encodeRecords(const QList<MoxCadexEntryPtr> &entries, QList<QByteArray> &records, qsizetype from, qsizetype to, bool kept);
};

#endif
