/*
 * Turns the global header and the factory headers into bytes and back, with each reader taking the
 * fields in the order its encoder appends them. The readers test the reader's ok flag and return
 * nullopt on failure, so a caller gets a whole part or nothing. The version is encoded together
 * with the factory table, but readHeaderFields() is handed it.
 */
#include "moxcadexformat_p.h"

#include "moxcadexencoder_p.h"
#include "moxcadexmemoryreader_p.h"

namespace
{
// A path list and one stamp per path.
void encodeStamps(MoxCadexEncoder &out, const QMap<QString, qint64> &stamps)
{
    // keys() and the loop both follow the map's ascending key order, so the nth stamp belongs to
    // the nth path.
    out.appendStringList(stamps.keys());
    for (const qint64 stamp : stamps) {
        out.appendInt64(stamp);
    }
}

std::optional<QMap<QString, qint64>> readStamps(MoxCadexMemoryReader &r)
{
    const QStringList paths = r.stringList();
    // Checked before the loop: 3 paths need 24 more bytes for their stamps.
    if (!r.ok || !r.fits(quint64(paths.size()), sizeof(qint64))) {
        return std::nullopt;
    }
    QMap<QString, qint64> stamps;
    for (const QString &path : paths) {
        stamps.insert(path, r.i64());
    }
    return stamps;
}
}

namespace MoxCadexFormat
{
void encodeFactoryTable(MoxCadexEncoder &out, qint32 version, const QList<FactoryTableEntry> &table)
{
    out.appendInt32(version);
    for (const FactoryTableEntry &entry : table) {
        out.appendInt32(entry.id);
        out.appendInt32(entry.position);
    }
    // The closing 0 has no position behind it: two factories take 2 * 8 + 4 = 20 bytes.
    out.appendInt32(0);
}

void encodeHeaderFields(MoxCadexEncoder &out, const HeaderFields &header)
{
    out.appendString(header.dataDirs);
    out.appendInt64(header.buildTime);
    out.appendString(header.language);
    // Goes out signed and is read back with u32(): the same 32 bits either way.
    out.appendInt32(qint32(header.resourceHash));
    encodeStamps(out, header.dirStamps);
    encodeStamps(out, header.fileStamps);
}

std::optional<QList<FactoryTableEntry>> readFactoryTable(MoxCadexMemoryReader &r)
{
    QList<FactoryTableEntry> table;
    if (!r.seek(GlobalHeader::FactoryTableAt)) {
        return std::nullopt;
    }
    while (true) {
        FactoryTableEntry entry;
        entry.id = r.i32();
        if (!r.ok) {
            return std::nullopt;
        }
        if (entry.id == 0) {
            return table;
        }
        entry.position = r.i32();
        // A 16th pair is still accepted; a 17th fails and also clears ok, for callers that test
        // the reader.
        if (!r.ok || table.size() == GlobalHeader::MaxFactories) {
            r.ok = false;
            return std::nullopt;
        }
        table.append(entry);
    }
}

std::optional<HeaderFields> readHeaderFields(MoxCadexMemoryReader &r, qint32 version)
{
    HeaderFields header;
    header.version = version;
    header.dataDirs = r.string();
    header.buildTime = r.i64();
    header.language = r.string();
    header.resourceHash = r.u32();
    if (!r.ok) {
        return std::nullopt;
    }
    // Directories come before files, as encoded; nothing in the bytes tells the two tables apart.
    std::optional<QMap<QString, qint64>> dirs = readStamps(r);
    if (!dirs) {
        return std::nullopt;
    }
    std::optional<QMap<QString, qint64>> files = readStamps(r);
    if (!files) {
        return std::nullopt;
    }
    header.dirStamps = std::move(*dirs);
    header.fileStamps = std::move(*files);
    return header;
}

std::optional<FactorySection> readFactoryHeader(MoxCadexMemoryReader &r, qint64 position)
{
    // The global header begins at 0, so no section can.
    if (position <= 0 || !r.seek(position)) {
        return std::nullopt;
    }
    FactorySection section;
    section.dictOffset = r.i32();
    section.entriesBegin = r.i32();
    section.entriesEnd = r.i32();
    if (!r.ok) {
        return std::nullopt;
    }
    return section;
}

void encodeFactoryHeader(MoxCadexEncoder &out, const FactorySection &section)
{
    out.appendInt32(section.dictOffset);
    out.appendInt32(section.entriesBegin);
    out.appendInt32(section.entriesEnd);
}
}
