#include "moxkeyfile_p.h"

#include <QStringDecoder>
#include <QHashFunctions>

#include "moxservicelogging_p.h"

#include <QFile>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace MoxKeyFile
{

ReadResult readFile(const QString &path, QByteArray *data, std::optional<FileStatus> *status)
{
    data->clear();
    // An ASCII path, as nearly all are, is its own encoding: spelled out on the stack
    // instead of through an encoder and an allocation. Anything else is encoded by Qt.
    char ascii[1024];
    const qsizetype length = path.size();
    bool plain = length < qsizetype(sizeof(ascii));
    for (qsizetype n = 0; plain && n < length; ++n) {
        const char16_t c = path.at(n).unicode();
        plain = c != 0 && c < 0x80;
        ascii[n] = char(c);
    }
    QByteArray encoded;
    if (plain) {
        ascii[length] = '\0';
    } else {
        encoded = QFile::encodeName(path);
    }
    // O_NONBLOCK: opening a named pipe must not wait for a writer; it is refused below.
    const int fd = ::open(plain ? ascii : encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return ReadResult::Missing;
        }
        qCWarning(MOXSERVICE_CADEX) << "Cannot read" << path << ":" << qt_error_string(errno);
        return ReadResult::Failed;
    }
    struct Closer {
        int fd;
        ~Closer()
        {
            ::close(fd);
        }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        qCWarning(MOXSERVICE_CADEX) << "Cannot read" << path << ":" << qt_error_string(errno);
        return ReadResult::Failed;
    }
    if (status) {
        *status = FileStatus{S_ISREG(info.st_mode), qint64(info.st_mtim.tv_sec)};
    }
    if (!S_ISREG(info.st_mode)) {
        qCWarning(MOXSERVICE_CADEX) << "Not a regular file, ignored:" << path;
        return ReadResult::Failed;
    }
    if (info.st_size > MaxFileSize) {
        qCWarning(MOXSERVICE_CADEX) << "File too large, ignored:" << path << qint64(info.st_size) << "bytes";
        return ReadResult::Failed;
    }
    // Room for what the file held at the stat plus one byte, to notice growth; a file
    // that grew since is read on in small steps, never past the limit.
    qint64 capacity = qint64(info.st_size) + 1;
    data->resize(capacity);
    qint64 filled = 0;
    while (true) {
        if (filled == capacity) {
            if (capacity > MaxFileSize) {
                qCWarning(MOXSERVICE_CADEX) << "File too large, ignored:" << path;
                data->clear();
                return ReadResult::Failed;
            }
            capacity = qMin(capacity + 64 * 1024, MaxFileSize + 1);
            data->resize(capacity);
        }
        const ssize_t got = ::read(fd, data->data() + filled, size_t(capacity - filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            qCWarning(MOXSERVICE_CADEX) << "Cannot read" << path << ":" << qt_error_string(errno);
            data->clear();
            return ReadResult::Failed;
        }
        if (got == 0) {
            break;
        }
        filled += got;
        // A short read that brought all the stat promised is the end: no second call
        // to learn that.
        if (filled < capacity && filled >= qint64(info.st_size)) {
            break;
        }
    }
    data->truncate(filled);
    return ReadResult::Ok;
}

static bool isBlankChar(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Only spaces and tabs surround "=" and a line; other white space is part of the value.
static QStringView trimmed(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlankChar(s[begin])) {
        ++begin;
    }
    while (end > begin && isBlankChar(s[end - 1])) {
        --end;
    }
    return s.mid(begin, end - begin);
}

LineView parseLine(QStringView text)
{
    if (text.endsWith(QLatin1Char('\r'))) {
        text.chop(1);
    }
    const QStringView line = trimmed(text);
    LineView result;
    if (line.isEmpty() || line.front() == QLatin1Char('#')) {
        return result;
    }
    if (line.front() == QLatin1Char('[')) {
        if (line.size() < 3 || line.back() != QLatin1Char(']')) {
            result.kind = Line::InvalidGroup;
            return result;
        }
        result.kind = Line::Group;
        result.name = line.mid(1, line.size() - 2);
        return result;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
        result.kind = Line::Invalid;
        return result;
    }
    const QStringView key = trimmed(line.left(eq));
    if (key.isEmpty()) {
        result.kind = Line::Invalid;
        return result;
    }
    const QStringView value = trimmed(line.mid(eq + 1));
    // A NUL cuts a string short wherever it meets C: a command line would run other than
    // it reads.
    if (key.contains(QChar(0)) || value.contains(QChar(0))) {
        result.kind = Line::Invalid;
        return result;
    }
    result.kind = Line::Key;
    result.name = key;
    result.value = value;
    return result;
}

// The length of the well-formed sequence, as QStringDecoder decodes it and no noncharacter,
// that starts with the byte @p src[0] >= 0x80, its code point in @p point; 0 when there is
// none.
static int sequenceAt(const uchar *src, const uchar *end, uint *point)
{
    const uint c = src[0];
    const auto continuation = [&](qsizetype n) {
        return (src[n] & 0xC0) == 0x80;
    };
    if (c >= 0xC2 && c < 0xE0) {
        if (end - src < 2 || !continuation(1)) {
            return 0;
        }
        *point = ((c & 0x1F) << 6) | (src[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c < 0xF0) {
        if (end - src < 3 || !continuation(1) || !continuation(2)) {
            return 0;
        }
        const uint p = ((c & 0x0F) << 12) | ((src[1] & 0x3Fu) << 6) | (src[2] & 0x3F);
        // Overlong forms, surrogates and noncharacters.
        if (p < 0x800 || (p >= 0xD800 && p < 0xE000) || (p >= 0xFDD0 && p < 0xFDF0) || p >= 0xFFFE) {
            return 0;
        }
        *point = p;
        return 3;
    }
    if (c >= 0xF0 && c < 0xF5) {
        if (end - src < 4 || !continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        const uint p = ((c & 0x07) << 18) | ((src[1] & 0x3Fu) << 12) | ((src[2] & 0x3Fu) << 6) | (src[3] & 0x3F);
        // Overlong forms, beyond the last code point, noncharacters.
        if (p < 0x10000 || p > 0x10FFFF || (p & 0xFFFE) == 0xFFFE) {
            return 0;
        }
        *point = p;
        return 4;
    }
    return 0;
}

// Writes @p point as one or two UTF-16 units; answers where the next goes.
static char16_t *putCodePoint(char16_t *dst, uint point)
{
    if (point >= 0x10000) {
        *dst++ = QChar::highSurrogate(point);
        *dst++ = QChar::lowSurrogate(point);
    } else {
        *dst++ = char16_t(point);
    }
    return dst;
}

// @p data decoded into @p text when it is well-formed UTF-8 without noncharacters, as
// QStringDecoder decodes it; false at the first sequence that needs a closer look. Desktop
// files are mostly ASCII with some lines of other scripts: the ASCII runs are widened
// sixteen bytes at a time.
static bool decodeWellFormed(const QByteArray &data, QString *text)
{
    const uchar *src = reinterpret_cast<const uchar *>(data.constData());
    const uchar *const end = src + data.size();
    // UTF-16 needs at most one unit per byte.
    QString out(data.size(), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *dst = begin;
    while (src < end) {
        const uint c = *src;
        if (c < 0x80) {
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            while (end - src >= 16) {
                // The destination has room for sixteen more: it is never ahead of the source.
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi8(chunk, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8), _mm_unpackhi_epi8(chunk, zero));
                const int high = _mm_movemask_epi8(chunk);
                if (high != 0) {
                    const int ascii = int(qCountTrailingZeroBits(uint(high)));
                    src += ascii;
                    dst += ascii;
                    break;
                }
                src += 16;
                dst += 16;
            }
            if (end - src >= 16) {
                continue;
            }
#endif
            for (; src < end && *src < 0x80; ++src) {
                *dst++ = char16_t(*src);
            }
            continue;
        }
        uint point = 0;
        const int length = sequenceAt(src, end, &point);
        if (length == 0) {
            return false;
        }
        dst = putCodePoint(dst, point);
        src += length;
    }
    out.truncate(dst - begin);
    *text = std::move(out);
    return true;
}

QString decodeText(const QByteArray &data, int *firstNonTextLine)
{
    QString text;
    if (decodeWellFormed(data, &text)) {
        if (firstNonTextLine) {
            *firstNonTextLine = 0;
        }
        return text;
    }
    // As QString::fromUtf8() decodes (a BOM stays a character), and a sequence cut off
    // at the end is an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    text = decoder(data);
    if (firstNonTextLine) {
        *firstNonTextLine = 0;
        if (decoder.hasError()) {
            // Only a file that is not text pays for finding the line.
            int lineNumber = 0;
            for (const QByteArray &line : splitLines(data)) {
                ++lineNumber;
                QStringDecoder lineDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                const QString decoded = lineDecoder.decode(line);
                if (lineDecoder.hasError()) {
                    *firstNonTextLine = lineNumber;
                    break;
                }
            }
        }
    }
    return text;
}

Line parseLine(const QByteArray &raw)
{
    const QString text = QString::fromUtf8(raw);
    const LineView view = parseLine(QStringView(text));
    Line result;
    result.kind = view.kind;
    result.name = view.name.toString();
    result.value = view.value.toString();
    return result;
}

QList<QByteArray> splitLines(const QByteArray &data)
{
    QList<QByteArray> lines = data.split('\n');
    // A final line break does not start another line.
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

static size_t hashOf(QStringView key)
{
    // Seeded per process like every table of Qt's: a file cannot be written to make all
    // its keys collide.
    static const size_t seed = QHashSeed::globalSeed();
    return qHash(key, seed);
}

qsizetype Group::find(QStringView key) const
{
    if (m_slots.empty()) {
        return -1;
    }
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
        const qint32 at = m_slots[slot];
        if (at == 0) {
            return -1;
        }
        if (m_entries[at - 1].key == key) {
            return at - 1;
        }
    }
}

std::optional<QStringView> Group::value(QStringView key) const
{
    const qsizetype at = find(key);
    if (at < 0) {
        return std::nullopt;
    }
    return m_entries[at].value;
}

void Group::index()
{
    if (m_indexed == m_entries.size()) {
        return;
    }
    // At most half the slots used, so that a miss ends soon.
    size_t wanted = 8;
    while (wanted < 2 * m_entries.size()) {
        wanted *= 2;
    }
    size_t from = m_indexed;
    if (wanted > m_slots.size()) {
        m_slots.assign(wanted, 0);
        from = 0;
    }
    const size_t mask = m_slots.size() - 1;
    for (size_t n = from; n < m_entries.size(); ++n) {
        Entry &entry = m_entries[n];
        if (!entry.live) {
            continue;
        }
        for (size_t slot = hashOf(entry.key) & mask;; slot = (slot + 1) & mask) {
            qint32 &at = m_slots[slot];
            if (at == 0) {
                at = qint32(n + 1);
                break;
            }
            Entry &earlier = m_entries[at - 1];
            if (earlier.key == entry.key) {
                // The last value wins.
                earlier.live = false;
                at = qint32(n + 1);
                break;
            }
        }
    }
    m_indexed = m_entries.size();
}

// A handful of groups are found faster by comparing names than through a table.
static constexpr qsizetype FewGroups = 8;

const Group *Groups::find(QStringView name) const
{
    if (!m_byName.isEmpty()) {
        const auto it = m_byName.constFind(name);
        return it == m_byName.cend() ? nullptr : &m_groups[*it];
    }
    for (const Group &group : m_groups) {
        if (group.name() == name) {
            return &group;
        }
    }
    return nullptr;
}

qsizetype Groups::obtain(QStringView name)
{
    if (const Group *group = find(name)) {
        return group - m_groups.data();
    }
    if (m_groups.empty()) {
        // The unnamed group, the desktop group and a few actions, without growing.
        m_groups.reserve(4);
    }
    m_groups.emplace_back(name);
    if (!m_byName.isEmpty()) {
        m_byName.insert(name, qsizetype(m_groups.size()) - 1);
    } else if (qsizetype(m_groups.size()) > FewGroups) {
        for (qsizetype n = 0; n < qsizetype(m_groups.size()); ++n) {
            m_byName.insert(m_groups[n].name(), n);
        }
    }
    return qsizetype(m_groups.size()) - 1;
}

void Groups::addEntries(const std::vector<Entry> &entries, const std::vector<EntryRun> &runs)
{
    const auto endOf = [&](size_t run) {
        return run + 1 < runs.size() ? runs[run + 1].first : entries.size();
    };
    QVarLengthArray<size_t, 16> counts(qsizetype(m_groups.size()), 0);
    for (size_t run = 0; run < runs.size(); ++run) {
        counts[runs[run].group] += endOf(run) - runs[run].first;
    }
    for (size_t n = 0; n < m_groups.size(); ++n) {
        if (counts[n] != 0) {
            m_groups[n].m_entries.reserve(m_groups[n].m_entries.size() + counts[n]);
        }
    }
    for (size_t run = 0; run < runs.size(); ++run) {
        std::vector<Entry> &into = m_groups[runs[run].group].m_entries;
        into.insert(into.end(), entries.begin() + runs[run].first, entries.begin() + endOf(run));
    }
}

void Groups::dropEmptyUnnamed()
{
    const Group *unnamed = find(QStringView());
    if (!unnamed || !unnamed->isEmpty()) {
        return;
    }
    m_groups.erase(m_groups.begin() + (unnamed - m_groups.data()));
    if (!m_byName.isEmpty()) {
        m_byName.clear();
        for (qsizetype n = 0; n < qsizetype(m_groups.size()); ++n) {
            m_byName.insert(m_groups[n].name(), n);
        }
    }
}

void Groups::index()
{
    for (Group &group : m_groups) {
        group.index();
    }
}

void Groups::clear()
{
    m_groups.clear();
    m_byName.clear();
}

static bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// Most lines are short: a call into the library per line and per search would cost more
// than the searches.
#if defined(__SSE2__)
static int matchesOf(const char16_t *at, __m128i c)
{
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, c));
}
#endif

// The first line break from @p from on, or @p end; @p nul is set when a NUL comes before it.
static const char16_t *findLineBreak(const char16_t *from, const char16_t *end, bool *nul)
{
#if defined(__SSE2__)
    const __m128i breaks = _mm_set1_epi16(u'\n');
    const __m128i nuls = _mm_setzero_si128();
    // Sixteen at a time, a break and a NUL looked for at once: one bit per character.
    for (; end - from >= 16; from += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 8));
        const __m128i lowFound = _mm_or_si128(_mm_cmpeq_epi16(low, breaks), _mm_cmpeq_epi16(low, nuls));
        const __m128i highFound = _mm_or_si128(_mm_cmpeq_epi16(high, breaks), _mm_cmpeq_epi16(high, nuls));
        const uint found = uint(_mm_movemask_epi8(_mm_packs_epi16(lowFound, highFound)));
        if (found != 0) {
            const char16_t *const at = from + qCountTrailingZeroBits(found);
            if (*at == u'\n') {
                return at;
            }
            // A NUL before the break: the rest of the line is looked at below.
            from = at;
            break;
        }
    }
    for (; end - from >= 8 && *from != 0; from += 8) {
        const int found = matchesOf(from, breaks);
        if (matchesOf(from, nuls) != 0) {
            // NULs before the break, or after it; the rest of the line is looked at below.
            break;
        }
        if (found != 0) {
            return from + qCountTrailingZeroBits(uint(found)) / 2;
        }
    }
#endif
    for (; from < end && *from != u'\n'; ++from) {
        if (*from == 0) {
            *nul = true;
        }
    }
    return from;
}

