/*
 * Splits an Exec line into arguments and turns it into argument lists for the URLs to open.
 * tokenize() cuts the text into arguments made of segments, each either literal text (code 0) or
 * one field code; parse() then checks the whole line and notes its file code. expand() relies on a
 * successful parse() and builds one or more invocations through expandArgument(). The static
 * helpers for local paths and URLs decide what may stand in for a file code.
 */
#include "moxexecline_p.h"

#include <QStringDecoder>

namespace
{
// Outside quotes these make an argument ambiguous (or mean something to a shell that
// never sees the line); the desktop-entry rules require quoting them.
bool isReserved(QChar c)
{
    switch (c.unicode()) {
    case '\t':
    case '\n':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
        return true;
    default:
        return false;
    }
}

bool isFieldCode(QChar c)
{
    return QStringView(u"fFuUick").contains(c);
}

// Codes the desktop-entry rules once had; they are removed from the line.
bool isDeprecated(QChar c)
{
    return QStringView(u"dDnNvm").contains(c);
}

bool isFileCode(char16_t code)
{
    return code == u'f' || code == u'F' || code == u'u' || code == u'U';
}

QString shown(QChar c)
{
    if (c == QLatin1Char('\t')) {
        return QStringLiteral("a tab");
    }
    if (c == QLatin1Char('\n')) {
        return QStringLiteral("a line break");
    }
    return QLatin1Char('\'') + c + QLatin1Char('\'');
}

QString codeName(char16_t code)
{
    return QLatin1Char('%') + QChar(code);
}
}

// Returns false so that callers can write "return fail(...)". Clearing the arguments keeps a
// half-read line from being expanded later.
bool MoxExecLine::fail(const QString &reason)
{
    m_error = reason;
    m_arguments.clear();
    m_fileCode = NoFileCode;
    return false;
}

// Breaks the line at spaces; the line app --file=%f "a b" gives three arguments, the second made
// of the text "--file=" and the code f. Empty text succeeds with no arguments, which parse()
// refuses and splitArguments() accepts.
bool MoxExecLine::tokenize(const QString &exec)
{
    m_arguments.clear();
    const qsizetype n = exec.size();
    qsizetype i = 0;
    for (;;) {
        while (i < n && exec.at(i) == QLatin1Char(' ')) {
            ++i;
        }
        if (i >= n) {
            return true;
        }
        Argument argument;
        // Adds to the current literal segment, or opens a new one when the argument is empty or
        // ends in a field code, so the order of text and codes is kept.
        const auto appendText = [&](QChar c) {
            if (argument.isEmpty() || argument.constLast().code != 0) {
                argument.append(Segment());
            }
            argument.last().text += c;
        };
        if (exec.at(i) == QLatin1Char('"')) {
            // A quoted argument is one piece of literal text, possibly empty.
            argument.append(Segment());
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = exec.at(i);
                if (c == QLatin1Char('"')) {
                    closed = true;
                    ++i;
                    break;
                }
                // A backslash escapes just these four characters inside quotes: "a\$b" reads as
                // a$b, while "a\nb" keeps its backslash.
                if (c == QLatin1Char('\\') && i + 1 < n && QStringView(u"\"`$\\").contains(exec.at(i + 1))) {
                    appendText(exec.at(i + 1));
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('%') && i + 1 < n) {
                    // "%%" is accepted here as one percent sign, so "100%%" reads as 100%.
                    if (exec.at(i + 1) != QLatin1Char('%')) {
                        return fail(QStringLiteral("the field code %1 stands inside quotes").arg(codeName(exec.at(i + 1).unicode())));
                    }
                    appendText(c);
                    i += 2;
                    continue;
                }
                appendText(c);
                ++i;
            }
            if (!closed) {
                return fail(QStringLiteral("a quote is not closed"));
            }
            // Text glued to a closing quote, as in "a"b, is refused and not joined to the argument
            // as a shell would do.
            if (i < n && exec.at(i) != QLatin1Char(' ')) {
                return fail(QStringLiteral("a quoted argument goes on after its closing quote"));
            }
        } else {
            while (i < n && exec.at(i) != QLatin1Char(' ')) {
                const QChar c = exec.at(i);
                if (c == QLatin1Char('"')) {
                    return fail(QStringLiteral("a quote begins inside an argument (an argument is quoted as a whole)"));
                }
                if (isReserved(c)) {
                    return fail(QStringLiteral("the reserved character %1 stands outside quotes").arg(shown(c)));
                }
                if (c != QLatin1Char('%')) {
                    appendText(c);
                    ++i;
                    continue;
                }
                // Must come before the next character is read: a % at the end of the line has
                // none.
                if (i + 1 >= n || exec.at(i + 1) == QLatin1Char(' ')) {
                    return fail(QStringLiteral("a % stands without a field code (a percent sign is written %%)"));
                }
                const QChar code = exec.at(i + 1);
                if (code == QLatin1Char('%')) {
                    appendText(code);
                } else if (isFieldCode(code) || isDeprecated(code)) {
                    // Deprecated codes are kept as segments, so that they are dropped at expansion
                    // and still rejected in a program name.
                    argument.append(Segment{code.unicode(), QString()});
                } else {
                    return fail(QStringLiteral("the field code %1 is unknown").arg(codeName(code.unicode())));
                }
                i += 2;
            }
        }
        m_arguments.append(argument);
    }
}

