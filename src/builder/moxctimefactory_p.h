#ifndef MOXCTIMEFACTORY_P_H
#define MOXCTIMEFACTORY_P_H

#include "moxcadexfactory.h"
#include "moxparallel_p.h"
#include "moxstampdict_p.h"

#include <memory>

/**
 * The timestamp section of the database: the resource hash of every source file of the
 * build that wrote it. It holds no entries of its own.
 *
 * Section: base header + qint32 offset of the dictionary; empty base body; the
 * dictionary (see MoxStampDict::save).
 */
class MoxCTimeFactory : public MoxCadexFactory
{
public:
    /// On a building instance the dictionary starts empty; on a reading one the
    /// factory finds the stored dictionary (see loadTimeDict()).
    explicit MoxCTimeFactory(MoxCadex *database);
    ~MoxCTimeFactory() override;

    MoxCadexFactoryId kindId() const override { return FactoryCTime; }
    MoxCadexEntry *createEntry(const QString &file) override;
    MoxCadexEntry *createEntry(int offset) const override;
    void save(QDataStream &stream) override;
    void saveHeader(QDataStream &stream) override;

    /// The dictionary this build fills and saves.
    MoxStampDict *dict() const { return timeDict.get(); }
    /// Starts encoding the dictionary as it is now on another thread, for save() to
    /// write if it has not changed by then.
    void encodeAhead();
    /// The dictionary stored in the database; empty without one or when it is damaged.
    MoxStampDict loadTimeDict() const;

private:
    std::unique_ptr<MoxStampDict> timeDict;
    qint32 timeDictOffset = 0;
    struct Encoded {
        QByteArray bytes;
        quint64 changeCount = 0;
    };
    MoxParallel::Later<Encoded> encodedAhead;
};

#endif
