#include "moxkeyfile_p.h"

#include <QStringDecoder>

#include "moxservicelogging_p.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MoxKeyFile
{

ReadResult readFile(const QString &path, QByteArray *data, std::optional<FileStatus> *status)
{
    data->clear();
    const QByteArray encoded = QFile::encodeName(path);
    // O_NONBLOCK: opening a named pipe must not wait for a writer; it is refused below.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

QString decodeText(const QByteArray &data, int *firstNonTextLine)
{
    // As QString::fromUtf8() decodes (a BOM stays a character), and a sequence cut off
    // at the end is an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(data);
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

void parse(const QString &text, const QString &path, GroupMap &groups)
{
    // Keys before the first group belong to the unnamed group.
    KeyMap *current = &groups[QStringView()];
    bool inBrokenGroup = false;
    bool warnedGroups = false;
    int lineNumber = 0;
    const QStringView all(text);
    qsizetype begin = 0;
    // A final line break does not start another line.
    while (begin < all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), begin);
        if (end < 0) {
            end = all.size();
        }
        const QStringView raw = all.mid(begin, end - begin);
        begin = end + 1;
        ++lineNumber;
        const LineView line = parseLine(raw);
        switch (line.kind) {
        case Line::Blank:
            break;
        case Line::Group:
            inBrokenGroup = false;
            // The unnamed group is there until the end.
            if (groups.size() > MaxGroups && !groups.contains(line.name)) {
                if (!warnedGroups) {
                    warnedGroups = true;
                    qCWarning(MOXSERVICE_CADEX) << "More than" << MaxGroups << "groups in" << path << "- the group at line" << lineNumber
                                                << "and every later new group are skipped";
                }
                inBrokenGroup = true;
                break;
            }
            current = &groups[line.name];
            break;
        case Line::Key:
            // Keys under a broken or skipped header would otherwise land in the group before it.
            if (!inBrokenGroup) {
                current->insert(line.name, line.value);
            }
            break;
        case Line::InvalidGroup:
            qCWarning(MOXSERVICE_CADEX) << "Invalid group header in" << path << "line" << lineNumber
                                        << "- the group is skipped:" << raw.toString();
            inBrokenGroup = true;
            break;
        case Line::Invalid:
            qCWarning(MOXSERVICE_CADEX) << "Invalid line in" << path << "line" << lineNumber << "skipped:" << raw.toString();
            break;
        }
    }
    const auto unnamed = groups.constFind(QStringView());
    if (unnamed != groups.cend() && unnamed->isEmpty()) {
        groups.erase(unnamed);
    }
}

QString decodeString(QStringView raw)
{
    if (!raw.contains(QLatin1Char('\\'))) {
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

QStringList decodeXdgList(QStringView raw)
{
    QStringList items;
    if (!raw.contains(QLatin1Char('\\'))) {
        // Nothing escaped, the usual case: the items are the pieces between the separators.
        for (const QStringView item : raw.tokenize(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            items.append(item.toString());
        }
        return items;
    }
    QString current;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == QLatin1Char(';')) {
            if (!current.isEmpty()) {
                items.append(current);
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
        items.append(current);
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
    static const char *const variables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    QByteArray environment;
    for (const char *var : variables) {
        environment += qgetenv(var);
        environment += '\0';
    }
    thread_local QByteArray cachedEnvironment;
    thread_local QStringList cachedSuffixes;
    thread_local bool cached = false;
    if (cached && environment == cachedEnvironment) {
        return cachedSuffixes;
    }
    QStringList out;
    const QString language = qEnvironmentVariable("LANGUAGE");
    for (const QString &entry : language.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        appendLocaleVariants(entry, out);
    }
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(var);
        if (!value.isEmpty()) {
            appendLocaleVariants(value, out);
            break;
        }
    }
    cachedEnvironment = environment;
    cachedSuffixes = out;
    cached = true;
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
