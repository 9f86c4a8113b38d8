/*
 * Holds the data of a MIME type entry and defines its stored form: encode() writes and the stream
 * constructor reads the same two fields in the same order, so both must change together.
 */
#ifndef MOXMIMETYPEFACTORY_P_H
#define MOXMIMETYPEFACTORY_P_H

#include "moxcadexencoder_p.h"
#include "moxcadexentry_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxmimetypefactory.h"

#include <QDataStream>

/// Record after the entry framing: QString name, qint32 offer-list offset.
class MoxMimeTypeFactory::MimeTypeEntryPrivate : public MoxCadexEntryPrivate
{
public:
    MimeTypeEntryPrivate(const QString &file, const QString &name)
        : MoxCadexEntryPrivate(file)
        , mimeName(name.toLower())
    {
    }
    MimeTypeEntryPrivate(QDataStream &stream, int offset)
        : MoxCadexEntryPrivate(stream, offset)
    {
        // The base class has already read the entry framing from the stream, which leaves it at
        // the name.
        MoxCadexMemoryReader::readFrom(stream, [this](MoxCadexMemoryReader &r) {
            mimeName = r.string();
            offersOffset = r.i32();
        });
    }
    ~MimeTypeEntryPrivate() override;

    void encode(MoxCadexEncoder &out) override
    {
        MoxCadexEntryPrivate::encode(out);
        out.appendString(mimeName);
        out.appendInt32(qint32(offersOffset));
    }
    // Also true for TypeEntry, so code that asks for entries in general accepts MIME types.
    bool isType(MoxCadexType type) const override { return type == TypeMimeType || type == TypeEntry; }
    MoxCadexType cadexType() const override { return TypeMimeType; }
    QString name() const override { return mimeName; }

    QString mimeName;
    // Offset of the type's offers within the offer list; stays -1, and is saved as -1, until
    // setServiceOffersOffset() is called.
    int offersOffset = -1;
};

#endif
