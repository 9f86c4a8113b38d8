#ifndef MOXCADEXDEVICE_P_H
#define MOXCADEXDEVICE_P_H

#include <QBuffer>
#include <QDataStream>
#include <QFile>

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

/// Reads the mapped bytes in place; the mapping itself belongs to the database instance.
class MoxCadexMmapDevice : public MoxCadexAbstractDevice
{
public:
    MoxCadexMmapDevice(const char *data, std::size_t size);
    ~MoxCadexMmapDevice() override;
    QIODevice *ioDevice() override { return buffer; }

    QBuffer *buffer = nullptr;
};

/// Reads the file through ordinary reads.
class MoxCadexFileDevice : public MoxCadexAbstractDevice
{
public:
    /// Reads the file open as @p fd (through a descriptor of its own); a device that
    /// reads nothing when @p fd is -1.
    explicit MoxCadexFileDevice(int fd);
    ~MoxCadexFileDevice() override;
    QIODevice *ioDevice() override { return file; }

    QFile *file = nullptr;
};

#endif