// The first "=" in [@p from, @p end), or @p end; @p bracket is set to the first "[" before
// it, the one that starts a translation's locale.
static const char16_t *findEquals(const char16_t *from, const char16_t *end, const char16_t **bracket)
{
    *bracket = nullptr;
#if defined(__SSE2__)
    const __m128i equals = _mm_set1_epi16(u'=');
    const __m128i opening = _mm_set1_epi16(u'[');
    // Sixteen at a time, one bit per character; most keys end within the first sixteen.
    for (; end - from >= 16; from += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 8));
        const uint found = uint(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, equals), _mm_cmpeq_epi16(high, equals))));
        const uint brackets = uint(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, opening), _mm_cmpeq_epi16(high, opening))));
        if (!*bracket && brackets != 0 && (found == 0 || qCountTrailingZeroBits(brackets) < qCountTrailingZeroBits(found))) {
            *bracket = from + qCountTrailingZeroBits(brackets);
        }
        if (found != 0) {
            return from + qCountTrailingZeroBits(found);
        }
    }
    for (; end - from >= 8; from += 8) {
        const uint found = uint(matchesOf(from, equals));
        const uint brackets = uint(matchesOf(from, opening));
        if (!*bracket && brackets != 0 && (found == 0 || qCountTrailingZeroBits(brackets) < qCountTrailingZeroBits(found))) {
            *bracket = from + qCountTrailingZeroBits(brackets) / 2;
        }
        if (found != 0) {
            return from + qCountTrailingZeroBits(found) / 2;
        }
    }
