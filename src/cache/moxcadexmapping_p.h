#ifndef MOXCADEXMAPPING_P_H
#define MOXCADEXMAPPING_P_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>

/**
 * The bytes a database instance reads in place: a shared, read-only mapping of the
 * file, or bytes of the process's own (a copy of the file, a build kept in memory).
 * Services read from it keep it alive to decode their seldom-read fields later.
 *
 * A mapped file that shrinks takes the pages past its new end away, and touching one of
 * them kills the process (SIGBUS). Only the user's own processes may change the file
 * (see MoxFileTrust), and this library never changes a database in place, but a process
 * of the user's may still cut it. So readers ask isIntact() before they enter the bytes:
 * once per call of the library, not per field, because the check is a system call (an
 * lseek() of the mapping's own descriptor, the cheapest way to learn the size). Once the
 * file was found shorter, nobody reads the bytes again. A file cut between the check and
 * the reads of the same call still kills the process.
 */
class MoxCadexMapping
{
public:
    /// Maps @p size bytes of the file open as @p fd, keeping a descriptor of its own
    /// (closed on exec), which isIntact() asks; @p path names the file in the warning.
    /// Null when the mapping fails.
    static std::shared_ptr<const MoxCadexMapping> map(int fd, std::size_t size, const QString &path);
    /// Reads @p bytes in place: they cannot shrink, and isIntact() needs no system call.
    static std::shared_ptr<const MoxCadexMapping> fromBytes(std::shared_ptr<const QByteArray> bytes);
    ~MoxCadexMapping();

    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    /// Whether the bytes may be read: false once the mapped file was found shorter than
    /// the mapping, by this holder or any other. Whoever finds it so first warns, once.
    /// Any thread may ask.
    bool isIntact() const;
    /// Lets the pages of the @p length bytes from @p begin go from this process's memory
    /// for now: a mapped file's pages come back from the file when they are read again.
    /// Nothing happens to bytes of the process's own, or outside the mapping.
    void releasePages(const char *begin, std::size_t length) const;

    /// While one lives, isIntact() of its mapping on this thread answers from the check
    /// the scope made when it began, without asking the file again: for a call of the
    /// library that decodes the fields of many services of one mapping (ordering a menu,
    /// filtering a list). Scopes nest.
    class CallScope
    {
    public:
        explicit CallScope(const std::shared_ptr<const MoxCadexMapping> &mapping);
        ~CallScope();

    private:
        CallScope(const CallScope &) = delete;
        CallScope &operator=(const CallScope &) = delete;
        const MoxCadexMapping *previous;
    };

private:
    MoxCadexMapping() = default;
    MoxCadexMapping(const MoxCadexMapping &) = delete;
    MoxCadexMapping &operator=(const MoxCadexMapping &) = delete;

    const char *m_data = nullptr;
    std::size_t m_size = 0;
    /// Owned; -1 for bytes of the process's own.
    int m_fd = -1;
    QString m_path;
    std::shared_ptr<const QByteArray> m_bytes;
    mutable std::atomic_bool m_cut{false};
};

#endif
