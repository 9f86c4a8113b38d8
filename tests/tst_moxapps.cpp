// Runs the moxapps program against a small registry in temporary XDG directories and
// checks what it prints, in both the human and the JSON form, and its exit statuses.

#include "moxlaunchtesthelpers.h"
#include "moxtesthelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace
{
const QString moxappsPath = MoxTest::toolPath(QStringLiteral("moxapps"));

// What one finished moxapps process left behind. The exit code starts at -1 and stays there when
// the program did not start, ran too long or crashed, so a comparison with 0, 1 or 2 fails in
// those cases.
struct Run {
    int exitCode = -1;
    QByteArray out;
    // When the program could not be run, this holds the text "moxapps did not run: ..." made by
    // run(). That text lacks the prefix "moxapps: " and so does not pass VERIFY_ONE_LINE_ERROR as
    // if the program had reported an error.
    QByteArray err;

    // Output that does not parse gives an empty object, whose values read as "", 0 or false. A
    // test that expects such a value therefore needs isJson() or the exit code beside it. isNull()
    // is stricter: a missing key is undefined, not null, so a check for null also proves that the
    // key is there.
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    // Whether standard output holds one JSON answer: an object that names the version of
    // the format, as every answer must.
    bool isJson() const
    {
        // The number is compared exactly, so a new format version fails the tests that call this
        // and makes the change visible. An array at the top, or output with other text around the
        // object, is refused as well.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(out, &error);
        const QJsonValue version = document.object().value(QStringLiteral("version"));
        return error.error == QJsonParseError::NoError && document.isObject() && version.isDouble() && version.toDouble() == 1;
    }
};

// The storage ids of a JSON list of applications, in order.
QStringList storageIds(const QJsonValue &list)
{
    // A value that is no array gives an empty list. An entry without a storageId adds an empty
    // string instead of being skipped, so the list keeps the length and the positions of the JSON
    // array.
    QStringList ids;
    const QJsonArray array = list.toArray();
    for (const QJsonValue &value : array) {
        ids.append(value.toObject().value(QStringLiteral("storageId")).toString());
    }
    return ids;
}

// One line per menu entry: "menu:Games/", "application:<storage id>", "header:Games/",
// "alias:Games/=" and its entry, or "separator", indented by two spaces per level; an
// entry inlined from another menu ends in " <Games/".
QStringList flattenMenu(const QJsonArray &entries, int depth = 0)
{
    // Works depth first: the line of an entry comes before the lines of what it contains, which a
    // recursive call produces one level deeper. A Games menu with one application at depth 0 gives
    // "menu:Games/" and then "  application:games-knight.desktop". Comparing the flat list checks
    // order, nesting and types together.
    QStringList lines;
    const QString indent(depth * 2, QLatin1Char(' '));
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString type = entry.value(QStringLiteral("type")).toString();
        QString line = indent + type;
        // Lines that belong under this entry. They are held back until the entry's own line is
        // complete, because the inlinedFrom suffix is added after they have been computed.
        QStringList below;
        if (type == QLatin1String("menu") || type == QLatin1String("header")) {
            line += QLatin1Char(':') + entry.value(QStringLiteral("path")).toString();
            below = flattenMenu(entry.value(QStringLiteral("entries")).toArray(), depth + 1);
        } else if (type == QLatin1String("application")) {
            line += QLatin1Char(':') + entry.value(QStringLiteral("storageId")).toString();
        } else if (type == QLatin1String("alias")) {
            // The entry behind an alias is wrapped in an array of one so that the same function
            // can describe it. Its first line, without indentation, goes behind the equals sign,
            // as in "alias:Games/=application:games-knight.desktop"; further lines, which a menu
            // would have, follow below. value(0) yields an empty string where at(0) would assert
            // on an empty list.
            const QStringList target = flattenMenu(QJsonArray{entry.value(QStringLiteral("entry"))}, depth);
            line += QLatin1Char(':') + entry.value(QStringLiteral("path")).toString() + QLatin1Char('=') + target.value(0).trimmed();
            below = target.mid(1);
        }
        // Tested for each type of entry, since applications, sub-menus and headers can all be
        // inlined. A header inside an inlined menu becomes "header:Graphics/Viewers/ <Graphics/".
        if (entry.contains(QStringLiteral("inlinedFrom"))) {
            line += QStringLiteral(" <") + entry.value(QStringLiteral("inlinedFrom")).toString();
        }
        lines.append(line);
        lines += below;
    }
    return lines;
}

using Files = QList<QPair<QString, QByteArray>>;

// The reasons of a "why" answer as "code@file:line", the file below @p root.
QStringList reasonsOf(const QJsonValue &reasons, const QString &root)
{
    // Shortens each reason to one string that a data row can hold, for example
    // "nodisplay@data-dirs/1/applications/org.example.Helper.desktop:5". The order of the reasons
    // is kept, so the comparison in the tests also checks their order.
    QStringList list;
    const QJsonArray array = reasons.toArray();
    for (const QJsonValue &value : array) {
        const QJsonObject reason = value.toObject();
        QString file = reason.value(QStringLiteral("file")).toString();
        // The slash belongs to the comparison: without it a neighbouring directory whose name
        // merely begins with the root's name would be cut too. A file outside the root keeps its
        // absolute path, which then differs from the expected relative one.
        if (file.startsWith(root + QLatin1Char('/'))) {
            file = file.mid(root.size() + 1);
        }
        // Both strings go into one arg() call, which fills the two places in a single pass. A
        // reason without a line number shows as ":0", which no data row expects.
        list.append(QStringLiteral("%1@%2:%3").arg(reason.value(QStringLiteral("reason")).toString(), file).arg(reason.value(QStringLiteral("line")).toInt()));
    }
    return list;
}

// The value of a "Label:  value" line of @p text; null when there is no such line.
// Every such line must have its value in the same column.
QString labelValue(const QByteArray &text, const QString &label)
{
    // Reads through to the last line even after the label was found, because the alignment of the
    // later lines is checked as well. If a label occurred twice, the later value would win.
    QString value;
    // The column where the values begin, taken from the first labelled line; -1 until one was
    // seen.
    qsizetype column = -1;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Two spaces after the colon mark a labelled line, so a heading such as "Actions:" or a
        // sentence with a colon and one space is passed over. Indented lines are details below a
        // heading and have columns of their own.
        const qsizetype colon = line.indexOf(QLatin1String(":  "));
        if (colon <= 0 || line.startsWith(QLatin1Char(' '))) {
            continue;
        }
        // Skips the padding. In "Name:    Quill" the colon is at 4, the search begins at 5 and
        // ends at 9, where the value starts.
        qsizetype start = colon + 1;
        while (start < line.size() && line.at(start) == QLatin1Char(' ')) {
            ++start;
        }
        // A line out of column ends the search with a marker text instead of a value. It equals no
        // expected value, and the failure message of the calling check then shows the offending
        // line.
        if (column >= 0 && start != column) {
            return QStringLiteral("<misaligned: %1>").arg(line);
        }
        column = start;
        if (line.left(colon) == label) {
            value = line.mid(start);
        }
    }
    return value;
}

// The column at which the second cell of a line of aligned output begins.
qsizetype secondColumn(const QString &line)
{
    // Cells are separated by at least two spaces, so a single space inside a cell does not end it.
    // In "STORAGE ID  NAME" the gap begins at 10 and the result is 12. A line with one cell only
    // gives -1.
    const qsizetype gap = line.indexOf(QLatin1String("  "));
    if (gap < 0) {
        return -1;
    }
    qsizetype i = gap;
    while (i < line.size() && line.at(i) == QLatin1Char(' ')) {
        ++i;
    }
    return i;
}
}

// A macro and not a function, because QVERIFY2 leaves the function it stands in: here that is the
// test itself. The loop makes it one statement that fits into an if with an else. The argument is
// evaluated several times, so pass a variable and not a call to run(). After trimming the final
// line break, a line break still found means a second line.
#define VERIFY_ONE_LINE_ERROR(run)                                                                                     \
    do {                                                                                                               \
        const QByteArray message = (run).err.trimmed();                                                                \
        QVERIFY2(message.startsWith("moxapps: "), (run).err.constData());                                              \
        QVERIFY2(!message.contains('\n'), (run).err.constData());                                                      \
    } while (false)

// Qt Test calls the private slots that take no parameters, each one once per row of the function
// with the same name and the suffix _data. One object serves the whole run, so members keep their
// values from test to test unless prepare() or the test itself resets them.
class TestMoxApps : public QObject
{
    Q_OBJECT

private:
    // How much prepare() installs below the new root. emptyMachine_data() passes these values
    // through a column of type int and emptyMachine() casts them back.
    enum Fixture {
        // The whole data and configuration fixtures: seven applications, two of them hidden, a
        // MIME database, a menu file and system-wide associations.
        FullRegistry,
        // The applications and .directory files without any menu file.
        WithoutMenuFile,
        // Has the type files and the whole configuration but no desktop files, so types are known
        // and the configuration refers to applications that are not there.
        MimeDatabaseOnly,
        // The XDG directories exist but are empty, without even an applications directory.
        NothingInstalled,
    };

    // Owned through a pointer so that prepare() can replace it; the directory of the previous test
    // is removed from disk when its object is destroyed.
    std::unique_ptr<QTemporaryDir> m_root;
    // Value of XDG_CURRENT_DESKTOP for the next commands, a list separated by colons. Empty means
    // that the variable is removed, not that it is set to nothing. prepare() clears it, so a test
    // must set it afterwards.
    QString m_currentDesktop;
    // Value of TZ for the next commands; empty leaves the zone of the test's own environment. Like
    // the desktop it has to be set after prepare().
    QString m_timeZone;
    /// The cache directory the commands run with, when not the usual one.
    QString m_cacheHome;
    // When true, commands run without XDG_RUNTIME_DIR. prepare() does not reset this member, nor
    // the cache directory above, so a test that changes one must restore it even when a check
    // fails; databaseOutsideTheCacheDirectory() uses scope guards for that.
    bool m_noRuntime = false;

    // Needs a root, so it may be used only after prepare(). Data functions run before that and
    // write @ROOT@ where they need the absolute path.
    QString path(const QString &rel) const { return m_root->path() + QLatin1Char('/') + rel; }

    // Must come first in a test. It replaces the root, so paths and files of an earlier call are
    // gone. A failed check in here leaves just this function; the test is marked as failed, but
    // its next statement still runs.
    void prepare(Fixture fixture)
    {
        m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/moxapps-XXXXXX"));
        QVERIFY(m_root->isValid());
        // Desktop and zone go back to their defaults here, so one row cannot influence the next. A
        // value set before this call would be lost.
        m_currentDesktop.clear();
        m_timeZone.clear();
        // These are the places run() names in the environment. The applications directory is
        // deliberately not among them: it comes with the data fixture, or with the first desktop
        // file a test writes.
        for (const char *dir : {"home", "data-home", "data-dirs/1", "config-home", "config-dirs/1", "cache-home", "runtime"}) {
            QVERIFY(QDir().mkpath(path(QString::fromLatin1(dir))));
        }
        // The XDG base directory specification asks for a runtime directory that its owner alone
        // can access, mode 0700, whatever the umask made of it at creation.
        QFile::setPermissions(path(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (fixture == FullRegistry) {
            QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/data"), path(QStringLiteral("data-dirs/1"))));
            QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/config"), path(QStringLiteral("config-dirs/1"))));
        } else if (fixture == WithoutMenuFile) {
            // Same applications as the full registry, but from the configuration only
            // mimeapps.list is copied. The associations still work while the menu has to come from
            // the program itself, which builtInMenu() relies on.
            QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/data"), path(QStringLiteral("data-dirs/1"))));
            QVERIFY(QFile::copy(MoxTest::fixturePath(QStringLiteral("moxapps/config/mimeapps.list")), path(QStringLiteral("config-dirs/1/mimeapps.list"))));
        } else if (fixture == MimeDatabaseOnly) {
            // Copies just the mime sub-directory of the data, leaving out the desktop files and
            // .directory files beside it.
            QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/data/mime"), path(QStringLiteral("data-dirs/1/mime"))));
            QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/config"), path(QStringLiteral("config-dirs/1"))));
        }
    }

    // Starts moxapps with the given arguments, waits for its end and collects what it wrote. The
    // environment is built in layers: the test's own, then the fixture's directories and neutral
    // settings, then the caller's extra variables, which may replace those, and last the desktop
    // from the member, which replaces even an extra value.
    Run run(const QStringList &args, const QProcessEnvironment &extra = QProcessEnvironment()) const
    {
        // Begins with the real environment so that the program keeps what it needs to run at all,
        // such as library paths. Anything in it that could change an answer has to be replaced or
        // removed below.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data-home")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("data-dirs/1")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config-home")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("config-dirs/1")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_cacheHome.isEmpty() ? path(QStringLiteral("cache-home")) : m_cacheHome);
        // Removed and not set to an empty value: the test that asks for this wants the program to
        // find no runtime directory, so that the database is kept in memory.
        if (m_noRuntime) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        }
        // Messages are compared as English text, so the locale is fixed. LC_ALL and LANGUAGE are
        // removed further down because they would outrank LANG.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        env.remove(QStringLiteral("MOXCADEX"));
        env.remove(QStringLiteral("XDG_MENU_PREFIX"));
        env.remove(QStringLiteral("LANGUAGE"));
        env.remove(QStringLiteral("LC_ALL"));
        // Logging rules from the developer's shell could add lines to standard error, where tests
        // expect either nothing or exactly one line.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!m_timeZone.isEmpty()) {
            env.insert(QStringLiteral("TZ"), m_timeZone);
        }
        // A session that starts the tests may have left its own startup id or token. They would be
        // handed on to launched applications and appear in the answers; a test that wants one
        // passes it as an extra variable.
        env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        // Names a socket that is never created, so the program cannot reach the developer's
        // session bus and a launch stays an ordinary child process.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
        // Extra variables can add or replace but not remove, since only the keys they contain are
        // visited. The default argument has no keys and changes nothing.
        const QStringList extraKeys = extra.keys();
        for (const QString &key : extraKeys) {
            env.insert(key, extra.value(key));
        }
        // Handled after the extra variables, so this member alone decides about the desktop: even
        // a value in extra is removed here while the member is empty.
        if (m_currentDesktop.isEmpty()) {
            env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        } else {
            env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), m_currentDesktop);
        }
        QProcess process;
        process.setProcessEnvironment(env);
        // The root is the working directory, so that tests can name files as a person would type
        // them, such as "notes.txt" or "data-dirs/1/applications/org.example.Lumen.desktop".
        process.setWorkingDirectory(m_root->path());
        process.start(moxappsPath, args);
        Run result;
        // Allows two minutes for a command, far more than one needs, so a slow machine does not
        // fail the test while a hanging program still ends. The process is killed and waited for
        // before its object is destroyed.
        if (!process.waitForStarted() || !process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            result.err = "moxapps did not run: " + process.errorString().toUtf8();
            return result;
        }
        // The exit code means something only after a normal exit. A crash is reported as -1, so it
        // cannot be taken for the expected status 1 of a command that found nothing.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // Makes the applications directory look newer than the database, whatever the
    // file system's time resolution.
    void touchLater(const QString &dir)
    {
        // Takes the database's own modification time and sets the directory five seconds after it.
        // Waiting for the clock would be slower and would depend on the file system's resolution.
        struct stat info;
        // Asking status for the path may itself rebuild the database. The time is therefore read
        // only after that command has ended; otherwise the directory could end up older than a
        // database written in between.
        const QByteArray database = QFile::encodeName(run({QStringLiteral("--json"), QStringLiteral("status")})
                                                          .json()
                                                          .value(QStringLiteral("path"))
                                                          .toString());
        QVERIFY(::stat(database.constData(), &info) == 0);
        // utimensat() takes the access time first and the modification time second. Both start
        // from the database's modification time, so its nanoseconds are kept: 100.25 becomes
        // 105.25.
        struct timespec times[2];
        times[0] = info.st_mtim;
        times[1] = info.st_mtim;
        times[0].tv_sec += 5;
        times[1].tv_sec += 5;
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(dir).constData(), times, 0) == 0);
    }

    // Every program the registry's applications name is a stand-in that records its
    // start, first and alone in PATH; the files to open lie in the working directory.
    void prepareLaunching()
    {
        prepare(FullRegistry);
        QVERIFY(MoxLaunchTest::makeStandIns(path(QStringLiteral("bin")),
                                            {QStringLiteral("quill"), QStringLiteral("lumen"), QStringLiteral("wayfarer"), QStringLiteral("knight")}));
        // The recorder does not create this directory: without it opening its file fails and no
        // record appears.
        QVERIFY(QDir().mkpath(path(QStringLiteral("records"))));
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("notes.txt")), "notes\n"));
        // The space in the name shows whether a file stays one argument on its way to the started
        // program.
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("b c.txt")), "more\n"));
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("picture.png")), "\x89PNG\r\n"));
    }

    QProcessEnvironment launchEnvironment(const QList<QPair<QString, QString>> &more = {}) const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), path(QStringLiteral("bin")));
        env.insert(QStringLiteral("MOX_RECORD_DIR"), path(QStringLiteral("records")));
        for (const auto &pair : more) {
            env.insert(pair.first, pair.second);
        }
        return env;
    }