#endif
    for (; from < end && *from != u'='; ++from) {
        if (*from == u'[' && !*bracket) {
            *bracket = from;
        }
    }
    return from;
}

// The first line break from @p from on, or @p end; @p nul is set when a NUL comes before
// it, @p high when a byte of a multi-byte sequence does.
static const uchar *findLineBreak8(const uchar *from, const uchar *end, bool *nul, bool *high)
{
#if defined(__SSE2__)
    const __m128i breaks = _mm_set1_epi8('\n');
    const __m128i nuls = _mm_setzero_si128();
    uint highs = 0;
    uint nulsSeen = 0;
    for (; end - from >= 16; from += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const uint found = uint(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, breaks)));
        const uint highBytes = uint(_mm_movemask_epi8(chunk));
        const uint nulBytes = uint(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, nuls)));
        if (found != 0) {
            const uint before = (found & (0 - found)) - 1;
            *high = (highs | (highBytes & before)) != 0;
            *nul = (nulsSeen | (nulBytes & before)) != 0;
            return from + qCountTrailingZeroBits(found);
        }
        highs |= highBytes;
        nulsSeen |= nulBytes;
    }
    *high = highs != 0;
    *nul = nulsSeen != 0;
#endif
    for (; from < end && *from != '\n'; ++from) {
        if (*from == 0) {
            *nul = true;
        } else if (*from >= 0x80) {
            *high = true;
        }
    }
    return from;
}

