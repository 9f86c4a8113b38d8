/*
 * Gives shared, read-only access to database bytes, either mapped from a file or held in a byte
 * array. A descriptor of 0 or more marks the mapped kind, which alone needs size checks, page
 * release and unmapping. isIntact() asks the file for its size unless a CallScope on the same
 * thread has already done so.
 */
#include "moxcadexmapping_p.h"

#include "moxservicelogging_p.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// The mapping the innermost CallScope of this thread found intact.
thread_local const MoxCadexMapping *checkedInScope = nullptr;
}

std::shared_ptr<const MoxCadexMapping> MoxCadexMapping::map(int fd, std::size_t size, const QString &path)
{
    // mmap() rejects a length of zero, so an empty file gives null.
    if (fd < 0 || size == 0) {
        return nullptr;
    }
    // The mapping outlives the instance's descriptor while services hold it.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return nullptr;
    }
    void *bytes = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, own, 0);
    if (!bytes || bytes == MAP_FAILED) {
        ::close(own);
        return nullptr;
    }
    // The constructor is private, out of reach of std::make_shared.
    std::shared_ptr<MoxCadexMapping> mapping(new MoxCadexMapping);
    mapping->m_data = static_cast<const char *>(bytes);
    mapping->m_size = size;
    mapping->m_fd = own;
    mapping->m_path = path;
    return mapping;
}

std::shared_ptr<const MoxCadexMapping> MoxCadexMapping::fromBytes(std::shared_ptr<const QByteArray> bytes)
{
    if (!bytes) {
        return nullptr;
    }
    std::shared_ptr<MoxCadexMapping> mapping(new MoxCadexMapping);
    // The pointer is taken before the move below empties bytes; the array itself stays where it
    // is.
    mapping->m_data = bytes->constData();
    mapping->m_size = std::size_t(bytes->size());
    mapping->m_bytes = std::move(bytes);
    return mapping;
}

MoxCadexMapping::~MoxCadexMapping()
{
    if (m_fd >= 0) {
        ::munmap(const_cast<char *>(m_data), m_size);
        ::close(m_fd);
    }
}

bool MoxCadexMapping::isIntact() const
{
    // Tested before the scope's shortcut, so a cut found by another thread counts inside a running
    // scope too. The flag is never reset, even if the file grows back.
    if (m_cut.load(std::memory_order_acquire)) {
        return false;
    }
    if (m_fd < 0 || checkedInScope == this) {
        return true;
    }
    // Only the size matters; the descriptor's offset is used by nobody.
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    // Growth is harmless: with 8192 bytes mapped, an end of 10000 passes and 4096 fails.
    if (end >= 0 && quint64(end) >= m_size) {
        return true;
    }
    // Saved before logging can overwrite errno.
    const int error = errno;
    // exchange() returns the old value, so only one of several threads logs.
    if (!m_cut.exchange(true)) {
        if (end < 0) {
            qCWarning(MOXSERVICE_CADEX).noquote()
                << QStringLiteral("The database %1 cannot be examined while it is read (%2)").arg(m_path, QString::fromLocal8Bit(std::strerror(error)));
        } else {
            qCWarning(MOXSERVICE_CADEX).noquote()
                << QStringLiteral("The database %1 was cut to %2 of its %3 bytes while it was read").arg(m_path).arg(qint64(end)).arg(m_size);
        }
    }
    return false;
}

MoxCadexMapping::CallScope::CallScope(const std::shared_ptr<const MoxCadexMapping> &mapping)
    : previous(checkedInScope)
{
    // A nested scope on the same mapping makes no second system call. If the check fails, the
    // outer scope's mapping stays in force.
    if (mapping && mapping->isIntact()) {
        checkedInScope = mapping.get();
    }
}

MoxCadexMapping::CallScope::~CallScope()
{
    checkedInScope = previous;
}

void MoxCadexMapping::releasePages(const char *begin, std::size_t length) const
{
    // Testing length against m_size first keeps the subtraction from wrapping.
    if (m_fd < 0 || !begin || begin < m_data || length > m_size || std::size_t(begin - m_data) > m_size - length) {
        return;
    }
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // The mapping starts on a page and covers its last page whole.
    const std::uintptr_t from = std::uintptr_t(begin) & ~(page - 1);
    // With 4096-byte pages, 100 bytes at offset 5000 become the range 4096 to 8192.
    const std::uintptr_t to = (std::uintptr_t(begin) + length + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}
