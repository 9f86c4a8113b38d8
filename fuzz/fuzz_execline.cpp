// Fuzzes the Exec-line rules: the first line of an input is an Exec line (as it stands
// after the key-file escapes are undone), every further line a file path or URL given to
// it. A line either is refused with a reason or gives processes whose program is the
// line's own and in which every file or URL it takes stands whole inside one argument.

#include "moxfuzzcommon.h"

#include "moxexecline_p.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace
{
[[noreturn]] void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz_execline: %s: \"%s\"\n", what, qPrintable(detail));
    std::abort();
}

QString passedForm(const QUrl &url, MoxExecLine::FileCode code)
{
    if (code == MoxExecLine::OneUrl || code == MoxExecLine::UrlList) {
        return url.toString(QUrl::FullyEncoded);
    }
    return MoxExecLine::localPath(url);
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
        // As the launcher hands them on: absolute paths as file URLs, URLs with a scheme.
        const QString &item = lines.at(i);
        const QUrl url = item.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(item) : QUrl(item);
        if (url.isValid() && !url.scheme().isEmpty()) {
            const QString path = MoxExecLine::localPath(url);
            urls.append(path.isEmpty() ? url : QUrl::fromLocalFile(path));
        }
    }
    const MoxExecLine::Expansion expansion = line.expand(urls, {QStringLiteral("icon"), QStringLiteral("Name"), QStringLiteral("/d.desktop")});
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
    qsizetype taken = 0;
    for (const MoxExecLine::Invocation &invocation : expansion.invocations) {
        if (invocation.arguments.isEmpty() || invocation.arguments.constFirst() != program) {
            fail("a process does not run the line's program", exec);
        }
        if (onePerItem && invocation.urls.size() > 1) {
            fail("one process got several files", exec);
        }
        for (const QUrl &url : invocation.urls) {
            const QString passed = passedForm(url, line.fileCode());
            const bool whole = std::any_of(invocation.arguments.cbegin() + 1, invocation.arguments.cend(), [&](const QString &argument) {
                return argument.contains(passed);
            });
            if (passed.isEmpty() || !whole) {
                fail("a file or URL taken is not passed whole", exec + QLatin1Char(' ') + url.toString());
            }
        }
        taken += invocation.urls.size();
    }
    if (taken + expansion.skipped.size() != urls.size()) {
        fail("files or URLs were lost", exec);
    }
    return 0;
}