// As findEquals(), in bytes; @p high is set when a byte of a multi-byte sequence comes
// before the "=".
static const uchar *findEquals8(const uchar *from, const uchar *end, const uchar **bracket, bool *high)
{
    *bracket = nullptr;
    *high = false;
#if defined(__SSE2__)
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i opening = _mm_set1_epi8('[');
    for (; end - from >= 16; from += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const uint found = uint(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, equals)));
        const uint brackets = uint(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, opening)));
        const uint highBytes = uint(_mm_movemask_epi8(chunk));
        if (!*bracket && brackets != 0 && (found == 0 || qCountTrailingZeroBits(brackets) < qCountTrailingZeroBits(found))) {
            *bracket = from + qCountTrailingZeroBits(brackets);
        }
        if (found != 0) {
            *high = *high || (highBytes & ((found & (0 - found)) - 1)) != 0;
            return from + qCountTrailingZeroBits(found);
        }
        *high = *high || highBytes != 0;
    }
#endif
    for (; from < end && *from != '='; ++from) {
        if (*from == '[' && !*bracket) {
            *bracket = from;
        } else if (*from >= 0x80) {
            *high = true;
        }
    }
    return from;
}

// A bit for a locale suffix's length and first letter: most translations are of other
// languages, and a set of these bits passes over them without comparing.
static quint64 suffixBit(qsizetype size, char16_t first)
{
    return quint64(1) << ((quint64(size) * 7 + first) & 63);
}

// Whether the key of @p size characters at @p key, with its first "[" at @p bracket, is
// "Key[suffix]" for one of @p filter's suffixes; @p bits holds suffixBit() of each. Bytes
// must be ASCII.
template<typename Char>
Q_ALWAYS_INLINE static bool isWantedTranslation(const Char *key, qsizetype size, qsizetype bracket, const TranslationFilter &filter,
                                                quint64 bits)
{
    if (bracket <= 0 || key[size - 1] != u']' || size - bracket < 3) {
        return false;
    }
    const Char *const suffix = key + bracket + 1;
    const qsizetype length = size - bracket - 2;
    if (!(bits & suffixBit(length, suffix[0]))) {
        return false;
    }
    for (const QString &wanted : *filter.suffixes) {
        if (wanted.size() == length && std::equal(suffix, suffix + length, reinterpret_cast<const char16_t *>(wanted.utf16()))) {
            return true;
        }
    }
    return false;
}

// Whether the bytes [@p from, @p end) are well-formed text as sequenceAt() takes it.
static bool isWellFormedOneByOne(const uchar *from, const uchar *end)
{
    uint point = 0;
    while (from < end) {
        if (*from < 0x80) {
            ++from;
            continue;
        }
        const int length = sequenceAt(from, end, &point);
        if (length == 0) {
            return false;
        }
        from += length;
    }
    return true;
}

#if defined(__SSE2__)
// Whether one of the three-byte leads of @p x that can start a sequence that is not
// allowed (E0: overlong unless A0..BF follows; ED: a surrogate unless 80..9F follows; EF:
// a noncharacter only after B7 or BF) may start one; @p next holds the bytes after each
// of @p x. Most of the scripts of India and Thai are written with E0, and East Asian
// punctuation with EF: their lines stay on the fast path.
static bool mayBeDisallowedThreeByte(__m128i x, __m128i next)
{
    const __m128i e0 = _mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xE0)));
    const __m128i ed = _mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xED)));
    const __m128i ef = _mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xEF)));
    // Signed compares: 0x80..0x9F are the bytes below 0xA0 as signed ones, above 0x7F.
    const __m128i belowA0 = _mm_cmplt_epi8(next, _mm_set1_epi8(char(0xA0)));
    const __m128i notBelowA0 = _mm_andnot_si128(belowA0, _mm_set1_epi8(char(0xFF)));
    const __m128i b7OrBf = _mm_cmpeq_epi8(_mm_or_si128(next, _mm_set1_epi8(char(0x08))), _mm_set1_epi8(char(0xBF)));
    const __m128i doubtful = _mm_or_si128(_mm_or_si128(_mm_and_si128(e0, belowA0), _mm_and_si128(ed, notBelowA0)), _mm_and_si128(ef, b7OrBf));
    return _mm_movemask_epi8(doubtful) != 0;
}
#endif

