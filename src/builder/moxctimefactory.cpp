#include "moxctimefactory_p.h"

#include "moxcadex.h"
#include "moxcadexmemoryreader_p.h"

#include <QDataStream>
#include <QIODevice>

MoxCTimeFactory::MoxCTimeFactory(MoxCadex *database)
    : MoxCadexFactory(FactoryCTime, database)
    , timeDict(new MoxStampDict)
{
    if (!database->isBuilding() && stream()) {
        // The position the stamp section adds to the factory header.
        MoxCadexMemoryReader::readFrom(*stream(), [this](MoxCadexMemoryReader &r) {
            timeDictOffset = r.i32();
        });
    }
}

MoxCTimeFactory::~MoxCTimeFactory() = default;

MoxCadexEntry *MoxCTimeFactory::createEntry(const QString &file)
{
    Q_UNUSED(file)
    return nullptr;
}

MoxCadexEntry *MoxCTimeFactory::createEntry(int offset) const
{
    Q_UNUSED(offset)
    return nullptr;
}

void MoxCTimeFactory::saveHeader(QDataStream &stream)
{
    MoxCadexFactory::saveHeader(stream);
    stream << qint32(timeDictOffset);
}

void MoxCTimeFactory::save(QDataStream &stream)
{
    MoxCadexFactory::save(stream);
    timeDictOffset = qint32(stream.device()->pos());
    timeDict->save(stream);
    const qint64 end = stream.device()->pos();
    saveHeader(stream);
    stream.device()->seek(end);
}

MoxStampDict MoxCTimeFactory::loadTimeDict() const
{
    MoxStampDict result;
    QDataStream *str = stream();
    // A stored offset of 0 or less cannot point behind the global header.
    if (!str || timeDictOffset <= 0 || !str->device() || timeDictOffset >= str->device()->size()) {
        return result;
    }
    MoxCadexMemoryReader r = MoxCadexMemoryReader::at(*str);
    if (r.seek(timeDictOffset)) {
        result.load(r);
    }
    return result;
}
