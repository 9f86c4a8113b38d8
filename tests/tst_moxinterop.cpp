// The same answers as the desktop's other tools on the same files. Programs that use
// GLib's registry (gio) or the xdg-mime script read and write the same association
// files and the same shared MIME database as this library, so a default chosen in one
// must be the default in all. Every check runs the peers on the isolated XDG
// directories of this test, with the machine's real MIME database and a few invented
// applications; a peer that is not installed is skipped with a message.

#include "moxlaunchtesthelpers.h"
#include "moxtesthelpers.h"

#include "moxapplicationlauncher.h"
#include "moxapplicationtrader.h"
#include "moxbuildcadex.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxmimetypefactory.h"
#include "moxservice.h"

#include <QMap>
#include <QMimeDatabase>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

namespace
{
// This directory is read in two ways: directly by typeFileNames(), systemTypeNames() and
// readPairs(), and by the library, Qt and the peers through the link that initTestCase() makes in
// data-dirs/2. Both ways must lead to the same database, or the comparisons would set one database
// against another.
const QString systemMimeDir = QStringLiteral("/usr/share/mime");
const QString moxappsPath = MoxTest::toolPath(QStringLiteral("moxapps"));

// Storage ids of the fixture applications, with the .desktop suffix, because they are compared as
// plain text with what gio and xdg-mime print and are written as they stand into mimeapps.list.
// Their alphabetical order matters as well: some rows of comparedInDetail() expect ties to be
// settled by it, aster before zephyr and lumen before quill.
const QString quill = QStringLiteral("org.example.quill.desktop");
const QString lumen = QStringLiteral("org.example.lumen.desktop");
const QString scribe = QStringLiteral("org.example.scribe.desktop");
const QString aster = QStringLiteral("org.example.aster.desktop");
const QString zephyr = QStringLiteral("org.example.zephyr.desktop");
// A desktop file in a vendor sub-directory: its id joins the path with '-'.
const QString ink = QStringLiteral("example-ink.desktop");

using MoxTest::path;

// The user's own association file. It is the one that "gio mime TYPE APP" and
// setPreferredService() both change here, so the tests inspect this file to see how the two
// writers treat each other's lines.
QString userMimeApps()
{
    return path(QStringLiteral("config-home/mimeapps.list"));
}

struct Run {
    // False when the program did not start, ran out of time or crashed. In all three cases
    // exitCode stays at or returns to -1, so a caller that tests for exit code 0 needs no second
    // check.
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// The peers see exactly this test's directories and no desktop session: only the
// variables named here pass, so no desktop name, session bus, display or remote file
// system of the machine reaches them.
QProcessEnvironment peerEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    // A variable is copied only if it is set, so one that is unset here stays unset for the peer
    // instead of becoming an empty text, which a program may treat differently.
    for (const char *name : {"PATH", "HOME", "TMPDIR", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                             "XDG_CONFIG_DIRS", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "LSAN_OPTIONS"}) {
        const QString key = QString::fromLatin1(name);
        if (system.contains(key)) {
            env.insert(key, system.value(key));
        }
    }
    // Tests set this variable with qputenv() for rows about desktop-specific files, and init()
    // removes it before each test. A value found here is therefore a row's own, and since the
    // environment is read again on each call, a change made just before a peer runs takes effect.
    if (!qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP")) {
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    }
    // gioMime() recognises English headings in the output of gio, so a translated output would be
    // read as having no default and no registered applications.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    // The peers work on local files through GLib's built-in support alone, without contacting a
    // file system daemon, and keep settings in memory instead of in the user's store.
    env.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    // A deliberately unusable address. Leaving the variable out would not be enough, because a
    // client may then look for a bus socket in XDG_RUNTIME_DIR, which is passed on above. The
    // launching tests replace this value with an address of their own.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    return env;
}

// Runs @p program with @p args in @p env from @p workingDirectory, for a minute at most.
Run runWith(const QString &program, const QStringList &args, const QProcessEnvironment &env, const QString &workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, args);
    Run result;
    // Both limits count separately, ten seconds to start and sixty to finish. On either failure
    // the process is killed and waited for, so that it is not still running when the QProcess
    // object is destroyed, and the result keeps its initial exit code of -1 with the reason in
    // err.
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        result.err = program + QStringLiteral(" did not finish: ") + process.errorString();
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    // After a crash QProcess has no meaningful exit code, so it is set to -1, and a crash cannot
    // pass for a success with code 0.
    result.exitCode = result.finished ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Run run(const QString &program, const QStringList &args)
{
    // The test root is the working directory, so a file that a peer creates under a relative name
    // lands among the test's own files.
    return runWith(program, args, peerEnvironment(), MoxTest::rootPath());
}

QString describe(const Run &result)
{
    // Both texts go into one arg() call. With chained calls, a peer's output that happens to
    // contain %3 would be taken for the next placeholder and garble the message.
    return QStringLiteral("exit %1, output [%2], errors [%3]").arg(result.exitCode).arg(result.out.trimmed(), result.err.trimmed());
}

// What "gio mime TYPE" prints: the default application and the registered ones.
struct GioAnswer {
    // Tells that gio ran and exited with 0, not that it found an application: with ok true,
    // defaultApp may still be empty and registered may have no entries.
    bool ok = false;
    QString defaultApp;
    QStringList registered;
    // The exit code and both output streams as describe() joins them, filled in on failure too, so
    // that a failed comparison shows what gio really printed.
    QString raw;
};

GioAnswer gioMime(const QString &mimeType)
{
    const Run result = run(QStringLiteral("gio"), {QStringLiteral("mime"), mimeType});
    GioAnswer answer;
    answer.raw = describe(result);
    if (result.exitCode != 0) {
        return answer;
    }
    answer.ok = true;
    // The type is matched greedily, so the id is what follows the last colon and space of the
    // line. A line ending in ": org.example.quill.desktop" yields that id, while a line that
    // begins in another way, such as one saying that there is no default, does not match and
    // leaves defaultApp empty.
    static const QRegularExpression defaultLine(QStringLiteral("^Default application for .*: (\\S+)$"));
    bool inRegistered = false;
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = defaultLine.match(line);
        if (match.hasMatch()) {
            answer.defaultApp = match.captured(1);
        }
        // Lines that start with a tab are the entries of the heading above them. They are kept
        // only under the heading for registered applications, and the entries of any other list
        // are passed over.
        if (line.startsWith(QLatin1Char('\t'))) {
            if (inRegistered) {
                answer.registered.append(line.trimmed());
            }
            continue;
        }
        // Each line without a tab decides afresh whether the entries after it count. The list of
        // registered applications therefore ends at the next heading, and a following list, such
        // as the recommended applications, is not mixed into it.
        inRegistered = line.startsWith(QLatin1String("Registered applications"));
    }
    return answer;
}

QString xdgMimeDefault(const QString &mimeType)
{
    const Run result = run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // A failure becomes a text that no desktop file id can equal, so callers simply compare the
    // result and the failed comparison shows the cause. An empty result means that xdg-mime
    // succeeded and printed nothing.
    return result.exitCode == 0 ? result.out.trimmed() : QStringLiteral("(failed: %1)").arg(describe(result));
}

QStringList storageIds(const QList<MoxServicePtr> &services)
{
    QStringList ids;
    for (const MoxServicePtr &service : services) {
        // A null entry is written out as a word, so it shows up in a failed comparison of two
        // lists instead of crashing the test.
        ids.append(service ? service->storageId() : QStringLiteral("(null)"));
    }
    return ids;
}

QString ourDefault(const QString &mimeType)
{
    const MoxServicePtr service = MoxApplicationTrader::preferredService(mimeType);
    // No preferred service gives an empty text, which differs from each application id the tests
    // expect, so callers need no null check.
    return service ? service->storageId() : QString();
}

QStringList ourOffers(const QString &mimeType)
{
    // The library's order is kept, since comparedInDetail() takes the first offer as the default.
    // Comparisons in which the order does not matter pass the list through sorted().
    return storageIds(MoxApplicationTrader::queryByMimeType(mimeType));
}

// Takes its own copy of the list, so the caller's list keeps its order of preference.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A key file as other tools see it: group -> key -> value, comments and blank lines left out.
using KeyFile = QMap<QString, QMap<QString, QString>>;

KeyFile parseKeyFile(const QString &fileName)
{
    KeyFile result;
    QFile file(fileName);
    // A file that cannot be read gives an empty result, the same as an empty file. The tests then
    // fail when they compare the values they expect in it.
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    QString group;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            // The lookup alone creates the group, so a header without keys is still recorded. A
            // group that appears twice in the file is merged into one entry.
            result[group];
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The line is split at its first equals sign, so the value may contain more of them, and a
        // line that begins with one has no key and is left out. When a key is repeated in a group,
        // the later line wins. A translated key such as note[de] counts as a key of its own.
        if (equals > 0) {
            result[group].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
        }
    }
    return result;
}

QList<QByteArray> fileLines(const QString &fileName)
{
    QFile file(fileName);
    // The lines are raw bytes, not trimmed or decoded, so that keptInOrder() notices even a change
    // of spacing or encoding. A final newline yields one empty last entry, and a file that cannot
    // be opened yields an empty list.
    return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
}

// Whether every line of @p before, except those of the key being changed, is still in
// @p after, in the same order.
bool keptInOrder(const QList<QByteArray> &before, const QList<QByteArray> &after, const QByteArray &changedKey)
{
    // Position in the new file up to which lines are used up. It moves forward only, which is what
    // checks the order: if the old file has A, B and the new one B, A, then A is found at index 1,
    // the search for B starts at index 2, and B is reported as lost. Lines added in between do no
    // harm.
    qsizetype next = 0;
    for (const QByteArray &line : before) {
        // The changed key is skipped in whatever group it stands, since a new default touches both
        // the default and the added associations. Callers pass it with its equals sign, so
        // text/plain= does not also excuse a longer key with the same beginning. Blank lines may
        // come and go.
        if (line.startsWith(changedKey) || line.trimmed().isEmpty()) {
            continue;
        }
        while (next < after.size() && after.at(next) != line) {
            ++next;
        }
        if (next == after.size()) {
            qWarning("lost line: %s", line.constData());
            return false;
        }
        // Uses up the matching line, so that a line standing twice in the old file must stand
        // twice in the new one as well.
        ++next;
    }
    return true;
}

QStringList xdgList(const QString &value)
{
    // Empty parts are dropped because the closing semicolon of a list is optional: "a;b;" and
    // "a;b" both give a and b.
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// MIME type -> its declared parents, from the shared database's own "subclasses" file.
QMultiHash<QString, QString> readPairs(const QString &fileName)
{
    // The aliases file has the same form, an alias and then its canonical name, and is read with
    // this function too. A multi-hash is needed because a type can have several parents, each on a
    // line of its own. Lines without exactly two fields are ignored, and an unreadable file gives
    // no pairs, which is why the callers check the size or the values they get.
    QMultiHash<QString, QString> pairs;
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QStringList fields = line.simplified().split(QLatin1Char(' '));
            if (fields.size() == 2) {
                pairs.insert(fields.at(0), fields.at(1));
            }
        }
    }
    return pairs;
}

