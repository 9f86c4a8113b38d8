#ifndef MOXCADEXDEVICE_P_H
#define MOXCADEXDEVICE_P_H

#include <QBuffer>
#include <QDataStream>

#include <cstddef>

/// Source of a database stream; the stream is created on first use.
class MoxCadexAbstractDevice
{
public:
    MoxCadexAbstractDevice() = default;
    virtual ~MoxCadexAbstractDevice();
    virtual QIODevice *ioDevice() = 0;
    /// The stream over ioDevice(), version and byte order of the database format.
    QDataStream *deviceStream();

private:
    MoxCadexAbstractDevice(const MoxCadexAbstractDevice &) = delete;
    MoxCadexAbstractDevice &operator=(const MoxCadexAbstractDevice &) = delete;
    QDataStream *ownedStream = nullptr;
};

/// Reads the database's bytes in place (a mapping of the file or a copy of it); the bytes
/// belong to the database instance.
class MoxCadexMmapDevice : public MoxCadexAbstractDevice
{
public:
    MoxCadexMmapDevice(const char *data, std::size_t size);
    ~MoxCadexMmapDevice() override;
    QIODevice *ioDevice() override { return buffer; }

    QBuffer *buffer = nullptr;
};

#endif