// Sets m_fileCode as it goes, and fail() resets it, so a rejected line leaves neither arguments
// nor a file code behind.
bool MoxExecLine::parse(const QString &exec)
{
    m_error.clear();
    m_fileCode = NoFileCode;
    if (!tokenize(exec)) {
        return false;
    }
    if (m_arguments.isEmpty()) {
        return fail(QStringLiteral("it names no program"));
    }
    // The program comes from the desktop file alone, never from what is opened.
    for (const Segment &segment : std::as_const(m_arguments.constFirst())) {
        if (segment.code) {
            return fail(QStringLiteral("the field code %1 stands in the program name").arg(codeName(segment.code)));
        }
    }
    const QString name = program();
    if (name.isEmpty()) {
        return fail(QStringLiteral("the program name is empty"));
    }
    // A first word such as LANG=C is refused and not taken as a variable setting before the
    // program.
    if (name.contains(QLatin1Char('='))) {
        return fail(QStringLiteral("the program name holds '='"));
    }
    int fileCodes = 0;
    for (qsizetype a = 1; a < m_arguments.size(); ++a) {
        const Argument &argument = m_arguments.at(a);
        for (const Segment &segment : argument) {
            if (isFileCode(segment.code)) {
                ++fileCodes;
                switch (segment.code) {
                case u'f':
                    m_fileCode = OneFile;
                    break;
                case u'F':
                    m_fileCode = FileList;
                    break;
                case u'u':
                    m_fileCode = OneUrl;
                    break;
                default:
                    m_fileCode = UrlList;
                    break;
                }
            }
            // These expand to several arguments, which cannot be glued to other text.
            if ((segment.code == u'F' || segment.code == u'U' || segment.code == u'i') && argument.size() != 1) {
                return fail(QStringLiteral("the field code %1 does not stand alone as an argument").arg(codeName(segment.code)));
            }
        }
    }
    // Counts across the whole line, so "%f %u" and "%f%f" are both refused.
    if (fileCodes > 1) {
        return fail(QStringLiteral("it holds more than one of %f, %F, %u and %U"));
    }
    return true;
}

// Joins the literal text of the first argument; after a failed parse() this is empty.
QString MoxExecLine::program() const
{
    QString name;
    if (!m_arguments.isEmpty()) {
        for (const Segment &segment : m_arguments.constFirst()) {
            name += segment.text;
        }
    }
    return name;
}

namespace
{
// The percent-decoded path of a "file:" URL of this machine, when it is absolute (a NUL
// and bytes that are not UTF-8 included); null otherwise.
QByteArray localName(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("file")) {
        return QByteArray();
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
        return QByteArray();
    }
    const QByteArray name = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return name.startsWith('/') ? name : QByteArray();
}
}

