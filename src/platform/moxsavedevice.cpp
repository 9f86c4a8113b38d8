/*
 * Collects writes at changing positions, either in a save file behind one write buffer or in a
 * memory image. writeData() picks the route: into the buffer, in place in the file, or through a
 * flush first. Where buffer and file overlap, the buffer holds the newer bytes. A failed file
 * operation leads to fallBackToMemory(), after which the same calls fill the image; a successful
 * commit() ends all writing.
 */
#include "moxsavedevice_p.h"

#include <algorithm>
#include <cstring>

MoxSaveDevice::MoxSaveDevice(qint64 expectedSize)
    : MoxSaveDevice(nullptr, expectedSize)
{
}

MoxSaveDevice::MoxSaveDevice(std::unique_ptr<MoxFileTrust::SaveFile> file, qint64 expectedSize, qint64 bufferSize)
    : m_bufferCapacity(std::max<qint64>(bufferSize, 1))
    , m_expectedSize(expectedSize)
{
    if (file && file->isOpen()) {
        m_file = std::move(file);
        m_buffer.reserve(qsizetype(m_bufferCapacity));
    } else {
        reserveImage();
    }
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

MoxSaveDevice::~MoxSaveDevice() = default;

qint64 MoxSaveDevice::size() const
{
    // The buffer may reach past the file's end, or lie wholly inside it after a seek back, so the
    // larger end counts.
    return m_file ? std::max(m_fileEnd, m_bufferAt + m_buffer.size()) : m_image.size();
}

bool MoxSaveDevice::commit(const std::function<void(int)> &beforeCommit)
{
    if (!m_file || m_broken) {
        return false;
    }
    QString error;
    if (!flushBuffer(&error)) {
        fallBackToMemory(error);
        return false;
    }
    // The flush has put every byte in the file, so m_fileEnd covers all that a failed commit has
    // to read back.
    if (!m_file->commit(&error, beforeCommit)) {
        fallBackToMemory(error);
        return false;
    }
    m_file.reset();
    // Whatever comes after the commit would be lost.
    m_broken = true;
    return true;
}

qint64 MoxSaveDevice::readData(char *, qint64)
{
    return -1;
}

qint64 MoxSaveDevice::writeData(const char *data, qint64 size)
{
    if (m_broken) {
        return -1;
    }
    if (size <= 0) {
        return 0;
    }
    const qint64 at = pos();
    if (!m_file) {
        writeToMemory(at, data, size);
        return size;
    }
    const qint64 bufferEnd = m_bufferAt + m_buffer.size();
    // Into the buffer when the write continues what it holds or overwrites some of it.
    if (at >= m_bufferAt && at <= bufferEnd && at + size - m_bufferAt <= m_bufferCapacity) {
        // With the buffer at 1000 holding 50 bytes, a write of 20 at 1040 gets offset 40 and grows
        // it to 60.
        const qsizetype offset = qsizetype(at - m_bufferAt);
        if (offset + size > m_buffer.size()) {
            m_buffer.resize(qsizetype(offset + size));
        }
        std::memcpy(m_buffer.data() + offset, data, size_t(size));
        return size;
    }
    QString error;
    // A header filled in once its section is written lies wholly in the file already:
    // written in place, the buffer stays as it is.
    const bool inPlace = at + size <= m_fileEnd && (at + size <= m_bufferAt || at >= bufferEnd);
    if (!inPlace && !flushBuffer(&error)) {
        if (!fallBackToMemory(error)) {
            return -1;
        }
        writeToMemory(at, data, size);
        return size;
    }
    // The buffer is empty by now: a small write starts a new one at its own position, while one of
    // at least the capacity goes straight to the file.
    if (!inPlace && size < m_bufferCapacity) {
        m_bufferAt = at;
        m_buffer.resize(qsizetype(size));
        std::memcpy(m_buffer.data(), data, size_t(size));
        return size;
    }
    if (!m_file->writeAt(at, data, size, &error)) {
        if (!fallBackToMemory(error)) {
            return -1;
        }
        writeToMemory(at, data, size);
        return size;
    }
    m_fileEnd = std::max(m_fileEnd, at + size);
    return size;
}

bool MoxSaveDevice::flushBuffer(QString *error)
{
    if (m_buffer.isEmpty()) {
        return true;
    }
    if (!m_file->writeAt(m_bufferAt, m_buffer.constData(), m_buffer.size(), error)) {
        return false;
    }
    // Advanced only after success: on failure the buffer keeps its bytes and m_fileEnd its value,
    // and fallBackToMemory() relies on both.
    m_fileEnd = std::max(m_fileEnd, m_bufferAt + m_buffer.size());
    m_bufferAt += m_buffer.size();
    m_buffer.resize(0);
    return true;
}

bool MoxSaveDevice::fallBackToMemory(const QString &error)
{
    m_fileError = error;
    QString readError;
    QByteArray written;
    const bool read = m_file->readBack(&written, m_fileEnd, &readError);
    m_file.reset();
    if (!read) {
        m_fileError = QStringLiteral("%1; what was written cannot be read back (%2)").arg(error, readError);
        m_broken = true;
        m_lost = true;
        m_buffer = QByteArray();
        setErrorString(m_fileError);
        return false;
    }
    m_image = std::move(written);
    reserveImage();
    if (!m_buffer.isEmpty()) {
        // Laid over the image last, as the buffer is newer than the file where the two overlap.
        writeToMemory(m_bufferAt, m_buffer.constData(), m_buffer.size());
    }
    m_buffer = QByteArray();
    return true;
}

void MoxSaveDevice::reserveImage()
{
    // The expected size is only a hint: from 1 GiB up it is ignored and the image grows as it is
    // written.
    if (m_expectedSize > m_image.capacity() && m_expectedSize < (qint64(1) << 30)) {
        m_image.reserve(qsizetype(m_expectedSize));
    }
}

void MoxSaveDevice::writeToMemory(qint64 at, const char *data, qint64 size)
{
    if (at > m_image.size()) {
        // A position beyond the end reads as zeros, as in a file.
        m_image.resize(qsizetype(at), '\0');
    }
    // Writing 30 bytes at 90 into an image of 100 overwrites 10 and appends 20.
    const qsizetype overwritten = qsizetype(std::min<qint64>(size, m_image.size() - at));
    std::memcpy(m_image.data() + at, data, size_t(overwritten));
    m_image.append(data + overwritten, qsizetype(size - overwritten));
}
