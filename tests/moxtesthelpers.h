#ifndef MOXTESTHELPERS_H
#define MOXTESTHELPERS_H

// Shared by every test: an isolated XDG environment, set up before anything reads it,
// its directories, fixture copying, files written and read back, where test databases
// and the built programs are, and a compact description of offers. No test touches the
// real home directory.

#include "moxservice.h"
#include "moxserviceoffer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace MoxTest
{

inline QTemporaryDir *isolationRoot()
{
    static QTemporaryDir *dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/moxtest-XXXXXX"));
    return dir;
}

inline QString rootPath()
{
    return isolationRoot()->path();
}

/// Points HOME and every XDG variable at fresh directories below a temporary root.
/// Data dirs: <root>/data-dirs/1 and <root>/data-dirs/2; config dirs: <root>/config-dirs/1.
inline void isolateEnvironment()
{
    const QString root = rootPath();
    const auto mk = [&](const QString &rel) {
        const QString p = root + QLatin1Char('/') + rel;
        QDir().mkpath(p);
        return p;
    };
    qputenv("HOME", mk(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", mk(QStringLiteral("data-home")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (mk(QStringLiteral("data-dirs/1")) + QLatin1Char(':') + mk(QStringLiteral("data-dirs/2"))).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", mk(QStringLiteral("config-home")).toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", mk(QStringLiteral("config-dirs/1")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", mk(QStringLiteral("cache-home")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", mk(QStringLiteral("runtime")).toLocal8Bit());
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qunsetenv("MOXCADEX");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("XDG_MENU_PREFIX");
    qunsetenv("LANGUAGE");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "C");
}

/// The directories isolateEnvironment() points XDG_CONFIG_HOME, XDG_CONFIG_DIRS,
/// XDG_DATA_HOME and XDG_DATA_DIRS at.
inline QString configHome()
{
    return rootPath() + QStringLiteral("/config-home");
}
inline QString configDir()
{
    return rootPath() + QStringLiteral("/config-dirs/1");
}
inline QString dataHome()
{
    return rootPath() + QStringLiteral("/data-home");
}
inline QString dataDir(int n = 1)
{
    return rootPath() + QStringLiteral("/data-dirs/") + QString::number(n);
}
inline QString applicationsDir(int n = 1)
{
    return dataDir(n) + QStringLiteral("/applications");
}

/// @p rel below the isolation root.
inline QString path(const QString &rel)
{
    return rootPath() + QLatin1Char('/') + rel;
}

/// A database file @p name in the isolated cache directory, beside the library's own.
inline QString databasePath(const QString &name)
{
    return rootPath() + QStringLiteral("/cache-home/") + name;
}

/// The program @p name built from tools/@p name; the rebuild tool unless named.
inline QString toolPath(const QString &name = QStringLiteral("moxbuildcadex6"))
{
    return QStringLiteral(MOX_BINARY_DIR "/tools/") + name + QLatin1Char('/') + name;
}

inline QString fixturePath(const QString &rel)
{
    return QStringLiteral(MOX_TEST_DATA_DIR "/") + rel;
}

/// Copies the fixture tree @p rel (relative to tests/data) into @p destination.
inline bool copyFixture(const QString &rel, const QString &destination)
{
    const QString src = fixturePath(rel);
    QFileInfo info(src);
    if (info.isFile()) {
        QDir().mkpath(QFileInfo(destination).absolutePath());
        QFile::remove(destination);
        return QFile::copy(src, destination);
    }
    QDirIterator it(src, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    bool ok = true;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = destination + QLatin1Char('/') + QDir(src).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            ok &= QDir().mkpath(target);
        } else {
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::remove(target);
            ok &= QFile::copy(path, target);
            QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
        }
    }
    return ok;
}

/// Writes @p contents to @p path, creating parent directories.
inline bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return f.write(contents) == contents.size();
}

/// The contents of @p path; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// "name preference/level, ..." of @p offers in the order given, each service named by
/// @p nameOf (its desktop name unless told), "null" where an offer has none.
inline QString describe(const QList<MoxServiceOffer> &offers, QString (MoxService::*nameOf)() const = &MoxService::desktopEntryName)
{
    QStringList parts;
    for (const MoxServiceOffer &offer : offers) {
        parts.append(QStringLiteral("%1 %2/%3")
                         .arg(offer.service() ? (*offer.service().*nameOf)() : QStringLiteral("null"))
                         .arg(offer.preference())
                         .arg(offer.mimeTypeInheritanceLevel()));
    }
    return parts.join(QStringLiteral(", "));
}

/// Collects every message logged while it lives (only those of @p category when given).
class MessageLog
{
public:
    explicit MessageLog(const char *category = nullptr)
    {
        s_messages.clear();
        s_category = category;
        m_previous = qInstallMessageHandler(&MessageLog::handler);
    }
    ~MessageLog() { qInstallMessageHandler(m_previous); }
    QStringList messages() const { return s_messages; }
    bool contains(const QString &text) const
    {
        return std::any_of(s_messages.cbegin(), s_messages.cend(), [&](const QString &m) {
            return m.contains(text);
        });
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (!s_category || qstrcmp(context.category, s_category) == 0) {
            s_messages.append(message);
        }
    }
    static inline QStringList s_messages;
    static inline const char *s_category = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace MoxTest

/// Like QTEST_GUILESS_MAIN, but isolates the environment before the application exists.
#define MOX_TEST_MAIN(TestObject)                                                                                      \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        MoxTest::isolateEnvironment();                                                                                 \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        const int rc = QTest::qExec(&tc, argc, argv);                                                                  \
        delete MoxTest::isolationRoot();                                                                               \
        return rc;                                                                                                     \
    }

#endif
