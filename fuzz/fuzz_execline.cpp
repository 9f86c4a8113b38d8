// Fuzzes the Exec-line rules: the first line of an input is an Exec line (as it stands
// after the key-file escapes are undone), every further line a file path (read as the
// command-line tool reads one) or URL given to it. A line either is refused with a
// reason or gives processes whose program is the line's own and whose arguments are
// exactly those the same line gives for plain stand-in names, each stand-in replaced by
// what its file or URL must be passed as: the whole path of a local file, or the URL.
//
// What a URL names is worked out here apart from the library: a "file:" URL with no
// host or "localhost" (in any case) and an absolute path is the local file whose name
// is its percent-decoded path, byte for byte; any other URL is passed as it is, and is
// no local file.

#include "moxfuzzcommon.h"

#include "moxapplicationlauncher.h"
#include "moxexecline_p.h"

#include <QStringList>
#include <QUrl>

namespace
{
// Control characters are shown escaped: a NUL would cut the report short.
[[noreturn]] void fail(const char *what, const QString &detail)
{
    QString shown;
    for (const QChar c : detail) {
        shown += c.unicode() < 0x20 || c.unicode() == 0x7f ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
    }
    std::fprintf(stderr, "fuzz_execline: %s: \"%s\"\n", what, qPrintable(shown));
    std::abort();
}

// The name of the local file @p url stands for, or a null array.
QByteArray localName(const QUrl &url)
{
    if (url.scheme() != QLatin1String("file")) {
        return QByteArray();
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
        return QByteArray();
    }
    const QByteArray name = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return name.startsWith('/') ? name : QByteArray();
}

// A name an argument can carry unchanged: a NUL would end it early, and arguments are
// text, so bytes that are not UTF-8 would name another file.
bool passable(const QByteArray &name)
{
    return !name.contains('\0') && QString::fromUtf8(name).toUtf8() == name;
}

// @p taken stands for @p given: the same URL, or for a local file the same file with
// the same query and fragment and no host.
bool sameTarget(const QUrl &taken, const QUrl &given)
{
    const QByteArray name = localName(given);
    if (name.isNull()) {
        return taken == given;
    }
    return taken.scheme() == QLatin1String("file") && taken.host().isEmpty() && localName(taken) == name
        && taken.query(QUrl::FullyEncoded) == given.query(QUrl::FullyEncoded)
        && taken.fragment(QUrl::FullyEncoded) == given.fragment(QUrl::FullyEncoded);
}

// What the n-th stand-in is passed as: a path, or a URL of a scheme of its own.
QString standIn(qsizetype n, bool url)
{
    return (url ? QStringLiteral("x-moxfuzz:") : QStringLiteral("/")) + QStringLiteral("moxfuzz-%1-").arg(n);
}
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    MoxFuzz::quietLogging();
    MoxFuzz::makeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList lines = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(QLatin1Char('\n'));
    const QString exec = lines.value(0);

    QStringList split;
    QString splitError;
    if (!MoxExecLine::splitArguments(exec, &split, &splitError) && splitError.isEmpty()) {
        fail("refused without a reason", exec);
    }

    MoxExecLine line;
    if (!line.parse(exec)) {
        if (line.errorString().isEmpty()) {
            fail("refused without a reason", exec);
        }
        return 0;
    }
    const QString program = line.program();
    if (program.isEmpty() || program.contains(QLatin1Char('='))) {
        fail("accepted a bad program name", exec);
    }

    QList<QUrl> urls;
    for (qsizetype i = 1; i < lines.size() && i <= 64; ++i) {
        // As the command-line tool hands them on: paths as file URLs, URLs with a scheme.
        const QString &item = lines.at(i);
        const QUrl url = item.startsWith(QLatin1Char('/')) ? MoxApplicationLauncher::urlFromArgument(item) : QUrl(item);
        if (url.isValid() && !url.scheme().isEmpty()) {
            urls.append(url);
        }
    }
    const MoxExecLine::Context context{QStringLiteral("icon"), QStringLiteral("Name"), QStringLiteral("/d.desktop")};
    const MoxExecLine::Expansion expansion = line.expand(urls, context);
    if (!expansion.error.isEmpty()) {
        if (!expansion.invocations.isEmpty()) {
            fail("refused, but gave processes", exec);
        }
        return 0;
    }
    if (expansion.invocations.isEmpty() || expansion.invocations.size() > qMax<qsizetype>(1, urls.size())) {
        fail("gave a wrong number of processes", exec);
    }
    const bool onePerItem = line.fileCode() == MoxExecLine::OneFile || line.fileCode() == MoxExecLine::OneUrl
        || line.fileCode() == MoxExecLine::NoFileCode;
    QList<QUrl> taken;
    for (const MoxExecLine::Invocation &invocation : expansion.invocations) {
        if (invocation.arguments.isEmpty() || invocation.arguments.constFirst() != program) {
            fail("a process does not run the line's program", exec);
        }
        if (onePerItem && invocation.urls.size() > 1) {
            fail("one process got several files", exec);
        }
        taken += invocation.urls;
    }
    if (taken.size() + expansion.skipped.size() != urls.size()) {
        fail("files or URLs were lost", exec);
    }

    // Each URL given is taken or left out, in order, and a taken one is passed as the
    // whole path of its local file or as the URL itself.
    const bool wantsUrls = line.fileCode() == MoxExecLine::OneUrl || line.fileCode() == MoxExecLine::UrlList;
    QStringList passed;
    QStringList markers;
    QList<QUrl> standIns;
    qsizetype next = 0;
    qsizetype nextSkipped = 0;
    for (const QUrl &url : std::as_const(urls)) {
        const QByteArray name = localName(url);
        const bool takes = wantsUrls || (!name.isNull() && passable(name));
        if (!takes) {
            if (nextSkipped >= expansion.skipped.size() || expansion.skipped.at(nextSkipped) != url) {
                fail("a file or URL that no argument can take is not left out", exec + QLatin1Char(' ') + url.toString());
            }
            ++nextSkipped;
            continue;
        }
        if (next >= taken.size() || !sameTarget(taken.at(next), url)) {
            fail("a file or URL is not taken as it was given", exec + QLatin1Char(' ') + url.toString());
        }
        markers.append(standIn(next, wantsUrls));
        if (wantsUrls) {
            passed.append(taken.at(next).toString(QUrl::FullyEncoded));
            standIns.append(QUrl(markers.constLast()));
        } else {
            passed.append(QString::fromUtf8(name));
            standIns.append(QUrl::fromLocalFile(markers.constLast()));
        }
        ++next;
    }

    // The same line given stand-ins shows where each file or URL must stand.
    if (exec.contains(QLatin1String("moxfuzz")) || passed.join(QString()).contains(QLatin1String("moxfuzz"))) {
        return 0;
    }
    const MoxExecLine::Expansion plain = line.expand(standIns, context);
    if (!plain.error.isEmpty() || plain.invocations.size() != expansion.invocations.size()) {
        fail("stand-ins give other processes", exec);
    }
    for (qsizetype i = 0; i < plain.invocations.size(); ++i) {
        QStringList expected = plain.invocations.at(i).arguments;
        for (QString &argument : expected) {
            for (qsizetype n = 0; n < markers.size() && argument.contains(QLatin1String("moxfuzz-")); ++n) {
                argument.replace(markers.at(n), passed.at(n));
            }
        }
        const QStringList &arguments = expansion.invocations.at(i).arguments;
        if (expected != arguments) {
            fail("a file or URL taken is not passed whole", exec + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        }
    }
    return 0;
}
