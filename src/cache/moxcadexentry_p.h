#ifndef MOXCADEXENTRY_P_H
#define MOXCADEXENTRY_P_H

#include "moxcadexentry.h"

#include <QDataStream>
#include <QString>

class MoxCadexEncoder;

/// Private core of every entry; concrete kinds derive from it and extend encode().
class MoxCadexEntryPrivate
{
public:
    explicit MoxCadexEntryPrivate(const QString &path)
        : storedPath(path)
    {
    }
    /// Reads the entry path; the stream stands right after the record's type field.
    MoxCadexEntryPrivate(QDataStream &stream, int offset)
        : recordOffset(offset)
    {
        readPath(stream);
    }
    MoxCadexEntryPrivate(const MoxCadexEntryPrivate &other) = default;
    virtual ~MoxCadexEntryPrivate();

    /// Reads the entry path (from the mapped bytes when it can).
    void readPath(QDataStream &stream);
    /// Appends the record: the entry framing (type, path), to which each kind appends
    /// its own fields.
    virtual void encode(MoxCadexEncoder &out);
    /// Remembers where the record starts and writes what encode() appends.
    virtual void save(QDataStream &stream);
    virtual bool isType(MoxCadexType type) const { return type == TypeEntry; }
    virtual MoxCadexType cadexType() const { return TypeEntry; }
    virtual bool isValid() const { return !name().isEmpty(); }
    virtual QString name() const = 0;
    virtual QString storageId() const { return name(); }

    qint32 recordOffset = 0;
    bool deletedFlag = false;
    QString storedPath;
};

#endif
