/*
 * Forwards the calls on an entry to the private object behind d_ptr and gives a fixed answer when
 * there is none, such as an empty string or offset 0. The private part reads the stored path and
 * encodes the framing that begins a record. Saving gathers the record in an encoder first and then
 * writes it to the stream.
 */
#include "moxcadexentry.h"
#include "moxcadexentry_p.h"
#include "moxcadexencoder_p.h"
#include "moxcadexmemoryreader_p.h"


MoxCadexEntryPrivate::~MoxCadexEntryPrivate() = default;

void MoxCadexEntryPrivate::readPath(QDataStream &stream)
{
    MoxCadexMemoryReader::readFrom(stream, [this](MoxCadexMemoryReader &r) {
        storedPath = r.string();
    });
}

void MoxCadexEntryPrivate::encode(MoxCadexEncoder &out)
{
    // Type first, then path: the type takes four bytes, which puts the path at byte 4 of the
    // record.
    out.appendInt32(qint32(cadexType()));
    out.appendString(storedPath);
}

void MoxCadexEntryPrivate::save(QDataStream &stream)
{
    // Taken before writeTo() moves the device on, otherwise it would be the record's end.
    recordOffset = qint32(stream.device()->pos());
    MoxCadexEncoder out;
    encode(out);
    out.writeTo(stream);
}

MoxCadexEntry::MoxCadexEntry() = default;

MoxCadexEntry::MoxCadexEntry(MoxCadexEntryPrivate *dd)
    : d_ptr(dd)
{
}

MoxCadexEntry::~MoxCadexEntry() = default;

bool MoxCadexEntry::isType(MoxCadexType type) const
{
    return d_ptr ? d_ptr->isType(type) : false;
}

MoxCadexType MoxCadexEntry::cadexType() const
{
    return d_ptr ? d_ptr->cadexType() : TypeEntry;
}

QString MoxCadexEntry::entryPath() const
{
    return d_ptr ? d_ptr->storedPath : QString();
}

QString MoxCadexEntry::storageId() const
{
    return d_ptr ? d_ptr->storageId() : QString();
}

QString MoxCadexEntry::name() const
{
    return d_ptr ? d_ptr->name() : QString();
}

bool MoxCadexEntry::isValid() const
{
    return d_ptr && d_ptr->isValid();
}

bool MoxCadexEntry::isDeleted() const
{
    return d_ptr && d_ptr->deletedFlag;
}

void MoxCadexEntry::setDeleted(bool deleted)
{
    if (d_ptr) {
        d_ptr->deletedFlag = deleted;
    }
}

bool MoxCadexEntry::isSeparator() const
{
    // Without private data this is true, although isType(TypeSeparator) is false then.
    return !d_ptr || d_ptr->isType(TypeSeparator);
}

int MoxCadexEntry::recordOffset() const
{
    return d_ptr ? d_ptr->recordOffset : 0;
}

void MoxCadexEntry::save(QDataStream &stream)
{
    if (d_ptr) {
        d_ptr->save(stream);
    }
}