private Q_SLOTS:
    // Runs once before the other tests; when it fails, Qt Test skips them. One clear message with
    // the path then takes the place of a failure in each row.
    void initTestCase()
    {
        QVERIFY2(QFileInfo(moxappsPath).isExecutable(), qPrintable(moxappsPath));
    }

    // Command lines that are wrong in themselves, whatever is installed: missing or surplus
    // arguments, unknown names, empty or blank values, and known options given to a command that
    // has no use for them. Requests that are well formed but find nothing belong to the tests that
    // expect status 1.
    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command at all") << QStringList{};
        QTest::newRow("an unknown command") << QStringList{QStringLiteral("bogus")};
        QTest::newRow("an unknown option") << QStringList{QStringLiteral("--nope"), QStringLiteral("status")};
        QTest::newRow("mime without a type") << QStringList{QStringLiteral("mime")};
        QTest::newRow("mime with two types") << QStringList{QStringLiteral("mime"), QStringLiteral("text/plain"), QStringLiteral("image/png")};
        QTest::newRow("default with three arguments")
            << QStringList{QStringLiteral("default"), QStringLiteral("text/plain"), QStringLiteral("quill"), QStringLiteral("lumen")};
        QTest::newRow("show without an application") << QStringList{QStringLiteral("show")};
        // A null QString in the list reaches the program as an empty argument, not as a missing
        // one; the row before covers the missing one.
        QTest::newRow("show with an empty name") << QStringList{QStringLiteral("show"), QString()};
        QTest::newRow("list with an argument") << QStringList{QStringLiteral("list"), QStringLiteral("Game")};
        QTest::newRow("search without text") << QStringList{QStringLiteral("search")};
        // An argument is present here but consists of blanks, which must count as no text and not
        // as a search that matches everything.
        QTest::newRow("search for blanks") << QStringList{QStringLiteral("search"), QStringLiteral("  ")};
        QTest::newRow("menu with two paths") << QStringList{QStringLiteral("menu"), QStringLiteral("Games"), QStringLiteral("Graphics")};
        QTest::newRow("--raw where it does not apply") << QStringList{QStringLiteral("list"), QStringLiteral("--raw")};
        QTest::newRow("why without anything to explain") << QStringList{QStringLiteral("why")};
        QTest::newRow("why with three arguments")
            << QStringList{QStringLiteral("why"), QStringLiteral("text/plain"), QStringLiteral("Quill"), QStringLiteral("Lumen")};
        QTest::newRow("status with an argument") << QStringList{QStringLiteral("status"), QStringLiteral("now")};
        QTest::newRow("--all where it does not apply") << QStringList{QStringLiteral("mime"), QStringLiteral("--all"), QStringLiteral("text/plain")};
        QTest::newRow("--category where it does not apply")
            << QStringList{QStringLiteral("search"), QStringLiteral("--category"), QStringLiteral("Game"), QStringLiteral("k")};
        QTest::newRow("--full where it does not apply") << QStringList{QStringLiteral("status"), QStringLiteral("--full")};
        QTest::newRow("--category without a value") << QStringList{QStringLiteral("list"), QStringLiteral("--category")};
        QTest::newRow("--category with an empty value") << QStringList{QStringLiteral("list"), QStringLiteral("--category"), QString()};
        QTest::newRow("launch without an application") << QStringList{QStringLiteral("launch")};
        QTest::newRow("open without a file") << QStringList{QStringLiteral("open")};
        QTest::newRow("type without a file") << QStringList{QStringLiteral("type")};
        QTest::newRow("--action where it does not apply")
            << QStringList{QStringLiteral("open"), QStringLiteral("--action"), QStringLiteral("new-window"), QStringLiteral("a.txt")};
        QTest::newRow("--action with an empty value")
            << QStringList{QStringLiteral("launch"), QStringLiteral("Quill"), QStringLiteral("--action"), QString()};
        QTest::newRow("--dry-run where it does not apply") << QStringList{QStringLiteral("mime"), QStringLiteral("--dry-run"), QStringLiteral("text/plain")};
    }

    // Status 2 is kept for bad usage, apart from 1 for a request without an answer, so scripts can
    // tell the two apart. Standard output has to stay empty, and an empty cache directory at the
    // end shows that no database was built.
    void badUsage()
    {
        QFETCH(QStringList, args);
        prepare(FullRegistry);
        const Run result = run(args);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.out.isEmpty(), result.out.constData());
        VERIFY_ONE_LINE_ERROR(result);
        // Bad usage is refused before the registry is consulted.
        QVERIFY(QDir(path(QStringLiteral("cache-home"))).isEmpty());
    }

    // Each row looks for one piece of the output. The help texts quote the synopsis of a command,
    // and the version row stops after "1." so that later minor versions still pass.
    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--help lists the commands") << QStringLiteral("--help") << QStringLiteral("default TYPE [APP]");
        QTest::newRow("--help-all is help too") << QStringLiteral("--help-all") << QStringLiteral("menu [PATH]");
        QTest::newRow("--version names the program") << QStringLiteral("--version") << QStringLiteral("moxapps 1.");
    }

    // Help and version are answers, not errors: they leave with status 0 and go to standard
    // output.
    void helpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        prepare(FullRegistry);
        const Run result = run({option});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(QString::fromUtf8(result.out).contains(expected), result.out.constData());
    }

    // The columns expected and levels run in parallel: levels.at(i) is how many steps up the type
    // hierarchy the application at position i was found. 0 means that it is offered for the type
    // itself.
    void mime_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QList<int>>("levels");
        // Lumen is the system-wide default for text/plain (config-dirs mimeapps.list).
        QTest::newRow("the system default comes first, the rest by storage id")
            << QStringLiteral("text/plain") << QStringLiteral("text/plain")
            << QStringList{QStringLiteral("org.example.Lumen.desktop"), QStringLiteral("org.example.Helper.desktop"),
                           QStringLiteral("org.example.Quill.desktop")}
            << QList<int>{0, 0, 0};
        // text/x-csrc is a kind of text/plain. Codepad handles it directly at level 0, then follow
        // the three applications of text/plain in the order they have there, each at level 1.
        // Helper is among them although NoDisplay hides it from lists: being hidden does not take
        // away its offers.
        QTest::newRow("a child type inherits its parent's offers one level down")
            << QStringLiteral("text/x-csrc") << QStringLiteral("text/x-csrc")
            << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("org.example.Lumen.desktop"),
                           QStringLiteral("org.example.Helper.desktop"), QStringLiteral("org.example.Quill.desktop")}
            << QList<int>{0, 1, 1, 1};
        // The same answer as in the row before, but asked for under an alias. The canonical column
        // differs from the query, so the test sees that the program names the resolved type.
        QTest::newRow("an alias answers for its canonical type")
            << QStringLiteral("text/x-c") << QStringLiteral("text/x-csrc")
            << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("org.example.Lumen.desktop"),
                           QStringLiteral("org.example.Helper.desktop"), QStringLiteral("org.example.Quill.desktop")}
            << QList<int>{0, 1, 1, 1};
        // Scheme handlers are written as MIME types but have no type file, so the program must not
        // refuse them as unknown.
        QTest::newRow("a scheme handler the MIME database does not know")
            << QStringLiteral("x-scheme-handler/https") << QStringLiteral("x-scheme-handler/https")
            << QStringList{QStringLiteral("org.example.Wayfarer.desktop")} << QList<int>{0};
        QTest::newRow("a scheme named in capitals answers under its lower-case name")
            << QStringLiteral("x-scheme-handler/HTTPS") << QStringLiteral("x-scheme-handler/https")
            << QStringList{QStringLiteral("org.example.Wayfarer.desktop")} << QList<int>{0};
        QTest::newRow("an application found in a sub-directory")
            << QStringLiteral("image/png") << QStringLiteral("image/png") << QStringList{QStringLiteral("org.example.Lumen.desktop")}
            << QList<int>{0};
    }

    // Checks the JSON answer first and then the text form against the same expectation, so the two
    // cannot drift apart in content or order.
    void mime()
    {
        QFETCH(QString, query);
        QFETCH(QString, canonical);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, levels);
        prepare(FullRegistry);

        const Run json = run({QStringLiteral("--json"), QStringLiteral("mime"), query});
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.isJson(), json.out.constData());
        QVERIFY2(json.err.isEmpty(), json.err.constData());
        const QJsonObject answer = json.json();
        QCOMPARE(answer.value(QStringLiteral("query")).toString(), query);
        QCOMPARE(answer.value(QStringLiteral("mimeType")).toString(), canonical);
        const QJsonArray applications = answer.value(QStringLiteral("applications")).toArray();
        // This comparison also fixes the number of applications. The loop below indexes levels by
        // the same position and relies on the two lists being equally long.
        QCOMPARE(storageIds(applications), expected);
        for (qsizetype i = 0; i < applications.size(); ++i) {
            const QJsonObject application = applications.at(i).toObject();
            // The default of -1 keeps a missing key from passing as level 0.
            QCOMPARE(application.value(QStringLiteral("inheritanceLevel")).toInt(-1), levels.at(i));
            // The key also serves as the failure message, so a failed row tells which field is
            // missing or has another type.
            for (const char *key : {"storageId", "desktopName", "menuId", "name", "genericName", "entryPath"}) {
                QVERIFY2(application.value(QLatin1String(key)).isString(), key);
            }
            QVERIFY(QFileInfo::exists(application.value(QStringLiteral("entryPath")).toString()));
        }

        // The human form lists the same applications in the same order, in columns.
        const Run text = run({QStringLiteral("mime"), query});
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Two lines come before the applications: one that names the type and one with the column
        // headers.
        QCOMPARE(lines.size(), expected.size() + 2);
        QVERIFY2(lines.at(0).startsWith(canonical), qPrintable(lines.at(0)));
        // The header line tells where the second column begins. The rows are then read at that
        // position, which checks their alignment along with their contents.
        const qsizetype column = secondColumn(lines.at(1));
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString &line = lines.at(i + 2);
            // The first column holds the level. The blank after the digit makes sure that the
            // whole number is compared and not just its beginning.
            QVERIFY2(line.startsWith(QString::number(levels.at(i)) + QLatin1Char(' ')), qPrintable(line));
            QCOMPARE(line.mid(column, expected.at(i).size()), expected.at(i));
        }
    }

    // Two kinds of failure with different answers: for an unknown type the canonical name is empty
    // and the JSON must say null, while a known type without applications is still named.
    void mimeNothingFound_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QString>("message");
        QTest::newRow("a MIME type the MIME database does not know")
            << QStringLiteral("application/x-nonesuch") << QString() << QStringLiteral("unknown MIME type \"application/x-nonesuch\"");
        QTest::newRow("a known MIME type that no application opens")
            << QStringLiteral("application/x-moxapps-unused") << QStringLiteral("application/x-moxapps-unused")
            << QStringLiteral("no application opens application/x-moxapps-unused");
        QTest::newRow("a scheme no application handles")
            << QStringLiteral("x-scheme-handler/gopher") << QStringLiteral("x-scheme-handler/gopher")
            << QStringLiteral("no application opens x-scheme-handler/gopher");
    }

    // Nothing found is status 1 with one line on standard error. The JSON form still prints a
    // complete answer with an empty list; the text form leaves standard output empty.
    void mimeNothingFound()
    {
        QFETCH(QString, query);
        QFETCH(QString, canonical);
        QFETCH(QString, message);
        prepare(FullRegistry);

        const Run json = run({QStringLiteral("mime"), QStringLiteral("--json"), query});
        QCOMPARE(json.exitCode, 1);
        QVERIFY2(json.isJson(), json.out.constData());
        QCOMPARE(json.json().value(QStringLiteral("mimeType")).toString(), canonical);
        // toString() gives "" both for null and for an empty string, so the comparison before
        // cannot tell them apart. This one demands a real null exactly when no canonical type is
        // expected.
        QCOMPARE(json.json().value(QStringLiteral("mimeType")).isNull(), canonical.isEmpty());
        QVERIFY(json.json().value(QStringLiteral("applications")).toArray().isEmpty());
        VERIFY_ONE_LINE_ERROR(json);
        QVERIFY2(QString::fromUtf8(json.err).contains(message), json.err.constData());

        const Run text = run({QStringLiteral("mime"), query});
        QCOMPARE(text.exitCode, 1);
        QVERIFY2(text.out.isEmpty(), text.out.constData());
        VERIFY_ONE_LINE_ERROR(text);
    }

    // An empty expected id means that there is no preferred application and goes with exit code 1;
    // the rows with an application have 0.
    void preferred_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("the system default application") << QStringLiteral("text/plain") << QStringLiteral("org.example.Lumen.desktop") << 0;
        QTest::newRow("an inherited offer when the type has no own one")
            << QStringLiteral("text/html") << QStringLiteral("org.example.Wayfarer.desktop") << 0;
        QTest::newRow("a scheme handler") << QStringLiteral("x-scheme-handler/http") << QStringLiteral("org.example.Wayfarer.desktop") << 0;
        QTest::newRow("nothing for a type no application opens") << QStringLiteral("application/x-moxapps-unused") << QString() << 1;
        QTest::newRow("nothing for an unknown type") << QStringLiteral("application/x-nonesuch") << QString() << 1;
    }

    // Asks for the preferred application of a type without changing it: "default" with one
    // argument reads, with two it records.
    void preferred()
    {
        QFETCH(QString, query);
        QFETCH(QString, expected);
        QFETCH(int, exitCode);
        prepare(FullRegistry);

        const Run json = run({QStringLiteral("--json"), QStringLiteral("default"), query});
        QCOMPARE(json.exitCode, exitCode);
        QVERIFY2(json.isJson(), json.out.constData());
        const QJsonValue application = json.json().value(QStringLiteral("application"));
        // Without an application the JSON value must be null and not an empty object, and the
        // message goes to standard error even in JSON mode.
        if (expected.isEmpty()) {
            QVERIFY(application.isNull());
            VERIFY_ONE_LINE_ERROR(json);
        } else {
            QCOMPARE(application.toObject().value(QStringLiteral("storageId")).toString(), expected);
            QVERIFY(json.err.isEmpty());
        }

        const Run text = run({QStringLiteral("default"), query});
        QCOMPARE(text.exitCode, exitCode);
        if (!expected.isEmpty()) {
            QVERIFY2(QString::fromUtf8(text.out).contains(expected), text.out.constData());
        }
    }

    // Types for which the fixture has no type file. Packer, which the test installs, lists all of
    // them, so it comes first at level 0 in each row.
    void typesWithoutTypeFile_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QList<int>>("levels");
        const QString packer = QStringLiteral("org.example.Packer.desktop");
        // The type is defined only in an XML source below mime/packages, as if a package had been
        // unpacked and the MIME database not yet updated. The program has to read that source
        // itself.
        QTest::newRow("a type that only a package file not compiled yet defines")
            << QStringLiteral("application/x-moxapps-packaged") << QStringLiteral("application/x-moxapps-packaged")
            << QStringList{packer} << QList<int>{0};
        // Both the query and the MimeType line of Packer use capitals, in different places. They
        // meet only if both are brought to lower case.
        QTest::newRow("a type the MIME database does not know, asked in capitals")
            << QStringLiteral("Image/X-Moxapps-Unknown") << QStringLiteral("image/x-moxapps-unknown") << QStringList{packer}
            << QList<int>{0};
        // Any text type counts as a kind of text/plain, even one nobody defined. Packer lists it
        // directly and gets level 0; Lumen, Helper and Quill come from text/plain at level 1.
        QTest::newRow("an unknown text type inherits plain text's applications and nothing else")
            << QStringLiteral("text/x-moxapps-unknown") << QStringLiteral("text/x-moxapps-unknown")
            << QStringList{packer, QStringLiteral("org.example.Lumen.desktop"), QStringLiteral("org.example.Helper.desktop"),
                           QStringLiteral("org.example.Quill.desktop")}
            << QList<int>{0, 1, 1, 1};
    }

    // Goes through the whole life of such a type: its offers, its preferred application, and a new
    // default recorded for it. The package and the desktop file are written before the first
    // command, so the first database already includes them.
    void typesWithoutTypeFile()
    {
        QFETCH(QString, query);
        QFETCH(QString, canonical);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, levels);
        prepare(FullRegistry);
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-dirs/1/mime/packages/extra.xml")),
                                   "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                   "  <mime-type type=\"application/x-moxapps-packaged\"/>\n</mime-info>\n"));
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-dirs/1/applications/org.example.Packer.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Packer\nExec=packer %f\n"
                                   "MimeType=application/x-moxapps-packaged;image/X-Moxapps-Unknown;text/x-moxapps-unknown;\n"));

        const Run offers = run({QStringLiteral("--json"), QStringLiteral("mime"), query});
        QCOMPARE(offers.exitCode, 0);
        QCOMPARE(offers.json().value(QStringLiteral("mimeType")).toString(), canonical);
        const QJsonArray applications = offers.json().value(QStringLiteral("applications")).toArray();
        QCOMPARE(storageIds(applications), expected);
        for (qsizetype i = 0; i < applications.size(); ++i) {
            QCOMPARE(applications.at(i).toObject().value(QStringLiteral("inheritanceLevel")).toInt(-1), levels.at(i));
        }
        // The preferred application has to be the first of the offers, so the two commands cannot
        // give different answers.
        const Run preferred = run({QStringLiteral("--json"), QStringLiteral("default"), query});
        QCOMPARE(preferred.exitCode, 0);
        QCOMPARE(preferred.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(),
                 expected.constFirst());

        // Another application becomes the default, recorded under the canonical name.
        const QString quill = QStringLiteral("org.example.Quill.desktop");
        // Quill does not list these types, but a default may be any registered application. The
        // name recorded has to be the canonical one, for example image/x-moxapps-unknown for a
        // query in capitals.
        const Run set = run({QStringLiteral("--json"), QStringLiteral("default"), query, quill});
        QVERIFY2(set.exitCode == 0, set.err.constData());
        QCOMPARE(set.json().value(QStringLiteral("recorded")).toBool(), true);
        QCOMPARE(set.json().value(QStringLiteral("mimeType")).toString(), canonical);
        QCOMPARE(set.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(), quill);
        QFile list(path(QStringLiteral("config-home/mimeapps.list")));
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QString contents = QString::fromUtf8(list.readAll());
        QVERIFY2(contents.contains(canonical + QLatin1Char('=') + quill), qPrintable(contents));
    }

    // Several ways to name an application and a type, each with what must be recorded in the end.
    // The root does not exist yet when these rows are made, so the row with an absolute path uses
    // the placeholder @ROOT@.
    void setDefault_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("recordedType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("by storage id") << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop")
                                       << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("by desktop name") << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill")
                                         << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("by entry path") << QStringLiteral("text/plain")
                                       << QStringLiteral("@ROOT@/data-dirs/1/applications/org.example.Quill.desktop")
                                       << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop");
        // The file lies in the sub-directory games, and its id joins directory and file name with
        // a dash: games/knight.desktop becomes games-knight.desktop. Knight does not have to list
        // image/png to become its default.
        QTest::newRow("by path below the applications directory")
            << QStringLiteral("image/png") << QStringLiteral("games/knight.desktop") << QStringLiteral("image/png")
            << QStringLiteral("games-knight.desktop");
        QTest::newRow("by short name in any case") << QStringLiteral("text/plain") << QStringLiteral("quill")
                                                   << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("an alias is recorded under its canonical type")
            << QStringLiteral("text/x-c") << QStringLiteral("Quill") << QStringLiteral("text/x-csrc")
            << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("a scheme handler") << QStringLiteral("x-scheme-handler/http") << QStringLiteral("org.example.Lumen.desktop")
                                          << QStringLiteral("x-scheme-handler/http") << QStringLiteral("org.example.Lumen.desktop");
        // Scheme names ignore case, so the capital form must not leave a second key beside the
        // lower-case one.
        QTest::newRow("a scheme named in capitals is recorded under its lower-case key only")
            << QStringLiteral("x-scheme-handler/HTTP") << QStringLiteral("org.example.Lumen.desktop")
            << QStringLiteral("x-scheme-handler/http") << QStringLiteral("org.example.Lumen.desktop");
    }

    // Records a default, reads the user's mimeapps.list and then asks again with new commands.
    // This shows that the change reached the disk and is used from there, not just that the first
    // command claimed it.
    void setDefault()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, application);
        QFETCH(QString, recordedType);
        QFETCH(QString, expected);
        prepare(FullRegistry);
        // QFETCH makes a local copy of the row's value, so the replacement does not alter the row.
        application.replace(QLatin1String("@ROOT@"), m_root->path());

        // The database exists before the change, as on any machine in use.
        QCOMPARE(run({QStringLiteral("status")}).exitCode, 0);

        const Run set = run({QStringLiteral("--json"), QStringLiteral("default"), mimeType, application});
        QCOMPARE(set.exitCode, 0);
        QVERIFY2(set.err.isEmpty(), set.err.constData());
        QVERIFY2(set.isJson(), set.out.constData());
        const QJsonObject answer = set.json();
        QCOMPARE(answer.value(QStringLiteral("recorded")).toBool(), true);
        QCOMPARE(answer.value(QStringLiteral("mimeType")).toString(), recordedType);
        QCOMPARE(answer.value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(), expected);

        QFile list(path(QStringLiteral("config-home/mimeapps.list")));
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QString contents = QString::fromUtf8(list.readAll());
        QVERIFY2(contents.contains(recordedType + QLatin1Char('=') + expected), qPrintable(contents));
        // When the asked name differs from the recorded one, it must not appear as a key too. The
        // equals sign matters: "text/x-c" alone would be found inside "text/x-csrc=", while
        // "text/x-c=" is not.
        if (mimeType != recordedType) {
            QVERIFY2(!contents.contains(mimeType + QLatin1Char('=')), qPrintable(contents));
        }

        // A later query, in another process, answers from the rebuilt database.
        const Run after = run({QStringLiteral("--json"), QStringLiteral("default"), mimeType});
        QCOMPARE(after.exitCode, 0);
        QCOMPARE(after.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(), expected);
        const Run offers = run({QStringLiteral("--json"), QStringLiteral("mime"), mimeType});
        // The new default must also lead the list of offers. value(0) gives an empty string for an
        // empty list, so the comparison fails with a message instead of stopping on an assertion.
        QCOMPARE(storageIds(offers.json().value(QStringLiteral("applications"))).value(0), expected);
    }

    // Well-formed requests that cannot be carried out. Each has to fail before anything is
    // recorded.
    void setDefaultRefused_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("message");
        QTest::newRow("an application the registry does not have")
            << QStringLiteral("text/plain") << QStringLiteral("org.example.Nonesuch.desktop") << QStringLiteral("no application");
        // The file exists and is a valid entry, but it lies in the home directory and not below an
        // applications directory. A default has to name a registered application, since
        // mimeapps.list refers to applications by id.
        QTest::newRow("a desktop file outside the registry")
            << QStringLiteral("text/plain") << QStringLiteral("@ROOT@/home/stray.desktop") << QStringLiteral("no application");
        QTest::newRow("a MIME type the MIME database does not know")
            << QStringLiteral("application/x-nonesuch") << QStringLiteral("quill") << QStringLiteral("unknown MIME type");
    }

    // Besides the message this checks the side effect: after a refusal the user's mimeapps.list
    // must not have been created, not even as an empty file.
    void setDefaultRefused()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, application);
        QFETCH(QString, message);
        prepare(FullRegistry);
        application.replace(QLatin1String("@ROOT@"), m_root->path());
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("home/stray.desktop")), "[Desktop Entry]\nType=Application\nName=Stray\nExec=stray\n"));

        const Run result = run({QStringLiteral("default"), mimeType, application});
        QCOMPARE(result.exitCode, 1);
        VERIFY_ONE_LINE_ERROR(result);
        QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("config-home/mimeapps.list"))));
    }

    void setDefaultUnwritable()
    {
        // A directory where the user's association file belongs cannot be written, even
        // by root; the program must say so rather than report success.
        prepare(FullRegistry);
        // mkpath() creates a directory with the name of the file. Removing write permission would
        // not do, because root ignores permissions.
        QVERIFY(QDir().mkpath(path(QStringLiteral("config-home/mimeapps.list"))));
        const Run result = run({QStringLiteral("--json"), QStringLiteral("default"), QStringLiteral("text/plain"), QStringLiteral("quill")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.isJson(), result.out.constData());
        // The default is true, so a missing key fails the check instead of passing as false.
        QCOMPARE(result.json().value(QStringLiteral("recorded")).toBool(true), false);
        VERIFY_ONE_LINE_ERROR(result);
        QVERIFY2(result.err.contains("could not record org.example.Quill.desktop for text/plain"), result.err.constData());
    }

    void setDefaultOverruled()
    {
        // A desktop-specific association file of the user ranks above the user's
        // mimeapps.list: recording there cannot make Quill the default, and the
        // program must not claim it did.
        prepare(FullRegistry);
        // Set after prepare(), which clears it. The file written next carries the desktop's name
        // in lower case, as association files of a desktop do: OtherDesk reads
        // otherdesk-mimeapps.list.
        m_currentDesktop = QStringLiteral("OtherDesk");
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("config-home/otherdesk-mimeapps.list")),
                                   "[Default Applications]\ntext/plain=org.example.Lumen.desktop;\n"));
        const Run result = run({QStringLiteral("default"), QStringLiteral("text/plain"), QStringLiteral("quill")});
        // Status 1 although the request was well formed: what counts is whether Quill is now the
        // default. The message names the application that still wins, so the user learns where to
        // look.
        QCOMPARE(result.exitCode, 1);
        VERIFY_ONE_LINE_ERROR(result);
        QVERIFY2(result.err.contains("org.example.Lumen.desktop still comes first"), result.err.constData());
    }

    // Ways to name one application, from the exact storage id to the visible name in any case. The
    // last row finds Helper, which is hidden from lists: asking for an application by name does
    // not depend on its being shown.
    void show_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("by storage id") << QStringLiteral("org.example.Quill.desktop") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("by desktop name") << QStringLiteral("org.example.Quill") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("by menu id of a file in a sub-directory") << QStringLiteral("games-knight.desktop") << QStringLiteral("games-knight.desktop");
        QTest::newRow("by desktop name of a file in a sub-directory") << QStringLiteral("knight") << QStringLiteral("games-knight.desktop");
        QTest::newRow("by absolute path") << QStringLiteral("@ROOT@/data-dirs/1/applications/games/knight.desktop")
                                          << QStringLiteral("games-knight.desktop");
        QTest::newRow("by path relative to the working directory")
            << QStringLiteral("data-dirs/1/applications/org.example.Lumen.desktop") << QStringLiteral("org.example.Lumen.desktop");
        QTest::newRow("by name, ignoring case") << QStringLiteral("quiet helper") << QStringLiteral("org.example.Helper.desktop");
    }

    // Only the storage id found is compared here; showDetails() checks the rest of the answer for
    // one application.
    void show()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        prepare(FullRegistry);
        id.replace(QLatin1String("@ROOT@"), m_root->path());
        const Run result = run({QStringLiteral("show"), QStringLiteral("--json"), id});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.isJson(), result.out.constData());
        QCOMPARE(result.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(), expected);
    }

    // Compares each field of Quill with its desktop file, so a change to that file in the fixture
    // has to be repeated here.
    void showDetails()
    {
        prepare(FullRegistry);
        const Run result = run({QStringLiteral("--json"), QStringLiteral("show"), QStringLiteral("org.example.Quill.desktop")});
        QCOMPARE(result.exitCode, 0);
        const QJsonObject app = result.json().value(QStringLiteral("application")).toObject();
        QCOMPARE(app.value(QStringLiteral("name")).toString(), QStringLiteral("Quill"));
        QCOMPARE(app.value(QStringLiteral("genericName")).toString(), QStringLiteral("Text Editor"));
        QCOMPARE(app.value(QStringLiteral("comment")).toString(), QStringLiteral("Write plain text"));
        QCOMPARE(app.value(QStringLiteral("exec")).toString(), QStringLiteral("quill %F"));
        QCOMPARE(app.value(QStringLiteral("type")).toString(), QStringLiteral("Application"));
        QCOMPARE(app.value(QStringLiteral("desktopName")).toString(), QStringLiteral("org.example.Quill"));
        QCOMPARE(app.value(QStringLiteral("menuId")).toString(), QStringLiteral("org.example.Quill.desktop"));
        // The list stands in parentheses because the preprocessor would take the comma between its
        // braces for the end of a macro argument. The list of MIME types below has one element and
        // can do without.
        QCOMPARE(app.value(QStringLiteral("categories")).toVariant().toStringList(), (QStringList{QStringLiteral("Utility"), QStringLiteral("TextEditor")}));
        QCOMPARE(app.value(QStringLiteral("keywords")).toVariant().toStringList(), (QStringList{QStringLiteral("notes"), QStringLiteral("write")}));
        QCOMPARE(app.value(QStringLiteral("mimeTypes")).toVariant().toStringList(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(app.value(QStringLiteral("allowMultipleFiles")).toBool(), true);
        QCOMPARE(app.value(QStringLiteral("startupNotify")).toBool(), true);
        QCOMPARE(app.value(QStringLiteral("terminal")).toBool(), false);

        // The action's own Exec line is part of the answer. launch_data() starts this same action
        // and expects just that command.
        const QJsonArray actions = app.value(QStringLiteral("actions")).toArray();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("new-window"));
        QCOMPARE(actions.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("New Window"));
        QCOMPARE(actions.at(0).toObject().value(QStringLiteral("exec")).toString(), QStringLiteral("quill --new-window"));

        // Keys the library keeps as properties; fields and translations are not among them.
        const QJsonObject properties = app.value(QStringLiteral("properties")).toObject();
        // StartupNotify appears twice in the answer: as a boolean field above and as the raw text
        // of its key here. The size check below makes sure that no further key slips in.
        QCOMPARE(properties.value(QStringLiteral("StartupNotify")).toString(), QStringLiteral("true"));
        QCOMPARE(properties.value(QStringLiteral("X-Example-Flavour")).toString(), QStringLiteral("plain"));
        QCOMPARE(properties.size(), 2);

        const QJsonObject visibility = app.value(QStringLiteral("visibility")).toObject();
        QCOMPARE(visibility.value(QStringLiteral("shown")).toBool(), true);
        QVERIFY(visibility.value(QStringLiteral("reasons")).toArray().isEmpty());

        // A person reads the same in aligned "Label: value" lines.
        const Run text = run({QStringLiteral("show"), QStringLiteral("quill")});
        // Reads the text form through labelValue(), which also checks that the values stand in one
        // column. The application is named "quill" here, its short name.
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(labelValue(text.out, QStringLiteral("Name")), QStringLiteral("Quill"));
        QCOMPARE(labelValue(text.out, QStringLiteral("Storage id")), QStringLiteral("org.example.Quill.desktop"));
        QCOMPARE(labelValue(text.out, QStringLiteral("Shown")), QStringLiteral("yes"));
        QVERIFY(QString::fromUtf8(text.out).split(QLatin1Char('\n')).contains(QStringLiteral("Actions:")));
    }

    // An empty desktop removes XDG_CURRENT_DESKTOP, and the program then takes the desktop to be
    // MOX. Panel names OtherDesk in OnlyShowIn and Codepad names it in NotShowIn, so setting that
    // one desktop turns both answers around.
    void showVisibility_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("reason");
        QTest::newRow("NoDisplay hides it") << QStringLiteral("org.example.Helper") << QString() << false << QStringLiteral("NoDisplay=true");
        QTest::newRow("OnlyShowIn names another desktop")
            << QStringLiteral("org.example.Panel") << QString() << false << QStringLiteral("OnlyShowIn=OtherDesk; does not name the current desktop");
        QTest::newRow("OnlyShowIn names the current desktop") << QStringLiteral("org.example.Panel") << QStringLiteral("OtherDesk") << true << QString();
        // XDG_CURRENT_DESKTOP may list several names. One match is enough, even when it is not the
        // first.
        QTest::newRow("any of several current desktops counts")
            << QStringLiteral("org.example.Panel") << QStringLiteral("First:OtherDesk") << true << QString();
        QTest::newRow("NotShowIn names the current desktop")
            << QStringLiteral("org.example.Codepad") << QStringLiteral("OtherDesk") << false << QStringLiteral("NotShowIn=OtherDesk; names the current desktop");
        QTest::newRow("NotShowIn names another desktop") << QStringLiteral("org.example.Codepad") << QString() << true << QString();
    }

    // Uses show and not list, since a hidden application is left out of a list while show still
    // finds it and tells why it is hidden.
    void showVisibility()
    {
        QFETCH(QString, id);
        QFETCH(QString, desktop);
        QFETCH(bool, shown);
        QFETCH(QString, reason);
        prepare(FullRegistry);
        // Has to follow prepare(), which clears the member.
        m_currentDesktop = desktop;
        const Run result = run({QStringLiteral("--json"), QStringLiteral("show"), id});
        QCOMPARE(result.exitCode, 0);
        const QJsonObject visibility = result.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("visibility")).toObject();
        QCOMPARE(visibility.value(QStringLiteral("shown")).toBool(), shown);
        const QStringList reasons = visibility.value(QStringLiteral("reasons")).toVariant().toStringList();
        if (reason.isEmpty()) {
            QVERIFY2(reasons.isEmpty(), qPrintable(reasons.join(QLatin1Char('|'))));
        } else {
            // Exactly one reason is expected, but only its beginning is compared, so the program
            // may add to the sentence without breaking the test.
            QCOMPARE(reasons.size(), 1);
            QVERIFY2(reasons.at(0).startsWith(reason), qPrintable(reasons.at(0)));
        }
        const QStringList desktops = visibility.value(QStringLiteral("currentDesktops")).toVariant().toStringList();
        // The answer also reports the desktops it judged by: MOX when the variable is missing,
        // otherwise the parts between the colons in their order.
        QCOMPARE(desktops, desktop.isEmpty() ? QStringList{QStringLiteral("MOX")} : desktop.split(QLatin1Char(':')));

        const Run text = run({QStringLiteral("show"), id});
        const QString shownLine = labelValue(text.out, QStringLiteral("Shown"));
        // The plus binds tighter than the conditional operator, so the reason is appended to "no:
        // " only and a shown application needs no more than "yes".
        QVERIFY2(shownLine.startsWith(shown ? QStringLiteral("yes") : QStringLiteral("no: ") + reason), qPrintable(shownLine));
    }

    // Both rows must end without an application: one name matches nothing, the other matches two.
    void showUnknown_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::newRow("a name no application has") << QStringLiteral("nonesuch") << QStringLiteral("no application \"nonesuch\"");
        QTest::newRow("a short name two applications share") << QStringLiteral("quill")
                                                              << QStringLiteral("net.other.Quill.desktop, org.example.Quill.desktop");
    }

    // A second Quill with another prefix is installed for each row. The short name "quill" then
    // fits net.other.Quill and org.example.Quill, and the program has to name both instead of
    // choosing one.
    void showUnknown()
    {
        QFETCH(QString, id);
        QFETCH(QString, message);
        prepare(FullRegistry);
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-home/applications/net.other.Quill.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Other Quill\nExec=other-quill\n"));
        const Run json = run({QStringLiteral("--json"), QStringLiteral("show"), id});
        QCOMPARE(json.exitCode, 1);
        QVERIFY(json.json().value(QStringLiteral("application")).isNull());
        VERIFY_ONE_LINE_ERROR(json);
        QVERIFY2(QString::fromUtf8(json.err).contains(message), json.err.constData());
    }

    // Sorted by visible name, not by id. That is why Panel, called "Foreign Panel", stands between
    // Codepad and Knight, and Helper, called "Quiet Helper", just before Quill.
    void list_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("shown applications by name") << QStringList{}
                                                    << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("games-knight.desktop"),
                                                                   QStringLiteral("org.example.Lumen.desktop"), QStringLiteral("org.example.Quill.desktop"),
                                                                   QStringLiteral("org.example.Wayfarer.desktop")};
        QTest::newRow("--all adds the hidden ones")
            << QStringList{QStringLiteral("--all")}
            << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("org.example.Panel.desktop"),
                           QStringLiteral("games-knight.desktop"), QStringLiteral("org.example.Lumen.desktop"),
                           QStringLiteral("org.example.Helper.desktop"), QStringLiteral("org.example.Quill.desktop"),
                           QStringLiteral("org.example.Wayfarer.desktop")};
        QTest::newRow("a category in any case") << QStringList{QStringLiteral("--category"), QStringLiteral("texteditor")}
                                                << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("org.example.Quill.desktop")};
        // A category does not bring hidden applications back by itself; --all has to be given too.
        // Without it Quill alone would remain of these three.
        QTest::newRow("a category with the hidden ones")
            << QStringList{QStringLiteral("--all"), QStringLiteral("--category"), QStringLiteral("Utility")}
            << QStringList{QStringLiteral("org.example.Panel.desktop"), QStringLiteral("org.example.Helper.desktop"),
                           QStringLiteral("org.example.Quill.desktop")};
        QTest::newRow("a category no application has") << QStringList{QStringLiteral("--category"), QStringLiteral("Nonesuch")} << QStringList{};
    }

    // An empty list is treated as nothing found: status 1 and a message, but still a valid JSON
    // answer.
    void list()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, expected);
        prepare(FullRegistry);
        const Run json = run(QStringList{QStringLiteral("list"), QStringLiteral("--json")} + options);
        QCOMPARE(json.exitCode, expected.isEmpty() ? 1 : 0);
        QVERIFY2(json.isJson(), json.out.constData());
        QCOMPARE(storageIds(json.json().value(QStringLiteral("applications"))), expected);
        // Ends here for a category without applications, because the table checked below exists
        // only when there is something to list.
        if (expected.isEmpty()) {
            VERIFY_ONE_LINE_ERROR(json);
            return;
        }
        // toArray() returns the array by value and the loop keeps it alive, although the object
        // from json() is gone before the first pass.
        for (const QJsonValue &value : json.json().value(QStringLiteral("applications")).toArray()) {
            const QJsonObject application = value.toObject();
            QVERIFY(application.value(QStringLiteral("hidden")).isBool());
            QVERIFY(application.value(QStringLiteral("categories")).isArray());
        }

        // Columns line up under their headers.
        const Run text = run(QStringList{QStringLiteral("list")} + options);
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), expected.size() + 1);
        QVERIFY(lines.at(0).startsWith(QLatin1String("STORAGE ID")));
        // The position of NAME in the header is the column at which each row's name must begin.
        const qsizetype nameColumn = lines.at(0).indexOf(QLatin1String("NAME"));
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QVERIFY2(lines.at(i + 1).startsWith(expected.at(i) + QLatin1Char(' ')), qPrintable(lines.at(i + 1)));
            // A blank just before the column and none in it: together they show that the name
            // starts exactly there, neither shifted nor run into by a long id.
            QVERIFY2(lines.at(i + 1).at(nameColumn - 1) == QLatin1Char(' ') && lines.at(i + 1).at(nameColumn) != QLatin1Char(' '),
                     qPrintable(lines.at(i + 1)));
        }
    }

    // Compares the whole output as one text, since padding is the point here. The four entries
    // share the category Wide, which the fixture's applications do not have, so no other row
    // disturbs the column widths.
    void wideCharactersAlign()
    {
        // Columns are padded by the width a terminal gives the text, not by its length:
        // ideographs and fullwidth letters take two columns, a combining accent none.
        prepare(FullRegistry);
        // Four names whose length in characters differs from their width on screen: e followed by
        // a combining accent is 5 characters but 4 columns, three ideographs take 6 columns, and
        // four fullwidth letters 8.
        const QList<QPair<QString, QString>> names{
            {QStringLiteral("w1"), QStringLiteral("Cafe\u0301")},
            {QStringLiteral("w2"), QStringLiteral("Plain")},
            {QStringLiteral("w3"), QStringLiteral("\u5199\u5b57\u677f")},
            {QStringLiteral("w4"), QStringLiteral("\uff26\uff55\uff4c\uff4c")},
        };
        // Both values go into one arg() call, where %1 is the name and %2 the id. The id serves
        // twice, in the generic name and in the Exec line.
        for (const auto &[id, name] : names) {
            QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-home/applications/%1.desktop").arg(id)),
                                       QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nGenericName=Tool %2\nExec=%2\n"
                                                      "Categories=Wide;\n")
                                           .arg(name, id)
                                           .toUtf8()));
        }
        const Run text = run({QStringLiteral("list"), QStringLiteral("--category"), QStringLiteral("Wide")});
        QCOMPARE(text.exitCode, 0);
        // The widest name takes 8 columns, and two blanks follow it, so the third column starts 10
        // columns after the second. That gives 6 blanks after the accented name (4 wide), 5 after
        // Plain, 4 after the ideographs and 2 after the fullwidth letters.
        const QString expected = QStringLiteral(
            "STORAGE ID  NAME      GENERIC NAME\n"
            "w1.desktop  Cafe\u0301      Tool w1\n"
            "w2.desktop  Plain     Tool w2\n"
            "w3.desktop  \u5199\u5b57\u677f    Tool w3\n"
            "w4.desktop  \uff26\uff55\uff4c\uff4c  Tool w4\n");
        QCOMPARE(QString::fromUtf8(text.out), expected);
    }

    // Each expected entry joins a storage id and the kind of match that found it. The order of the
    // kinds is the ranking: name prefix, word prefix, substring, subsequence; within one kind the
    // names decide.
    void search_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a name prefix") << QStringList{QStringLiteral("QUI")} << QStringList{QStringLiteral("org.example.Quill.desktop:name-prefix")};
        QTest::newRow("name prefix, then word prefix, then substring")
            << QStringList{QStringLiteral("c")}
            << QStringList{QStringLiteral("org.example.Codepad.desktop:name-prefix"), QStringLiteral("games-knight.desktop:word-prefix"),
                           QStringLiteral("org.example.Lumen.desktop:substring")};
        QTest::newRow("equal matches by name")
            << QStringList{QStringLiteral("e")}
            << QStringList{QStringLiteral("org.example.Codepad.desktop:word-prefix"), QStringLiteral("org.example.Quill.desktop:word-prefix"),
                           QStringLiteral("games-knight.desktop:substring"), QStringLiteral("org.example.Lumen.desktop:substring"),
                           QStringLiteral("org.example.Wayfarer.desktop:substring")};
        QTest::newRow("a keyword") << QStringList{QStringLiteral("photo")} << QStringList{QStringLiteral("org.example.Lumen.desktop:word-prefix")};
        // The letters w, f and r occur in Wayfarer in this order but not next to each other, so
        // only the weakest kind of match finds it.
        QTest::newRow("a subsequence") << QStringList{QStringLiteral("wfr")} << QStringList{QStringLiteral("org.example.Wayfarer.desktop:subsequence")};
        // The two arguments are joined to "web brow", which has to match as one text. Searching
        // for each word by itself would be a different question.
        QTest::newRow("several words make one text") << QStringList{QStringLiteral("web"), QStringLiteral("brow")}
                                                     << QStringList{QStringLiteral("org.example.Wayfarer.desktop:word-prefix")};
        QTest::newRow("hidden applications are left out") << QStringList{QStringLiteral("quiet")} << QStringList{};
        QTest::newRow("--all finds hidden applications") << QStringList{QStringLiteral("--all"), QStringLiteral("quiet")}
                                                         << QStringList{QStringLiteral("org.example.Helper.desktop:name-prefix")};
        QTest::newRow("nothing matches") << QStringList{QStringLiteral("zzz")} << QStringList{};
    }

    // Compares ids and match kinds together, so a result that is found for the wrong reason fails
    // even when the order happens to be right.
    void search()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        prepare(FullRegistry);
        const Run json = run(QStringList{QStringLiteral("--json"), QStringLiteral("search")} + args);
        QCOMPARE(json.exitCode, expected.isEmpty() ? 1 : 0);
        QVERIFY2(json.isJson(), json.out.constData());
        QStringList found;
        for (const QJsonValue &value : json.json().value(QStringLiteral("applications")).toArray()) {
            const QJsonObject application = value.toObject();
            found.append(application.value(QStringLiteral("storageId")).toString() + QLatin1Char(':')
                         + application.value(QStringLiteral("match")).toString());
        }
        QCOMPARE(found, expected);
        if (expected.isEmpty()) {
            VERIFY_ONE_LINE_ERROR(json);
        }
    }

    // An empty menuPath stands for a command without a path argument. Paths in answers end in a
    // slash and have none in front, except for the root, which is "/".
    void menu_data()
    {
        QTest::addColumn<QString>("menuPath");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QStringList>("expected");
        // Quill appears both at the root and in Utilities: the layout places it twice, and the
        // program must not drop the second one. Helper and Panel are missing because they are
        // hidden.
        const QStringList root{
            QStringLiteral("application:org.example.Quill.desktop"),
            QStringLiteral("separator"),
            QStringLiteral("menu:Games/"),
            QStringLiteral("  application:games-knight.desktop"),
            QStringLiteral("menu:Graphics/"),
            QStringLiteral("  application:org.example.Lumen.desktop"),
            QStringLiteral("menu:Utilities/"),
            QStringLiteral("  application:org.example.Quill.desktop"),
            QStringLiteral("application:org.example.Codepad.desktop"),
            QStringLiteral("application:org.example.Wayfarer.desktop"),
        };
        QTest::newRow("the whole menu in layout order, hidden entries left out") << QString() << QStringLiteral("/") << root;
        QTest::newRow("the root named by a slash") << QStringLiteral("/") << QStringLiteral("/") << root;
        QTest::newRow("a sub-menu by name") << QStringLiteral("Games") << QStringLiteral("Games/")
                                            << QStringList{QStringLiteral("application:games-knight.desktop")};
        QTest::newRow("a sub-menu by its path") << QStringLiteral("/Utilities/") << QStringLiteral("Utilities/")
                                                << QStringList{QStringLiteral("application:org.example.Quill.desktop")};
    }

    // The expected lines, in the format of flattenMenu(), also serve for the text tree: depth,
    // order and the text after the first colon are derived from them.
    void menu()
    {
        QFETCH(QString, menuPath);
        QFETCH(QString, expectedPath);
        QFETCH(QStringList, expected);
        prepare(FullRegistry);
        // The --json option is put first on purpose: removing the first argument later turns the
        // same command into its text form.
        QStringList args{QStringLiteral("--json"), QStringLiteral("menu")};
        if (!menuPath.isEmpty()) {
            args.append(menuPath);
        }
        const Run json = run(args);
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.isJson(), json.out.constData());
        const QJsonObject menu = json.json().value(QStringLiteral("menu")).toObject();
        QCOMPARE(menu.value(QStringLiteral("path")).toString(), expectedPath);
        QCOMPARE(flattenMenu(menu.value(QStringLiteral("entries")).toArray()), expected);

        // The human tree shows the same entries, indented two spaces per level.
        args.removeFirst();
        const Run text = run(args);
        QCOMPARE(text.exitCode, 0);
        QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One line more than there are entries, because the tree starts with a line for the menu
        // itself. That line is dropped next, so that the indexes of both lists agree.
        QCOMPARE(lines.size(), expected.size() + 1);
        lines.removeFirst();
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString &want = expected.at(i);
            // Two leading blanks in the expected line make one level, and one level is added
            // because the tree sets its entries below the menu's own line. "
            // application:games-knight.desktop" gives 2 / 2 + 1 = 2 and so 4 blanks.
            const qsizetype depth = (want.size() - want.trimmed().size()) / 2 + 1;
            const QString indent(depth * 2, QLatin1Char(' '));
            // Checks the first character after the indentation too, since a line indented too far
            // would also begin with the right number of blanks.
            QVERIFY2(lines.at(i).startsWith(indent) && lines.at(i).at(indent.size()) != QLatin1Char(' '), qPrintable(lines.at(i)));
            if (want.trimmed() == QLatin1String("separator")) {
                QCOMPARE(lines.at(i).trimmed(), QStringLiteral("--------"));
            } else {
                // Takes what follows the first colon: "Games/" from "menu:Games/" and the storage
                // id from an application line. The text line ends with it, behind the caption.
                QVERIFY2(lines.at(i).endsWith(want.trimmed().section(QLatin1Char(':'), 1)), qPrintable(lines.at(i)));
            }
        }
    }

    // The message names the path with its final slash although it was asked for without, because
    // the path is brought to its usual form before the search.
    void menuUnknown()
    {
        prepare(FullRegistry);
        const Run json = run({QStringLiteral("--json"), QStringLiteral("menu"), QStringLiteral("Nonesuch")});
        QCOMPARE(json.exitCode, 1);
        QVERIFY(json.json().value(QStringLiteral("menu")).isNull());
        VERIFY_ONE_LINE_ERROR(json);
        QVERIFY2(json.err.contains("no menu \"Nonesuch/\""), json.err.constData());
    }

    // The fixture's applications under a menu file with @p layout in its root menu:
    // Wayfarer at the root, Games (Knight), Graphics (Lumen, and Viewers with Lumen
    // again), Tools captioned "Utilities" (Codepad and Quill shown, Helper and Panel
    // hidden) and an Empty menu.
    void writeLayoutMenu(const QByteArray &layout)
    {
        // Replaces the menu file of the fixture, so it belongs between prepare() and the first
        // command. It stands among the slots but takes a parameter, and Qt Test runs only slots
        // without one. An empty layout leaves the menu with the default order.
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("config-dirs/1/menus/applications.menu")),
                                   "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                                   " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                                   "<Menu>\n<Name>Applications</Name>\n<DefaultAppDirs/>\n<DefaultDirectoryDirs/>\n"
                                       + layout
                                       + "\n<Include><Category>Network</Category></Include>\n"
                                         "<Menu><Name>Games</Name><Directory>Games.directory</Directory>"
                                         "<Include><Category>Game</Category></Include></Menu>\n"
                                         "<Menu><Name>Tools</Name><Directory>Utilities.directory</Directory>"
                                         "<Include><Category>Utility</Category><Category>Development</Category></Include></Menu>\n"
                                         "<Menu><Name>Graphics</Name><Directory>Graphics.directory</Directory>"
                                         "<Include><Category>Graphics</Category></Include>\n"
                                         "  <Menu><Name>Viewers</Name><Include><Category>Viewer</Category></Include></Menu>\n"
                                         "</Menu>\n"
                                         "<Menu><Name>Empty</Name><Include><Category>Nothing</Category></Include></Menu>\n"
                                         "</Menu>\n"));
    }

    // Each row pairs a piece of layout XML with the menu that must come out, written in the format
    // of flattenMenu(). The sub-menus and applications are the same in each row, so a difference
    // comes from the layout alone.
    void menuInline_data()
    {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<QStringList>("expected");
        const QString wayfarer = QStringLiteral("application:org.example.Wayfarer.desktop");
        const QString knight = QStringLiteral("application:games-knight.desktop");
        const QString lumen = QStringLiteral("application:org.example.Lumen.desktop");
        const QString codepad = QStringLiteral("application:org.example.Codepad.desktop");
        const QString quill = QStringLiteral("application:org.example.Quill.desktop");
        // Menus come first and then the applications, each by name, when the layout says nothing.
        // The menu Empty has no applications and does not appear.
        QTest::newRow("without inline options every sub-menu stays one, and an empty one is left out")
            << QByteArray()
            << QStringList{QStringLiteral("menu:Games/"), QStringLiteral("  ") + knight, QStringLiteral("menu:Graphics/"),
                           QStringLiteral("  menu:Graphics/Viewers/"), QStringLiteral("    ") + lumen, QStringLiteral("  ") + lumen,
                           QStringLiteral("menu:Tools/"), QStringLiteral("  ") + codepad, QStringLiteral("  ") + quill, wayfarer};
        // Everything ends up on one level, so no line is indented. The suffix names the menu an
        // entry was directly in: Lumen is listed once from Graphics/Viewers/ and once from
        // Graphics/.
        QTest::newRow("a DefaultLayout inlines every sub-menu under a header, the menus below it too")
            << QByteArray("<DefaultLayout inline=\"true\" inline_header=\"true\"><Merge type=\"menus\"/><Merge type=\"files\"/></DefaultLayout>")
            << QStringList{QStringLiteral("header:Games/"),
                           knight + QStringLiteral(" <Games/"),
                           QStringLiteral("header:Graphics/"),
                           QStringLiteral("header:Graphics/Viewers/ <Graphics/"),
                           lumen + QStringLiteral(" <Graphics/Viewers/"),
                           lumen + QStringLiteral(" <Graphics/"),
                           QStringLiteral("header:Tools/"),
                           codepad + QStringLiteral(" <Tools/"),
                           quill + QStringLiteral(" <Tools/"),
                           wayfarer};
        // Games has one entry and becomes an alias. Tools shows two, Codepad and Quill, which is
        // more than its limit of 1, so it is left as a sub-menu in spite of inline="true".
        QTest::newRow("an alias stands for a menu's only entry; a menu with more entries than its limit stays a sub-menu")
            << QByteArray("<Layout><Merge type=\"files\"/><Menuname inline=\"true\" inline_alias=\"true\" inline_header=\"true\">Games</Menuname>"
                          "<Menuname inline=\"true\" inline_limit=\"1\">Tools</Menuname><Merge type=\"menus\"/></Layout>")
            << QStringList{wayfarer,
                           QStringLiteral("alias:Games/=") + knight,
                           QStringLiteral("menu:Tools/"),
                           QStringLiteral("  ") + codepad,
                           QStringLiteral("  ") + quill,
                           QStringLiteral("menu:Graphics/"),
                           QStringLiteral("  menu:Graphics/Viewers/"),
                           QStringLiteral("    ") + lumen,
                           QStringLiteral("  ") + lumen};
        // Tools holds four applications, two of them hidden. Two are counted, which fits the limit
        // of 2; counting all four would keep the sub-menu. Graphics has a limit of 0 and is
        // inlined whatever its size, and the merge at the end adds what was not named: Games and
        // Wayfarer.
        QTest::newRow("without a header the entries take the menu's place; hidden entries do not count; 0 is no limit; show_empty")
            << QByteArray("<Layout><Menuname inline=\"true\" inline_limit=\"2\">Tools</Menuname><Separator/>"
                          "<Menuname inline=\"true\" inline_limit=\"0\">Graphics</Menuname><Menuname show_empty=\"true\">Empty</Menuname>"
                          "<Merge type=\"all\"/></Layout>")
            << QStringList{codepad + QStringLiteral(" <Tools/"),
                           quill + QStringLiteral(" <Tools/"),
                           QStringLiteral("separator"),
                           QStringLiteral("menu:Graphics/Viewers/ <Graphics/"),
                           QStringLiteral("  ") + lumen,
                           lumen + QStringLiteral(" <Graphics/"),
                           QStringLiteral("menu:Empty/"),
                           QStringLiteral("menu:Games/"),
                           QStringLiteral("  ") + knight,
                           wayfarer};
        // The header, alias and limit options only say how to inline. Without the option that asks
        // for it, the result is the same as with no layout at all.
        QTest::newRow("header and alias options without inline=\"true\" change nothing")
            << QByteArray("<Layout><Menuname inline_alias=\"true\" inline_header=\"true\" inline_limit=\"0\">Games</Menuname>"
                          "<Merge type=\"menus\"/><Merge type=\"files\"/></Layout>")
            << QStringList{QStringLiteral("menu:Games/"), QStringLiteral("  ") + knight, QStringLiteral("menu:Graphics/"),
                           QStringLiteral("  menu:Graphics/Viewers/"), QStringLiteral("    ") + lumen, QStringLiteral("  ") + lumen,
                           QStringLiteral("menu:Tools/"), QStringLiteral("  ") + codepad, QStringLiteral("  ") + quill, wayfarer};
    }

    // Checks the JSON tree completely. Of the text tree it compares the number of lines and the
    // wording of the two special kinds, header and alias.
    void menuInline()
    {
        QFETCH(QByteArray, layout);
        QFETCH(QStringList, expected);
        prepare(FullRegistry);
        writeLayoutMenu(layout);
        const Run json = run({QStringLiteral("--json"), QStringLiteral("menu")});
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.isJson(), json.out.constData());
        QCOMPARE(flattenMenu(json.json().value(QStringLiteral("menu")).toObject().value(QStringLiteral("entries")).toArray()), expected);
        QCOMPARE(json.json().value(QStringLiteral("raw")).toBool(), false);

        // The human tree has one line per entry: a header as its caption in brackets,
        // an alias as the menu's caption with the entry's storage id.
        const Run text = run({QStringLiteral("menu")});
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), expected.size() + 1);
        // Only the header of Games and alias lines are examined. simplified() reduces the padding
        // between the columns to one blank, so the check does not depend on the column widths,
        // which differ from menu to menu.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString line = lines.at(i + 1).trimmed();
            if (expected.at(i).startsWith(QLatin1String("header:Games/"))) {
                QCOMPARE(line.simplified(), QStringLiteral("[Games] Games/"));
            } else if (expected.at(i).startsWith(QLatin1String("alias:"))) {
                QCOMPARE(line.simplified(), QStringLiteral("Games games-knight.desktop"));
            }
        }
    }

    // The raw view shows the menu before the layout's inline options and the hiding of entries are
    // applied. The options are reported on each menu instead of being carried out.
    void menuRaw()
    {
        prepare(FullRegistry);
        writeLayoutMenu("<Layout><Merge type=\"files\"/><Menuname inline=\"true\" inline_alias=\"true\">Games</Menuname>"
                        "<Menuname inline=\"true\" inline_limit=\"1\" inline_header=\"true\">Tools</Menuname><Merge type=\"menus\"/></Layout>");
        const Run json = run({QStringLiteral("--json"), QStringLiteral("menu"), QStringLiteral("--raw")});
        QCOMPARE(json.exitCode, 0);
        QCOMPARE(json.json().value(QStringLiteral("raw")).toBool(), true);
        const QJsonArray entries = json.json().value(QStringLiteral("menu")).toObject().value(QStringLiteral("entries")).toArray();
        // Nothing inlined, nothing left out: hidden entries and the empty menu too.
        QCOMPARE(flattenMenu(entries),
                 (QStringList{QStringLiteral("application:org.example.Wayfarer.desktop"), QStringLiteral("menu:Games/"),
                              QStringLiteral("  application:games-knight.desktop"), QStringLiteral("menu:Tools/"),
                              QStringLiteral("  application:org.example.Codepad.desktop"), QStringLiteral("  application:org.example.Panel.desktop"),
                              QStringLiteral("  application:org.example.Helper.desktop"), QStringLiteral("  application:org.example.Quill.desktop"),
                              QStringLiteral("menu:Empty/"), QStringLiteral("menu:Graphics/"), QStringLiteral("  menu:Graphics/Viewers/"),
                              QStringLiteral("    application:org.example.Lumen.desktop"), QStringLiteral("  application:org.example.Lumen.desktop")}));
        // Every menu entry carries the options its parent's layout gave it.
        const QJsonObject games = entries.at(1).toObject();
        // Entry 1 is Games and entry 2 is Tools, in the order of the list above. Options named in
        // the layout appear with their values, flags not named are false, and a limit not given is
        // null, which sets it apart from 0.
        QCOMPARE(games.value(QStringLiteral("inline")).toBool(), true);
        QCOMPARE(games.value(QStringLiteral("inlineAlias")).toBool(), true);
        QCOMPARE(games.value(QStringLiteral("inlineHeader")).toBool(), false);
        QVERIFY(games.value(QStringLiteral("inlineLimit")).isNull());
        const QJsonObject tools = entries.at(2).toObject();
        // Tools is the menu's name and Utilities its caption, which comes from
        // Utilities.directory. menuByCaption() depends on the two being different.
        QCOMPARE(tools.value(QStringLiteral("caption")).toString(), QStringLiteral("Utilities"));
        QCOMPARE(tools.value(QStringLiteral("inlineLimit")).toInt(), 1);
        QCOMPARE(tools.value(QStringLiteral("inlineHeader")).toBool(), true);
        QCOMPARE(tools.value(QStringLiteral("inlineAlias")).toBool(), false);
        // The second application in Tools is Panel, which the raw view keeps and marks as hidden.
        QCOMPARE(tools.value(QStringLiteral("entries")).toArray().at(1).toObject().value(QStringLiteral("hidden")).toBool(), true);

        const Run text = run({QStringLiteral("menu"), QStringLiteral("--raw")});
        QCOMPARE(text.exitCode, 0);
        QStringList lines;
        // Lines are simplified so that they can be compared without knowing the width of the
        // columns or the depth of the indentation.
        for (const QString &line : QString::fromUtf8(text.out).split(QLatin1Char('\n'))) {
            lines.append(line.simplified());
        }
        QVERIFY2(lines.contains(QStringLiteral("Utilities/ Tools/ inline limit 1, header")), text.out.constData());
        QVERIFY2(lines.contains(QStringLiteral("Foreign Panel org.example.Panel.desktop hidden")), text.out.constData());
    }

    // Uses the menu file in which the menu Tools is captioned Utilities, so name and caption can
    // be told apart. An empty found column means that no menu may match.
    void menuByCaption_data()
    {
        QTest::addColumn<QString>("menuPath");
        QTest::addColumn<QString>("found");
        QTest::newRow("a caption names its menu") << QStringLiteral("Utilities") << QStringLiteral("Tools/");
        QTest::newRow("a caption in any case") << QStringLiteral("uTILITIES") << QStringLiteral("Tools/");
        QTest::newRow("a menu name in any case") << QStringLiteral("tools") << QStringLiteral("Tools/");
        QTest::newRow("names and captions mixed, one per level") << QStringLiteral("graphics/Viewers/") << QStringLiteral("Graphics/Viewers/");
        // Utilities does name a menu, but Games is not inside it. Each part of the path has to
        // match below the part before; it is not enough that a menu of that name exists elsewhere.
        QTest::newRow("a caption that names no menu") << QStringLiteral("Utilities/Games") << QString();
    }

    // The answer gives the path made of menu names even when the query used a caption, so the
    // result can be used as a stable path.
    void menuByCaption()
    {
        QFETCH(QString, menuPath);
        QFETCH(QString, found);
        prepare(FullRegistry);
        writeLayoutMenu(QByteArray());
        const Run json = run({QStringLiteral("--json"), QStringLiteral("menu"), menuPath});
        QCOMPARE(json.exitCode, found.isEmpty() ? 1 : 0);
        QVERIFY2(json.isJson(), json.out.constData());
        const QJsonValue menu = json.json().value(QStringLiteral("menu"));
        if (found.isEmpty()) {
            QVERIFY(menu.isNull());
            VERIFY_ONE_LINE_ERROR(json);
        } else {
            QCOMPARE(menu.toObject().value(QStringLiteral("path")).toString(), found);
        }
    }

    void builtInMenu()
    {
        // Without a menu file the program uses a menu of its own. Loose, written next, has no
        // Categories line and so shows where applications go that fit no main category. It also
        // raises the registered number to 8 at the end, which includes the hidden Helper and Panel
        // although the menu leaves them out.
        prepare(WithoutMenuFile);
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-dirs/1/applications/org.example.Loose.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Loose\nExec=loose\n"));
        const Run json = run({QStringLiteral("--json"), QStringLiteral("menu")});
        QCOMPARE(json.exitCode, 0);
        const QJsonArray entries = json.json().value(QStringLiteral("menu")).toObject().value(QStringLiteral("entries")).toArray();
        // The main categories by caption, empty ones left out, and the rest in Other.
        QCOMPARE(flattenMenu(entries),
                 (QStringList{QStringLiteral("menu:Accessories/"), QStringLiteral("  application:org.example.Quill.desktop"),
                              QStringLiteral("menu:Development/"), QStringLiteral("  application:org.example.Codepad.desktop"),
                              QStringLiteral("menu:Games/"), QStringLiteral("  application:games-knight.desktop"),
                              QStringLiteral("menu:Graphics/"), QStringLiteral("  application:org.example.Lumen.desktop"),
                              QStringLiteral("menu:Internet/"), QStringLiteral("  application:org.example.Wayfarer.desktop"),
                              QStringLiteral("menu:Other/"), QStringLiteral("  application:org.example.Loose.desktop")}));
        // Graphics.directory is a name distributions install for the category; the
        // fixture's Games.directory is not, so Games keeps its plain caption.
        QCOMPARE(entries.at(3).toObject().value(QStringLiteral("icon")).toString(), QStringLiteral("applications-graphics"));
        QCOMPARE(entries.at(2).toObject().value(QStringLiteral("icon")).toString(), QStringLiteral("folder"));
        QCOMPARE(entries.at(2).toObject().value(QStringLiteral("caption")).toString(), QStringLiteral("Games"));
        // Every application is still registered, hidden ones included.
        QCOMPARE(run({QStringLiteral("--json"), QStringLiteral("status")}).json().value(QStringLiteral("applications")).toInt(), 8);
    }

    // Writes each pair of relative path and contents below the root. It has to run after prepare()
    // and before the command that should see the files; its parameter keeps Qt Test from running
    // it as a test.
    void writeFiles(const Files &files)
    {
        for (const auto &[relative, body] : files) {
            QVERIFY(MoxTest::writeFile(path(relative), body));
        }
    }

    // Every reason of the JSON answer is also a "file:line: text" line of the human one.
    void verifyTextNamesReasons(const QStringList &args, const QJsonValue &reasons)
    {
        // Runs the text form of a "why" command and looks for each reason of the JSON answer in
        // it, with the absolute file path. With an empty list of reasons only the exit status is
        // checked.
        const Run text = run(args);
        QCOMPARE(text.exitCode, 0);
        for (const QJsonValue &value : reasons.toArray()) {
            const QJsonObject reason = value.toObject();
            // The reason's text is put in last, so a percent sign with a digit in it is not taken
            // for a place to be filled.
            const QString line = QStringLiteral("%1:%2: %3")
                                     .arg(reason.value(QStringLiteral("file")).toString())
                                     .arg(reason.value(QStringLiteral("line")).toInt())
                                     .arg(reason.value(QStringLiteral("text")).toString());
            QVERIFY2(QString::fromUtf8(text.out).contains(line), qPrintable(QString::fromUtf8(text.out) + QStringLiteral("\nlacks: ") + line));
        }
    }

    // Registered and shown are separate answers: Helper is registered but not shown, Ghost is not
    // even registered. The reasons use the format of reasonsOf(), and the line number points at
    // the key responsible, so the contents written in a row must keep their order of lines.
    void whyApplication_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("knownFault");
        const QString apps = QStringLiteral("data-dirs/1/applications/");
        const QString userApps = QStringLiteral("data-home/applications/");
        QTest::newRow("a shown application has nothing to explain")
            << Files{} << QStringLiteral("Quill") << true << true << QStringList{} << QString();
        QTest::newRow("NoDisplay names its line") << Files{} << QStringLiteral("org.example.Helper.desktop") << true << false
                                                  << QStringList{QStringLiteral("nodisplay@") + apps + QStringLiteral("org.example.Helper.desktop:5")}
                                                  << QString();
        QTest::newRow("OnlyShowIn of other desktops names its line")
            << Files{} << QStringLiteral("Panel") << true << false
            << QStringList{QStringLiteral("other-desktop@") + apps + QStringLiteral("org.example.Panel.desktop:5")} << QString();
        QTest::newRow("a TryExec program that is not installed")
            << Files{{apps + QStringLiteral("org.example.Ghost.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Ghost\nExec=ghost\nTryExec=moxapps-no-such-program\n"}}
            << QStringLiteral("Ghost") << false << false
            << QStringList{QStringLiteral("tryexec-missing@") + apps + QStringLiteral("org.example.Ghost.desktop:5")} << QString();
        QTest::newRow("a Link entry is not an application")
            << Files{{apps + QStringLiteral("org.example.Site.desktop"), "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n"}}
            << QStringLiteral("org.example.Site.desktop") << false << false
            << QStringList{QStringLiteral("not-an-application@") + apps + QStringLiteral("org.example.Site.desktop:2")} << QString();
        // The reason names the winning file of the user, not the one that lost, and points at its
        // first line because no single key is responsible. The application stays registered and
        // shown, now with the user's contents.
        QTest::newRow("the user's copy shadows the system's file")
            << Files{{userApps + QStringLiteral("org.example.Lumen.desktop"), "[Desktop Entry]\nType=Application\nName=My Lumen\nExec=lumen\n"}}
            << QStringLiteral("org.example.Lumen.desktop") << true << true
            << QStringList{QStringLiteral("shadowed@") + userApps + QStringLiteral("org.example.Lumen.desktop:1")} << QString();
        QTest::newRow("Hidden in the user's copy deletes the system's file too")
            << Files{{userApps + QStringLiteral("org.example.Quill.desktop"), "[Desktop Entry]\nType=Application\nName=Quill\nExec=quill\nHidden=true\n"}}
            << QStringLiteral("org.example.Quill.desktop") << false << false
            << QStringList{QStringLiteral("hidden@") + userApps + QStringLiteral("org.example.Quill.desktop:5"),
                           QStringLiteral("shadowed@") + userApps + QStringLiteral("org.example.Quill.desktop:5")}
            << QString();
        QTest::newRow("a file without a [Desktop Entry] group is not a desktop entry")
            << Files{{apps + QStringLiteral("notes.desktop"), "# not a desktop file\nName=Notes\nExec=notes\n"}} << QStringLiteral("notes.desktop")
            << false << false << QStringList{QStringLiteral("not-a-desktop-entry@") + apps + QStringLiteral("notes.desktop:1")}
            << QString();
        QTest::newRow("binary bytes make a file no desktop entry")
            << Files{{apps + QStringLiteral("blob.desktop"), QByteArray("[Desktop Entry]\nName=Blob\nExec=blob\n\x89PNG\xff\xfe\n")}}
            << QStringLiteral("blob.desktop") << false << false
            << QStringList{QStringLiteral("not-a-desktop-entry@") + apps + QStringLiteral("blob.desktop:4")} << QString();
    }

    // Even an application that is not registered gives status 0, because the question was why, and
    // that was answered.
    void whyApplication()
    {
        QFETCH(Files, files);
        QFETCH(QString, query);
        QFETCH(bool, registered);
        QFETCH(bool, shown);
        QFETCH(QStringList, reasons);
        QFETCH(QString, knownFault);
        prepare(FullRegistry);
        writeFiles(files);
        const Run json = run({QStringLiteral("--json"), QStringLiteral("why"), query});
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.isJson(), json.out.constData());
        const QJsonObject answer = json.json();
        QCOMPARE(answer.value(QStringLiteral("kind")).toString(), QStringLiteral("application"));
        // A row with a text here expects the next comparison to fail: Qt Test reports the text and
        // ends the row there. With an empty text the comparisons count as usual.
        if (!knownFault.isEmpty()) {
            QEXPECT_FAIL("", qPrintable(knownFault), Abort);
        }
        QCOMPARE(answer.value(QStringLiteral("registered")).toBool(), registered);
        QCOMPARE(answer.value(QStringLiteral("shown")).toBool(), shown);
        QCOMPARE(reasonsOf(answer.value(QStringLiteral("reasons")), m_root->path()), reasons);
        verifyTextNamesReasons({QStringLiteral("why"), query}, answer.value(QStringLiteral("reasons")));
    }

    // Asks about a file by its path and not about an application by its name. A status says
    // whether the file is used, and the desktop id is empty for a file that has none because it
    // lies outside the applications directories.
    void whyFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("desktopId");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("reasons");
        QTest::newRow("a system file shadowed by the user's copy")
            << QStringLiteral("data-dirs/1/applications/org.example.Lumen.desktop") << QStringLiteral("org.example.Lumen.desktop")
            << QStringLiteral("shadowed") << QStringList{QStringLiteral("shadowed@data-home/applications/org.example.Lumen.desktop:1")};
        QTest::newRow("a file of a vendor directory has the directory in its id")
            << QStringLiteral("data-dirs/1/applications/games/knight.desktop") << QStringLiteral("games-knight.desktop") << QStringLiteral("used")
            << QStringList{};
        QTest::newRow("a file outside the applications directories is not read")
            << QStringLiteral("elsewhere/org.example.Lumen.desktop") << QString() << QStringLiteral("not-read")
            << QStringList{QStringLiteral("outside-applications-dirs@elsewhere/org.example.Lumen.desktop:1")};
    }

    // Two copies of one entry are written for each row: the one in the user's directory shadows
    // the system's Lumen, the one in "elsewhere" has the same name but lies where nobody looks.
    void whyFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, desktopId);
        QFETCH(QString, status);
        QFETCH(QStringList, reasons);
        prepare(FullRegistry);
        const QByteArray copy = "[Desktop Entry]\nType=Application\nName=My Lumen\nExec=lumen\n";
        writeFiles({{QStringLiteral("data-home/applications/org.example.Lumen.desktop"), copy}, {QStringLiteral("elsewhere/org.example.Lumen.desktop"), copy}});
        // Relative to the working directory, as a person types it.
        const Run json = run({QStringLiteral("--json"), QStringLiteral("why"), file});
        QCOMPARE(json.exitCode, 0);
        const QJsonObject answer = json.json();
        QCOMPARE(answer.value(QStringLiteral("kind")).toString(), QStringLiteral("file"));
        // The file was given relative to the working directory, and the answer must name it by its
        // absolute path.
        QCOMPARE(answer.value(QStringLiteral("path")).toString(), path(file));
        QCOMPARE(answer.value(QStringLiteral("desktopId")).toString(), desktopId);
        QCOMPARE(answer.value(QStringLiteral("status")).toString(), status);
        QCOMPARE(reasonsOf(answer.value(QStringLiteral("reasons")), m_root->path()), reasons);
        verifyTextNamesReasons({QStringLiteral("why"), file}, answer.value(QStringLiteral("reasons")));
    }

    // The position counts from 1, and 0 means that the application is not offered. The first
    // reason tells where an offer comes from or why there is none; then follows one "ranked-below"
    // for each application ahead.
    void whyType_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("application");
        QTest::addColumn<int>("position");
        QTest::addColumn<QStringList>("reasons");
        const QString apps = QStringLiteral("data-dirs/1/applications/");
        const Files removal{{QStringLiteral("config-home/mimeapps.list"), "[Removed Associations]\ntext/plain=org.example.Helper.desktop;\n"}};
        // Quill is third for text/plain. Its own MimeType line explains the offer, then come the
        // two ahead of it: Lumen through the default in mimeapps.list, and Helper, which lists the
        // type and has the smaller id.
        QTest::newRow("a default ranks above the applications that only list the type")
            << Files{} << QStringLiteral("text/plain") << QStringLiteral("Quill") << 3
            << QStringList{QStringLiteral("lists-type@") + apps + QStringLiteral("org.example.Quill.desktop:11"),
                           QStringLiteral("ranked-below@config-dirs/1/mimeapps.list:2"),
                           QStringLiteral("ranked-below@") + apps + QStringLiteral("org.example.Helper.desktop:7")};
        QTest::newRow("an application of the type itself ranks above inherited ones")
            << Files{} << QStringLiteral("text/x-csrc") << QStringLiteral("Lumen") << 2
            << QStringList{QStringLiteral("inherited@config-dirs/1/mimeapps.list:2"),
                           QStringLiteral("ranked-below@") + apps + QStringLiteral("org.example.Codepad.desktop:8")};
        // Wayfarer does not list the type at all. The user's added association makes the offer and
        // puts it first, even before Codepad, which lists the type itself, so no "ranked-below"
        // follows.
        QTest::newRow("an association added in the user's file comes first")
            << Files{{QStringLiteral("config-home/mimeapps.list"), "[Added Associations]\ntext/x-csrc=org.example.Wayfarer.desktop;\n"}}
            << QStringLiteral("text/x-csrc") << QStringLiteral("Wayfarer") << 1
            << QStringList{QStringLiteral("added-association@config-home/mimeapps.list:2")};
        QTest::newRow("a removal names its line") << removal << QStringLiteral("text/plain") << QStringLiteral("Helper") << 0
                                                  << QStringList{QStringLiteral("removed@config-home/mimeapps.list:2")};
        // The removal is written for text/plain, but Helper would have been offered for
        // text/x-csrc only through that parent. The answer therefore points at the same line of
        // the user's file.
        QTest::newRow("a removal from the parent type is not inherited")
            << removal << QStringLiteral("text/x-csrc") << QStringLiteral("Helper") << 0 << QStringList{QStringLiteral("removed@config-home/mimeapps.list:2")};
        QTest::newRow("an application that lists neither the type nor a parent")
            << Files{} << QStringLiteral("image/png") << QStringLiteral("Quill") << 0
            << QStringList{QStringLiteral("not-listed@") + apps + QStringLiteral("org.example.Quill.desktop:11")};
        QTest::newRow("an application of other desktops gets no offers from its list")
            << Files{{apps + QStringLiteral("org.example.Foreign.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Foreign\nExec=foreign\nOnlyShowIn=OtherDesk;\nMimeType=image/png;\n"}}
            << QStringLiteral("image/png") << QStringLiteral("Foreign") << 0
            << QStringList{QStringLiteral("other-desktop@") + apps + QStringLiteral("org.example.Foreign.desktop:5")};
    }

    // Asks once about a type and one application, and once about the type alone, and checks that
    // the two answers agree with each other and with "mime".
    void whyType()
    {
        QFETCH(Files, files);
        QFETCH(QString, mimeType);
        QFETCH(QString, application);
        QFETCH(int, position);
        QFETCH(QStringList, reasons);
        prepare(FullRegistry);
        writeFiles(files);
        const Run json = run({QStringLiteral("--json"), QStringLiteral("why"), mimeType, application});
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.isJson(), json.out.constData());
        const QJsonObject answer = json.json();
        QCOMPARE(answer.value(QStringLiteral("kind")).toString(), QStringLiteral("mimeType"));
        QCOMPARE(answer.value(QStringLiteral("offered")).toBool(), position > 0);
        QCOMPARE(answer.value(QStringLiteral("position")).toInt(), position);
        QCOMPARE(reasonsOf(answer.value(QStringLiteral("reasons")), m_root->path()), reasons);
        verifyTextNamesReasons({QStringLiteral("why"), mimeType, application}, answer.value(QStringLiteral("reasons")));

        // Without an application: the type's offers in the order "mime" gives, and the
        // applications that are not offered.
        const Run all = run({QStringLiteral("--json"), QStringLiteral("why"), mimeType});
        QCOMPARE(all.exitCode, 0);
        const QJsonArray offers = all.json().value(QStringLiteral("offers")).toArray();
        // The offers must come in the very order "mime" gives, so an explanation cannot describe a
        // ranking other than the one in use.
        QCOMPARE(storageIds(offers), storageIds(run({QStringLiteral("--json"), QStringLiteral("mime"), mimeType}).json().value(QStringLiteral("applications"))));
        const QString storageId = answer.value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString();
        // An application that was removed or belongs to another desktop has to be in this list,
        // but one that never had to do with the type must not. The first reason tells these cases
        // apart, so a row with position 0 needs at least one.
        const QStringList notOffered = storageIds(all.json().value(QStringLiteral("notOffered")));
        // An application that has nothing to do with the type is not listed there.
        QCOMPARE(notOffered.contains(storageId), position == 0 && !reasons.constFirst().startsWith(QLatin1String("not-listed@")));
        // In the list for a whole type each offer carries just the reason it exists. The
        // "ranked-below" reasons appear only when one application is asked about, because the
        // order of the list already shows them here.
        for (const QJsonValue &offer : offers) {
            QCOMPARE(offer.toObject().value(QStringLiteral("reasons")).toArray().size(), 1);
        }
    }

    // Questions about something that cannot be found at all, as opposed to something that exists
    // but is not shown or offered. These end with status 1.
    void whyNothingFound_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("no desktop file by that name") << QStringList{QStringLiteral("Nonesuch")} << QStringLiteral("no desktop file \"Nonesuch\"");
        QTest::newRow("a type the MIME database does not know")
            << QStringList{QStringLiteral("application/x-moxapps-nonesuch")} << QStringLiteral("unknown MIME type");
        QTest::newRow("a type and an unknown application")
            << QStringList{QStringLiteral("text/plain"), QStringLiteral("Nonesuch")} << QStringLiteral("no application \"Nonesuch\"");
        QTest::newRow("an unknown type with an application")
            << QStringList{QStringLiteral("text/x-moxapps-nonesuch"), QStringLiteral("Quill")} << QStringLiteral("unknown MIME type");
    }

    // Even without an explanation the JSON form has to print a valid answer, beside the one line
    // on standard error.
    void whyNothingFound()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        prepare(FullRegistry);
        const Run json = run(QStringList{QStringLiteral("--json"), QStringLiteral("why")} + args);
        QCOMPARE(json.exitCode, 1);
        QVERIFY2(json.isJson(), json.out.constData());
        VERIFY_ONE_LINE_ERROR(json);
        QVERIFY2(QString::fromUtf8(json.err).contains(says), json.err.constData());
    }

    // Follows the database through its states: built by the first command, reused by the second,
    // stale after an installation and rebuilt by the third. Fresh tells what the command found on
    // arrival, rebuilt what it did about it.
    void status()
    {
        prepare(FullRegistry);
        const Run first = run({QStringLiteral("--json"), QStringLiteral("status")});
        QCOMPARE(first.exitCode, 0);
        QVERIFY2(first.isJson(), first.out.constData());
        QJsonObject state = first.json();
        const QString database = state.value(QStringLiteral("path")).toString();
        QVERIFY2(database.startsWith(path(QStringLiteral("cache-home/moxcadex6"))), qPrintable(database));
        QVERIFY(QFileInfo::exists(database));
        QCOMPARE(state.value(QStringLiteral("available")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("fresh")).toBool(), false);
        QCOMPARE(state.value(QStringLiteral("rebuilt")).toBool(), true);
        // Hidden applications count too: seven are registered, of which a plain list shows five.
        QCOMPARE(state.value(QStringLiteral("applications")).toInt(), 7);
        // Five type files and the two schemes the browser handles.
        QCOMPARE(state.value(QStringLiteral("mimeTypes")).toInt(), 7);
        QCOMPARE(state.value(QStringLiteral("menus")).toInt(), 4);
        QVERIFY(QDateTime::fromString(state.value(QStringLiteral("buildTime")).toString(), Qt::ISODateWithMs).isValid());
        QCOMPARE(state.value(QStringLiteral("applicationDirs")).toVariant().toStringList(),
                 QStringList{path(QStringLiteral("data-dirs/1/applications"))});

        // A new process finds the database of the first one in the cache directory and must not
        // build it again.
        const Run second = run({QStringLiteral("--json"), QStringLiteral("status")});
        state = second.json();
        QCOMPARE(state.value(QStringLiteral("fresh")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("rebuilt")).toBool(), false);

        // A newly installed application makes the database stale; the next answer
        // comes from a rebuilt one that knows it.
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-dirs/1/applications/org.example.New.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Newcomer\nExec=newcomer\n"));
        // The new file may have been written within the same tick of the file system's clock as
        // the database. Setting the directory's time ahead makes the change certain to be noticed.
        touchLater(path(QStringLiteral("data-dirs/1/applications")));
        const Run third = run({QStringLiteral("--json"), QStringLiteral("status")});
        state = third.json();
        QCOMPARE(state.value(QStringLiteral("fresh")).toBool(), false);
        QCOMPARE(state.value(QStringLiteral("rebuilt")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("applications")).toInt(), 8);

        // The third command rebuilt the database, so this one finds it fresh although the
        // directory's time still lies after the database's own.
        const Run text = run({QStringLiteral("status")});
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(labelValue(text.out, QStringLiteral("Database")), database);
        QCOMPARE(labelValue(text.out, QStringLiteral("Fresh")), QStringLiteral("yes"));
        QCOMPARE(labelValue(text.out, QStringLiteral("Applications")), QStringLiteral("8"));
    }

    void buildTimeOffset_data()
    {
        // POSIX zone rules, so no time zone database is needed: the sign is reversed.
        QTest::addColumn<QString>("zone");
        // In a POSIX zone rule the number is what must be added to local time to get UTC. XST-5:30
        // is therefore five and a half hours ahead and written +05:30, and YST8 is eight hours
        // behind, -08:00.
        QTest::addColumn<QString>("offset");
        QTest::newRow("UTC is written +00:00") << QStringLiteral("UTC0") << QStringLiteral("+00:00");
        QTest::newRow("a zone east of Greenwich, with half an hour") << QStringLiteral("XST-5:30") << QStringLiteral("+05:30");
        QTest::newRow("a zone west of Greenwich") << QStringLiteral("YST8") << QStringLiteral("-08:00");
    }

    // The time itself is not known in advance, so the test checks its offset and then compares it
    // with the modification time of the database file.
    void buildTimeOffset()
    {
        QFETCH(QString, zone);
        QFETCH(QString, offset);
        prepare(FullRegistry);
        // Set after prepare(), which clears it. run() passes it on as TZ, so only the program runs
        // in this zone and not the test.
        m_timeZone = zone;
        const Run json = run({QStringLiteral("--json"), QStringLiteral("status")});
        QCOMPARE(json.exitCode, 0);
        const QString buildTime = json.json().value(QStringLiteral("buildTime")).toString();
        QVERIFY2(buildTime.endsWith(offset), qPrintable(buildTime));
        // The time read back with its offset is the moment the file was written.
        const QDateTime parsed = QDateTime::fromString(buildTime, Qt::ISODateWithMs);
        QVERIFY2(parsed.isValid(), qPrintable(buildTime));
        const QDateTime written = QFileInfo(json.json().value(QStringLiteral("path")).toString()).lastModified();
        // Both times are compared as milliseconds since the epoch, which do not depend on the zone
        // either of them is expressed in. A wrong offset would show here as a difference of hours.
        QCOMPARE(parsed.toMSecsSinceEpoch(), written.toMSecsSinceEpoch());

        const QString built = labelValue(run({QStringLiteral("status")}).out, QStringLiteral("Built"));
        // The text form gives whole seconds, without milliseconds. Its length must therefore be
        // that of the sample, 25 characters.
        QVERIFY2(built.endsWith(offset) && built.size() == QStringLiteral("2000-01-01T00:00:00+00:00").size(), qPrintable(built));
    }

    // Text from desktop files reaches the terminal with its control characters escaped,
    // in every text answer; the JSON carries it as it is (escaped by JSON). A NUL makes
    // its line invalid: the command line read is the one before it.
    void controlCharactersAreEscaped_data()
    {
        // Each command prints the application's name by a different route, so each needs its own
        // row. text/x-csrc is the type the test's desktop file lists, and the search looks for the
        // start of its name.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("show") << QStringList{QStringLiteral("show"), QStringLiteral("org.example.Hostile")};
        QTest::newRow("list") << QStringList{QStringLiteral("list")};
        QTest::newRow("search") << QStringList{QStringLiteral("search"), QStringLiteral("Hostile")};
        QTest::newRow("mime") << QStringList{QStringLiteral("mime"), QStringLiteral("text/x-csrc")};
    }

    // The name contains sequences that would clear a terminal and change its colour, and the Exec
    // line one that would set its title. The output must show them as harmless text like \x1b.
    void controlCharactersAreEscaped()
    {
        QFETCH(QStringList, args);
        prepare(FullRegistry);
        // The NUL byte is added as an array of its own because a plain string literal would end
        // there when converted. In GenericName the backslash and n are two characters in the file,
        // which the desktop entry format reads as a line break.
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-dirs/1/applications/org.example.Hostile.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Hostile\x1b[2J\x1b[31mRed\nGenericName=Two\\nLines\n"
                                   "Exec=hostile --title\x1b]0;owned\x07 %f\nExec=hostile"
                                       + QByteArray(1, '\0') + "; rm -rf ~\nMimeType=text/x-csrc;\n"));
        const Run text = run(args);
        QCOMPARE(text.exitCode, 0);
        for (const char c : text.out) {
            // The cast matters where char is signed: the bytes of UTF-8 text above 0x7f would
            // otherwise be negative and count as control characters. The line break is the one
            // control character the output itself needs.
            QVERIFY2(uchar(c) >= 0x20 || c == '\n', qPrintable(QStringLiteral("control character 0x%1 in the output").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'))));
        }
        QVERIFY2(text.out.contains("Hostile\\x1b[2J\\x1b[31mRed"), text.out.constData());
        if (args.constFirst() == QLatin1String("show")) {
            // The generic name holds a real line break after reading. In text it is written as
            // backslash and n again, so one value cannot spread over two lines and imitate another
            // label.
            QCOMPARE(labelValue(text.out, QStringLiteral("Generic name")), QStringLiteral("Two\\nLines"));
            QCOMPARE(labelValue(text.out, QStringLiteral("Exec")), QStringLiteral("hostile --title\\x1b]0;owned\\x07 %f"));

            const Run json = run(args + QStringList{QStringLiteral("--json")});
            const QJsonObject application = json.json().value(QStringLiteral("application")).toObject();
            // The JSON form must give the values as they are, since a program reading it wants the
            // real name. Its own escaping already keeps control characters out of the output.
            QCOMPARE(application.value(QStringLiteral("name")).toString(), QStringLiteral("Hostile\x1b[2J\x1b[31mRed"));
            QCOMPARE(application.value(QStringLiteral("genericName")).toString(), QStringLiteral("Two\nLines"));
            QCOMPARE(application.value(QStringLiteral("exec")).toString(), QStringLiteral("hostile --title\x1b]0;owned\x07 %f"));
        }
    }

    // A cache directory that cannot be made: every command still answers, from a database
    // built in the private runtime directory, and status says where it lives and why.
    // The user's own entry rewritten in place (its directory keeps its time) while no
    // client runs: the next process's first check sees it, and so does status.
    void userEntryRewrittenInPlaceIsSeenByTheNextProcess()
    {
        // The user's file is created before the first command, so the database knows it as "Mine".
        // Only then is it changed, with no command running.
        prepare(FullRegistry);
        const QString file = path(QStringLiteral("data-home/applications/org.example.Mine.desktop"));
        QVERIFY(MoxTest::writeFile(file, "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n"));
        QCOMPARE(labelValue(run({QStringLiteral("show"), QStringLiteral("org.example.Mine")}).out, QStringLiteral("Name")), QStringLiteral("Mine"));
        const QString dir = path(QStringLiteral("data-home/applications"));
        // Remembered to prove below that the rewriting left the directory untouched. If the
        // directory's time changed, the test would pass without showing anything about the file's
        // own time.
        const QDateTime dirTime = QFileInfo(dir).lastModified();
        // A second later, as a person edits: the file's time then differs from the build's.
        QTest::qWait(1100);
        QFile rewrite(file);
        // Truncates and writes the existing file. Writing a new file and renaming it over the old
        // one would change the directory, and with it the time that the test needs to stay the
        // same.
        QVERIFY(rewrite.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(rewrite.write("[Desktop Entry]\nType=Application\nName=Yours\nExec=mine\n") > 0);
        rewrite.close();
        QCOMPARE(QFileInfo(dir).lastModified(), dirTime);

        const Run status = run({QStringLiteral("--json"), QStringLiteral("status")});
        // The status command is the first to look after the change, so it reports the database it
        // found as not fresh. The show command after it must give the new name.
        QCOMPARE(status.json().value(QStringLiteral("fresh")).toBool(), false);
        QCOMPARE(labelValue(run({QStringLiteral("show"), QStringLiteral("org.example.Mine")}).out, QStringLiteral("Name")), QStringLiteral("Yours"));
    }

    // Moves through the three places a database can live in: the cache directory is made
    // impossible first, which leaves the runtime directory, and then that is taken away too, which
    // leaves memory.
    void databaseOutsideTheCacheDirectory()
    {
        prepare(FullRegistry);
        // A regular file stands where a directory would have to be. Creating anything below it
        // fails with "Not a directory" for each user, root included, which missing permissions
        // would not ensure.
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("blocker")), "not a directory"));
        m_cacheHome = path(QStringLiteral("blocker/cache"));
        // A failed check returns from the middle of the test, and prepare() does not reset this
        // member. The guard runs on each way out, so later tests get the usual cache directory
        // back.
        const auto restore = qScopeGuard([this] {
            m_cacheHome.clear();
        });
        const Run offers = run({QStringLiteral("--json"), QStringLiteral("mime"), QStringLiteral("text/x-csrc")});
        QCOMPARE(offers.exitCode, 0);
        QCOMPARE(storageIds(offers.json().value(QStringLiteral("applications"))).value(0), QStringLiteral("org.example.Codepad.desktop"));

        // The same text is expected in the JSON and in the text form, and again when the database
        // is in memory, because the cache directory remains the first choice that failed.
        const QString reason = QStringLiteral("the directory %1 cannot be created (Not a directory)").arg(m_cacheHome);
        const Run status = run({QStringLiteral("--json"), QStringLiteral("status")});
        QCOMPARE(status.exitCode, 0);
        const QJsonObject state = status.json();
        QCOMPARE(state.value(QStringLiteral("location")).toString(), QStringLiteral("runtime"));
        QCOMPARE(state.value(QStringLiteral("locationReason")).toString(), reason);
        const QString database = state.value(QStringLiteral("path")).toString();
        QVERIFY2(database.startsWith(path(QStringLiteral("runtime/moxcadex6/moxcadex6_"))), qPrintable(database));
        // Already fresh, because the "mime" command before built it in the runtime directory. This
        // shows that the substitute place is shared between processes.
        QCOMPARE(state.value(QStringLiteral("fresh")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("applications")).toInt(), 7);

        const Run text = run({QStringLiteral("status")});
        QCOMPARE(labelValue(text.out, QStringLiteral("Database")), database);
        // The text form also names the file that would have been used in the cache directory, with
        // the reason on the line after.
        QVERIFY(labelValue(text.out, QStringLiteral("Instead of")).startsWith(m_cacheHome + QStringLiteral("/moxcadex6_")));
        QCOMPARE(labelValue(text.out, QStringLiteral("Because")), reason);

        // Without a runtime directory it lives in each process's memory.
        m_noRuntime = true;
        // A second guard for the same reason as the first: this member too would otherwise stay
        // set for the tests that follow.
        const auto restoreRuntime = qScopeGuard([this] {
            m_noRuntime = false;
        });
        const Run memory = run({QStringLiteral("--json"), QStringLiteral("status")});
        QCOMPARE(memory.exitCode, 0);
        QCOMPARE(memory.json().value(QStringLiteral("location")).toString(), QStringLiteral("memory"));
        // A database in memory has no file, so the path has to be null and not an empty string.
        QVERIFY(memory.json().value(QStringLiteral("path")).isNull());
        QCOMPARE(memory.json().value(QStringLiteral("locationReason")).toString(), reason);
        QCOMPARE(memory.json().value(QStringLiteral("applications")).toInt(), 7);
        const Run memoryText = run({QStringLiteral("status")});
        QCOMPARE(labelValue(memoryText.out, QStringLiteral("Database")), QStringLiteral("in memory, for this process only"));
        // With nothing kept on disk each command builds its own database, so none can report that
        // it found a fresh one.
        QCOMPARE(labelValue(memoryText.out, QStringLiteral("Fresh")), QStringLiteral("no, built now in memory"));
    }

    // The rows carry only the name of the damage. The database does not exist yet when they are
    // made, so damagedDatabase() applies the damage to a real one.
    void damagedDatabase_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("an empty file") << QByteArray("empty");
        QTest::newRow("random bytes") << QByteArray("garbage");
        QTest::newRow("every 37th byte past the header overwritten") << QByteArray("flipped");
        QTest::newRow("cut in half") << QByteArray("truncated");
    }

    // Builds a valid database, damages the file in place and then runs three commands. They have
    // to answer as if nothing had happened, with the counts and ids of the intact registry.
    void damagedDatabase()
    {
        QFETCH(QByteArray, damage);
        prepare(FullRegistry);
        const QString database = run({QStringLiteral("--json"), QStringLiteral("status")}).json().value(QStringLiteral("path")).toString();
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        if (damage == "empty") {
            bytes.clear();
        } else if (damage == "garbage") {
            bytes = QByteArray(512, '\xa5');
        } else if (damage == "flipped") {
            // Leaves the first 200 bytes as they are and then sets bytes 200, 237, 274 and so on
            // to 0xff. The start of the file still looks right, so the damage can be noticed only
            // by checking what comes after it.
            for (qsizetype i = 200; i < bytes.size(); i += 37) {
                bytes[i] = '\xff';
            }
        } else {
            // The remaining case, "truncated": the start is intact, but whatever lay in the second
            // half is missing.
            bytes.truncate(bytes.size() / 2);
        }
        QVERIFY(MoxTest::writeFile(database, bytes));

        // Every command still answers, from a database the library rebuilt.
        const Run list = run({QStringLiteral("--json"), QStringLiteral("list")});
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(storageIds(list.json().value(QStringLiteral("applications"))).size(), 5);
        const Run offers = run({QStringLiteral("--json"), QStringLiteral("mime"), QStringLiteral("text/x-csrc")});
        QCOMPARE(offers.exitCode, 0);
        QCOMPARE(storageIds(offers.json().value(QStringLiteral("applications"))).value(0), QStringLiteral("org.example.Codepad.desktop"));
        const Run status = run({QStringLiteral("--json"), QStringLiteral("status")});
        QCOMPARE(status.exitCode, 0);
        // The totals include the hidden applications and the menus, so this shows a complete
        // rebuild and not just an answer to the commands before.
        QCOMPARE(status.json().value(QStringLiteral("applications")).toInt(), 7);
        QCOMPARE(status.json().value(QStringLiteral("menus")).toInt(), 4);
    }

    // The option changes how the work is done, not its result: the test expects the same numbers
    // in both rows.
    void rebuild_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("reusing what did not change") << QStringList{};
        QTest::newRow("from scratch") << QStringList{QStringLiteral("--full")};
    }

    void rebuild()
    {
        QFETCH(QStringList, options);
        prepare(FullRegistry);
        // Builds a database first, so that the rebuild without --full has something whose
        // unchanged parts it can reuse.
        QCOMPARE(run({QStringLiteral("status")}).exitCode, 0);
        const Run result = run(QStringList{QStringLiteral("rebuild"), QStringLiteral("--json")} + options);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.isJson(), result.out.constData());
        const QJsonObject state = result.json();
        QCOMPARE(state.value(QStringLiteral("built")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("full")).toBool(), !options.isEmpty());
        QCOMPARE(state.value(QStringLiteral("applications")).toInt(), 7);
        // These numbers say what went into the new database. They equal the totals even in the
        // reusing row, since parts that did not change are still written into the new file.
        const QJsonObject written = state.value(QStringLiteral("written")).toObject();
        QCOMPARE(written.value(QStringLiteral("applications")).toInt(), 7);
        QCOMPARE(written.value(QStringLiteral("mimeTypes")).toInt(), 7);
        QCOMPARE(written.value(QStringLiteral("menus")).toInt(), 4);

        const Run text = run(QStringList{QStringLiteral("rebuild")} + options);
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(labelValue(text.out, QStringLiteral("Fresh")), QStringLiteral("yes, built now"));
    }

    // Separates "nothing is installed" from "nothing fits". The messages have to name the missing
    // applications or the missing MIME database, because the advice that helps a user differs.
    void emptyMachine_data()
    {
        QTest::addColumn<int>("fixture");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        // Status has an answer even on a bare machine and gives 0, while commands that look for
        // something end with 1.
        QTest::newRow("status without applications") << int(MimeDatabaseOnly) << QStringList{QStringLiteral("status")} << 0
                                                     << QStringLiteral("No applications are installed");
        QTest::newRow("status on a bare machine") << int(NothingInstalled) << QStringList{QStringLiteral("status")} << 0
                                                  << QStringLiteral("Application dirs:  none");
        QTest::newRow("mime without applications") << int(MimeDatabaseOnly) << QStringList{QStringLiteral("mime"), QStringLiteral("text/plain")}
                                                   << 1 << QStringLiteral("no application opens text/plain: no applications are installed");
        QTest::newRow("mime without a MIME database") << int(NothingInstalled) << QStringList{QStringLiteral("mime"), QStringLiteral("text/plain")}
                                                      << 1 << QStringLiteral("no MIME database");
        QTest::newRow("a scheme without applications")
            << int(NothingInstalled) << QStringList{QStringLiteral("mime"), QStringLiteral("x-scheme-handler/http")} << 1
            << QStringLiteral("no applications are installed");
        QTest::newRow("menu without applications") << int(MimeDatabaseOnly) << QStringList{QStringLiteral("menu")} << 1
                                                   << QStringLiteral("no applications are installed");
        QTest::newRow("menu on a bare machine") << int(NothingInstalled) << QStringList{QStringLiteral("menu")} << 1
                                                << QStringLiteral("no applications are installed");
        QTest::newRow("list on a bare machine") << int(NothingInstalled) << QStringList{QStringLiteral("list")} << 1
                                                << QStringLiteral("no applications are installed");
    }

    // Checks the text form for its message and the JSON form for the same exit status and a valid
    // answer.
    void emptyMachine()
    {
        QFETCH(int, fixture);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        // The column holds an int because the enumeration is not known to Qt Test as a type for
        // table data.
        prepare(Fixture(fixture));
        const Run result = run(args);
        QCOMPARE(result.exitCode, exitCode);
        // An answer is on standard output and an error on standard error, so the exit status
        // decides where the message has to be.
        const QString said = QString::fromUtf8(exitCode == 0 ? result.out : result.err);
        QVERIFY2(said.contains(says), qPrintable(said));
        if (exitCode != 0) {
            VERIFY_ONE_LINE_ERROR(result);
        }
        const Run json = run(QStringList{QStringLiteral("--json")} + args);
        QCOMPARE(json.exitCode, exitCode);
        QVERIFY2(json.isJson(), json.out.constData());
    }

    // ---- launch, open, type ----------------------------------------------------

    void launchStartsAndReports()
    {
        // Compares what moxapps says it started with what the started program recorded about
        // itself. The startup id is passed in from outside to see that it is handed on.
        prepareLaunching();
        const Run result = run({QStringLiteral("--json"), QStringLiteral("launch"), QStringLiteral("Quill"), QStringLiteral("notes.txt"),
                                QStringLiteral("b c.txt")},
                               launchEnvironment({{QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("from-the-caller")}}));
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        const QJsonObject answer = result.json();
        QCOMPARE(answer.value(QStringLiteral("started")).toBool(), true);
        QCOMPARE(answer.value(QStringLiteral("dryRun")).toBool(), false);
        QVERIFY(answer.value(QStringLiteral("error")).isNull());
        QCOMPARE(answer.value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(),
                 QStringLiteral("org.example.Quill.desktop"));
        const QJsonArray commands = answer.value(QStringLiteral("commands")).toArray();
        QCOMPARE(commands.size(), 1);
        const QJsonObject command = commands.at(0).toObject();
        // The files were given as relative names, and the command must hold their absolute paths.
        // Quill's %F takes several files, so both go to one process, and the first word is the
        // name from the Exec line and not the full path of the program.
        const QStringList expected{QStringLiteral("quill"), path(QStringLiteral("notes.txt")), path(QStringLiteral("b c.txt"))};
        QCOMPARE(command.value(QStringLiteral("arguments")).toArray(), QJsonArray::fromStringList(expected));
        QCOMPARE(command.value(QStringLiteral("kind")).toString(), QStringLiteral("process"));
        QCOMPARE(command.value(QStringLiteral("program")).toString(), path(QStringLiteral("bin/quill")));
        // Lists the one variable the launch passes on explicitly. run() removes the startup
        // variables of the surrounding session, so nothing else can appear.
        QCOMPARE(command.value(QStringLiteral("environment")).toArray(), QJsonArray({QStringLiteral("DESKTOP_STARTUP_ID=from-the-caller")}));

        // The application runs on its own after moxapps has ended, so its record may come later
        // and has to be waited for. The recorder renames its file into place when it is complete,
        // so no half-written record is read.
        const QList<QJsonObject> records = MoxLaunchTest::waitForRecords(path(QStringLiteral("records")), 1);
        QCOMPARE(records.size(), 1);
        // The recorder keeps the program's name apart from its arguments, so the first word of the
        // expected command is left out here.
        QCOMPARE(MoxLaunchTest::arguments(records.at(0)), expected.mid(1));
        QCOMPARE(records.at(0).value(QStringLiteral("DESKTOP_STARTUP_ID")).toString(), QStringLiteral("from-the-caller"));
        // The reported process id has to be that of the application itself and not of a helper
        // process in between.
        QCOMPARE(command.value(QStringLiteral("processId")).toInteger(), records.at(0).value(QStringLiteral("pid")).toInteger());
    }

    // Expected commands are given in sorted order, because launch() sorts what it collected before
    // comparing.
    void launch_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("an action with its own Exec line")
            << QStringList{QStringLiteral("launch"), QStringLiteral("Quill"), QStringLiteral("--action"), QStringLiteral("new-window")}
            << QStringList{QStringLiteral("quill --new-window")};
        // The launch command accepts a desktop file by path even when it is not registered, unlike
        // "default", which refuses one.
        QTest::newRow("a desktop file outside the registry, by its path")
            << QStringList{QStringLiteral("launch"), QStringLiteral("outside/tool.desktop"), QStringLiteral("notes.txt")}
            << QStringList{QStringLiteral("knight --outside @ROOT@/notes.txt")};
        // Wayfarer takes one URL at a time, so two arguments start two processes, and the local
        // file is turned into a file URL. The rows' order is alphabetical: "file" comes before
        // "https" although the web address was given first.
        QTest::newRow("a URL for an application of URLs, one process per URL")
            << QStringList{QStringLiteral("launch"), QStringLiteral("Wayfarer"), QStringLiteral("https://example.org/"), QStringLiteral("notes.txt")}
            << QStringList{QStringLiteral("wayfarer file://@ROOT@/notes.txt"), QStringLiteral("wayfarer https://example.org/")};
    }

    // Trusts only the records: the expected lines are compared with the name and arguments each
    // started process wrote down.
    void launch()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        prepareLaunching();
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("outside/tool.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Tool\nExec=knight --outside %f\n"));
        const Run result = run(args, launchEnvironment());
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        QCOMPARE(labelValue(result.out, QStringLiteral("Started")).isEmpty(), false);
        const QList<QJsonObject> records = MoxLaunchTest::waitForRecords(path(QStringLiteral("records")), expected.size());
        QStringList got;
        for (const QJsonObject &record : records) {
            got.append((QStringList{record.value(QStringLiteral("name")).toString()} + MoxLaunchTest::arguments(record)).join(QLatin1Char(' ')));
        }
        // Processes that start side by side finish their records in any order, so the list is
        // sorted before it is compared.
        got.sort();
        for (QString &line : expected) {
            line.replace(QLatin1String("@ROOT@"), m_root->path());
        }
        QCOMPARE(got, expected);
    }

    // A dry run does everything but start the program: it finds the application, builds the
    // command and looks up the program's path.
    void launchDryRun()
    {
        prepareLaunching();
        const QStringList args{QStringLiteral("launch"), QStringLiteral("--dry-run"), QStringLiteral("Lumen"), QStringLiteral("notes.txt"),
                               QStringLiteral("https://example.org/a b")};
        const Run text = run(args, launchEnvironment());
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(labelValue(text.out, QStringLiteral("Would start")), QStringLiteral("Lumen (org.example.Lumen.desktop)"));
        // The blank in the address has become %20. To arg() that is a place number as well, but a
        // call fills only the lowest number present, here %1, so %20 stays as it is.
        QCOMPARE(labelValue(text.out, QStringLiteral("Command")),
                 QStringLiteral("lumen file://%1/notes.txt https://example.org/a%20b").arg(m_root->path()));
        QCOMPARE(labelValue(text.out, QStringLiteral("Program")), path(QStringLiteral("bin/lumen")));
        const Run json = run(QStringList{QStringLiteral("--json")} + args, launchEnvironment());
        QCOMPARE(json.exitCode, 0);
        QCOMPARE(json.json().value(QStringLiteral("dryRun")).toBool(), true);
        QCOMPARE(json.json().value(QStringLiteral("started")).toBool(), false);
        const QJsonObject command = json.json().value(QStringLiteral("commands")).toArray().at(0).toObject();
        // No process was started, so its id must be null. The two URLs are in one command, since
        // Lumen accepts several at once.
        QVERIFY(command.value(QStringLiteral("processId")).isNull());
        QCOMPARE(command.value(QStringLiteral("urls")).toArray().size(), 2);
        QCOMPARE(MoxLaunchTest::waitForRecords(path(QStringLiteral("records")), 0).size(), 0);
    }

    // Each message is the complete text after the prefix "moxapps: ". It names the application
    // both by its visible name and its id where one was found.
    void launchRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");

        QTest::newRow("an application that is not installed")
            << QStringList{QStringLiteral("launch"), QStringLiteral("nonesuch")} << QStringLiteral("no application \"nonesuch\" in the registry");
        QTest::newRow("a program that is not installed")
            << QStringList{QStringLiteral("launch"), QStringLiteral("Panel")}
            << QStringLiteral("Foreign Panel (org.example.Panel.desktop): the program \"panel\" is not found in PATH");
        QTest::newRow("an action the application does not have")
            << QStringList{QStringLiteral("launch"), QStringLiteral("Quill"), QStringLiteral("--action"), QStringLiteral("nonesuch")}
            << QStringLiteral("Quill (org.example.Quill.desktop) has no action \"nonesuch\"");
        QTest::newRow("a URL for an application of local files")
            << QStringList{QStringLiteral("launch"), QStringLiteral("Quill"), QStringLiteral("https://example.org/")}
            << QStringLiteral("Quill (org.example.Quill.desktop): it opens only local files, not https://example.org/");
        // The text file alone could be opened, but the second argument cannot. The whole command
        // is refused, and no application is started for the first one either.
        QTest::newRow("a file without an application")
            << QStringList{QStringLiteral("open"), QStringLiteral("notes.txt"), QStringLiteral("gopher://example.org/")}
            << QStringLiteral("no application opens x-scheme-handler/gopher, the type of gopher://example.org/");
        QTest::newRow("a file that does not exist")
            << QStringList{QStringLiteral("open"), QStringLiteral("missing.txt")} << QStringLiteral("no such file: @ROOT@/missing.txt");
    }

    // Compares the complete error line and not just a part of it. The JSON answer holds the same
    // message without the program's name in front.
    void launchRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        prepareLaunching();
        message.replace(QLatin1String("@ROOT@"), m_root->path());
        const Run text = run(args, launchEnvironment());
        QCOMPARE(text.exitCode, 1);
        VERIFY_ONE_LINE_ERROR(text);
        QCOMPARE(QString::fromUtf8(text.err.trimmed()), QStringLiteral("moxapps: ") + message);
        const Run json = run(QStringList{QStringLiteral("--json")} + args, launchEnvironment());
        QCOMPARE(json.exitCode, 1);
        QVERIFY2(json.isJson(), json.out.constData());
        QCOMPARE(json.json().value(QStringLiteral("started")).toBool(), false);
        QCOMPARE(json.json().value(QStringLiteral("error")).toString(), message);
        // Nothing planned may be listed, not even the parts that would have worked, so a reader
        // cannot take the answer for a partial start.
        QCOMPARE(json.json().value(QStringLiteral("commands")).toArray(), QJsonArray());
        QCOMPARE(MoxLaunchTest::waitForRecords(path(QStringLiteral("records")), 0).size(), 0);
    }

    // Lumen is the default for text and images: it gets both files in one process.
    void openGroupsByApplication()
    {
        // Three arguments of three types go to two applications. The web address stands between
        // the two files, so the test also shows that grouping does not depend on neighbours.
        prepareLaunching();
        const Run result = run({QStringLiteral("--json"), QStringLiteral("open"), QStringLiteral("notes.txt"), QStringLiteral("https://example.org/"),
                                QStringLiteral("picture.png")},
                               launchEnvironment());
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        const QJsonArray commands = result.json().value(QStringLiteral("commands")).toArray();
        // Joins the words of each command with blanks, so that the whole plan can be compared as a
        // list of lines.
        QStringList planned;
        for (const QJsonValue &command : commands) {
            QStringList words;
            for (const QJsonValue &word : command.toObject().value(QStringLiteral("arguments")).toArray()) {
                words.append(word.toString());
            }
            planned.append(words.join(QLatin1Char(' ')));
        }
        const QString root = m_root->path();
        // The groups follow the order in which their first argument was given: Lumen before
        // Wayfarer. The place %1 occurs twice and one arg() call fills both.
        QCOMPARE(planned, QStringList({QStringLiteral("lumen file://%1/notes.txt file://%1/picture.png").arg(root),
                                       QStringLiteral("wayfarer https://example.org/")}));
        QCOMPARE(MoxLaunchTest::waitForRecords(path(QStringLiteral("records")), 2).size(), 2);
    }

    // Files are named in the answer as they were typed. picture.png is the longest name with 11
    // characters, so with two blanks the second column starts at 13, and notes.txt is padded to
    // the same place.
    void type()
    {
        prepareLaunching();
        const Run text = run({QStringLiteral("type"), QStringLiteral("notes.txt"), QStringLiteral("picture.png")});
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(QString::fromUtf8(text.out),
                 QStringLiteral("FILE         MIME TYPE\nnotes.txt    text/plain\npicture.png  image/png\n"));
        // One of the two files does not exist. The answer still lists both, with null for the type
        // of the missing one, while the status and the message report the failure.
        const Run json = run({QStringLiteral("--json"), QStringLiteral("type"), QStringLiteral("notes.txt"), QStringLiteral("missing")});
        QCOMPARE(json.exitCode, 1);
        VERIFY_ONE_LINE_ERROR(json);
        QVERIFY2(json.err.contains("no such file: missing"), json.err.constData());
        const QJsonArray files = json.json().value(QStringLiteral("files")).toArray();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).toObject().value(QStringLiteral("mimeType")).toString(), QStringLiteral("text/plain"));
        QCOMPARE(files.at(0).toObject().value(QStringLiteral("url")).toString(), QUrl::fromLocalFile(path(QStringLiteral("notes.txt"))).toString());
        QVERIFY(files.at(1).toObject().value(QStringLiteral("mimeType")).isNull());
    }

    // The "mime" command also takes the name of a file and then answers for its type. The two runs
    // differ only in how the question is put, so their applications must be the same.
    void mimeOfAFile()
    {
        prepareLaunching();
        const Run byType = run({QStringLiteral("--json"), QStringLiteral("mime"), QStringLiteral("text/plain")});
        const Run byFile = run({QStringLiteral("--json"), QStringLiteral("mime"), QStringLiteral("notes.txt")});
        QCOMPARE(byFile.exitCode, 0);
        QCOMPARE(byFile.json().value(QStringLiteral("query")).toString(), QStringLiteral("notes.txt"));
        QCOMPARE(byFile.json().value(QStringLiteral("mimeType")).toString(), QStringLiteral("text/plain"));
        // The query is repeated as typed, while the separate key "file" holds the absolute path.
        // For a question about a type that key is null, which tells a reader which kind of
        // question was answered.
        QCOMPARE(byFile.json().value(QStringLiteral("file")).toString(), path(QStringLiteral("notes.txt")));
        QVERIFY(byType.json().value(QStringLiteral("file")).isNull());
        QCOMPARE(storageIds(byFile.json().value(QStringLiteral("applications"))),
                 storageIds(byType.json().value(QStringLiteral("applications"))));
        const Run text = run({QStringLiteral("mime"), QStringLiteral("notes.txt")});
        QVERIFY2(text.out.startsWith("text/plain (the type of notes.txt), best first:\n"), text.out.constData());
    }
};

// The class with Q_OBJECT is declared in a source file, so the output of moc has to be included
// below. Without that include its meta-object is not defined, and the program does not link.
MOX_TEST_MAIN(TestMoxApps)

#include "tst_moxapps.moc"