QString MoxExecLine::localPath(const QUrl &url)
{
    // Decoded as bytes: a NUL would end the argument early, and bytes that are not UTF-8
    // would become other characters, and so the name of another file.
    const QByteArray name = localName(url);
    // localName() keeps such names so that normalisedUrl() can still treat the URL as local; they
    // are refused here, where a path as text is needed.
    if (name.isNull() || name.contains('\0')) {
        return QString();
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = decoder(name);
    return decoder.hasError() ? QString() : path;
}

QUrl MoxExecLine::normalisedUrl(const QUrl &url)
{
    if (localName(url).isNull()) {
        return url;
    }
    // Only the host goes: the path is never decoded and encoded again, so it keeps
    // every byte and its leading slashes (QUrl::fromLocalFile() reads "//x" as host x).
    QUrl local = url;
    local.setAuthority(QLatin1String(""));
    return local;
}

// Appends what one argument stands for, which may be nothing, one entry or several. A code alone
// in its argument vanishes when it has no value; a code glued to text leaves the text, so
// "--file=%f" without a file gives "--file=".
void MoxExecLine::expandArgument(const Argument &argument, const QStringList &items, const Context &context, QStringList *out) const
{
    if (argument.size() == 1 && argument.constFirst().code) {
        switch (argument.constFirst().code) {
        case u'f':
        case u'u':
            if (!items.isEmpty()) {
                out->append(items.constFirst());
            }
            return;
        case u'F':
        case u'U':
            out->append(items);
            return;
        case u'i':
            if (!context.icon.isEmpty()) {
                // %i gives two arguments, the option and the icon name, which is why parse()
                // demands that it stand alone.
                out->append(QStringLiteral("--icon"));
                out->append(context.icon);
            }
            return;
        case u'c':
            if (!context.name.isEmpty()) {
                out->append(context.name);
            }
            return;
        case u'k':
            if (!context.desktopFile.isEmpty()) {
                out->append(context.desktopFile);
            }
            return;
        default:
            return; // a deprecated code on its own: the argument goes
        }
    }
    QString text;
    // Tells an argument written as "" from one whose codes came out empty: the first is passed on
    // as an empty argument, the second is dropped.
    bool literal = false;
    for (const Segment &segment : argument) {
        switch (segment.code) {
        case 0:
            text += segment.text;
            literal = true;
            break;
        case u'f':
        case u'u':
            text += items.value(0);
            break;
        case u'c':
            text += context.name;
            break;
        case u'k':
            text += context.desktopFile;
            break;
        // Deprecated codes add nothing, so "-x%d" gives "-x". The codes F, U and i do not get
        // here, as parse() refuses them next to other segments.
        default:
            break;
        }
    }
    // Field codes glued together that all stand for nothing leave no argument behind.
    if (literal || !text.isEmpty()) {
        out->append(text);
    }
}

// Needs a line that parse() accepted. With /a and /b, "app %f" gives two invocations and "app %F"
// one with both files. Without URLs there is one invocation with no files.
MoxExecLine::Expansion MoxExecLine::expand(const QList<QUrl> &urls, const Context &context) const
{
    Expansion expansion;
    QStringList items;
    // Kept in step with items: taken.at(i) is the URL behind items.at(i), so each invocation can
    // report which URLs it was given.
    QList<QUrl> taken;
    const bool wantsUrls = m_fileCode == OneUrl || m_fileCode == UrlList;
    for (const QUrl &url : urls) {
        const QString path = localPath(url);
        // With %u or %U any valid URL passes, even a "file:" URL whose name is not UTF-8. With %f,
        // %F or no file code it must have a local path.
        if (!url.isValid() || (!wantsUrls && path.isEmpty())) {
            // An invalid URL would be passed as an empty argument.
            expansion.skipped.append(url);
        } else if (wantsUrls) {
            const QUrl normalised = normalisedUrl(url);
            items.append(normalised.toString(QUrl::FullyEncoded));
            taken.append(normalised);
        } else {
            items.append(path);
            taken.append(normalisedUrl(url));
        }
    }
    // An error arises when URLs were given and all were refused; starting the application without
    // them would look like success.
    if (!urls.isEmpty() && taken.isEmpty()) {
        QStringList names;
        for (const QUrl &url : std::as_const(expansion.skipped)) {
            names.append(url.isValid() ? url.toString(QUrl::FullyEncoded) : QStringLiteral("an invalid URL"));
        }
        expansion.error = wantsUrls ? QStringLiteral("it cannot open an invalid URL")
                                    : QStringLiteral("it opens only local files, not %1").arg(names.join(QStringLiteral(", ")));
        return expansion;
    }

    const auto invocation = [&](const QStringList &some, const QList<QUrl> &someUrls) {
        Invocation result;
        result.urls = someUrls;
        for (const Argument &argument : m_arguments) {
            expandArgument(argument, some, context, &result.arguments);
        }
        // A line without a file code takes files as if it ended in %f.
        if (m_fileCode == NoFileCode && !some.isEmpty()) {
            result.arguments.append(some.constFirst());
        }
        return result;
    };
    // A line without a file code counts as taking one file, so several files start several
    // processes.
    const bool onePerItem = m_fileCode == OneFile || m_fileCode == OneUrl || m_fileCode == NoFileCode;
    if (onePerItem && !items.isEmpty()) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            expansion.invocations.append(invocation({items.at(i)}, {taken.at(i)}));
        }
    } else {
        expansion.invocations.append(invocation(items, taken));
    }
    return expansion;
}

// Splits an option string by the Exec line's quoting rules, without parse(), since it names no
// program. Empty text gives an empty list. On failure the list may hold the arguments read before
// the bad one, so use it only after true.
bool MoxExecLine::splitArguments(const QString &text, QStringList *arguments, QString *error)
{
    MoxExecLine line;
    if (!line.tokenize(text)) {
        *error = line.m_error;
        return false;
    }
    arguments->clear();
    for (const Argument &argument : std::as_const(line.m_arguments)) {
        QString joined;
        for (const Segment &segment : argument) {
            // There is no file, icon or name to put in here, so field codes, deprecated ones
            // included, are errors; "%%" has already become plain text.
            if (segment.code) {
                *error = QStringLiteral("the field code %1 has no meaning here").arg(codeName(segment.code));
                return false;
            }
            joined += segment.text;
        }
        arguments->append(joined);
    }
    return true;
}