// As isWellFormedOneByOne(), sixteen bytes at a time: every lead byte must be followed by
// exactly the continuation bytes it calls for, and nothing else is one. Lead bytes whose
// sequences can be overlong or four bytes long (C0, C1 and F0 on), and those of three
// bytes that mayBeDisallowedThreeByte() doubts, are left to isWellFormedOneByOne().
// @p dataEnd ends the bytes that may be read past @p end.
static bool isWellFormed(const uchar *from, const uchar *end, const uchar *dataEnd)
{
#if defined(__SSE2__)
    const uchar *const begin = from;
    // Sixteen bytes kept, then sixteen cleared: a line's last bytes are masked out of a load.
    static const uchar keep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Continuation bytes the previous chunk's leads call for at the start of this one.
    uint carry = 0;
    for (; from < end; from += 16) {
        __m128i x;
        if (dataEnd - from >= 16) {
            x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        } else {
            uchar last[16] = {};
            std::memcpy(last, from, size_t(dataEnd - from));
            x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last));
        }
        if (end - from < 16) {
            x = _mm_and_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(keep + 16 - (end - from))));
        }
        const uint high = uint(_mm_movemask_epi8(x));
        if (high == 0) {
            if (carry != 0) {
                return false;
            }
            continue;
        }
        // Signed compares: 0x80..0xBF are the continuation bytes, 0xE0.. and 0xF0.. the leads
        // of three and four bytes.
        const uint continuation = uint(_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(char(0xC0)))));
        const uint three = uint(_mm_movemask_epi8(_mm_cmpgt_epi8(x, _mm_set1_epi8(char(0xDF))))) & high;
        const uint four = uint(_mm_movemask_epi8(_mm_cmpgt_epi8(x, _mm_set1_epi8(char(0xEF))))) & high;
        const __m128i overlong2 = _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(char(0xFE))), _mm_set1_epi8(char(0xC0)));
        if (four != 0 || _mm_movemask_epi8(overlong2) != 0) {
            return isWellFormedOneByOne(begin, end);
        }
        // E0, ED and EF: which they start depends on the byte after them.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xE0))), _mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xED)))),
                                             _mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xEF))));
        if (_mm_movemask_epi8(special) != 0) {
            __m128i next;
            if (dataEnd - from >= 17) {
                next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 1));
            } else {
                uchar last[16] = {};
                std::memcpy(last, from + 1, size_t(dataEnd - from - 1));
                next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last));
            }
            if (mayBeDisallowedThreeByte(x, next)) {
                return isWellFormedOneByOne(begin, end);
            }
        }
        const uint lead = high & ~continuation;
        const uint needed = (lead << 1) | (three << 2) | carry;
        if ((needed & 0xFFFF) != continuation) {
            return false;
        }
        carry = needed >> 16;
    }
    return carry == 0;
#else
    Q_UNUSED(dataEnd)
    return isWellFormedOneByOne(from, end);
#endif
}

// Decodes the well-formed bytes [@p from, @p to) to @p dst and answers the end of what it
// wrote. @p dataEnd is the end of all the bytes: the output is never ahead of the input,
// so that sixteen units may be written wherever sixteen bytes remain.
static char16_t *decodeRange(const uchar *from, const uchar *to, const uchar *dataEnd, char16_t *dst, bool ascii)
{
    if (ascii) {
        char16_t *const stop = dst + (to - from);
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; dst < stop && dataEnd - from >= 16; from += 16, dst += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi8(chunk, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8), _mm_unpackhi_epi8(chunk, zero));
        }
#endif
        for (; dst < stop; ++from, ++dst) {
            *dst = char16_t(*from);
        }
        return stop;
    }
    uint point = 0;
    while (from < to) {
        const uint c = *from;
        if (c < 0x80) {
            *dst++ = char16_t(c);
            ++from;
            continue;
        }
        // Well-formed: the lead byte tells the length.
        if (c < 0xE0) {
            *dst++ = char16_t(((c & 0x1F) << 6) | (from[1] & 0x3F));
            from += 2;
            continue;
        }
        if (c < 0xF0) {
            *dst++ = char16_t(((c & 0x0F) << 12) | ((from[1] & 0x3Fu) << 6) | (from[2] & 0x3F));
            from += 3;
            continue;
        }
        from += sequenceAt(from, to, &point);
        dst = putCodePoint(dst, point);
    }
    return dst;
}

namespace
{
// The input of parseLines(): decoded text, viewed where it stands.
struct TextInput {
    using Char = char16_t;
    const QString &path;
    const Char *data;
    qsizetype size;

    static const Char *lineBreak(const Char *from, const Char *end, bool *nul, bool *)
    {
        return findLineBreak(from, end, nul);
    }
    static const Char *equals(const Char *from, const Char *end, const Char **bracket, bool *high)
    {
        *high = false;
        return findEquals(from, end, bracket);
    }
    static bool isText(const Char *, const Char *)
    {
        return true;
    }
    QStringView view(const Char *from, const Char *to, bool)
    {
        return QStringView(from, to - from);
    }
    void invalidGroupHeader(int lineNumber, const Char *from, const Char *to)
    {
        qCWarning(MOXSERVICE_CADEX) << "Invalid group header in" << path << "line" << lineNumber << "- the group is skipped:"
                                    << QStringView(from, to - from).toString();
    }
    void tooManyGroups(int lineNumber)
    {
        qCWarning(MOXSERVICE_CADEX) << "More than" << MaxGroups << "groups in" << path << "- the group at line" << lineNumber
                                    << "and every later new group are skipped";
    }
    void invalidLine(int lineNumber, const Char *from, const Char *to)
    {
        qCWarning(MOXSERVICE_CADEX) << "Invalid line in" << path << "line" << lineNumber << "skipped:" << QStringView(from, to - from).toString();
    }
};

// The input of parseLines(): UTF-8 bytes, decoded a key, a value or a group name at a time
// into one buffer as they are kept. The warnings wait until every line has proved to be
// text: otherwise the file is read again as decoded text, which warns itself.
struct BytesInput {
    using Char = uchar;
    const QString &path;
    const Char *data;
    qsizetype size;
    char16_t *out;
    struct Warning {
        enum Kind { InvalidGroupHeader, TooManyGroups, InvalidLine } kind;
        int lineNumber;
        const Char *from;
        const Char *to;
    };
    std::vector<Warning> warnings;

    static const Char *lineBreak(const Char *from, const Char *end, bool *nul, bool *high)
    {
        return findLineBreak8(from, end, nul, high);
    }
    static const Char *equals(const Char *from, const Char *end, const Char **bracket, bool *high)
    {
        return findEquals8(from, end, bracket, high);
    }
    bool isText(const Char *from, const Char *to) const
    {
        return isWellFormed(from, to, data + size);
    }
    QStringView view(const Char *from, const Char *to, bool high)
    {
        char16_t *const begin = out;
        out = decodeRange(from, to, data + size, out, !high);
        return QStringView(begin, out - begin);
    }
    void invalidGroupHeader(int lineNumber, const Char *from, const Char *to)
    {
        warnings.push_back(Warning{Warning::InvalidGroupHeader, lineNumber, from, to});
    }
    void tooManyGroups(int lineNumber)
    {
        warnings.push_back(Warning{Warning::TooManyGroups, lineNumber, nullptr, nullptr});
    }
    void invalidLine(int lineNumber, const Char *from, const Char *to)
    {
        warnings.push_back(Warning{Warning::InvalidLine, lineNumber, from, to});
    }
    void warn() const
    {
        TextInput text{path, nullptr, 0};
        for (const Warning &w : warnings) {
            QString line(w.to - w.from, Qt::Uninitialized);
            char16_t *const begin = reinterpret_cast<char16_t *>(line.data());
            line.truncate(decodeRange(w.from, w.to, w.to, begin, false) - begin);
            const char16_t *const decoded = reinterpret_cast<const char16_t *>(line.utf16());
            switch (w.kind) {
            case Warning::InvalidGroupHeader:
                text.invalidGroupHeader(w.lineNumber, decoded, decoded + line.size());
                break;
            case Warning::TooManyGroups:
                text.tooManyGroups(w.lineNumber);
                break;
            case Warning::InvalidLine:
                text.invalidLine(w.lineNumber, decoded, decoded + line.size());
                break;
            }
        }
    }
};
}

