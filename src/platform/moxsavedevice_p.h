#ifndef MOXSAVEDEVICE_P_H
#define MOXSAVEDEVICE_P_H

#include "moxfiletrust_p.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

/**
 * Where a file's bytes go while they are produced: straight into a save file through a
 * buffer of its own, or, without a file, into memory. Writes go where the position is, so
 * a header written first can be filled in later by seeking back.
 *
 * Nothing written is lost when the file fails: at the first failed write the bytes
 * written so far are read back and the device goes on in memory, for the caller to put
 * them elsewhere. Every write's result is checked; a write fails only when even that
 * fails.
 */
class MoxSaveDevice : public QIODevice
{
public:
    /// Writes into memory, with room for about @p expectedSize bytes.
    explicit MoxSaveDevice(qint64 expectedSize = 0);
    /// Writes into @p file (open, and owned by the device from now on), through a buffer
    /// of @p bufferSize bytes; into memory when @p file is null or not open.
    MoxSaveDevice(std::unique_ptr<MoxFileTrust::SaveFile> file, qint64 expectedSize, qint64 bufferSize = DefaultBufferSize);
    ~MoxSaveDevice() override;

    static constexpr qint64 DefaultBufferSize = 256 * 1024;

    bool isSequential() const override { return false; }
    qint64 size() const override;

    /// Whether the bytes still go to the file.
    bool writesFile() const { return m_file != nullptr; }
    /// Why the file was given up; empty while it is written, or when there never was one.
    QString fileError() const { return m_fileError; }
    /// Flushes, syncs and renames the file over its name (see MoxFileTrust::SaveFile);
    /// @p beforeCommit runs on its descriptor, with every byte in it. When that fails the
    /// bytes are read back into memory and the file is removed, and false is returned
    /// (fileError() says why).
    bool commit(const std::function<void(int)> &beforeCommit = {});
    /// The bytes, when they are in memory.
    QByteArray memoryImage() const { return m_image; }
    /// Whether the bytes are lost: the file failed, and what it held could not be read
    /// back.
    bool lost() const { return m_lost; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool flushBuffer(QString *error);
    /// Gives up the file after @p error: reads back what it holds, adds what the buffer
    /// still held, and goes on in memory. False when even the read back failed.
    bool fallBackToMemory(const QString &error);
    void writeToMemory(qint64 at, const char *data, qint64 size);
    void reserveImage();

    std::unique_ptr<MoxFileTrust::SaveFile> m_file;
    QString m_fileError;
    /// The buffer: bytes from m_bufferAt on, not yet in the file.
    QByteArray m_buffer;
    qint64 m_bufferAt = 0;
    qint64 m_bufferCapacity = 0;
    qint64 m_expectedSize = 0;
    /// How far the file holds bytes written.
    qint64 m_fileEnd = 0;
    /// The bytes kept in memory.
    QByteArray m_image;
    /// Set when the bytes could be neither written nor kept, and after the commit:
    /// every write fails.
    bool m_broken = false;
    bool m_lost = false;
};

#endif
