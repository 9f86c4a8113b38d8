#ifndef MOXCADEXFORMAT_P_H
#define MOXCADEXFORMAT_P_H

#include <QDataStream>

// The on-disk format's constants live here, shared by reader and builder, so that a
// field is never written one way and read another.
namespace MoxCadexFormat
{
/// QDataStream version of every database stream (big-endian, the default byte order).
constexpr int StreamVersion = 15;
/// The database version written into the global header; older files are refused.
constexpr int DatabaseVersion = 306;

inline void prepare(QDataStream &stream)
{
    stream.setVersion(StreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
}
}

#endif