// Adds the lines of @p in to @p groups; false, with @p groups emptied, when a line is not
// text (only bytes can fail so).
template<typename Input>
static bool parseLines(Input &in, Groups &groups, const TranslationFilter *filter)
{
    using Char = typename Input::Char;
    // Keys before the first group belong to the unnamed group. Groups may move in memory
    // while others are added: the current one is known by its position.
    qsizetype current = groups.obtain(QStringView());
    // The keys are gathered first and handed to their groups at the end, so that each
    // group's list is allocated once; the gathering list is kept for the thread's next
    // file unless a large one made it large.
    thread_local std::vector<Entry> spare;
    thread_local std::vector<EntryRun> spareRuns;
    std::vector<Entry> lines;
    std::vector<EntryRun> runs;
    lines.swap(spare);
    runs.swap(spareRuns);
    lines.clear();
    runs.clear();
    runs.push_back(EntryRun{current, 0});
    const auto keepSpares = [&] {
        if (lines.capacity() <= 16 * 1024) {
            lines.swap(spare);
        }
        if (runs.capacity() <= 1024) {
            runs.swap(spareRuns);
        }
    };
    bool inBrokenGroup = false;
    bool warnedGroups = false;
    // Whether the current group is the one whose other translations are passed over.
    bool filtering = filter && filter->group.isEmpty();
    quint64 suffixBits = 0;
    if (filter) {
        for (const QString &suffix : *filter->suffixes) {
            if (!suffix.isEmpty()) {
                suffixBits |= suffixBit(suffix.size(), suffix.front().unicode());
            }
        }
    }
    int lineNumber = 0;
    const Char *const data = in.data;
    const qsizetype size = in.size;
    qsizetype begin = 0;
    // A final line break does not start another line.
    while (begin < size) {
        bool holdsNul = false;
        bool high = false;
        const Char *const found = in.lineBreak(data + begin, data + size, &holdsNul, &high);
        const qsizetype end = found - data;
        const qsizetype lineBegin = begin;
        begin = end + 1;
        ++lineNumber;
        if (high && !in.isText(data + lineBegin, found)) {
            // Bytes are read only into empty groups.
            groups.clear();
            keepSpares();
            return false;
        }
        // Only spaces and tabs surround a line and "="; a final "\r" is ignored.
        qsizetype first = lineBegin;
        qsizetype last = end;
        if (last > first && data[last - 1] == u'\r') {
            --last;
        }
        while (first < last && isBlank(data[first])) {
            ++first;
        }
        while (last > first && isBlank(data[last - 1])) {
            --last;
        }
        if (first == last || data[first] == u'#') {
            continue;
        }
        if (data[first] == u'[') {
            if (last - first < 3 || data[last - 1] != u']') {
                in.invalidGroupHeader(lineNumber, data + lineBegin, found);
                inBrokenGroup = true;
                continue;
            }
            const QStringView name = in.view(data + first + 1, data + last - 1, high);
            inBrokenGroup = false;
            // The unnamed group is there until the end.
            if (groups.size() > MaxGroups && !groups.find(name)) {
                if (!warnedGroups) {
                    warnedGroups = true;
                    in.tooManyGroups(lineNumber);
                }
                inBrokenGroup = true;
                continue;
            }
            current = groups.obtain(name);
            filtering = filter && name == filter->group;
            if (runs.back().first == lines.size()) {
                runs.back().group = current;
            } else {
                runs.push_back(EntryRun{current, lines.size()});
            }
            continue;
        }
        const Char *bracket = nullptr;
        bool highKey = false;
        const qsizetype eq = in.equals(data + first, data + last, &bracket, &highKey) - data;
        qsizetype keyEnd = eq;
        while (keyEnd > first && isBlank(data[keyEnd - 1])) {
            --keyEnd;
        }
        qsizetype valueBegin = qMin(eq + 1, last);
        while (valueBegin < last && isBlank(data[valueBegin])) {
            ++valueBegin;
        }
        // A NUL cuts a string short wherever it meets C: a command line would run other
        // than it reads. Not being blank, one in the line is in the key or the value.
        if (eq == last || keyEnd == first || holdsNul) {
            in.invalidLine(lineNumber, data + lineBegin, found);
            continue;
        }
        // Keys under a broken or skipped header would otherwise land in the group before it.
        if (inBrokenGroup) {
            continue;
        }
        // Where "[" stands among the decoded key's characters; a key of ASCII is passed over
        // before it is decoded.
        qsizetype at = -1;
        if (bracket && !highKey) {
            at = bracket - (data + first);
            if (filtering && !isWantedTranslation(data + first, keyEnd - first, at, *filter, suffixBits)) {
                continue;
            }
        }
        const QStringView key = in.view(data + first, data + keyEnd, highKey);
        if (bracket && highKey) {
            at = key.indexOf(u'[');
            if (filtering && !isWantedTranslation(key.utf16(), key.size(), at, *filter, suffixBits)) {
                continue;
            }
        }
        const QStringView value = in.view(data + valueBegin, data + last, high);
        lines.push_back(Entry{key, value, qint32(at)});
    }
    groups.addEntries(lines, runs);
    keepSpares();
    groups.dropEmptyUnnamed();
    groups.index();
    return true;
}

