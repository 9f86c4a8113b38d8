#ifndef MOXFUZZCOMMON_H
#define MOXFUZZCOMMON_H

// Shared by the fuzzers: an isolated XDG environment below a temporary root (nothing of
// the real home is read or written), quiet logging, and file helpers.
//
// Every fuzzer keeps one process alive for millions of inputs, so each input must leave
// nothing behind that changes how the next one is read.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace MoxFuzz
{

inline QString &rootStorage()
{
    static QString root;
    return root;
}

/// The temporary root of this process, made by isolate().
inline QString root()
{
    return rootStorage();
}

inline QString makeDir(const QString &rel)
{
    const QString path = root() + QLatin1Char('/') + rel;
    QDir().mkpath(path);
    return path;
}

/// Data dirs <root>/data-dirs/1 and /2, config dirs <root>/config-dirs/1, as in the tests.
inline QString dataDir(int n = 1)
{
    return root() + QStringLiteral("/data-dirs/") + QString::number(n);
}
inline QString configHome()
{
    return root() + QStringLiteral("/config-home");
}
inline QString configDir()
{
    return root() + QStringLiteral("/config-dirs/1");
}

/// Points HOME and every XDG variable at fresh directories below a new temporary root,
/// removed again at exit.
inline void isolate()
{
    // In memory where possible: recording a choice syncs its file to disk, which on a
    // real disk costs more than everything else an input does.
    QString base = qEnvironmentVariable("MOX_FUZZ_TMPDIR");
    if (base.isEmpty()) {
        base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"));
    }
    QByteArray tmpl = QFile::encodeName(base) + "/moxfuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    rootStorage() = QFile::decodeName(tmpl);
    qputenv("HOME", makeDir(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", makeDir(QStringLiteral("data-home")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (makeDir(QStringLiteral("data-dirs/1")) + QLatin1Char(':') + makeDir(QStringLiteral("data-dirs/2"))).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", makeDir(QStringLiteral("config-home")).toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", makeDir(QStringLiteral("config-dirs/1")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", makeDir(QStringLiteral("cache-home")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", makeDir(QStringLiteral("runtime")).toLocal8Bit());
    QFile::setPermissions(root() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qunsetenv("MOXCADEX");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("XDG_MENU_PREFIX");
    qunsetenv("LANGUAGE");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "C");
    std::atexit([] {
        QDir(root()).removeRecursively();
    });
}

/// Drops every message unless MOX_FUZZ_VERBOSE is set: printing them would cost more
/// than reading the input. Fatal messages still abort, which the fuzzer reports.
inline void quietLogging()
{
    if (qEnvironmentVariableIsSet("MOX_FUZZ_VERBOSE")) {
        return;
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

/// The one application object of the process; the fuzzers' argc and argv outlive it.
inline void makeApplication(int *argc, char ***argv)
{
    static QCoreApplication *app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app)
}

inline bool writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    return writeFile(path, reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
}

/// Copies the fixture tree @p rel (below tests/data) to @p destination.
inline bool copyFixture(const QString &rel, const QString &destination)
{
    const QString src = QStringLiteral(MOX_FUZZ_DATA_DIR "/") + rel;
    QDirIterator it(src, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    bool ok = QFileInfo(src).isDir();
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = destination + QLatin1Char('/') + QDir(src).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        ok &= QFile::copy(path, target);
    }
    return ok;
}

/// Splits an input into parts at lines that hold only @p marker, for fuzzers that take
/// several files from one input.
inline QList<QByteArray> splitParts(const uint8_t *data, size_t size, const QByteArray &marker, int maxParts)
{
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> parts;
    qsizetype start = 0;
    const QByteArray separator = '\n' + marker + '\n';
    while (parts.size() < maxParts - 1) {
        const qsizetype at = all.indexOf(separator, start);
        if (at < 0) {
            break;
        }
        parts.append(all.mid(start, at - start + 1));
        start = at + separator.size();
    }
    parts.append(all.mid(start));
    return parts;
}

} // namespace MoxFuzz

#endif
