/*
 * Writes the stamp dictionary as a database section and reads it back. A build fills the
 * dictionary through dict(), may call encodeAhead() once it expects no more changes, and ends with
 * save(). When reading, the constructor takes only the dictionary's offset from the header, and
 * loadTimeDict() follows it on demand.
 */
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

void MoxCTimeFactory::encodeAhead()
{
    if (timeDict->count() < MoxParallel::WorthThreads || MoxParallel::threadCount() < 2) {
        return;
    }
    // A copy shares the stamps until one side changes them, so the build may go on
    // with its own.
    encodedAhead = MoxParallel::Later<Encoded>::start(
        [stamps = *timeDict]() {
            // The change count is taken from the same copy as the bytes, so the two belong
            // together.
            return Encoded{stamps.encoded(), stamps.changeCount()};
        },
        MoxParallel::Need::Ahead);
}

void MoxCTimeFactory::save(QDataStream &stream)
{
    MoxCadexFactory::save(stream);
    timeDictOffset = qint32(stream.device()->pos());
    // Any change since encodeAhead() makes the counts differ; the prepared bytes are then stale
    // and the dictionary is encoded afresh.
    if (encodedAhead.valid() && encodedAhead.get().changeCount == timeDict->changeCount()) {
        const QByteArray &bytes = encodedAhead.get().bytes;
        stream.writeRawData(bytes.constData(), int(bytes.size()));
    } else {
        timeDict->save(stream);
    }
    encodedAhead.reset();
    const qint64 end = stream.device()->pos();
    // Only now is the dictionary's offset known, so the header is written again before the stream
    // returns to the end.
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
    // A failed seek leaves the result empty, just like a missing dictionary.
    if (r.seek(timeDictOffset)) {
        result.load(r);
    }
    return result;
}