void parse(const QString &text, const QString &path, Groups &groups, const TranslationFilter *filter)
{
    TextInput in{path, reinterpret_cast<const char16_t *>(text.utf16()), text.size()};
    parseLines(in, groups, filter);
}

QString decodeAndParse(const QByteArray &data, const QString &path, Groups &groups, int *firstNonTextLine,
                       const TranslationFilter *filter)
{
    *firstNonTextLine = 0;
    // Other files' keys before these: a file that proves not to be text could not be taken
    // out again once its keys joined theirs.
    if (groups.isEmpty()) {
        // UTF-16 needs at most one unit per byte.
        QString text(data.size(), Qt::Uninitialized);
        char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
        BytesInput in{path, reinterpret_cast<const uchar *>(data.constData()), data.size(), begin, {}};
        if (parseLines(in, groups, filter)) {
            in.warn();
            text.truncate(in.out - begin);
            return text;
        }
    }
    QString text = decodeText(data, firstNonTextLine);
    parse(text, path, groups, filter);
    return text;
}

// The first @p c in [@p from, @p end), or @p end. Values are short: a call into the
// library per value would cost more than the search.
static const char16_t *findChar(const char16_t *from, const char16_t *end, char16_t c)
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(c));
    for (; end - from >= 16; from += 16) {
        const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from)), wanted);
        const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 8)), wanted);
        if (const uint found = uint(_mm_movemask_epi8(_mm_packs_epi16(low, high)))) {
            return from + qCountTrailingZeroBits(found);
        }
    }
    for (; end - from >= 8; from += 8) {
        if (const int found = matchesOf(from, wanted)) {
            return from + qCountTrailingZeroBits(uint(found)) / 2;
        }
    }
#endif
    for (; from < end && *from != c; ++from) {
    }
    return from;
}

static bool holdsBackslash(QStringView raw)
{
    const char16_t *const end = raw.utf16() + raw.size();
    return findChar(raw.utf16(), end, u'\\') != end;
}

QString decodeString(QStringView raw)
{
    if (!holdsBackslash(raw)) {
        return raw.toString();
    }
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out.append(c);
            continue;
        }
        const QChar next = raw[i + 1];
        switch (next.unicode()) {
        case 's':
            out.append(QLatin1Char(' '));
            break;
        case 'n':
            out.append(QLatin1Char('\n'));
            break;
        case 't':
            out.append(QLatin1Char('\t'));
            break;
        case 'r':
            out.append(QLatin1Char('\r'));
            break;
        case '\\':
            out.append(QLatin1Char('\\'));
            break;
        default:
            out.append(c);
            out.append(next);
            break;
        }
        ++i;
    }
    return out;
}

static void appendEscaped(QString &out, QChar c, bool escapeSemicolon)
{
    switch (c.unicode()) {
    case '\\':
        out.append(QLatin1String("\\\\"));
        break;
    case '\n':
        out.append(QLatin1String("\\n"));
        break;
    case '\t':
        out.append(QLatin1String("\\t"));
        break;
    case '\r':
        out.append(QLatin1String("\\r"));
        break;
    case ';':
        out.append(escapeSemicolon ? QLatin1String("\\;") : QLatin1String(";"));
        break;
    default:
        out.append(c);
        break;
    }
}

// Leading and trailing spaces would be trimmed when read back.
static QString protectEdgeSpaces(const QString &encoded, bool protectEnd)
{
    QString out = encoded;
    if (protectEnd && out.endsWith(QLatin1Char(' '))) {
        out.replace(out.size() - 1, 1, QLatin1String("\\s"));
    }
    if (out.startsWith(QLatin1Char(' '))) {
        out.replace(0, 1, QLatin1String("\\s"));
    }
    return out;
}

QString encodeString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        appendEscaped(out, c, false);
    }
    return protectEdgeSpaces(out, true);
}

QString SharedStrings::get(QStringView text)
{
    if (text.size() > MaxLength) {
        return text.toString();
    }
    if (m_slots.empty()) {
        m_slots.assign(256, 0);
    }
    const size_t hash = hashOf(text);
    size_t mask = m_slots.size() - 1;
    size_t slot = hash & mask;
    for (;; slot = (slot + 1) & mask) {
        const qint32 at = m_slots[slot];
        if (at == 0) {
            break;
        }
        if (m_hashes[at - 1] == hash && QStringView(m_strings[at - 1]) == text) {
            return m_strings[at - 1];
        }
    }
    if (m_strings.size() >= MaxStrings) {
        m_strings.clear();
        m_hashes.clear();
        std::fill(m_slots.begin(), m_slots.end(), 0);
        slot = hash & mask;
    } else if (2 * (m_strings.size() + 1) > m_slots.size()) {
        // At most half the slots used, so that a miss ends soon.
        m_slots.assign(2 * m_slots.size(), 0);
        mask = m_slots.size() - 1;
        for (size_t n = 0; n < m_hashes.size(); ++n) {
            size_t free = m_hashes[n] & mask;
            while (m_slots[free] != 0) {
                free = (free + 1) & mask;
            }
            m_slots[free] = qint32(n + 1);
        }
        for (slot = hash & mask; m_slots[slot] != 0; slot = (slot + 1) & mask) {
        }
    }
    m_strings.push_back(text.toString());
    m_hashes.push_back(hash);
    m_slots[slot] = qint32(m_strings.size());
    return m_strings.back();
}