// The names of the type files under the system's mime directory ("packages" holds the
// sources), as the file names spell them: some are lower-case forms of mixed-case types.
QStringList typeFileNames()
{
    QStringList names;
    const QStringList media = QDir(systemMimeDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &medium : media) {
        // The source files end in .xml too, so without this exception each of them would be
        // counted as a type named packages/something.
        if (medium == QLatin1String("packages")) {
            continue;
        }
        const QStringList files = QDir(systemMimeDir + QLatin1Char('/') + medium).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
        for (const QString &file : files) {
            // Cuts off the four characters of ".xml": plain.xml in the directory text becomes
            // text/plain.
            names.append(medium + QLatin1Char('/') + file.chopped(4));
        }
    }
    return names;
}

// The type names as the shared database spells them, from its own list.
QStringList systemTypeNames()
{
    QFile types(systemMimeDir + QStringLiteral("/types"));
    if (!types.open(QIODevice::ReadOnly)) {
        // An unreadable list gives no names. The comparison with the type files then fails, as
        // their number is checked first to be above 100.
        return {};
    }
    return QString::fromUtf8(types.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList lowerCased(QStringList list)
{
    // Lowering comes before sorting, because the order can change with the case. Two lists that
    // differ only in how they spell the types come out equal.
    for (QString &name : list) {
        name = name.toLower();
    }
    list.sort();
    return list;
}
}

// Each test starts from the fixture files that init() lays out anew, lets one side write, rebuilds
// the library's cache, and then asks the library and the peers the same question. The peers found
// by initTestCase() decide how much is compared. The library's own answers are checked first where
// possible, and a test skips at the end if a peer was missing, so a skipped result still means
// that the checks before it passed.
class MoxInteropTest : public QObject
{
    Q_OBJECT

private:
    // These three are set once in initTestCase() from the PATH of the test process and then stay
    // unchanged. Tests mostly ask gioUsable() instead of m_haveGio, since gio alone is not enough
    // for questions about MIME types.
    bool m_haveGio = false;
    bool m_haveXdgMime = false;
    bool m_haveDesktopDatabase = false;

    // The peers need a desktop-file cache for the MIME types that desktop files list,
    // as a package installation writes it.
    void updateDesktopDatabases()
    {
        // Without the tool there is nothing to refresh, and gioUsable() is then false, so the
        // tests that depend on this cache do not ask gio.
        if (!m_haveDesktopDatabase) {
            return;
        }
        for (const char *dir : {"data-home/applications", "data-dirs/1/applications"}) {
            // A fixture need not have both directories, and the tool is run only on one that
            // exists, as its exit code must be 0.
            if (QFileInfo(path(QLatin1String(dir))).isDir()) {
                const Run result = run(QStringLiteral("update-desktop-database"), {QStringLiteral("-q"), path(QLatin1String(dir))});
                QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
            }
        }
    }

    // A full build, as after any change of the source files; the next query opens it.
    static bool build()
    {
        // The caches are cleared twice: first so that nothing loaded from an earlier state of the
        // files takes part in the build, and again afterwards so that the next query opens the new
        // result.
        MoxCadex::clearCaches();
        bool built;
        {
            // The inner block destroys the builder before the caches are cleared for the second
            // time, so the builder is gone by the time a query opens the new database.
            MoxBuildCadex builder;
            built = builder.recreate(false);
        }
        MoxCadex::clearCaches();
        return built;
    }

    // GLib learns which applications list a type from the cache that update-desktop-database
    // writes. Without that tool, gio would miss the fixture applications, and each difference
    // would look like a disagreement.
    bool gioUsable() const { return m_haveGio && m_haveDesktopDatabase; }

    // The two lists run in parallel: files.at(i), relative to the test root, receives
    // contents.at(i). Empty lists write nothing, which rows about the bare fixture use. A failed
    // check marks the test as failed but returns from this helper only.
    static void writeFiles(const QStringList &files, const QList<QByteArray> &contents)
    {
        QCOMPARE(files.size(), contents.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            QVERIFY(MoxTest::writeFile(path(files.at(i)), contents.at(i)));
        }
    }

    // The arguments tell which peers need no mention, either because they were compared or because
    // the test does not use them. So missingPeers(false, true) names gio alone, also in tests that
    // have nothing to ask xdg-mime.
    static QString missingPeers(bool gioChecked, bool xdgChecked)
    {
        QStringList missing;
        if (!gioChecked) {
            missing.append(QStringLiteral("gio (packages libglib2.0-bin and desktop-file-utils)"));
        }
        if (!xdgChecked) {
            missing.append(QStringLiteral("xdg-mime (package xdg-utils)"));
        }
        return QStringLiteral("not installed, so not compared: ") + missing.join(QStringLiteral(", "));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all tests of the class. None of them makes sense without
        // the database, since types, aliases and parents are all taken from it.
        if (!QFileInfo::exists(systemMimeDir + QStringLiteral("/packages/freedesktop.org.xml"))) {
            QSKIP("the shared MIME database (package shared-mime-info) is not installed");
        }
        // The real MIME database without the machine's applications: only the mime
        // directory of the system data directory is visible, as the second data dir.
        QVERIFY(QFile::link(systemMimeDir, path(QStringLiteral("data-dirs/2/mime"))));
        // The search uses the PATH of this process, the same one in which the programs are later
        // found when they are started.
        m_haveGio = !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty();
        m_haveXdgMime = !QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty();
        m_haveDesktopDatabase = !QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty();
        if (m_haveGio) {
            // The expected differences describe the behaviour of the installed peer, so its
            // version belongs in the log, where a later failure can be matched to it.
            qInfo("gio %s", qPrintable(run(QStringLiteral("gio"), {QStringLiteral("version")}).out.trimmed()));
        }
        // The alias that the rows below use, as the database defines it.
        QVERIFY(readPairs(systemMimeDir + QStringLiteral("/aliases")).values(QStringLiteral("application/x-pdf"))
                == QStringList{QStringLiteral("application/pdf")});
        // Asks Qt the same question, which shows that QMimeDatabase reads the linked database
        // through this test's directories and resolves aliases from it.
        QCOMPARE(QMimeDatabase().mimeTypeForName(QStringLiteral("application/x-pdf")).name(), QStringLiteral("application/pdf"));
    }

    void init()
    {
        // Has to come before the directories are deleted, so that the library does not go on
        // answering from a cache built for the test before.
        MoxCadex::clearCaches();
        qunsetenv("XDG_CURRENT_DESKTOP");
        // The directory data-dirs/2 is left out on purpose: it holds the link to the MIME
        // database, which is made once for the whole run. Everything a test adds to the
        // directories named here, such as probe applications or association files, is gone before
        // the next one.
        for (const char *dir : {"home", "data-home", "data-dirs/1", "config-home", "config-dirs/1", "cache-home"}) {
            QDir(path(QLatin1String(dir))).removeRecursively();
            QVERIFY(QDir().mkpath(path(QLatin1String(dir))));
        }
        // Only these three have fixtures. The user's configuration directory starts empty, so each
        // test begins without a mimeapps.list of the user.
        for (const char *dir : {"data-home", "data-dirs/1", "config-dirs/1"}) {
            QVERIFY(MoxTest::copyFixture(QStringLiteral("interop/") + QLatin1String(dir), path(QLatin1String(dir))));
        }
        // Comes last, because it reads the desktop files that were just copied.
        updateDesktopDatabases();
    }

    void cleanup()
    {
        // Runs after a failed or skipped test as well, so a desktop name set by one row does not
        // outlive it.
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    void defaultRecordedHereIsEveryonesDefault_data()
    {
        // recordAs is the name under which the default is stored. The three lists of names are
        // those under which the library, gio and xdg-mime must then report the application. They
        // differ where an alias is involved, because not every reader resolves aliases.
        QTest::addColumn<bool>("viaTool");
        QTest::addColumn<QString>("recordAs");
        QTest::addColumn<QString>("application");
        QTest::addColumn<QStringList>("ourNames");
        QTest::addColumn<QStringList>("gioNames");
        QTest::addColumn<QStringList>("xdgNames");

        const QString pdf = QStringLiteral("application/pdf");
        const QString xpdf = QStringLiteral("application/x-pdf");
        const QString plain = QStringLiteral("text/plain");
        const QString scheme = QStringLiteral("x-scheme-handler/moxdemo");
        // Gives four rows: the library call and the command line tool, each on a regular type and
        // on a scheme handler.
        for (const bool viaTool : {false, true}) {
            const QByteArray how = viaTool ? "moxapps default" : "setPreferredService";
            QTest::newRow(how + " on a regular type") << viaTool << plain << quill << QStringList{plain} << QStringList{plain} << QStringList{plain};
            QTest::newRow(how + " on a scheme handler")
                << viaTool << scheme << quill << QStringList{scheme} << QStringList{scheme} << QStringList{scheme};
        }
        QTest::newRow("setPreferredService on a scheme that no desktop file lists")
            << false << QStringLiteral("x-scheme-handler/moxnews") << quill << QStringList{QStringLiteral("x-scheme-handler/moxnews")}
            << QStringList{QStringLiteral("x-scheme-handler/moxnews")} << QStringList{QStringLiteral("x-scheme-handler/moxnews")};
        QTest::newRow("setPreferredService on an application in a sub-directory, named by its file id")
            << false << QStringLiteral("image/png") << ink << QStringList{QStringLiteral("image/png")} << QStringList{QStringLiteral("image/png")}
            << QStringList{QStringLiteral("image/png")};
        // setPreferredService keeps the name it is given; xdg-mime matches keys as written.
        QTest::newRow("setPreferredService on an alias: the canonical type follows")
            << false << xpdf << quill << QStringList{pdf, xpdf} << QStringList{pdf, xpdf} << QStringList{xpdf};
        // The tool records the canonical name, which every peer then finds.
        QTest::newRow("moxapps default on an alias records the canonical type")
            << true << xpdf << quill << QStringList{pdf, xpdf} << QStringList{pdf, xpdf} << QStringList{pdf};
    }

    void defaultRecordedHereIsEveryonesDefault()
    {
        QFETCH(bool, viaTool);
        QFETCH(QString, recordAs);
        QFETCH(QString, application);
        QFETCH(QStringList, ourNames);
        QFETCH(QStringList, gioNames);
        QFETCH(QStringList, xdgNames);

        // The first build is needed to look up the service and to know the default before the
        // change. The second one, after the change, makes the following answers come from the
        // association file as it was written.
        QVERIFY(build());
        // Without this check a row would pass even if nothing had been recorded, as the
        // application would be the default anyway.
        QVERIFY2(ourDefault(recordAs) != application, "the fixture must not make the application the default already");
        if (viaTool) {
            if (!QFileInfo(moxappsPath).isExecutable()) {
                QSKIP("moxapps is not built");
            }
            // The tool runs in the peers' environment, so it reads and writes the directories of
            // this test and not those of the user.
            const Run result = run(moxappsPath, {QStringLiteral("default"), recordAs, application});
            QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
        } else {
            const MoxServicePtr service = MoxService::serviceByStorageId(application);
            QVERIFY(service);
            MoxApplicationTrader::setPreferredService(recordAs, service);
        }
        QVERIFY(build());

        for (const QString &name : std::as_const(ourNames)) {
            QCOMPARE(ourDefault(name), application);
        }
        if (gioUsable()) {
            for (const QString &name : std::as_const(gioNames)) {
                const GioAnswer answer = gioMime(name);
                QVERIFY2(answer.ok, qPrintable(answer.raw));
                QVERIFY2(answer.defaultApp == application, qPrintable(name + QStringLiteral(": ") + answer.raw));
            }
        }
        if (m_haveXdgMime) {
            for (const QString &name : std::as_const(xdgNames)) {
                QCOMPARE(xdgMimeDefault(name), application);
            }
        }
        // Placed after all comparisons, so that the library's answers and those of an installed
        // peer are still checked. The skip merely reports what was left out.
        if (!gioUsable() || !m_haveXdgMime) {
            QSKIP(qPrintable(missingPeers(gioUsable(), m_haveXdgMime)));
        }
    }

    void defaultRecordedElsewhereIsOurs_data()
    {
        // The writer is gio, xdg-mime or hand. files and contents are used only for a file written
        // by hand, and are empty in the other rows. A non-empty desktop becomes
        // XDG_CURRENT_DESKTOP, and xdgFindsIt is false where xdg-mime is known to answer
        // differently and is not asked.
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<QByteArray>>("contents");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("application");
        QTest::addColumn<QStringList>("ourNames");
        QTest::addColumn<bool>("xdgFindsIt");

        const QString pdf = QStringLiteral("application/pdf");
        const QString plain = QStringLiteral("text/plain");
        const QString scheme = QStringLiteral("x-scheme-handler/moxdemo");
        const QString user = QStringLiteral("config-home/mimeapps.list");

        QTest::newRow("gio mime on a regular type") << "gio" << QStringList() << QList<QByteArray>() << QString() << plain << scribe
                                                    << QStringList{plain} << true;
        // The default is set under the alias image/pdf, and the library must report it for that
        // name, for the canonical application/pdf and for the other alias application/x-pdf, since
        // all three stand for one type.
        QTest::newRow("gio mime on an alias: the canonical type follows")
            << "gio" << QStringList() << QList<QByteArray>() << QString() << "image/pdf" << quill
            << QStringList{pdf, QStringLiteral("image/pdf"), QStringLiteral("application/x-pdf")} << true;
        QTest::newRow("gio mime on a scheme handler")
            << "gio" << QStringList() << QList<QByteArray>() << QString() << scheme << quill << QStringList{scheme} << true;
        QTest::newRow("gio mime with an application in a sub-directory")
            << "gio" << QStringList() << QList<QByteArray>() << QString() << plain << ink << QStringList{plain} << true;
        QTest::newRow("xdg-mime default on a regular type")
            << "xdg-mime" << QStringList() << QList<QByteArray>() << QString() << plain << scribe << QStringList{plain} << true;
        QTest::newRow("a default line written by hand in the user's file")
            << "hand" << QStringList{user} << QList<QByteArray>{"[Default Applications]\ntext/plain=org.example.scribe.desktop\n"}
            << QString() << plain << scribe << QStringList{plain} << true;
        // xdg-mime looks at the first entry of a list only.
        QTest::newRow("a default list whose first entry is not installed")
            << "hand" << QStringList{user}
            << QList<QByteArray>{"[Default Applications]\ntext/plain=org.example.missing.desktop;org.example.scribe.desktop;\n"}
            << QString() << plain << scribe << QStringList{plain} << false;
        QTest::newRow("a default in the system configuration directory")
            << "hand" << QStringList{QStringLiteral("config-dirs/1/mimeapps.list")}
            << QList<QByteArray>{"[Default Applications]\ntext/plain=org.example.scribe.desktop\n"} << QString() << plain << scribe
            << QStringList{plain} << true;
        QTest::newRow("a default in an applications directory")
            << "hand" << QStringList{QStringLiteral("data-dirs/1/applications/mimeapps.list")}
            << QList<QByteArray>{"[Default Applications]\nx-scheme-handler/moxdemo=org.example.quill.desktop\n"} << QString() << scheme
            << quill << QStringList{scheme} << true;
        QTest::newRow("the user's default beats the system's")
            << "hand" << QStringList{user, QStringLiteral("config-dirs/1/mimeapps.list")}
            << QList<QByteArray>{"[Default Applications]\ntext/plain=org.example.quill.desktop\n",
                                 "[Default Applications]\ntext/plain=org.example.scribe.desktop\n"}
            << QString() << plain << quill << QStringList{plain} << true;
        // Both files lie in the user's configuration directory. The desktop is called Moxdesk,
        // while its file begins with the lower-case name moxdesk, so the row also covers the
        // change of case. The specific file names scribe and the generic one quill, and scribe
        // must win.
        QTest::newRow("the current desktop's file beats the generic one in the same directory")
            << "hand" << QStringList{user, QStringLiteral("config-home/moxdesk-mimeapps.list")}
            << QList<QByteArray>{"[Default Applications]\ntext/plain=org.example.quill.desktop\n",
                                 "[Default Applications]\ntext/plain=org.example.scribe.desktop\n"}
            << QStringLiteral("Moxdesk") << plain << scribe << QStringList{plain} << true;
        QTest::newRow("a default for a type the application does not list")
            << "hand" << QStringList{user} << QList<QByteArray>{"[Default Applications]\nimage/png=org.example.quill.desktop\n"}
            << QString() << "image/png" << quill << QStringList{QStringLiteral("image/png")} << true;
    }

    void defaultRecordedElsewhereIsOurs()
    {
        QFETCH(QString, writer);
        QFETCH(QStringList, files);
        QFETCH(QList<QByteArray>, contents);
        QFETCH(QString, desktop);
        QFETCH(QString, mimeType);
        QFETCH(QString, application);
        QFETCH(QStringList, ourNames);
        QFETCH(bool, xdgFindsIt);

        // Must come before the writer runs, because the peer's environment is put together at that
        // moment. The library reads the same variable in this process.
        if (!desktop.isEmpty()) {
            qputenv("XDG_CURRENT_DESKTOP", desktop.toLocal8Bit());
        }
        if (writer == QLatin1String("gio")) {
            if (!gioUsable()) {
                // Unlike the skip at the end, this one comes at once: without the writer there is
                // no association file to compare.
                QSKIP(qPrintable(missingPeers(false, true)));
            }
            const Run result = run(QStringLiteral("gio"), {QStringLiteral("mime"), mimeType, application});
            QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
        } else if (writer == QLatin1String("xdg-mime")) {
            if (!m_haveXdgMime) {
                QSKIP(qPrintable(missingPeers(true, false)));
            }
            const Run result = run(QStringLiteral("xdg-mime"), {QStringLiteral("default"), application, mimeType});
            QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
        } else {
            writeFiles(files, contents);
        }
        QVERIFY(build());

        for (const QString &name : std::as_const(ourNames)) {
            QCOMPARE(ourDefault(name), application);
        }
        if (gioUsable()) {
            // gio and xdg-mime are asked for the type that was written, while the library is asked
            // for each of its names above.
            const GioAnswer answer = gioMime(mimeType);
            QVERIFY2(answer.defaultApp == application, qPrintable(answer.raw));
        }
        if (m_haveXdgMime && xdgFindsIt) {
            QCOMPARE(xdgMimeDefault(mimeType), application);
        }
        if (!gioUsable() || !m_haveXdgMime) {
            QSKIP(qPrintable(missingPeers(gioUsable(), m_haveXdgMime)));
        }
    }

    void removedAssociationHidesTheApplicationAsGioDoes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("hidden");
        QTest::addColumn<QStringList>("mimeTypes");

        // The removal names text/plain alone. Both text/x-csrc and text/markdown are sub-types of
        // it, and lumen is offered for them only by way of that parent, so it must disappear from
        // all three lists.
        QTest::newRow("the user removes a desktop file's type, also from its sub-types")
            << "config-home/mimeapps.list" << QByteArray("[Removed Associations]\ntext/plain=org.example.lumen.desktop;\n") << lumen
            << QStringList{QStringLiteral("text/plain"), QStringLiteral("text/x-csrc"), QStringLiteral("text/markdown")};
        QTest::newRow("the system removes a type for everyone")
            << "config-dirs/1/mimeapps.list" << QByteArray("[Removed Associations]\nimage/png=org.example.scribe.desktop;\n") << scribe
            << QStringList{QStringLiteral("image/png")};
        QTest::newRow("a removed scheme handler")
            << "config-home/mimeapps.list" << QByteArray("[Removed Associations]\nx-scheme-handler/moxdemo=org.example.quill.desktop;\n")
            << quill << QStringList{QStringLiteral("x-scheme-handler/moxdemo")};
        // The removal is recorded for application/pdf and checked under the alias
        // application/x-pdf too, which must give the same list.
        QTest::newRow("a removal in the user's applications directory")
            << "data-home/applications/mimeapps.list" << QByteArray("[Removed Associations]\napplication/pdf=org.example.quill.desktop;\n")
            << quill << QStringList{QStringLiteral("application/pdf"), QStringLiteral("application/x-pdf")};
    }

    void removedAssociationHidesTheApplicationAsGioDoes()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, contents);
        QFETCH(QString, hidden);
        QFETCH(QStringList, mimeTypes);

        QVERIFY(MoxTest::writeFile(path(file), contents));
        QVERIFY(build());
        for (const QString &mimeType : std::as_const(mimeTypes)) {
            const QStringList ours = ourOffers(mimeType);
            QVERIFY2(!ours.contains(hidden), qPrintable(mimeType + QStringLiteral(": ") + ours.join(QLatin1Char(' '))));
            if (gioUsable()) {
                const GioAnswer answer = gioMime(mimeType);
                QVERIFY2(answer.ok, qPrintable(answer.raw));
                // Beyond the hidden application, the complete lists must agree, so a removal that
                // hides too much is noticed as well. They are sorted because the two sides order
                // equally preferred applications differently, as a row of comparedInDetail()
                // shows.
                QCOMPARE(sorted(ours), sorted(answer.registered));
            }
        }
        if (!gioUsable()) {
            QSKIP(qPrintable(missingPeers(false, true)));
        }
    }

    void userFileKeepsWhatOtherToolsWrote()
    {
        // gio is needed here as a writer, not just for comparison, so there is nothing to test
        // without it.
        if (!gioUsable()) {
            QSKIP(qPrintable(missingPeers(false, true)));
        }
        const auto gioSet = [](const QString &mimeType, const QString &application) {
            const Run result = run(QStringLiteral("gio"), {QStringLiteral("mime"), mimeType, application});
            return result.exitCode == 0;
        };
        QVERIFY(gioSet(QStringLiteral("image/png"), scribe));
        QVERIFY(gioSet(QStringLiteral("x-scheme-handler/moxdemo"), lumen));
        // A removal, a comment, and groups and keys of a tool this library knows nothing about.
        QFile file(userMimeApps());
        // Appending puts these groups below those that gio has just written, which stay as they
        // are. The text starts with a newline, so that its first header stands on a line of its
        // own.
        QVERIFY(file.open(QIODevice::Append));
        file.write("\n[Removed Associations]\napplication/pdf=org.example.lumen.desktop;\n"
                   "\n# written by another tool\n[X-Other Tool]\nnote=kept as written\nnote[de]=so wie geschrieben\nlist=a;b;c;\n");
        // Closing writes out the buffered text, which has to be in the file before it is read back
        // in the next line.
        file.close();
        const QList<QByteArray> before = fileLines(userMimeApps());

        QVERIFY(build());
        const MoxServicePtr service = MoxService::serviceByStorageId(quill);
        QVERIFY(service);
        MoxApplicationTrader::setPreferredService(QStringLiteral("text/plain"), service);

        // The comparison leaves out the lines of text/plain alone, so the comment, the unknown
        // group, its translated key and the associations made by gio must all still be there in
        // their old order.
        QVERIFY2(keptInOrder(before, fileLines(userMimeApps()), "text/plain="), fileLines(userMimeApps()).join('\n').constData());
        const KeyFile after = parseKeyFile(userMimeApps());
        // The default must be a list of exactly one entry, whereas for the added associations only
        // the first entry is fixed. Other applications may follow it there.
        QCOMPARE(xdgList(after.value(QStringLiteral("Default Applications")).value(QStringLiteral("text/plain"))), QStringList{quill});
        QCOMPARE(xdgList(after.value(QStringLiteral("Added Associations")).value(QStringLiteral("text/plain"))).value(0), quill);

        // The other tools still read the file, ours and theirs.
        QCOMPARE(gioMime(QStringLiteral("text/plain")).defaultApp, quill);
        QCOMPARE(gioMime(QStringLiteral("image/png")).defaultApp, scribe);
        QCOMPARE(gioMime(QStringLiteral("x-scheme-handler/moxdemo")).defaultApp, lumen);
        // The removal was written by hand and has to survive the library's rewrite of the file,
        // which gio confirms by not listing lumen.
        QVERIFY(!gioMime(QStringLiteral("application/pdf")).registered.contains(lumen));
        if (m_haveXdgMime) {
            QCOMPARE(xdgMimeDefault(QStringLiteral("text/plain")), quill);
            QCOMPARE(xdgMimeDefault(QStringLiteral("image/png")), scribe);
        }

        // A peer writing after us keeps what we wrote, and we read both.
        QVERIFY(gioSet(QStringLiteral("application/pdf"), quill));
        QCOMPARE(xdgList(parseKeyFile(userMimeApps()).value(QStringLiteral("Default Applications")).value(QStringLiteral("text/plain"))),
                 QStringList{quill});
        // The file was changed by another program, so a new build is needed before the library is
        // asked about it.
        QVERIFY(build());
        QCOMPARE(ourDefault(QStringLiteral("text/plain")), quill);
        QCOMPARE(ourDefault(QStringLiteral("image/png")), scribe);
        QCOMPARE(ourDefault(QStringLiteral("x-scheme-handler/moxdemo")), lumen);
        QCOMPARE(ourDefault(QStringLiteral("application/pdf")), quill);
        QVERIFY(!ourOffers(QStringLiteral("application/pdf")).contains(lumen));

        // Changing a key the peer wrote keeps the rest of the peer's latest file.
        const QList<QByteArray> rewritten = fileLines(userMimeApps());
        MoxApplicationTrader::setPreferredService(QStringLiteral("image/png"), MoxService::serviceByStorageId(lumen));
        QVERIFY2(keptInOrder(rewritten, fileLines(userMimeApps()), "image/png="), fileLines(userMimeApps()).join('\n').constData());
        // gio reads the association files itself on each run, so no build is needed between the
        // library's change and these questions.
        QCOMPARE(gioMime(QStringLiteral("image/png")).defaultApp, lumen);
        QCOMPARE(gioMime(QStringLiteral("application/pdf")).defaultApp, quill);
        QCOMPARE(gioMime(QStringLiteral("text/plain")).defaultApp, quill);
        if (!m_haveXdgMime) {
            QSKIP(qPrintable(missingPeers(true, false)));
        }
    }

    // Finer points, compared one by one. Rows named "differs" are the deliberate
    // differences that README.md's "Compatibility" section describes: our answer, and
    // the installed peers' answer that the section claims.
    void comparedInDetail_data()
    {
        // An empty expectation means that this point is not checked, except for ourDefault, which
        // is compared in each row. "Listed" and "Hidden" name one application that must or must
        // not be among the offers, and gioNotDefault rules out one answer without fixing which one
        // gio gives instead.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<QByteArray>>("contents");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("buildWarning");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("ourDefault");
        QTest::addColumn<QString>("ourListed");
        QTest::addColumn<QString>("ourHidden");
        QTest::addColumn<QString>("gioDefault");
        QTest::addColumn<QString>("gioNotDefault");
        QTest::addColumn<QString>("gioListed");
        QTest::addColumn<QString>("gioHidden");
        QTest::addColumn<QString>("xdgDefault");

        const QString user = QStringLiteral("config-home/mimeapps.list");
        const QString system = QStringLiteral("config-dirs/1/mimeapps.list");
        const QString none;

        // Both applications list the type and no file prefers either. By storage id
        // org.example.aster comes before org.example.zephyr, so the library picks aster, while gio
        // and xdg-mime pick zephyr because of the directory it is in.
        QTest::newRow("differs: equally preferred applications go by storage id, not by directory")
            << QStringList() << QList<QByteArray>() << none << none << "text/x-gettext-translation" << aster << zephyr << none
            << zephyr << none << aster << none << zephyr;
        // scribe handles text/x-csrc itself and comes first. The default for text/plain, quill, is
        // reached only through the parent type, so it is still offered, but after scribe.
        QTest::newRow("an application for the type itself beats a parent type's default")
            << QStringList{user} << QList<QByteArray>{"[Default Applications]\ntext/plain=org.example.quill.desktop\n"} << none << none
            << "text/x-csrc" << scribe << quill << none << scribe << none << quill << none << scribe;
        // The library lets the more important directory decide before the kind of entry: the
        // user's added quill comes before the system's default scribe. Both peers look for default
        // entries first and so answer scribe.
        QTest::newRow("differs: the user's added association beats the system's default")
            << QStringList{user, system}
            << QList<QByteArray>{"[Added Associations]\ntext/plain=org.example.quill.desktop;\n",
                                 "[Default Applications]\ntext/plain=org.example.scribe.desktop\n"}
            << none << none << "text/plain" << quill << scribe << none << scribe << none << quill << none << scribe;
        // For the library the user's removal also cancels the default in the system's file, so
        // lumen is next. gio keeps scribe as the default although it no longer lists it as
        // registered, hence scribe appears both as gioDefault and as gioHidden.
        QTest::newRow("differs: the user's removal cancels the system's default")
            << QStringList{user, system}
            << QList<QByteArray>{"[Removed Associations]\ntext/plain=org.example.scribe.desktop;\n",
                                 "[Default Applications]\ntext/plain=org.example.scribe.desktop\n"}
            << none << none << "text/plain" << lumen << none << scribe << scribe << none << none << scribe << scribe;
        QTest::newRow("differs: a removal in an applications directory also hides that directory's applications")
            << QStringList{QStringLiteral("data-dirs/1/applications/mimeapps.list")}
            << QList<QByteArray>{"[Removed Associations]\napplication/pdf=org.example.quill.desktop;\n"} << none << none
            << "application/pdf" << lumen << none << quill << none << none << quill << none << none;
        QTest::newRow("a desktop-specific file adds no associations")
            << QStringList{QStringLiteral("config-home/moxdesk-mimeapps.list")}
            << QList<QByteArray>{"[Added Associations]\nimage/png=org.example.quill.desktop;\n"} << "Moxdesk" << none << "image/png"
            << lumen << none << quill << none << none << none << quill << none;
        QTest::newRow("a desktop-specific file removes no associations")
            << QStringList{QStringLiteral("config-home/moxdesk-mimeapps.list")}
            << QList<QByteArray>{"[Removed Associations]\nimage/png=org.example.scribe.desktop;\n"} << "Moxdesk" << none << "image/png"
            << lumen << scribe << none << none << none << scribe << none << none;
        // Within one file the default outweighs the removal, for the library and for both peers.
        // Compare the row above in which the two entries stand in different directories and the
        // library's answer changes.
        QTest::newRow("a default also counts when the same file removes the application")
            << QStringList{user}
            << QList<QByteArray>{"[Removed Associations]\ntext/plain=org.example.quill.desktop;\n[Default Applications]\ntext/plain=org.example.quill.desktop\n"}
            << none << none << "text/plain" << quill << none << none << quill << none << none << none << quill;
        QTest::newRow("a default for a parent type is the default of a sub-type nobody handles itself")
            << QStringList{user} << QList<QByteArray>{"[Default Applications]\ntext/plain=org.example.quill.desktop\n"} << none << none
            << "text/x-python3" << quill << none << none << quill << none << none << none << none;
        // The library reports the alias as an unknown type during the build and drops the entry,
        // so lumen stays the default. The row expects exactly this warning, and expects gio to
        // apply the removal to application/pdf.
        QTest::newRow("differs: an alias in a removal group removes nothing from the canonical type")
            << QStringList{user} << QList<QByteArray>{"[Removed Associations]\napplication/x-pdf=org.example.lumen.desktop;\n"} << none
            << "Service type not found: \"application/x-pdf\"" << "application/pdf" << lumen << lumen << none << none << none << none
            << lumen << none;
        QTest::newRow("differs: defaults.list is not read")
            << QStringList{QStringLiteral("data-dirs/1/applications/defaults.list")}
            << QList<QByteArray>{"[Default Applications]\ntext/plain=org.example.scribe.desktop\n"} << none << none << "text/plain"
            << lumen << none << none << scribe << none << none << none << scribe;
        QTest::newRow("differs: an application shown only in another desktop is not offered")
            << QStringList() << QList<QByteArray>() << none << none << "text/x-gettext-translation" << aster << none
            << QStringLiteral("org.example.elsewhere.desktop") << none << none << QStringLiteral("org.example.elsewhere.desktop") << none
            << none;
        QTest::newRow("an application without a menu entry is offered")
            << QStringList() << QList<QByteArray>() << none << none << "text/x-gettext-translation" << aster
            << QStringLiteral("org.example.quiet.desktop") << none << none << none << QStringLiteral("org.example.quiet.desktop") << none
            << none;
        QTest::newRow("a deleted (Hidden) application is offered by nobody")
            << QStringList() << QList<QByteArray>() << none << none << "text/x-gettext-translation" << aster << none
            << QStringLiteral("org.example.gone.desktop") << none << none << none << QStringLiteral("org.example.gone.desktop") << none;
        QTest::newRow("a type the MIME database does not know gets the default a file names for it")
            << QStringList{user} << QList<QByteArray>{"[Default Applications]\nimage/x-moxunknown=org.example.quill.desktop\n"} << none
            << none << "image/x-moxunknown" << quill << none << none << quill << none << none << none << quill;
        // The alias line comes first and names quill, the canonical line names lumen. To the
        // library both are defaults of one type with equal rank, and org.example.lumen sorts
        // before org.example.quill. gio takes the line that comes first, and xdg-mime finds the
        // key spelled as it was asked.
        QTest::newRow("differs: defaults of a type and of its alias in one file tie and go by storage id, not by line")
            << QStringList{user}
            << QList<QByteArray>{"[Default Applications]\napplication/x-pdf=org.example.quill.desktop\napplication/pdf=org.example.lumen.desktop\n"}
            << none << none << "application/pdf" << lumen << quill << none << quill << none << none << none << lumen;
        QTest::newRow("differs: a type listed in another case than the MIME database spells it is offered for that type")
            << QStringList() << QList<QByteArray>() << none << none << "audio/AMR" << QStringLiteral("org.example.quiet.desktop")
            << none << none << none << none << none << QStringLiteral("org.example.quiet.desktop") << none;
        // For gio the row only states that quill is not the default. What it answers instead is
        // left open, since the key with capital letters does not count for it.
        QTest::newRow("differs: scheme names in association keys are matched whatever their case")
            << QStringList{user} << QList<QByteArray>{"[Default Applications]\nx-scheme-handler/MoxDemo=org.example.quill.desktop\n"}
            << none << none << "x-scheme-handler/moxdemo" << quill << none << none << none << quill << none << none << none;
    }

    void comparedInDetail()
    {
        QFETCH(QStringList, files);
        QFETCH(QList<QByteArray>, contents);
        QFETCH(QString, desktop);
        QFETCH(QString, buildWarning);
        QFETCH(QString, mimeType);
        QFETCH(QString, ourDefault);
        QFETCH(QString, ourListed);
        QFETCH(QString, ourHidden);
        QFETCH(QString, gioDefault);
        QFETCH(QString, gioNotDefault);
        QFETCH(QString, gioListed);
        QFETCH(QString, gioHidden);
        QFETCH(QString, xdgDefault);

        if (!desktop.isEmpty()) {
            qputenv("XDG_CURRENT_DESKTOP", desktop.toLocal8Bit());
        }
        writeFiles(files, contents);
        if (!buildWarning.isEmpty()) {
            // Has to be announced before the build that prints it. Qt Test then also fails the
            // test if the warning does not appear, so this line both allows and demands it.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(buildWarning));
        }
        QVERIFY(build());

        const QStringList ours = ourOffers(mimeType);
        // The first offer is taken as the default. value(0) gives an empty text when nothing is
        // offered, so an empty list ends in a failed comparison and not in an access out of range.
        QCOMPARE(ours.value(0), ourDefault);
        if (!ourListed.isEmpty()) {
            QVERIFY2(ours.contains(ourListed), qPrintable(ours.join(QLatin1Char(' '))));
        }
        if (!ourHidden.isEmpty()) {
            QVERIFY2(!ours.contains(ourHidden), qPrintable(ours.join(QLatin1Char(' '))));
        }

        // Put in front of each failure about a peer. Such a failure means that gio or xdg-mime
        // answers differently from what the row records, so the row and the documentation need a
        // look before the library does.
        const QByteArray stale = "the Compatibility section of README.md no longer describes the installed peer: ";
        if (gioUsable()) {
            const GioAnswer answer = gioMime(mimeType);
            QVERIFY2(answer.ok, qPrintable(answer.raw));
            if (!gioDefault.isEmpty()) {
                QVERIFY2(answer.defaultApp == gioDefault, stale + answer.raw.toUtf8());
            }
            if (!gioNotDefault.isEmpty()) {
                QVERIFY2(answer.defaultApp != gioNotDefault, stale + answer.raw.toUtf8());
            }
            if (!gioListed.isEmpty()) {
                QVERIFY2(answer.registered.contains(gioListed), stale + answer.raw.toUtf8());
            }
            if (!gioHidden.isEmpty()) {
                QVERIFY2(!answer.registered.contains(gioHidden), stale + answer.raw.toUtf8());
            }
        }
        if (m_haveXdgMime && !xdgDefault.isEmpty()) {
            const QString answer = xdgMimeDefault(mimeType);
            QVERIFY2(answer == xdgDefault, stale + answer.toUtf8());
        }
        if (!gioUsable() || !m_haveXdgMime) {
            QSKIP(qPrintable(missingPeers(gioUsable(), m_haveXdgMime)));
        }
    }

    void realMimeDatabaseGivesEveryTypeAnEntry()
    {
        const QStringList files = typeFileNames();
        const QStringList names = systemTypeNames();
        // Guards the checks below: with an empty or nearly empty directory they would compare next
        // to nothing and pass.
        QVERIFY(files.size() > 100);
        // One type file per type the database lists.
        QCOMPARE(lowerCased(files), lowerCased(names));

        MoxCadex::clearCaches();
        int written = 0;
        {
            MoxBuildCadex builder;
            QVERIFY(builder.recreate(false));
            // Has to be read while the builder exists, as the count belongs to it and it is
            // destroyed at the end of this block.
            written = builder.writtenMimeTypeCount();
        }
        MoxCadex::clearCaches();
        // One entry per type file, plus the fixture's one scheme handler.
        QCOMPARE(written, files.size() + 1);

        MoxMimeTypeFactory *factory = MoxCadex::self()->d->mimeTypeFactory();
        QVERIFY(factory);
        const QStringList entryNames = factory->entryNames();
        const QSet<QString> entries(entryNames.cbegin(), entryNames.cend());
        const QMimeDatabase db;
        QStringList missing;
        QStringList unknownToQt;
        for (const QString &name : names) {
            // The type is looked up in the spelling of the database, and then in lower case among
            // the entry names. This covers both ways to an entry: the dictionary must accept a
            // mixed-case name such as audio/AMR, and the list must contain audio/amr.
            if (factory->dictOffsetOf(name) <= 0 || !entries.contains(name.toLower())) {
                missing.append(name);
            }
            // The name must come back letter for letter. A type unknown to Qt gives an empty name
            // and is collected here too, as is one that Qt knows under a different spelling.
            if (db.mimeTypeForName(name).name() != name) {
                unknownToQt.append(name);
            }
        }
        // The names are gathered first and checked once, so that a single run shows all the types
        // concerned and does not stop at the first.
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no entry for ") + missing.join(QLatin1Char(' '))));
        QVERIFY2(unknownToQt.isEmpty(), qPrintable(QStringLiteral("QMimeDatabase does not know ") + unknownToQt.join(QLatin1Char(' '))));
    }

    void aliasesAndSubClassesAgreeWithTheSharedDatabaseAndGio()
    {
        for (const QString &probe : QDir(MoxTest::fixturePath(QStringLiteral("interop/probes"))).entryList(QDir::Files)) {
            QVERIFY(MoxTest::copyFixture(QStringLiteral("interop/probes/") + probe, path(QStringLiteral("data-dirs/1/applications/")) + probe));
        }
        // The probes were copied after init() had refreshed the desktop databases, so both the
        // peers' cache and the library's have to be made again before they can appear in an
        // answer.
        updateDesktopDatabases();
        QVERIFY(build());

        // One probe for each of four widely inherited types. Whether a probe is offered for some
        // type shows whether that type is seen as a descendant of the probe's key, so comparing
        // four ids is enough to compare the ancestry.
        const QMap<QString, QString> probes{
            {QStringLiteral("text/plain"), QStringLiteral("org.example.plainprobe.desktop")},
            {QStringLiteral("application/xml"), QStringLiteral("org.example.xmlprobe.desktop")},
            {QStringLiteral("application/zip"), QStringLiteral("org.example.zipprobe.desktop")},
            {QStringLiteral("application/octet-stream"), QStringLiteral("org.example.octetprobe.desktop")},
        };
        // Parents that the shared database leaves implicit: every text type is plain
        // text, every file type a stream of bytes. Qt (and so this library) applies them
        // to offers; GLib lists applications along declared parents only.
        const QSet<QString> implicitRoots{QStringLiteral("text/plain"), QStringLiteral("application/octet-stream")};
        // Used to filter the offers, because the ordinary fixture applications handle some of the
        // types too and say nothing about ancestry here.
        const QSet<QString> probeIds(probes.cbegin(), probes.cend());

        const QMultiHash<QString, QString> aliases = readPairs(systemMimeDir + QStringLiteral("/aliases"));
        const QMultiHash<QString, QString> subclasses = readPairs(systemMimeDir + QStringLiteral("/subclasses"));
        QVERIFY(aliases.size() > 10);
        QVERIFY(subclasses.size() > 10);
        const auto canonical = [&](const QString &name) {
            // The second argument is the fallback, so a name that is not an alias stands for
            // itself.
            return aliases.value(name, name);
        };
        // Every ancestor reachable through declared parents, the type itself included.
        const auto declaredAncestors = [&](const QString &name) {
            QSet<QString> seen;
            QStringList todo{canonical(name)};
            while (!todo.isEmpty()) {
                const QString type = todo.takeLast();
                // A type can be reached along several paths: if A has the parents B and C and both
                // have the parent D, then D is put on the list twice but followed once. The check
                // also ends the walk if the declared parents should form a circle.
                if (seen.contains(type)) {
                    continue;
                }
                seen.insert(type);
                const QList<QString> parents = subclasses.values(type);
                for (const QString &parent : parents) {
                    // Parents may be written as aliases, so they are resolved before they are
                    // followed. Otherwise the walk would look for parents under a name that has
                    // none.
                    todo.append(canonical(parent));
                }
            }
            return seen;
        };

        const QMimeDatabase db;
        QStringList failures;
        QStringList names = systemTypeNames();
        for (auto it = aliases.cbegin(); it != aliases.cend(); ++it) {
            const QString alias = it.key();
            // The alias resolves as the shared database says and offers the same list.
            if (db.mimeTypeForName(alias).name() != it.value()) {
                failures.append(QStringLiteral("%1: QMimeDatabase resolves to %2, the aliases file to %3")
                                    .arg(alias, db.mimeTypeForName(alias).name(), it.value()));
            }
            // The lists are compared without sorting: an alias must give the same applications in
            // the same order of preference.
            if (ourOffers(alias) != ourOffers(it.value())) {
                failures.append(QStringLiteral("%1: offers differ from those of %2").arg(alias, it.value()));
            }
            // Adds the aliases to the types, so that the large comparison below asks about each
            // alias in its own right.
            names.append(alias);
        }
        // Qt reads the same declared parents as the shared database's file.
        for (const QString &child : subclasses.uniqueKeys()) {
            QStringList declared;
            for (const QString &parent : subclasses.values(child)) {
                declared.append(canonical(parent));
            }
            QStringList qtParents;
            for (const QString &parent : db.mimeTypeForName(child).parentMimeTypes()) {
                qtParents.append(db.mimeTypeForName(parent).name());
            }
            if (sorted(declared) != sorted(qtParents)) {
                failures.append(QStringLiteral("%1: declared parents %2, QMimeDatabase %3")
                                    .arg(child, sorted(declared).join(QLatin1Char(',')), sorted(qtParents).join(QLatin1Char(','))));
            }
        }

        const bool compareWithGio = gioUsable();
        int agreedListings = 0;
        int implicitOnly = 0;
        for (const QString &name : std::as_const(names)) {
            const QMimeType type = db.mimeTypeForName(name);
            QSet<QString> ours;
            for (const QString &id : ourOffers(name)) {
                if (probeIds.contains(id)) {
                    ours.insert(id);
                }
            }
            // Our offers follow Qt's ancestry of the type exactly.
            QSet<QString> expected;
            for (auto probe = probes.cbegin(); probe != probes.cend(); ++probe) {
                // A type inherits from itself, so text/plain expects its own probe. A source file
                // type whose declared parent is text/plain expects the probes of text/plain and of
                // application/octet-stream, the second through the implicit root.
                if (type.inherits(probe.key())) {
                    expected.insert(probe.value());
                }
            }
            if (ours != expected) {
                failures.append(QStringLiteral("%1: we offer %2, its ancestry gives %3")
                                    .arg(name, sorted(ours.values()).join(QLatin1Char(',')), sorted(expected.values()).join(QLatin1Char(','))));
            }
            // Without gio the loop still compares the library with Qt for each name, so this half
            // of the test runs on any machine that has the MIME database.
            if (!compareWithGio) {
                continue;
            }
            const GioAnswer answer = gioMime(name);
            if (!answer.ok) {
                failures.append(name + QStringLiteral(": gio failed: ") + answer.raw);
                continue;
            }
            const QSet<QString> declared = declaredAncestors(name);
            for (auto probe = probes.cbegin(); probe != probes.cend(); ++probe) {
                const bool inGio = answer.registered.contains(probe.value());
                const bool inOurs = ours.contains(probe.value());
                // Agreement can mean listed by both or by neither, and only the first is counted.
                // Most types have nothing to do with most probes, and counting these empty cases
                // would make the final figure worthless.
                if (inGio == inOurs) {
                    agreedListings += inGio ? 1 : 0;
                    continue;
                }
                // The one accepted difference: a root reached only through an implicit parent.
                if (inOurs && implicitRoots.contains(probe.key()) && !declared.contains(probe.key())) {
                    ++implicitOnly;
                    continue;
                }
                failures.append(QStringLiteral("%1: %2 is %3 by gio but %4 by us")
                                    .arg(name, probe.value(), inGio ? QStringLiteral("listed") : QStringLiteral("not listed"),
                                         inOurs ? QStringLiteral("offered") : QStringLiteral("not offered")));
            }
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        if (compareWithGio) {
            qInfo("%lld types and aliases: %d probe listings alike in gio and here, %d offered here only through implicit parents",
                  qlonglong(names.size()), agreedListings, implicitOnly);
            // Makes sure that the comparison had substance. With 800 names, more than 200 probe
            // listings must have been found on both sides, so the test cannot pass on answers that
            // are almost all empty.
            QVERIFY(agreedListings > names.size() / 4);
        }
        if (!compareWithGio) {
            QSKIP(qPrintable(missingPeers(false, true)));
        }
    }

    // ---- starting applications ---------------------------------------------------
    // GLib's launcher ("gio launch", "gio open") and its D-Bus client ("gapplication")
    // start the recording program of the launching tests, first and alone in PATH, with
    // the same desktop files and arguments as this library. Rows named "differs" are
    // the deliberate differences of README.md's "Compatibility" section.

private:
    QString launchDir(const QString &rel) const { return path(QStringLiteral("launch/") + rel); }

    // What both launchers get: the stand-ins as the only programs, no session bus.
    QProcessEnvironment launchEnvironment(const QString &records) const
    {
        QProcessEnvironment env = peerEnvironment();
        env.insert(QStringLiteral("PATH"), launchDir(QStringLiteral("bin")));
        // The library and gio get separate directories, so the processes started by one are not
        // counted for the other.
        env.insert(QStringLiteral("MOX_RECORD_DIR"), records);
        // Names a socket that these tests do not create, so a connection fails at once and the
        // launcher must do without a bus. Tests that start a private bus put its address in place
        // of this one.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + launchDir(QStringLiteral("no-bus")));
        return env;
    }

    // The program is found in this process's PATH, not in @p env's, which may hold only the stand-ins.
    static Run runIn(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        // The peer is started by its full path, because gio itself is not in the PATH it receives.
        // It runs in this process's current directory, the one the library launches from as well,
        // so that launchedLikeGio() can compare the working directories of the started programs.
        return runWith(QStandardPaths::findExecutable(program), args, env, QDir::currentPath());
    }

    // Each started process as its name and arguments, in a fixed order.
    static QList<QStringList> startedVectors(const QString &records, qsizetype expected)
    {
        QList<QStringList> result;
        for (const QJsonObject &record : MoxLaunchTest::waitForRecords(records, expected)) {
            // The program name goes in front, so a vector reads like a command line, for example
            // app, --x and a file. In the terminal rows this tells which terminal was chosen.
            result.append(QStringList{record.value(QStringLiteral("name")).toString()} + MoxLaunchTest::arguments(record));
        }
        // Several processes record themselves in an order that depends on timing. Sorting both
        // this list and the expected one, which filled() does, makes the comparison independent of
        // it.
        return MoxLaunchTest::sortedVectors(result);
    }

    static QString describeVectors(const QList<QStringList> &vectors)
    {
        QStringList lines;
        for (const QStringList &vector : vectors) {
            // Brackets around each argument show where it ends: [app] [a b] is one argument with a
            // space, [app] [a] [b] are two.
            lines.append(QLatin1Char('[') + vector.join(QStringLiteral("] [")) + QLatin1Char(']'));
        }
        return lines.join(QStringLiteral("; "));
    }

    void prepareLaunching(const QStringList &standIns)
    {
        QDir(path(QStringLiteral("launch"))).removeRecursively();
        QVERIFY(MoxLaunchTest::makeStandIns(launchDir(QStringLiteral("bin")),
                                            QStringList{QStringLiteral("app"), QStringLiteral("relay-exec")} + standIns));
        QVERIFY(MoxTest::writeFile(launchDir(QStringLiteral("files/f1.txt")), "one\n"));
        // The space in the name is intended: it shows whether a path stays one argument through
        // the Exec line, and that it becomes %20 in a URI.
        QVERIFY(MoxTest::writeFile(launchDir(QStringLiteral("files/f 2.txt")), "two\n"));
        QVERIFY(QDir().mkpath(launchDir(QStringLiteral("ours"))));
        QVERIFY(QDir().mkpath(launchDir(QStringLiteral("gio"))));
    }

    QStringList filled(QStringList list) const
    {
        for (QString &item : list) {
            item.replace(QStringLiteral("@FILES@"), launchDir(QStringLiteral("files")));
            item.replace(QStringLiteral("@OPENER@"), path(QStringLiteral("data-home/applications/org.example.opener.desktop")));
        }
        return list;
    }

    QList<QStringList> filled(QList<QStringList> list) const
    {
        for (QStringList &vector : list) {
            vector = filled(vector);
        }
        // Sorted after the marks are replaced, in the same way as startedVectors() sorts what was
        // recorded, so that the two lists can be compared directly.
        return MoxLaunchTest::sortedVectors(list);
    }

private Q_SLOTS:
    void launchedLikeGio_data()
    {
        // keys are the lines added to the [Desktop Entry] group of a small desktop file. ours and
        // gio hold the command lines expected from each launcher, an empty list meaning that
        // nothing starts. An empty ourError means success. The startup ids are those the started
        // program must see in its environment, with a mark for none.
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("standIns");
        QTest::addColumn<QString>("terminalVariable");
        QTest::addColumn<QString>("startupId");
        QTest::addColumn<QList<QStringList>>("ours");
        QTest::addColumn<QString>("ourError");
        QTest::addColumn<QList<QStringList>>("gio");
        QTest::addColumn<QString>("ourStartupId");
        QTest::addColumn<QString>("gioStartupId");

        using V = QList<QStringList>;
        const QString f1 = QStringLiteral("@FILES@/f1.txt");
        const QString f2 = QStringLiteral("@FILES@/f 2.txt");
        const QString web = QStringLiteral("https://example.org/p?q=1");
        const QStringList none;
        const QString ok;
        const QString unset = QStringLiteral("(unset)");
        // For rows in which both launchers must start exactly the same processes: it enters one
        // list of vectors for both sides, no error, and no startup id or terminal variable.
        const auto same = [&](const QByteArray &name, const QByteArray &keys, const QStringList &args, const V &vectors,
                              const QStringList &standIns = QStringList()) {
            QTest::newRow(name.constData()) << keys << args << standIns << QString() << QString() << vectors << ok << vectors << unset << unset;
        };

        same("a line without field codes takes one local file per process", "Exec=app --x\n", {f1, f2},
             V{{"app", "--x", f1}, {"app", "--x", f2}});
        same("%f starts one process per file", "Exec=app %f\n", {f1, f2}, V{{"app", f1}, {"app", f2}});
        same("%F passes the files to one process and leaves out a URL", "Exec=app %F\n", {f1, web, f2}, V{{"app", f1, f2}});
        // %k is in openedLikeGio: "gio launch" reads the file without knowing its path.
        same("%i and %c give the icon and the name", "Exec=app %i %c\n", {f1}, V{{"app", "--icon", "test-icon", "Test Name", f1}});
        same("a field code inside an argument is expanded in place", "Exec=app --file=%f\n", {f1}, V{{"app", "--file=" + f1}});
        same("a field code inside an argument without a file leaves the rest", "Exec=app --file=%f\n", none, V{{"app", "--file="}});
        // After the C++ escapes the file reads "c\\\\d" and "e\\"f". The desktop file's own
        // escapes halve the backslashes, giving "c\\d" and "e\"f", and the quoting rules of Exec
        // remove one more layer. The program thus gets c\d and e"f. The doubled percent sign
        // becomes a single one.
        same("quoted arguments, their escapes and %%", "Exec=app \"a b\" \"c\\\\\\\\d\" \"e\\\\\"f\" 100%%\n", none,
             V{{"app", "a b", "c\\d", "e\"f", "100%"}});
        same("Path is the working directory", "Exec=app\nPath=@FILES@\n", none, V{{"app"}});
        same("a terminal found in PATH runs the command", "Exec=app %f\nTerminal=true\n", {f1}, V{{"xterm", "-e", "app", f1}},
             {"xterm"});
        same("gnome-terminal takes the command after --", "Exec=app %f\nTerminal=true\n", {f1}, V{{"gnome-terminal", "--", "app", f1}},
             {"gnome-terminal", "xterm"});
        same("a D-Bus activatable application without a bus starts from its Exec line", "Exec=app %F\nDBusActivatable=true\n", {f1},
             V{{"app", f1}});
        QTest::newRow("a startup id reaches an application that declares StartupNotify")
            << QByteArray("Exec=app\nStartupNotify=true\n") << none << none << QString() << "id-5" << V{{"app"}} << ok << V{{"app"}}
            << "id-5" << "id-5";

        QTest::newRow("differs: %u and %U give local files as file: URLs, GLib gives their paths")
            << QByteArray("Exec=app %U\n") << QStringList{f1, web} << none << QString() << QString()
            << V{{"app", "file://@FILES@/f1.txt", web}} << ok << V{{"app", f1, web}} << unset << unset;
        // In the vector expected from GLib, %d has become the directory of the file, nothing
        // stands where %n was, and the file itself is not added. The library drops both codes,
        // which leaves a line without field codes, and so it adds the file at the end.
        QTest::newRow("differs: the deprecated field codes are removed, GLib expands %d and %n")
            << QByteArray("Exec=app %d %n x\n") << QStringList{f1} << none << QString() << QString() << V{{"app", "x", f1}} << ok
            << V{{"app", "@FILES@", "x"}} << unset << unset;
        QTest::newRow("differs: a URL for an application of local files is refused, GLib starts it without the URL")
            << QByteArray("Exec=app %f\n") << QStringList{web} << none << QString() << QString() << V()
            << "it opens only local files, not " + web << V{{"app"}} << unset << unset;
        QTest::newRow("differs: a line without field codes refuses a URL, GLib drops it")
            << QByteArray("Exec=app --x\n") << QStringList{web} << none << QString() << QString() << V()
            << "it opens only local files, not " + web << V{{"app", "--x"}} << unset << unset;
        QTest::newRow("differs: $TERMINAL comes first, GLib does not read it")
            << QByteArray("Exec=app %f\nTerminal=true\n") << QStringList{f1} << QStringList{"chosen-term", "xterm"} << "chosen-term"
            << QString() << V{{"chosen-term", "-e", "app", f1}} << ok << V{{"xterm", "-e", "app", f1}} << unset << unset;
        QTest::newRow("differs: x-terminal-emulator comes before the common terminals, GLib does not look for it")
            << QByteArray("Exec=app %f\nTerminal=true\n") << QStringList{f1} << QStringList{"x-terminal-emulator", "xterm"} << QString()
            << QString() << V{{"x-terminal-emulator", "-e", "app", f1}} << ok << V{{"xterm", "-e", "app", f1}} << unset << unset;
        QTest::newRow("differs: a field code inside quotes is refused, GLib pastes a shell-quoted path there")
            << QByteArray("Exec=app \"a %f\"\n") << QStringList{f1} << none << QString() << QString() << V()
            << "the field code %f stands inside quotes" << V{{"app", "a '" + f1 + "'"}} << unset << unset;
        QTest::newRow("differs: single quotes are refused, GLib reads them as a shell does")
            << QByteArray("Exec=app 'a b'\n") << none << none << QString() << QString() << V()
            << "the reserved character ''' stands outside quotes" << V{{"app", "a b"}} << unset << unset;
        QTest::newRow("differs: an unknown field code is refused, GLib drops it")
            << QByteArray("Exec=app %z x\n") << QStringList{f1} << none << QString() << QString() << V()
            << "the field code %z is unknown" << V{{"app", "x", f1}} << unset << unset;
        QTest::newRow("differs: the caller's startup id reaches only an application that declares StartupNotify")
            << QByteArray("Exec=app\n") << none << none << QString() << "id-5" << V{{"app"}} << ok << V{{"app"}} << unset << "id-5";
    }

    void launchedLikeGio()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QStringList, args);
        QFETCH(QStringList, standIns);
        QFETCH(QString, terminalVariable);
        QFETCH(QString, startupId);
        QFETCH(QList<QStringList>, ours);
        QFETCH(QString, ourError);
        QFETCH(QList<QStringList>, gio);
        QFETCH(QString, ourStartupId);
        QFETCH(QString, gioStartupId);

        // Must come before the desktop file is written, which lies under launch/ and would be
        // deleted with it.
        prepareLaunching(standIns);
        args = filled(args);
        const QString desktopFile = launchDir(QStringLiteral("apps/test.desktop"));
        // keys are bytes of a file, so the path is put in with the encoding of the file system.
        // This serves the row in which Path names the directory of the test files.
        keys.replace("@FILES@", QFile::encodeName(launchDir(QStringLiteral("files"))));
        QVERIFY(MoxTest::writeFile(desktopFile, "[Desktop Entry]\nType=Application\nName=Test Name\nIcon=test-icon\n" + keys));
        // Both launchers get the same variables apart from the directory for the records, so that
        // a difference in the result comes from the launcher and not from its surroundings.
        const auto environmentFor = [&](const QString &records) {
            QProcessEnvironment env = launchEnvironment(records);
            if (!terminalVariable.isEmpty()) {
                env.insert(QStringLiteral("TERMINAL"), terminalVariable);
            }
            if (!startupId.isEmpty()) {
                env.insert(QStringLiteral("DESKTOP_STARTUP_ID"), startupId);
            }
            return env;
        };
        const auto recordedStartupId = [](const QString &records) {
            const QList<QJsonObject> list = MoxLaunchTest::records(records);
            if (list.isEmpty()) {
                return QStringLiteral("(nothing started)");
            }
            const QJsonValue id = list.constFirst().value(QStringLiteral("DESKTOP_STARTUP_ID"));
            // The recording program notes null for a variable that is not set. Keeping this apart
            // from an empty text, and both apart from the case that nothing was started, lets a
            // failed row show which of them happened. Only the first record is looked at.
            return id.isNull() ? QStringLiteral("(unset)") : id.toString();
        };
        const auto workingDirectories = [](const QString &records) {
            QStringList dirs;
            for (const QJsonObject &record : MoxLaunchTest::records(records)) {
                dirs.append(record.value(QStringLiteral("workingDirectory")).toString());
            }
            dirs.sort();
            return dirs;
        };

        // Ours, as a client hands the library a desktop file and the caller's startup id.
        const QString ourRecords = launchDir(QStringLiteral("ours"));
        MoxApplicationLauncher launcher(MoxServicePtr(new MoxService(desktopFile)));
        launcher.setProcessEnvironment(environmentFor(ourRecords));
        // The id is given here and stands in the environment too. An application that does not
        // declare StartupNotify must see neither, so the library has to take the variable out of
        // the environment it passes on.
        launcher.setStartupId(startupId);
        QList<QUrl> urls;
        for (const QString &arg : std::as_const(args)) {
            urls.append(MoxApplicationLauncher::urlFromArgument(arg));
        }
        const MoxLaunchResult result = launcher.launch(urls);
        if (ourError.isEmpty()) {
            QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        } else {
            // Only the end of the message is fixed, as the text before it may name the desktop
            // file, whose path changes from run to run.
            QVERIFY2(result.errorString().endsWith(ourError), qPrintable(result.errorString()));
        }
        // For a refused launch the expected list is empty, so this also checks that nothing was
        // started before the error was found.
        QCOMPARE(startedVectors(ourRecords, filled(ours).size()), filled(ours));
        if (ourError.isEmpty()) {
            QCOMPARE(recordedStartupId(ourRecords), ourStartupId);
        }

        if (!m_haveGio) {
            QSKIP("gio (package libglib2.0-bin) is not installed, so not compared");
        }
        const QString gioRecords = launchDir(QStringLiteral("gio"));
        const Run peer = runIn(QStringLiteral("gio"), QStringList{QStringLiteral("launch"), desktopFile} + args, environmentFor(gioRecords));
        QVERIFY2(peer.exitCode == 0, qPrintable(describe(peer)));
        const QByteArray stale = "the Compatibility section of README.md no longer describes the installed peer: ";
        const QList<QStringList> gioVectors = startedVectors(gioRecords, filled(gio).size());
        QVERIFY2(gioVectors == filled(gio), stale + describeVectors(gioVectors).toUtf8());
        QVERIFY2(recordedStartupId(gioRecords) == gioStartupId, stale + recordedStartupId(gioRecords).toUtf8());
        if (ourError.isEmpty()) {
            // Compared with each other and not with a fixed path: in the row with Path both must
            // use the directory it names, in the others the directory they were started from. A
            // refused launch has no process to compare.
            QCOMPARE(workingDirectories(ourRecords), workingDirectories(gioRecords));
        }
    }

    void openedLikeGio_data()
    {
        QTest::addColumn<QByteArray>("exec");
        QTest::addColumn<QList<QStringList>>("ours");
        QTest::addColumn<QList<QStringList>>("gio");

        using V = QList<QStringList>;
        const QString f1 = QStringLiteral("@FILES@/f1.txt");
        const QString f2 = QStringLiteral("@FILES@/f 2.txt");
        // The desktop file is found by its id here, so its path is known and %k has a value. The
        // @OPENER@ mark stands for that path in the user's applications directory.
        QTest::newRow("each file opens with its type's default application, %k is its desktop file")
            << QByteArray("app --open %f --from=%k") << V{{"app", "--open", f1, "--from=@OPENER@"}, {"app", "--open", f2, "--from=@OPENER@"}}
            << V{{"app", "--open", f1, "--from=@OPENER@"}, {"app", "--open", f2, "--from=@OPENER@"}};
        QTest::newRow("differs: the files of one application open in one process, gio open starts one per file")
            << QByteArray("app --open %F") << V{{"app", "--open", f1, f2}} << V{{"app", "--open", f1}, {"app", "--open", f2}};
    }

    void openedLikeGio()
    {
        QFETCH(QByteArray, exec);
        QFETCH(QList<QStringList>, ours);
        QFETCH(QList<QStringList>, gio);

        prepareLaunching({});
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-home/applications/org.example.opener.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + exec + "\nMimeType=text/plain;\n"));
        // Naming the opener as the default is necessary because fixture applications handle
        // text/plain too, and one of them would be chosen otherwise.
        QVERIFY(MoxTest::writeFile(userMimeApps(), "[Default Applications]\ntext/plain=org.example.opener.desktop\n"));
        // The desktop file was added after init(), so the peers' cache and then the library's must
        // be renewed before either can choose the opener.
        updateDesktopDatabases();
        QVERIFY(build());
        const QStringList files = filled({QStringLiteral("@FILES@/f1.txt"), QStringLiteral("@FILES@/f 2.txt")});

        const QString ourRecords = launchDir(QStringLiteral("ours"));
        MoxApplicationLauncher opener;
        opener.setProcessEnvironment(launchEnvironment(ourRecords));
        // Two files of the same type go into one call. With %F the library hands them to a single
        // process, and with %f it starts one for each, which is what the two rows tell apart.
        const MoxLaunchResult result = opener.open({QUrl::fromLocalFile(files.at(0)), QUrl::fromLocalFile(files.at(1))});
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        QCOMPARE(startedVectors(ourRecords, filled(ours).size()), filled(ours));

        if (!gioUsable()) {
            QSKIP(qPrintable(missingPeers(false, true)));
        }
        const QString gioRecords = launchDir(QStringLiteral("gio"));
        const Run peer = runIn(QStringLiteral("gio"), QStringList{QStringLiteral("open")} + files, launchEnvironment(gioRecords));
        QVERIFY2(peer.exitCode == 0, qPrintable(describe(peer)));
        const QList<QStringList> gioVectors = startedVectors(gioRecords, filled(gio).size());
        QVERIFY2(gioVectors == filled(gio),
                 "the Compatibility section of README.md no longer describes the installed peer: " + describeVectors(gioVectors).toUtf8());
    }

    void activatedLikeGapplication_data()
    {
        // method, uris and action are what both callers must send to the application. The platform
        // data is listed for each of them, because the activation token is passed on by the
        // library alone.
        QTest::addColumn<QStringList>("peerArgs");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("startupId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<QJsonObject>("ourPlatformData");
        QTest::addColumn<QJsonObject>("peerPlatformData");

        const QString relay = QStringLiteral("org.example.Relay");
        const QString f1 = QStringLiteral("@FILES@/f1.txt");
        const QString f2 = QStringLiteral("@FILES@/f 2.txt");
        const QString web = QStringLiteral("https://example.org/p?q=1");
        const QJsonObject nothing;
        QTest::newRow("nothing to open: Activate") << QStringList{"launch", relay} << QString() << QStringList() << QString() << QString()
                                                   << "Activate" << QStringList() << nothing << nothing;
        // Paths arrive as file URIs with the space written as %20, while the URL is passed on
        // unchanged. The method is Open as soon as there is something to open, and Activate
        // otherwise.
        QTest::newRow("files and URLs: Open with their URIs")
            << QStringList{"launch", relay, f1, f2, web} << QString() << QStringList{f1, f2, web} << QString() << QString() << "Open"
            << QStringList{"file://@FILES@/f1.txt", "file://@FILES@/f%202.txt", web} << nothing << nothing;
        QTest::newRow("an action: ActivateAction") << QStringList{"action", relay, "new-window"} << "new-window" << QStringList()
                                                   << QString() << QString() << "ActivateAction" << QStringList() << nothing << nothing;
        const QJsonObject startup{{"desktop-startup-id", "id-3"}};
        QTest::newRow("the startup id travels as desktop-startup-id")
            << QStringList{"launch", relay} << QString() << QStringList() << "id-3" << QString() << "Activate" << QStringList() << startup
            << startup;
        QTest::newRow("differs: the activation token travels as activation-token, gapplication does not pass it")
            << QStringList{"launch", relay} << QString() << QStringList() << QString() << "token-3" << "Activate" << QStringList()
            << QJsonObject{{"activation-token", "token-3"}} << nothing;
    }

    void activatedLikeGapplication()
    {
        QFETCH(QStringList, peerArgs);
        QFETCH(QString, action);
        QFETCH(QStringList, args);
        QFETCH(QString, startupId);
        QFETCH(QString, token);
        QFETCH(QString, method);
        QFETCH(QStringList, uris);
        QFETCH(QJsonObject, ourPlatformData);
        QFETCH(QJsonObject, peerPlatformData);

        prepareLaunching({});
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-home/applications/org.example.Relay.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Relay\nExec=relay-exec %U\nDBusActivatable=true\n"
                                   "Actions=new-window;\n\n[Desktop Action new-window]\nName=New Window\nExec=relay-exec --new-window\n"));
        QVERIFY(build());
        const QString records = launchDir(QStringLiteral("ours"));
        // The bus gets the environment with the library's record directory, and the fake
        // application that it starts inherits it. The calls of both the library and gapplication
        // are therefore recorded in that one directory.
        MoxLaunchTest::PrivateBus bus(launchDir(QStringLiteral("bus")));
        QVERIFY(bus.addFakeApplication(QStringLiteral("org.example.Relay")));
        QString error;
        if (!bus.start(launchEnvironment(records), &error)) {
            QSKIP(qPrintable(error));
        }
        QProcessEnvironment env = launchEnvironment(records);
        // Replaces the unusable address from launchEnvironment(), which can be done only now that
        // the bus is running and has an address.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        const auto call = [&](qsizetype count) {
            const QList<QJsonObject> calls = MoxLaunchTest::waitForRecords(records, count, QStringLiteral("dbus-"));
            // count is the total number of calls so far, not of new ones: 1 after the library's
            // call and 2 after the peer's. The last record belongs to the latest call. If there
            // are more or fewer than count, an empty object is returned and the comparisons after
            // it fail.
            return calls.size() == count ? calls.constLast() : QJsonObject();
        };
        const auto recordedUris = [](const QJsonObject &record) {
            QStringList list;
            for (const QJsonValue &value : record.value(QStringLiteral("uris")).toArray()) {
                list.append(value.toString());
            }
            return list;
        };

        MoxApplicationLauncher launcher(MoxService::serviceByDesktopName(QStringLiteral("org.example.Relay")), action);
        launcher.setProcessEnvironment(env);
        launcher.setStartupId(startupId);
        launcher.setActivationToken(token);
        QList<QUrl> urls;
        for (const QString &arg : filled(args)) {
            // An argument that starts with a slash is a local path, and fromLocalFile() keeps
            // characters that would have a meaning in a URL. Anything else is taken as a URL
            // already.
            urls.append(arg.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(arg) : QUrl(arg));
        }
        const MoxLaunchResult result = launcher.launch(urls);
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        const QJsonObject ours = call(1);
        QCOMPARE(ours.value(QStringLiteral("method")).toString(), method);
        QCOMPARE(recordedUris(ours), filled(uris));
        QCOMPARE(ours.value(QStringLiteral("action")).toString(), action);
        // The whole object is compared, so an additional key is an error too: the rows without an
        // id or token demand that no platform data is sent.
        QCOMPARE(ours.value(QStringLiteral("platformData")).toObject(), ourPlatformData);

        if (QStandardPaths::findExecutable(QStringLiteral("gapplication")).isEmpty()) {
            QSKIP("gapplication (package libglib2.0-bin) is not installed, so not compared");
        }
        // gapplication has no options for these values and takes them from its environment,
        // whereas the library got them through its setters. They are added after the library's
        // launch, so its result cannot rest on these variables.
        if (!startupId.isEmpty()) {
            env.insert(QStringLiteral("DESKTOP_STARTUP_ID"), startupId);
        }
        if (!token.isEmpty()) {
            env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
        }
        const Run peer = runIn(QStringLiteral("gapplication"), filled(peerArgs), env);
        QVERIFY2(peer.exitCode == 0, qPrintable(describe(peer)));
        const QJsonObject theirs = call(2);
        const QByteArray stale = "the Compatibility section of README.md no longer describes the installed peer: ";
        QVERIFY2(theirs.value(QStringLiteral("method")).toString() == method, stale + QJsonDocument(theirs).toJson());
        QVERIFY2(recordedUris(theirs) == filled(uris), stale + QJsonDocument(theirs).toJson());
        QVERIFY2(theirs.value(QStringLiteral("action")).toString() == action, stale + QJsonDocument(theirs).toJson());
        QVERIFY2(theirs.value(QStringLiteral("platformData")).toObject() == peerPlatformData, stale + QJsonDocument(theirs).toJson());
        // Compares the types of the D-Bus arguments as well, since a call with the right values in
        // other types would not be accepted by a real application.
        QCOMPARE(theirs.value(QStringLiteral("signature")).toString(), ours.value(QStringLiteral("signature")).toString());
    }

    // Only a desktop file id names an application on the bus: GLib, too, starts a
    // desktop file given by its path from its Exec line while a bus is there.
    void activatableFileByPathStartsFromItsExecLineLikeGio()
    {
        prepareLaunching({});
        // The file is named after the application on the bus but lies outside the applications
        // directories. If the launcher judged by the file name alone, it would call the bus, and
        // the check for calls below would show it.
        const QString desktopFile = launchDir(QStringLiteral("apps/org.example.Relay.desktop"));
        QVERIFY(MoxTest::writeFile(desktopFile, "[Desktop Entry]\nType=Application\nName=Relay\nExec=relay-exec --by-path %F\nDBusActivatable=true\n"));
        const QString ourRecords = launchDir(QStringLiteral("ours"));
        MoxLaunchTest::PrivateBus bus(launchDir(QStringLiteral("bus")));
        // The bus is running and knows the application, so a start from the Exec line can only be
        // a decision of the launcher and not a way out when no bus answers.
        QVERIFY(bus.addFakeApplication(QStringLiteral("org.example.Relay")));
        QString error;
        if (!bus.start(launchEnvironment(ourRecords), &error)) {
            QSKIP(qPrintable(error));
        }
        const auto environmentFor = [&](const QString &records) {
            QProcessEnvironment env = launchEnvironment(records);
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
            return env;
        };
        const QString f1 = filled({QStringLiteral("@FILES@/f1.txt")}).constFirst();
        const QList<QStringList> expected{{QStringLiteral("relay-exec"), QStringLiteral("--by-path"), f1}};

        MoxApplicationLauncher launcher(MoxServicePtr(new MoxService(desktopFile)));
        launcher.setProcessEnvironment(environmentFor(ourRecords));
        const MoxLaunchResult result = launcher.launch({QUrl::fromLocalFile(f1)});
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        QCOMPARE(startedVectors(ourRecords, 1), expected);
        // No call was recorded, so the launcher did not activate the application in addition to
        // starting it.
        QCOMPARE(MoxLaunchTest::records(ourRecords, QStringLiteral("dbus-")).size(), 0);

        if (!m_haveGio) {
            QSKIP("gio (package libglib2.0-bin) is not installed, so not compared");
        }
        const QString gioRecords = launchDir(QStringLiteral("gio"));
        const Run peer = runIn(QStringLiteral("gio"), {QStringLiteral("launch"), desktopFile, f1}, environmentFor(gioRecords));
        QVERIFY2(peer.exitCode == 0, qPrintable(describe(peer)));
        QCOMPARE(startedVectors(gioRecords, 1), expected);
        // Looks in the library's directory even for the run of gio, and this is right: the fake
        // application writes where the environment of the bus points, and that was set to this
        // directory when the bus was started.
        QCOMPARE(MoxLaunchTest::records(ourRecords, QStringLiteral("dbus-")).size(), 0);
    }
};

MOX_TEST_MAIN(MoxInteropTest)

#include "tst_moxinterop.moc"