QStringList decodeXdgList(QStringView raw, SharedStrings *shared)
{
    QStringList items;
    if (!holdsBackslash(raw)) {
        // Nothing escaped, the usual case: the items are the pieces between the separators,
        // counted first so that the list is allocated once.
        const char16_t *const begin = raw.utf16();
        const char16_t *const end = begin + raw.size();
        qsizetype pieces = 0;
        for (const char16_t *at = begin; at < end;) {
            const char16_t *const separator = findChar(at, end, u';');
            pieces += separator != at;
            at = separator + (separator != end);
        }
        items.reserve(pieces);
        for (const char16_t *at = begin; at < end;) {
            const char16_t *const separator = findChar(at, end, u';');
            if (separator != at) {
                const QStringView item(at, separator - at);
                items.append(shared ? shared->get(item) : item.toString());
            }
            at = separator + (separator != end);
        }
        return items;
    }
    QString current;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == QLatin1Char(';')) {
            if (!current.isEmpty()) {
                items.append(shared ? shared->get(current) : current);
            }
            current.clear();
            continue;
        }
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            current.append(c);
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case ';':
            current.append(QLatin1Char(';'));
            break;
        case 's':
            current.append(QLatin1Char(' '));
            break;
        case 'n':
            current.append(QLatin1Char('\n'));
            break;
        case 't':
            current.append(QLatin1Char('\t'));
            break;
        case 'r':
            current.append(QLatin1Char('\r'));
            break;
        case '\\':
            current.append(QLatin1Char('\\'));
            break;
        default:
            current.append(c);
            current.append(next);
            break;
        }
    }
    if (!current.isEmpty()) {
        items.append(shared ? shared->get(current) : current);
    }
    return items;
}

QString encodeXdgList(const QStringList &items)
{
    QString out;
    for (const QString &item : items) {
        if (item.isEmpty()) {
            continue;
        }
        for (const QChar c : item) {
            appendEscaped(out, c, true);
        }
        out.append(QLatin1Char(';'));
    }
    // The trailing ";" keeps a final space; only the first one needs protection.
    return protectEdgeSpaces(out, false);
}

QStringList decodeCommaList(const QString &value)
{
    QStringList items;
    if (value.isEmpty()) {
        return items;
    }
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char(',')) {
            items.append(current);
            current.clear();
        } else if (c == QLatin1Char('\\') && i + 1 < value.size()
                   && (value[i + 1] == QLatin1Char(',') || value[i + 1] == QLatin1Char('\\'))) {
            current.append(value[++i]);
        } else {
            current.append(c);
        }
    }
    items.append(current);
    return items;
}

QString encodeCommaList(const QStringList &items)
{
    QString out;
    for (qsizetype n = 0; n < items.size(); ++n) {
        if (n > 0) {
            out.append(QLatin1Char(','));
        }
        for (const QChar c : items.at(n)) {
            if (c == QLatin1Char(',') || c == QLatin1Char('\\')) {
                out.append(QLatin1Char('\\'));
            }
            out.append(c);
        }
    }
    return out;
}

static void appendLocaleVariants(const QString &locale, QStringList &out)
{
    QString name = locale.trimmed();
    if (name.isEmpty()) {
        return;
    }
    QString modifier;
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        modifier = name.mid(at + 1);
        name.truncate(at);
    }
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name.truncate(dot);
    }
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX")) {
        return;
    }
    QString lang = name;
    QString country;
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    if (underscore >= 0) {
        lang = name.left(underscore);
        country = name.mid(underscore + 1);
    }
    if (lang.isEmpty()) {
        return;
    }
    QStringList variants;
    if (!country.isEmpty() && !modifier.isEmpty()) {
        variants << lang + QLatin1Char('_') + country + QLatin1Char('@') + modifier;
    }
    if (!country.isEmpty()) {
        variants << lang + QLatin1Char('_') + country;
    }
    if (!modifier.isEmpty()) {
        variants << lang + QLatin1Char('@') + modifier;
    }
    variants << lang;
    for (const QString &v : std::as_const(variants)) {
        if (!out.contains(v)) {
            out.append(v);
        }
    }
}

QStringList localeSuffixes()
{
    // Every file read works this out; the environment rarely changes between two reads.
    // The variables are compared in place with what they held last time: copying each
    // out through Qt cost more than parsing the file's translated keys. Like getenv(),
    // this reads the environment without a lock; the library never changes it.
    static constexpr const char *variables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    constexpr int count = int(std::size(variables));
    // One thread-local object: each of them costs a lookup per call.
    struct Cache {
        std::string environment[count];
        QStringList suffixes;
        bool valid = false;
    };
    thread_local Cache cache;
    // The value of the entry @p text when it sets @p name, else null; compared in place,
    // a character at a time: most entries differ from the names in their first letters.
    const auto valueOf = [](const char *text, const char *name) -> const char * {
        while (*name && *text == *name) {
            ++text;
            ++name;
        }
        return !*name && *text == '=' ? text + 1 : nullptr;
    };
    // One walk over the environment finds all four, as getenv() would (the first entry of
    // a name counts); all of them begin with "L", which passes over most entries at once.
    const char *current[count] = {};
    for (char **entry = environ; entry && *entry; ++entry) {
        const char *text = *entry;
        if (text[0] != 'L') {
            continue;
        }
        for (int n = 0; n < count; ++n) {
            if (!current[n]) {
                if (const char *value = valueOf(text, variables[n])) {
                    current[n] = value;
                    break;
                }
            }
        }
    }
    bool same = cache.valid;
    for (int n = 0; n < count; ++n) {
        if (!current[n]) {
            current[n] = "";
        }
        same = same && cache.environment[n] == current[n];
    }
    if (same) {
        return cache.suffixes;
    }
    QStringList out;
    const QString language = QString::fromLocal8Bit(current[0]);
    for (const QString &entry : language.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        appendLocaleVariants(entry, out);
    }
    for (int n = 1; n < count; ++n) {
        if (*current[n]) {
            appendLocaleVariants(QString::fromLocal8Bit(current[n]), out);
            break;
        }
    }
    for (int n = 0; n < count; ++n) {
        cache.environment[n] = current[n];
    }
    cache.suffixes = out;
    cache.valid = true;
    return out;
}

bool isWritableKey(const QString &key)
{
    if (key.isEmpty() || key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char('#'))) {
        return false;
    }
    if (isBlankChar(key.front()) || isBlankChar(key.back())) {
        return false;
    }
    for (const QChar c : key) {
        if (c == QLatin1Char('=') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            return false;
        }
    }
    return true;
}

bool isWritableGroup(const QString &group)
{
    if (group.isEmpty()) {
        return true;
    }
    if (isBlankChar(group.front()) || isBlankChar(group.back())) {
        return false;
    }
    return !group.contains(QLatin1Char('\n')) && !group.contains(QLatin1Char('\r'));
}

}
