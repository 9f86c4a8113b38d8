// Starting applications: Exec lines turned into argument vectors, the processes that a
// launch starts (recorded by a stand-in program that is first and alone in PATH), the
// terminal, the working directory, startup notification, activation over a private
// session bus and the fallback without one, and opening files and URLs with the
// preferred applications of a small registry.

#include "moxlaunchtesthelpers.h"
#include "moxtesthelpers.h"

#include "moxapplicationlauncher.h"
#include "moxbuildcadex.h"
#include "moxcadex.h"
#include "moxexecline_p.h"
#include "moxlaunchcommand.h"
#include "moxlaunchresult.h"
#include "moxservice.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

using MoxLaunchTest::vectors;

namespace
{
// Each test finds these programs in bin(), the only directory in PATH. Terminal emulators are not
// in the list: terminal() installs the ones its row names, so the search for a terminal sees
// exactly those.
const QStringList standIns{QStringLiteral("app"), QStringLiteral("notes"), QStringLiteral("picture"), QStringLiteral("browser"),
                           QStringLiteral("mail"), QStringLiteral("files"), QStringLiteral("relay-exec")};

// A leading slash selects fromLocalFile(), which takes every character literally, so
// "/tmp/100%.txt" is a file whose name holds a percent sign. Anything else is parsed as a URL and
// may come out invalid, which some rows of execLine_data() rely on.
QList<QUrl> urlsOf(const QStringList &list)
{
    QList<QUrl> urls;
    for (const QString &item : list) {
        urls.append(item.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(item) : QUrl(item));
    }
    return urls;
}

// The fully encoded form keeps a space as %20 and a percent sign as %25, so rows can tell them
// apart. An invalid URL gives an empty string.
QStringList strings(const QList<QUrl> &urls)
{
    QStringList list;
    for (const QUrl &url : urls) {
        list.append(url.toString(QUrl::FullyEncoded));
    }
    return list;
}
}

// Qt Test runs init() before every data row, so each row has its own directory of programs,
// desktop files and records, and a count of records never includes those of another row. A slot
// whose name ends in _data fills the table for the slot of the same name without the ending.
class TestMoxLaunch : public QObject
{
    Q_OBJECT

private:
    // Null until the first init(). Each later init() assigns a new directory, and the old one is
    // deleted with its contents when the pointer lets go of it.
    std::unique_ptr<QTemporaryDir> m_work;

    // Dereferences m_work, so it must not be used in initTestCase(), nor in a _data slot, which
    // runs before the init() of its rows.
    QString work(const QString &rel) const { return m_work->path() + QLatin1Char('/') + rel; }
    QString bin() const { return work(QStringLiteral("bin")); }
    QString recordDir() const { return work(QStringLiteral("records")); }

    // Only what is named here reaches the started programs: no PATH of the machine,
    // no session bus of the machine.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), bin());
        env.insert(QStringLiteral("HOME"), qEnvironmentVariable("HOME"));
        env.insert(QStringLiteral("MOX_RECORD_DIR"), recordDir());
        // The tests create no socket at this path, so connecting fails and a D-Bus activatable
        // application has to do without a bus. Tests that start a private bus replace or remove
        // this value.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + work(QStringLiteral("no-bus")));
        return env;
    }

    // Tests that need more variables call setProcessEnvironment() again with an extended copy of
    // environment(), which keeps the machine's own variables out in that case too.
    MoxApplicationLauncher launcher(const MoxServicePtr &service, const QString &action = QString()) const
    {
        MoxApplicationLauncher result(service, action);
        result.setProcessEnvironment(environment());
        return result;
    }

    // A desktop file outside the registry, read as a client reads one it was given.
    MoxServicePtr application(const QString &id, const QByteArray &keys) const
    {
        // The id goes into both the file name and the Name key, so messages about the service
        // begin with "Test " and the id. For the id "broken" that is "Test broken (", followed by
        // the path of the desktop file.
        const QString path = work(QStringLiteral("apps/") + id + QStringLiteral(".desktop"));
        // The keys come last in the file, so a caller can end them with further groups, as
        // actions() does with a [Desktop Action compose] group. A file that cannot be written
        // gives a null pointer, which callers can check with QVERIFY.
        if (!MoxTest::writeFile(path, "[Desktop Entry]\nType=Application\nName=Test " + id.toUtf8() + "\nIcon=test-icon\n" + keys)) {
            return MoxServicePtr();
        }
        return MoxServicePtr(new MoxService(path));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The registry that opening uses; the MIME database is the fixture's alone.
        QVERIFY(MoxTest::copyFixture(QStringLiteral("launch/data"), MoxTest::rootPath() + QStringLiteral("/data-dirs/1")));
        QVERIFY(MoxTest::copyFixture(QStringLiteral("launch/config"), MoxTest::rootPath() + QStringLiteral("/config-dirs/1")));
        bool built;
        {
            // The block ends the builder's life before the caches are cleared.
            MoxBuildCadex builder;
            built = builder.recreate(false);
        }
        // Must follow the rebuild, so that later lookups such as serviceByDesktopName() do not
        // answer from what was cached before it. The result is checked only afterwards, because a
        // failing QVERIFY returns from the function at once.
        MoxCadex::clearCaches();
        QVERIFY(built);
        // Nothing in this process reaches a bus of the machine either.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(MoxTest::rootPath()) + "/no-bus");
    }

    void init()
    {
        // Comes first, because bin() and recordDir() are paths inside this directory.
        // QTemporaryDir replaces the XXXXXX with characters that make the name unique.
        m_work = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/moxlaunch-XXXXXX"));
        QVERIFY(m_work->isValid());
        QVERIFY(MoxLaunchTest::makeStandIns(bin(), standIns));
        QVERIFY(QDir().mkpath(recordDir()));
    }

    // The urls column is in the short form that urlsOf() reads, and expected holds one argument
    // vector for each process. A row with an error expects no process, whether parse() or expand()
    // is the one to refuse.
    void execLine_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QList<QStringList>>("expected");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<QString>("error");

        const QString a = QStringLiteral("/tmp/a.txt");
        const QString b = QStringLiteral("/tmp/b.txt");
        const QString web = QStringLiteral("https://example.org/page?q=1");
        const QString icon = QStringLiteral("test-icon");
        using V = QList<QStringList>;
        const QStringList none;

        QTest::newRow("arguments are split at spaces, runs of spaces count once")
            << "prog  -a -b " << none << icon << V{{"prog", "-a", "-b"}} << none << QString();
        QTest::newRow("a quoted argument keeps its spaces and reserved characters")
            << "prog \"a b\" \"semi;pipe|amp&'single' ~ * ? # ( ) < >\"" << none << icon
            << V{{"prog", "a b", "semi;pipe|amp&'single' ~ * ? # ( ) < >"}} << none << QString();
        // With the C++ escapes taken off, the line reads "q\"uote" "back\\slash" "dollar\$"
        // "tick\`" "other\n". The backslash goes away only before the four characters named, so
        // the last argument keeps both its backslash and its n.
        QTest::newRow("backslash escapes the quote, backtick, dollar and backslash inside quotes")
            << "prog \"q\\\"uote\" \"back\\\\slash\" \"dollar\\$\" \"tick\\`\" \"other\\n\"" << none << icon
            << V{{"prog", "q\"uote", "back\\slash", "dollar$", "tick`", "other\\n"}} << none << QString();
        QTest::newRow("an empty quoted argument stays an argument")
            << "prog \"\" x" << none << icon << V{{"prog", "", "x"}} << none << QString();
        // %% is the one code that may stand inside quotes. The result is not scanned a second
        // time: "%%d" becomes the text %d, which is not then removed as a deprecated code.
        QTest::newRow("%% is a percent sign, inside quotes too")
            << "prog 100%% \"%%d\"" << none << icon << V{{"prog", "100%", "%d"}} << none << QString();
        // The whole argument disappears. An empty string in its place would reach the program as a
        // file name.
        QTest::newRow("%f without files leaves no argument")
            << "prog %f -x" << none << icon << V{{"prog", "-x"}} << none << QString();
        // The lower-case codes take one file or URL per process, so two files give two vectors.
        // The upper-case codes, as in the next row, put the whole list into one vector.
        QTest::newRow("%f with two files starts one process each")
            << "prog %f" << QStringList{a, b} << icon << V{{"prog", a}, {"prog", b}} << none << QString();
        QTest::newRow("%F with two files starts one process for both")
            << "prog -o %F -x" << QStringList{a, b} << icon << V{{"prog", "-o", a, b, "-x"}} << none << QString();
        QTest::newRow("%u gives a local file as a file URL and a URL as it is")
            << "prog %u" << QStringList{QStringLiteral("/tmp/a b.txt"), web} << icon
            << V{{"prog", "file:///tmp/a%20b.txt"}, {"prog", web}} << none << QString();
        QTest::newRow("%U with files and URLs starts one process for all")
            << "prog %U" << QStringList{a, web, b} << icon << V{{"prog", "file:///tmp/a.txt", web, "file:///tmp/b.txt"}} << none
            << QString();
        // A URL that cannot be passed is reported as skipped as long as something else remains to
        // open. When nothing remains, as in the next row, the expansion fails instead of starting
        // the program without a file.
        QTest::newRow("%F leaves out a URL without a local file")
            << "prog %F" << QStringList{a, web} << icon << V{{"prog", a}} << QStringList{web} << QString();
        QTest::newRow("%f refuses when only URLs without local files are given")
            << "prog %f" << QStringList{web} << icon << V() << none << "it opens only local files, not " + web;
        QTest::newRow("a line without field codes takes each file as a trailing %f")
            << "prog --x" << QStringList{a, b} << icon << V{{"prog", "--x", a}, {"prog", "--x", b}} << none << QString();
        QTest::newRow("a line without field codes refuses a URL without a local file")
            << "prog --x" << QStringList{web} << icon << V() << none << "it opens only local files, not " + web;
        QTest::newRow("a file URL of localhost is a local file")
            << "prog %f" << QStringList{QStringLiteral("file://localhost/tmp/a.txt")} << icon << V{{"prog", a}} << none << QString();
        QTest::newRow("a file URL of another host is not a local file")
            << "prog %f" << QStringList{QStringLiteral("file://elsewhere/tmp/a.txt")} << icon << V() << none
            << "it opens only local files, not file://elsewhere/tmp/a.txt";
        // %i turns into two arguments, while the name with its space stays a single one. The name
        // and desktop file path are the values that execLine() hands to expand().
        QTest::newRow("%i is --icon and the icon, %c the name, %k the desktop file")
            << "prog %i %c %k" << none << icon << V{{"prog", "--icon", icon, "Test Name", "/apps/test.desktop"}} << none << QString();
        // Both arguments go, the option as well as its value. A --icon left behind would take -x
        // for its value.
        QTest::newRow("%i without an icon leaves no argument") << "prog %i -x" << none << QString() << V{{"prog", "-x"}} << none << QString();
        QTest::newRow("%f %c %k inside an argument are expanded in place")
            << "prog --file=%f --name=%c --from=%k" << QStringList{a} << icon
            << V{{"prog", "--file=" + a, "--name=Test Name", "--from=/apps/test.desktop"}} << none << QString();
        // Only the code itself is replaced by nothing, so "--file=" is still passed. The argument
        // vanishes only when the code stands alone in it, as in "prog %f -x".
        QTest::newRow("%f inside an argument without a file leaves the rest")
            << "prog --file=%f" << none << icon << V{{"prog", "--file="}} << none << QString();
        // An argument made up of nothing but deprecated codes is dropped, also when there are two,
        // as in %d%n, while x%dy shrinks to xy. These codes do not count as a place for files, so
        // the file is appended at the end as for a line without field codes.
        QTest::newRow("the deprecated codes are removed")
            << "prog %d %D %n %N %v %m x%dy %d%n" << QStringList{a} << icon << V{{"prog", "xy", a}} << none << QString();
        QTest::newRow("spaces and percent signs in names stay inside one argument")
            << "prog %F" << QStringList{QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/100%.txt")} << icon
            << V{{"prog", "/tmp/a b.txt", "/tmp/100%.txt"}} << none << QString();
        // The percent sign belongs to the file name. Left bare in the URL, it would be read as the
        // start of an escape, so it is written as %25.
        QTest::newRow("percent signs in names are encoded in file URLs")
            << "prog %U" << QStringList{QStringLiteral("/tmp/100%.txt")} << icon << V{{"prog", "file:///tmp/100%25.txt"}} << none
            << QString();
        // The vector goes to the program without a shell in between, so the semicolon, the $( )
        // and the spaces are plain characters of a file name.
        QTest::newRow("a name that reads as shell code or an option is still one argument")
            << "prog %f" << QStringList{QStringLiteral("/tmp/;rm -rf ~"), QStringLiteral("/tmp/$(reboot) --help")} << icon
            << V{{"prog", "/tmp/;rm -rf ~"}, {"prog", "/tmp/$(reboot) --help"}} << none << QString();
        QTest::newRow("a file URL of localhost in any case or without a host is a local file")
            << "prog %F" << QStringList{QStringLiteral("file://LocalHost/tmp/a.txt"), QStringLiteral("file:/tmp/b.txt")} << icon
            << V{{"prog", a, b}} << none << QString();
        // The authority of this URL is a lone colon, that is an empty host and an empty port, so
        // the path is all of //localhost//b.txt. Losing a leading slash, or reading the path as a
        // host and a path, would name another file.
        QTest::newRow("a line without field codes passes a path that begins with two slashes whole")
            << "prog" << QStringList{QStringLiteral("file://://localhost//b.txt")} << icon << V{{"prog", "//localhost//b.txt"}} << none
            << QString();
        QTest::newRow("%U passes local paths that begin with two or three slashes as they are")
            << "prog %U" << QStringList{QStringLiteral("file://localhost//tmp/a.txt"), QStringLiteral("file://///tmp/b.txt")} << icon
            << V{{"prog", "file:////tmp/a.txt", "file://///tmp/b.txt"}} << none << QString();
        // Only the host is dropped when the URL is rewritten. Going through a plain path would
        // lose ?q=1#part.
        QTest::newRow("%u keeps the query and fragment of a local file")
            << "prog %u" << QStringList{QStringLiteral("file://localhost/tmp/a.html?q=1#part")} << icon
            << V{{"prog", "file:///tmp/a.html?q=1#part"}} << none << QString();
        // An argument ends at its first NUL, so a%00b.txt would reach the program as /tmp/a, a
        // different file. %E9 alone is not valid UTF-8 and has no exact form as a QString path.
        // Both are skipped rather than passed wrongly.
        QTest::newRow("%F leaves out file URLs whose paths hold a NUL or are not UTF-8")
            << "prog %F" << QStringList{a, QStringLiteral("file:///tmp/a%00b.txt"), QStringLiteral("file:///tmp/caf%E9.txt")} << icon
            << V{{"prog", a}} << QStringList{QStringLiteral("file:///tmp/a%00b.txt"), QStringLiteral("file:///tmp/caf%E9.txt")}
            << QString();
        // The same name that %F has to skip can be passed here, because the escape stays in the
        // URL and is never decoded to a path.
        QTest::newRow("%u passes a file URL whose path is not UTF-8 as it is")
            << "prog %u" << QStringList{QStringLiteral("file:///tmp/caf%E9.txt")} << icon << V{{"prog", "file:///tmp/caf%E9.txt"}} << none
            << QString();
        // The \x01 escape ends before the h of host, which is not a hexadecimal digit, so the host
        // holds the control character 0x01. An invalid URL has an empty string form, which is why
        // the skipped column holds one empty string.
        QTest::newRow("a file URL with a control character in its host is not valid and no local file")
            << "prog %F" << QStringList{a, QStringLiteral("file://local\x01host/tmp/b.txt")} << icon << V{{"prog", a}}
            << QStringList{QString()} << QString();
        QTest::newRow("%U leaves out a URL that is not valid")
            << "prog %U" << QStringList{web, QStringLiteral("http://exa mple.org/")} << icon << V{{"prog", web}} << QStringList{QString()}
            << QString();

        // The rows from here on give no files or URLs, so the Exec line alone has to cause the
        // error.
        QTest::newRow("error: an unclosed quote") << "prog \"a b" << none << icon << V() << none << "a quote is not closed";
        QTest::newRow("error: a reserved character outside quotes")
            << "prog a;b" << none << icon << V() << none << "the reserved character ';' stands outside quotes";
        QTest::newRow("error: single quotes do not quote")
            << "prog 'a b'" << none << icon << V() << none << "the reserved character ''' stands outside quotes";
        // The line holds a\sb after C++ has read the literal. Outside quotes the backslash escapes
        // nothing and is refused like the other reserved characters.
        QTest::newRow("error: a backslash outside quotes")
            << "prog a\\sb" << none << icon << V() << none << "the reserved character '\\' stands outside quotes";
        // The message names the tab in words, since the character itself would be invisible
        // between quotes.
        QTest::newRow("error: a tab between arguments") << "prog\ta" << none << icon << V() << none << "the reserved character a tab stands outside quotes";
        // Quotes have to enclose an argument from its first to its last character. This row breaks
        // the rule at the front and the next one at the end, both in ways a shell would accept.
        QTest::newRow("error: a quote inside an argument")
            << "prog --name=\"a b\"" << none << icon << V() << none << "a quote begins inside an argument";
        QTest::newRow("error: text after a closing quote")
            << "prog \"a\"b" << none << icon << V() << none << "a quoted argument goes on after its closing quote";
        QTest::newRow("error: an unknown field code") << "prog %z" << none << icon << V() << none << "the field code %z is unknown";
        QTest::newRow("error: a lone percent sign") << "prog 100%" << none << icon << V() << none << "a % stands without a field code";
        // Expanded here, a file name would become part of the script text that sh reads instead of
        // an argument of its own.
        QTest::newRow("error: a field code inside quotes")
            << "sh -c \"cat %f\"" << none << icon << V() << none << "the field code %f stands inside quotes";
        QTest::newRow("error: a field code as the program") << "%f" << none << icon << V() << none << "the field code %f stands in the program name";
        QTest::newRow("error: a field code in the program name")
            << "prog%u x" << none << icon << V() << none << "the field code %u stands in the program name";
        // The limit counts the four codes together, so %f and %U conflict although they differ.
        // Otherwise the same files would be passed twice.
        QTest::newRow("error: two file or URL field codes")
            << "prog %f %U" << none << icon << V() << none << "it holds more than one of %f, %F, %u and %U";
        // %F can become several arguments, and %i in the next row becomes two, so neither fits
        // inside one. %f, %c and %k give a single piece of text and may, as an earlier row shows.
        QTest::newRow("error: %F inside an argument")
            << "prog --files=%F" << none << icon << V() << none << "the field code %F does not stand alone as an argument";
        QTest::newRow("error: %i inside an argument")
            << "prog x%i" << none << icon << V() << none << "the field code %i does not stand alone as an argument";
        QTest::newRow("error: no program") << "   " << none << icon << V() << none << "it names no program";
        // A shell would read FOO=1 as a variable for the command. Here it is simply the first
        // argument and so would be the program name.
        QTest::newRow("error: an equals sign in the program name")
            << "FOO=1 prog" << none << icon << V() << none << "the program name holds '='";
    }

    void execLine()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, urls);
        QFETCH(QString, icon);
        QFETCH(QList<QStringList>, expected);
        QFETCH(QStringList, skipped);
        QFETCH(QString, error);

        // Follows the two steps of a launch: parse() judges the Exec line alone, and expand() then
        // fills in the files, icon, name and desktop file. An error in the row may come from
        // either step, and the row does not say which.
        MoxExecLine line;
        const bool parsed = line.parse(exec);
        if (!parsed) {
            // A row that expected success fails here and prints the parser's message. Where an
            // error was expected, only as many characters as the row gives are compared, so the
            // message may go on after them.
            QVERIFY2(!error.isEmpty(), qPrintable(line.errorString()));
            QCOMPARE(line.errorString().left(error.size()), error);
            return;
        }
        const MoxExecLine::Expansion expansion = line.expand(urlsOf(urls), {icon, QStringLiteral("Test Name"), QStringLiteral("/apps/test.desktop")});
        if (!error.isEmpty()) {
            // A line that parses can still fail for the files given, such as "prog %f" with only a
            // web URL. The message is compared whole here, and no invocation may come with it.
            QCOMPARE(expansion.error, error);
            QVERIFY(expansion.invocations.isEmpty());
            return;
        }
        QCOMPARE(expansion.error, QString());
        QList<QStringList> got;
        for (const MoxExecLine::Invocation &invocation : expansion.invocations) {
            got.append(invocation.arguments);
        }
        QCOMPARE(got, expected);
        QCOMPARE(strings(expansion.skipped), skipped);
        // What the processes took are the URLs given that were not left out, in order.
        QList<QUrl> given = urlsOf(urls);
        for (const QUrl &url : expansion.skipped) {
            // Takes out one equal URL for each skipped one, so a URL given twice and skipped once
            // would still be expected once.
            given.removeOne(url);
        }
        QList<QUrl> taken;
        for (const MoxExecLine::Invocation &invocation : expansion.invocations) {
            taken += invocation.urls;
        }
        // Checked before the loop, which uses the same index in both lists.
        QCOMPARE(taken.size(), given.size());
        for (qsizetype i = 0; i < taken.size(); ++i) {
            // Local files are compared by path, because the URL of the same file may be spelled
            // differently, with or without localhost for example. A URL with another scheme has to
            // come back exactly as it was given.
            QCOMPARE(MoxExecLine::localPath(taken.at(i)), MoxExecLine::localPath(given.at(i)));
            if (given.at(i).scheme() != QLatin1String("file")) {
                QCOMPARE(taken.at(i), given.at(i));
            }
        }
    }

    // The vectors of the table reach a real process unchanged, each process in its own
    // session, detached, with nothing of the caller but standard output and error.
    void startedProcessesAreDetached()
    {
        // %f with the two files below makes two processes from one launch, so the checks also
        // cover several processes being started and reported together.
        const MoxServicePtr service = application(QStringLiteral("detached"), "Exec=app --one %f\n");
        QVERIFY(service && service->isValid());
        // A descriptor the caller forgot to mark close-on-exec still does not leak, and
        // the caller's standard input (a pipe here) is not the application's.
        const int leaked = ::open("/dev/null", O_RDONLY);
        // Numbers 0 to 2 are the standard streams, which a started program has in any case. Only a
        // higher number can show a leak.
        QVERIFY(leaked > 2);
        int input[2];
        QVERIFY(::pipe(input) == 0);
        // Keeps the real standard input, so that it can be put back after the launch.
        const int savedInput = ::dup(STDIN_FILENO);
        QVERIFY(::dup2(input[0], STDIN_FILENO) == STDIN_FILENO);
        const QStringList files{QStringLiteral("/tmp/first file.txt"), QStringLiteral("/tmp/100%;$(x).txt")};
        // Launched while standard input is the pipe. No check stands between here and the clean-up
        // below, because a failing QVERIFY returns at once and would leave the pipe as standard
        // input for the tests that follow.
        const MoxLaunchResult result = launcher(service).launch(urlsOf(files));
        ::dup2(savedInput, STDIN_FILENO);
        // None of these four was opened with close-on-exec, so each would show up in the records
        // if the launcher passed on what it inherits.
        for (const int fd : {savedInput, input[0], input[1], leaked}) {
            ::close(fd);
        }
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        QCOMPARE(result.commands().size(), 2);

        // The helper in between is gone and reaped: this process has no child left.
        errno = 0;
        // With WNOHANG, waitpid() returns 0 while a child still runs and a process id if one waits
        // to be reaped. Only -1 with ECHILD shows that there is no child at all.
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), pid_t(-1));
        QCOMPARE(errno, ECHILD);

        const QList<QJsonObject> records = MoxLaunchTest::waitForRecords(recordDir(), 2);
        QCOMPARE(records.size(), 2);
        // The two processes run independently and may record in either order, so both sides are
        // sorted. The vectors leave out the program name, which is checked below as the name in
        // the record.
        QCOMPARE(MoxLaunchTest::sortedVectors(vectors(records)),
                 MoxLaunchTest::sortedVectors({{"--one", files.at(0)}, {"--one", files.at(1)}}));
        QList<qint64> recordedPids;
        for (const QJsonObject &record : records) {
            recordedPids.append(record.value(QStringLiteral("pid")).toInteger());
            QCOMPARE(record.value(QStringLiteral("name")).toString(), QStringLiteral("app"));
            QCOMPARE(record.value(QStringLiteral("stdin")).toString(), QStringLiteral("/dev/null"));
            // An empty array means that the application sees none of the four descriptors that
            // were open in this process during the launch.
            QCOMPARE(record.value(QStringLiteral("descriptors")).toArray(), QJsonArray());
            QVERIFY(record.value(QStringLiteral("ppid")).toInteger() != ::getpid());
            // In a session of its own, the application does not get the signals that a terminal
            // sends to the caller's session, such as the one for Ctrl+C.
            QVERIFY(record.value(QStringLiteral("sid")).toInteger() != ::getsid(0));
            // The desktop file has no Path key, so the caller's directory is inherited.
            QCOMPARE(record.value(QStringLiteral("workingDirectory")).toString(), QDir::currentPath());
        }
        QList<qint64> reported = result.processIds();
        std::sort(reported.begin(), reported.end());
        std::sort(recordedPids.begin(), recordedPids.end());
        // Equal lists show that the launcher reports the ids of the applications themselves and
        // not that of the helper in between, which is already gone. Both are sorted because the
        // records come in no fixed order.
        QCOMPARE(reported, recordedPids);
        for (const MoxLaunchCommand &command : result.commands()) {
            QVERIFY(command.isStarted());
            QCOMPARE(command.program(), bin() + QStringLiteral("/app"));
            QCOMPARE(command.errorString(), QString());
        }
    }

    // A dry run does everything up to the start: the files are expanded, the program is looked up
    // in PATH and the working directory is set. The command it returns can therefore be checked
    // like a real one.
    void dryRunStartsNothing()
    {
        const MoxServicePtr service = application(QStringLiteral("dry"), "Exec=app %F\nPath=/tmp\n");
        MoxApplicationLauncher dry = launcher(service);
        dry.setDryRun(true);
        const MoxLaunchResult result = dry.launch(urlsOf({QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")}));
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        QVERIFY(result.isDryRun());
        QCOMPARE(result.commands().size(), 1);
        const MoxLaunchCommand command = result.commands().constFirst();
        // The first argument is the program as the Exec line writes it, while program() is the
        // full path that the lookup found.
        QCOMPARE(command.arguments(), QStringList({"app", "/tmp/a", "/tmp/b"}));
        QCOMPARE(command.program(), bin() + QStringLiteral("/app"));
        QCOMPARE(command.workingDirectory(), QStringLiteral("/tmp"));
        QVERIFY(!command.isStarted());
        QCOMPARE(command.processId(), 0);
        QCOMPARE(MoxLaunchTest::waitForRecords(recordDir(), 0).size(), 0);
    }

    // What launch() makes of a URL without a scheme before an Exec line sees it.
    void launchTakesPaths_data()
    {
        // The column holds QUrl values rather than strings, because urlsOf() would turn a leading
        // slash into a file URL and the case without a scheme would never reach launch().
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error");

        QTest::newRow("a URL without a scheme is an absolute path")
            << QUrl(QStringLiteral("/tmp/a b.txt")) << QStringList{"app", "file:///tmp/a%20b.txt"} << QString();
        QTest::newRow("a URL without a scheme keeps the two slashes its path begins with")
            << QUrl(QStringLiteral("////tmp/a.txt")) << QStringList{"app", "file:////tmp/a.txt"} << QString();
        // Two slashes at the front make "elsewhere" a host and /tmp/a.txt the path. Dropping the
        // host would open a local file that was not meant.
        QTest::newRow("a URL without a scheme but with a host is refused")
            << QUrl(QStringLiteral("//elsewhere/tmp/a.txt")) << QStringList()
            << "\"//elsewhere/tmp/a.txt\" is neither an absolute path nor a URL";
    }

    void launchTakesPaths()
    {
        QFETCH(QUrl, url);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);

        // %U passes URLs on, so the argument shows exactly what launch() made of the value. With
        // %f the path alone would be seen.
        MoxApplicationLauncher dry = launcher(application(QStringLiteral("paths"), "Exec=app %U\n"));
        dry.setDryRun(true);
        const MoxLaunchResult result = dry.launch({url});
        // Compared in every row, so the rows that should succeed also prove that the error is
        // empty.
        QCOMPARE(result.errorString(), error);
        QStringList got;
        for (const MoxLaunchCommand &command : result.commands()) {
            got += command.arguments();
        }
        QCOMPARE(got, expected);
    }

    // The directory of a row does not exist yet when the table is filled, so paths in it are
    // written as @WORK@ and replaced in workingDirectory().
    void workingDirectory_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");

        QTest::newRow("Path is the working directory") << QByteArray("Exec=app\nPath=@WORK@/place\n") << "@WORK@/place" << QString();
        QTest::newRow("a relative program path is found from Path")
            << QByteArray("Exec=../bin/app\nPath=@WORK@/place\n") << "@WORK@/place" << QString();
        QTest::newRow("without Path the caller's directory") << QByteArray("Exec=app\n") << "@CWD@" << QString();
        QTest::newRow("a Path that does not exist starts nothing")
            << QByteArray("Exec=app\nPath=@WORK@/nowhere\n") << QString() << "the working directory @WORK@/nowhere does not exist";
    }

    void workingDirectory()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        // Takes its argument by value, so the replacements do not touch the text from the table.
        // The same function fills the desktop file and the expected texts, which keeps the two in
        // step.
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("@WORK@"), m_work->path()).replace(QStringLiteral("@CWD@"), QDir::currentPath());
        };
        QVERIFY(QDir().mkpath(work(QStringLiteral("place"))));
        const MoxServicePtr service = application(QStringLiteral("where"), fill(QString::fromUtf8(keys)).toUtf8());
        const MoxLaunchResult result = launcher(service).launch();
        if (!error.isEmpty()) {
            QVERIFY(!result.isOk());
            // The message is the name, the path of the desktop file in parentheses, and the
            // reason. Here the start and the end are checked, while programErrors() compares whole
            // messages.
            QVERIFY2(result.errorString().startsWith(QStringLiteral("Test where (")), qPrintable(result.errorString()));
            QVERIFY2(result.errorString().endsWith(fill(error)), qPrintable(result.errorString()));
            // The directory is checked before a command is made, so the result holds no command at
            // all, not even one marked as failed.
            QVERIFY(result.commands().isEmpty());
            QCOMPARE(MoxLaunchTest::waitForRecords(recordDir(), 0).size(), 0);
            return;
        }
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        const QList<QJsonObject> records = MoxLaunchTest::waitForRecords(recordDir(), 1);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.constFirst().value(QStringLiteral("workingDirectory")).toString(), fill(expected));
    }

    void startupNotification_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("givenId");
        QTest::addColumn<QString>("givenToken");
        QTest::addColumn<QJsonValue>("expectedId");
        QTest::addColumn<QJsonValue>("expectedToken");

        // JSON null stands for a variable that the started program does not have. This is not the
        // same as an empty string, which would mean that the variable is set without a value.
        const QJsonValue unset(QJsonValue::Null);
        QTest::newRow("declared: the id and token given reach the application")
            << QByteArray("StartupNotify=true\n") << "id-1" << "token-1" << QJsonValue("id-1") << QJsonValue("token-1");
        // startupNotification() puts an id and a token of the caller into the environment for
        // every row. They have to be removed even when there is nothing to put in their place.
        QTest::newRow("declared, nothing given: the caller's own id does not leak")
            << QByteArray("StartupNotify=true\n") << QString() << QString() << unset << unset;
        QTest::newRow("declared false: nothing is passed") << QByteArray("StartupNotify=false\n") << "id-1" << "token-1" << unset << unset;
        QTest::newRow("not said: nothing is passed") << QByteArray() << "id-1" << "token-1" << unset << unset;
    }

    void startupNotification()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, givenId);
        QFETCH(QString, givenToken);
        QFETCH(QJsonValue, expectedId);
        QFETCH(QJsonValue, expectedToken);

        MoxApplicationLauncher start = launcher(application(QStringLiteral("notify"), "Exec=app\n" + keys));
        QProcessEnvironment env = environment();
        // What the caller itself was started with is not the application's.
        env.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("callers-own-id"));
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("callers-own-token"));
        // Replaces the environment that launcher() has already set, so the copy has to begin with
        // environment() to keep PATH and the record directory.
        start.setProcessEnvironment(env);
        start.setStartupId(givenId);
        start.setActivationToken(givenToken);
        const MoxLaunchResult result = start.launch();
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        const QList<QJsonObject> records = MoxLaunchTest::waitForRecords(recordDir(), 1);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.constFirst().value(QStringLiteral("DESKTOP_STARTUP_ID")), expectedId);
        QCOMPARE(records.constFirst().value(QStringLiteral("XDG_ACTIVATION_TOKEN")), expectedToken);
    }

    // planned is true when the problem shows only as the program is executed, so that the result
    // already holds a command. For the other rows the launch stops earlier and the list of
    // commands is empty.
    void programErrors_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("planned");
        QTest::addColumn<QString>("error");

        QTest::newRow("a program not in PATH") << QByteArray("Exec=not-installed %f\n") << false
                                               << "Test broken (@APPS@/broken.desktop): the program \"not-installed\" is not found in PATH";
        QTest::newRow("a program path that does not exist") << QByteArray("Exec=@WORK@/bin/missing\n") << false
                                                            << "Test broken (@APPS@/broken.desktop): the program @WORK@/bin/missing does not exist";
        QTest::newRow("a program without the execute permission")
            << QByteArray("Exec=@WORK@/bin/plain-file\n") << false
            << "Test broken (@APPS@/broken.desktop): the program @WORK@/bin/plain-file is not executable";
        // The file is found in PATH and has the execute permission, so every check before the
        // start passes. Only the system's refusal to run its content reveals the problem, and this
        // has to travel back from the new process to the caller.
        QTest::newRow("an executable that the system cannot run is reported when executed")
            << QByteArray("Exec=garbage\n") << true << "Test broken (@APPS@/broken.desktop): cannot execute @WORK@/bin/garbage: Exec format error";
        QTest::newRow("an invalid Exec line names the line and the reason")
            << QByteArray("Exec=app \"unclosed\n") << false
            << "Test broken (@APPS@/broken.desktop): the Exec line \"app \"unclosed\" is invalid: a quote is not closed";
        QTest::newRow("no Exec line") << QByteArray() << false << "Test broken (@APPS@/broken.desktop) has no Exec line";
        // The marker does two things in programErrors(): it is replaced by a group for an action
        // named one, and it makes the launch ask for nonesuch. The application thus has actions,
        // just not the one wanted.
        QTest::newRow("an unknown action") << QByteArray("Exec=app\n@ACTION@") << false
                                           << "Test broken (@APPS@/broken.desktop) has no action \"nonesuch\"";
    }

    void programErrors()
    {
        QFETCH(QByteArray, keys);
        QFETCH(bool, planned);
        QFETCH(QString, error);
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("@WORK@"), m_work->path()).replace(QStringLiteral("@APPS@"), work(QStringLiteral("apps")));
        };
        QVERIFY(MoxTest::writeFile(work(QStringLiteral("bin/plain-file")), "#!/bin/sh\n"));
        // 64 equal bytes are neither a binary the system knows nor a script that begins with #!,
        // so executing the file fails.
        QVERIFY(MoxTest::writeFile(work(QStringLiteral("bin/garbage")), QByteArray(64, '\x7f')));
        QVERIFY(QFile::setPermissions(work(QStringLiteral("bin/garbage")), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Has to be read before the replacement below removes the marker from the keys.
        const bool withAction = keys.contains("@ACTION@");
        keys.replace("@ACTION@", "Actions=one;\n\n[Desktop Action one]\nName=One\nExec=app --one\n");
        const MoxServicePtr service = application(QStringLiteral("broken"), fill(QString::fromUtf8(keys)).toUtf8());
        const MoxLaunchResult result = launcher(service, withAction ? QStringLiteral("nonesuch") : QString()).launch();
        QVERIFY(!result.isOk());
        QCOMPARE(result.errorString(), fill(error));
        QCOMPARE(result.commands().size(), planned ? 1 : 0);
        if (planned) {
            const MoxLaunchCommand command = result.commands().constFirst();
            QVERIFY(!command.isStarted());
            QCOMPARE(command.processId(), 0);
            // The failed command carries the same message as the whole result, so a caller can
            // tell which of several commands failed.
            QCOMPARE(command.errorString(), fill(error));
        }
        QCOMPARE(MoxLaunchTest::waitForRecords(recordDir(), 0).size(), 0);
    }

    void actions()
    {
        // The main line and the action name different programs, so the recorded name shows which
        // of the two Exec lines was used.
        const MoxServicePtr service = application(QStringLiteral("acting"),
                                                  "Exec=app --main\nActions=compose;_SEPARATOR_;\n\n"
                                                  "[Desktop Action compose]\nName=Compose\nExec=mail --to %u\n");
        QVERIFY(service && service->isValid());
        const MoxLaunchResult result = launcher(service, QStringLiteral("compose")).launch({QUrl(QStringLiteral("mailto:a@example.org"))});
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        QCOMPARE(result.commands().constFirst().actionName(), QStringLiteral("compose"));
        const QList<QJsonObject> records = MoxLaunchTest::waitForRecords(recordDir(), 1);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.constFirst().value(QStringLiteral("name")).toString(), QStringLiteral("mail"));
        QCOMPARE(MoxLaunchTest::arguments(records.constFirst()), QStringList({"--to", "mailto:a@example.org"}));

        // The separator stands in the Actions list but has no group of its own. Being listed does
        // not make it an action that can be launched.
        const MoxLaunchResult separator = launcher(service, QStringLiteral("_SEPARATOR_")).launch();
        QCOMPARE(separator.errorString(), QStringLiteral("Test acting (%1) has no action \"_SEPARATOR_\"").arg(service->entryPath()));
    }

    void terminal_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("terminalVariable");
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QStringList>("expectedArguments");
        QTest::addColumn<QString>("error");

        const QStringList command{QStringLiteral("app"), QStringLiteral("/tmp/a b")};
        // Puts what belongs to the terminal in front of the application's command. The file name
        // with its space has to remain one argument on the way through the terminal.
        const auto with = [&](const QStringList &before) {
            return before + command;
        };
        QTest::newRow("$TERMINAL comes first")
            << QStringList{"chosen-term", "x-terminal-emulator", "xterm"} << "chosen-term" << QByteArray() << "chosen-term"
            << with({"-e"}) << QString();
        QTest::newRow("$TERMINAL may be a path")
            << QStringList{"chosen-term", "xterm"} << "@BIN@/chosen-term" << QByteArray() << "chosen-term" << with({"-e"}) << QString();
        QTest::newRow("x-terminal-emulator before the common ones")
            << QStringList{"x-terminal-emulator", "gnome-terminal", "xterm"} << QString() << QByteArray() << "x-terminal-emulator"
            << with({"-e"}) << QString();
        // A terminal chosen by the user but not installed does not stop the launch. The search
        // goes on with the other names and reaches xterm.
        QTest::newRow("a $TERMINAL that is not installed is passed over")
            << QStringList{"xterm"} << "not-installed-term" << QByteArray() << "xterm" << with({"-e"}) << QString();
        QTest::newRow("gnome-terminal takes the command after --")
            << QStringList{"gnome-terminal", "xterm"} << QString() << QByteArray() << "gnome-terminal" << with({"--"}) << QString();
        QTest::newRow("xfce4-terminal takes the command after -x")
            << QStringList{"xfce4-terminal", "xterm"} << QString() << QByteArray() << "xfce4-terminal" << with({"-x"}) << QString();
        // The options are split by the same quoting rules as an Exec line, so --title=A B is one
        // argument. The full vector is --hold, --title=A B, -e, app, /tmp/a b.
        QTest::newRow("TerminalOptions come before the command")
            << QStringList{"xterm"} << QString() << QByteArray("TerminalOptions=--hold \"--title=A B\"\n") << "xterm"
            << with({"--hold", "--title=A B", "-e"}) << QString();
        // %c is a valid code in an Exec line, but none is expanded in these options. The launch
        // fails rather than pass the code on as text.
        QTest::newRow("invalid TerminalOptions start nothing")
            << QStringList{"xterm"} << QString() << QByteArray("TerminalOptions=--title=%c\n") << QString() << QStringList()
            << "the TerminalOptions \"--title=%c\" are invalid: the field code %c has no meaning here";
        // The message lists the names tried one by one, so this row has to change together with
        // the launcher's list of terminals.
        QTest::newRow("no terminal: the error names what was tried")
            << QStringList() << "not-installed-term" << QByteArray() << QString() << QStringList()
            << "runs in a terminal, and no terminal emulator was found (tried $TERMINAL (not-installed-term), x-terminal-emulator, "
               "gnome-terminal, mate-terminal, xfce4-terminal, tilix, konsole, nxterm, color-xterm, rxvt, dtterm, xterm in PATH)";
    }

    void terminal()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, terminalVariable);
        QFETCH(QByteArray, options);
        QFETCH(QString, expectedName);
        QFETCH(QStringList, expectedArguments);
        QFETCH(QString, error);

        QVERIFY(MoxLaunchTest::makeStandIns(bin(), installed));
        const MoxServicePtr service = application(QStringLiteral("console"), "Exec=app %f\nTerminal=true\n" + options);
        MoxApplicationLauncher start = launcher(service);
        QProcessEnvironment env = environment();
        if (!terminalVariable.isEmpty()) {
            env.insert(QStringLiteral("TERMINAL"), QString(terminalVariable).replace(QStringLiteral("@BIN@"), bin()));
        }
        start.setProcessEnvironment(env);
        const MoxLaunchResult result = start.launch({QUrl::fromLocalFile(QStringLiteral("/tmp/a b"))});
        if (!error.isEmpty()) {
            QVERIFY(!result.isOk());
            QVERIFY2(result.errorString().endsWith(error), qPrintable(result.errorString()));
            QCOMPARE(MoxLaunchTest::waitForRecords(recordDir(), 0).size(), 0);
            return;
        }
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        // terminal() gives the full path of the terminal that was found. The record below is the
        // terminal's own, and its arguments hold the command that it was asked to run.
        QCOMPARE(result.commands().constFirst().terminal(), bin() + QLatin1Char('/') + expectedName);
        const QList<QJsonObject> records = MoxLaunchTest::waitForRecords(recordDir(), 1);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.constFirst().value(QStringLiteral("name")).toString(), expectedName);
        QCOMPARE(MoxLaunchTest::arguments(records.constFirst()), expectedArguments);
    }

    void dbusActivation_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<bool>("viaRuntimeDir");

        // The three methods are those of the org.freedesktop.Application interface. Which one is
        // called depends on what the launch was given: nothing, files and URLs, or an action.
        QTest::newRow("nothing to open: Activate") << QString() << QStringList() << "Activate" << QStringList() << false;
        QTest::newRow("files and URLs: Open with their URIs")
            << QString() << QStringList{QStringLiteral("/tmp/a b.txt"), QStringLiteral("https://example.org/x")} << "Open"
            << QStringList{QStringLiteral("file:///tmp/a%20b.txt"), QStringLiteral("https://example.org/x")} << false;
        QTest::newRow("an action: ActivateAction") << QStringLiteral("new-window") << QStringList() << "ActivateAction" << QStringList()
                                                   << false;
        QTest::newRow("the bus socket in XDG_RUNTIME_DIR serves when no address is set")
            << QString() << QStringList() << "Activate" << QStringList() << true;
    }

    // The application is started by the bus itself from its service file, as an
    // installed D-Bus activatable application is.
    void dbusActivation()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, urls);
        QFETCH(QString, method);
        QFETCH(QStringList, uris);
        QFETCH(bool, viaRuntimeDir);

        MoxLaunchTest::PrivateBus bus(work(QStringLiteral("bus")));
        // The application is set up before the bus starts, so its service file is in place when
        // the bus is first asked for that name.
        QVERIFY(bus.addFakeApplication(QStringLiteral("org.example.Relay")));
        QString error;
        if (!bus.start(environment(), &error)) {
            // A bus that cannot be started here says nothing about the launcher, so the row is
            // skipped with the reason instead of failing.
            QSKIP(qPrintable(error));
        }
        // Taken from the registry rather than made with application(), because the desktop file id
        // serves as the bus name and a file outside the registry has none.
        const MoxServicePtr service = MoxService::serviceByDesktopName(QStringLiteral("org.example.Relay"));
        QVERIFY(service);
        MoxApplicationLauncher start = launcher(service, action);
        QProcessEnvironment env = environment();
        if (viaRuntimeDir) {
            // The address from environment() leads nowhere, and as long as it is set it would be
            // used. Without it, D-Bus clients look for a socket named bus in XDG_RUNTIME_DIR,
            // which the link below provides.
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            QVERIFY(QDir().mkpath(work(QStringLiteral("runtime"))));
            QVERIFY(QFile::link(work(QStringLiteral("bus/socket")), work(QStringLiteral("runtime/bus"))));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work(QStringLiteral("runtime")));
        } else {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        }
        start.setProcessEnvironment(env);
        start.setStartupId(QStringLiteral("id-7"));
        start.setActivationToken(QStringLiteral("token-7"));
        const MoxLaunchResult result = start.launch(urlsOf(urls));
        QVERIFY2(result.isOk(), qPrintable(result.errorString()));
        QCOMPARE(result.commands().size(), 1);
        const MoxLaunchCommand command = result.commands().constFirst();
        QCOMPARE(command.kind(), MoxLaunchCommand::DBusActivation);
        QCOMPARE(command.busName(), QStringLiteral("org.example.Relay"));
        // The object path follows from the bus name: a slash in front, and each dot turned into a
        // slash, so org.example.Relay becomes /org/example/Relay.
        QCOMPARE(command.objectPath(), QStringLiteral("/org/example/Relay"));
        QCOMPARE(command.method(), method);

        // The fake application records the calls it receives under names that begin with dbus-,
        // apart from the records of programs started from an Exec line.
        const QList<QJsonObject> calls = MoxLaunchTest::waitForRecords(recordDir(), 1, QStringLiteral("dbus-"));
        QCOMPARE(calls.size(), 1);
        const QJsonObject call = calls.constFirst();
        QCOMPARE(call.value(QStringLiteral("method")).toString(), method);
        QCOMPARE(call.value(QStringLiteral("uris")).toArray(), QJsonArray::fromStringList(uris));
        QCOMPARE(call.value(QStringLiteral("action")).toString(), action);
        // Over the bus the startup id and token travel as platform data with the call. The bus
        // starts the process, so it could not get them through the launcher's environment.
        QCOMPARE(call.value(QStringLiteral("platformData")).toObject(),
                 QJsonObject({{"desktop-startup-id", "id-7"}, {"activation-token", "token-7"}}));
        // The launcher did not start this process itself, and still it reports the id of the
        // application that took the call.
        QCOMPARE(command.processId(), call.value(QStringLiteral("pid")).toInteger());
        // No ordinary record may exist, or the application would have been started a second time
        // from its Exec line.
        QCOMPARE(MoxLaunchTest::records(recordDir()).size(), 0);
    }

    // Rows either fall back to the Exec line or give an error. Each entry of expectedVectors is
    // the argument vector of one process joined with spaces, and a row with an error lists none.
    void dbusActivationWithoutUsableBus_data()
    {
        QTest::addColumn<bool>("busRuns");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expectedVectors");
        QTest::addColumn<QString>("error");

        QTest::newRow("no bus: started from its Exec line")
            << false << "org.example.Relay" << QString() << QStringList{"--from-exec file:///tmp/a.txt"} << QString();
        QTest::newRow("no bus and no Exec line: an error")
            << false << "org.example.Execless" << QString() << QStringList() << "is started over D-Bus, and no session bus is reachable";
        // A bus name needs at least two parts joined by a dot, so "relay" cannot be one. The Exec
        // line is used although a bus is running.
        QTest::newRow("a desktop file id that is no bus name: started from its Exec line")
            << true << "relay" << QString() << QStringList{"--plain file:///tmp/a.txt"} << QString();
        // The empty id makes the test write its own org.example.Relay desktop file. The bus runs
        // and knows that name, so only the place of the file can explain why the Exec line is
        // used.
        QTest::newRow("a desktop file outside the registry has no id: started from its Exec line")
            << true << QString() << QString() << QStringList{"--outside file:///tmp/a.txt"} << QString();
        // The Exec line is for the case that no bus can be used. Once the bus has answered with an
        // error, that error is reported and nothing else is started.
        QTest::newRow("a bus that cannot start the application: the error of the bus")
            << true << "org.example.Unprovided" << QString() << QStringList()
            << "the D-Bus call Open on org.example.Unprovided failed: org.freedesktop.DBus.Error.ServiceUnknown";
        // ActivateAction has no parameter for URIs. The launch is refused, because otherwise the
        // file would be dropped without a word.
        QTest::newRow("an action over the bus takes no files")
            << true << "org.example.Relay" << "new-window" << QStringList() << "an action activated over D-Bus takes no files or URLs";
    }

    void dbusActivationWithoutUsableBus()
    {
        QFETCH(bool, busRuns);
        QFETCH(QString, id);
        QFETCH(QString, action);
        QFETCH(QStringList, expectedVectors);
        QFETCH(QString, error);

        MoxLaunchTest::PrivateBus bus(work(QStringLiteral("bus")));
        QVERIFY(bus.addFakeApplication(QStringLiteral("org.example.Relay")));
        QProcessEnvironment env = environment();
        if (busRuns) {
            QString why;
            if (!bus.start(environment(), &why)) {
                QSKIP(qPrintable(why));
            }
            // Without this line the environment keeps the address that leads nowhere, and that is
            // how the rows without a bus are made.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        }
        const MoxServicePtr service = id.isEmpty()
            ? application(QStringLiteral("org.example.Relay"), "Exec=relay-exec --outside %U\nDBusActivatable=true\n")
            : MoxService::serviceByDesktopName(id);
        QVERIFY(service);
        MoxApplicationLauncher start = launcher(service, action);
        start.setProcessEnvironment(env);
        const MoxLaunchResult result = start.launch({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
        if (!error.isEmpty()) {
            QVERIFY(!result.isOk());
            // Only a part is compared, because the message begins with the application and may end
            // with details from the bus.
            QVERIFY2(result.errorString().contains(error), qPrintable(result.errorString()));
        } else {
            QVERIFY2(result.isOk(), qPrintable(result.errorString()));
            QCOMPARE(result.commands().constFirst().kind(), MoxLaunchCommand::Process);
        }
        const QList<QJsonObject> records = MoxLaunchTest::waitForRecords(recordDir(), expectedVectors.size());
        QStringList got;
        for (const QStringList &vector : vectors(records)) {
            got.append(vector.join(QLatin1Char(' ')));
        }
        QCOMPARE(got, expectedVectors);
        // Holds for every row: either there is no bus, or the launcher must not have reached the
        // fake application over it.
        QCOMPARE(MoxLaunchTest::records(recordDir(), QStringLiteral("dbus-")).size(), 0);
    }

    void open_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expectedCommands");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<QString>("error");

        const QString a = QStringLiteral("@FILES@/a.txt");
        const QString b = QStringLiteral("@FILES@/b c.txt");
        const QString png = QStringLiteral("@FILES@/picture.png");
        const QString sniffed = QStringLiteral("@FILES@/README");
        // Six arguments become five commands. The two text files go to notes in one command,
        // placed first because a.txt came first, and the browser gets one command for each URL,
        // both at the place of its first URL.
        QTest::newRow("a mix of files and URLs: each application once, in the order of its first argument")
            << QStringList{a, QStringLiteral("https://example.org/"), png, b, QStringLiteral("mailto:x@example.org"),
                           QStringLiteral("http://example.org/other")}
            << QStringList{"notes @FILES@/a.txt @FILES@/b c.txt", "browser https://example.org/", "browser http://example.org/other",
                           "picture --view @FILES@/picture.png", "mail --compose mailto:x@example.org"}
            << QStringList() << QString();
        // open() writes the same bytes into README as into picture.png, so both have to end up
        // with the same application although README has no extension.
        QTest::newRow("a file's content decides when its name says nothing")
            << QStringList{sniffed} << QStringList{"picture --view @FILES@/README"} << QStringList() << QString();
        // The application for folders gets a URL. @FILES@ begins with a slash, so the result has
        // the usual three after "file:".
        QTest::newRow("a directory opens with the application for folders")
            << QStringList{QStringLiteral("@FILES@/folder")} << QStringList{"files file://@FILES@/folder"} << QStringList() << QString();
        // The text file alone could be opened. Applications are found for all arguments before any
        // is started, so one that fails keeps the others from opening.
        QTest::newRow("a type without an application starts nothing")
            << QStringList{a, QStringLiteral("@FILES@/x.orphan")} << QStringList() << QStringList()
            << "no application opens application/x-moxlaunch-orphan, the type of @FILES@/x.orphan";
        QTest::newRow("a scheme without an application starts nothing")
            << QStringList{QStringLiteral("gopher://example.org/")} << QStringList() << QStringList()
            << "no application opens x-scheme-handler/gopher, the type of gopher://example.org/";
        QTest::newRow("a file that does not exist starts nothing")
            << QStringList{a, QStringLiteral("@FILES@/missing.txt")} << QStringList() << QStringList() << "no such file: @FILES@/missing.txt";
    }

    void open()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expectedCommands);
        QFETCH(QStringList, skipped);
        QFETCH(QString, error);

        const QString files = work(QStringLiteral("files"));
        QVERIFY(MoxTest::writeFile(files + QStringLiteral("/a.txt"), "alpha\n"));
        QVERIFY(MoxTest::writeFile(files + QStringLiteral("/b c.txt"), "beta\n"));
        QVERIFY(MoxTest::writeFile(files + QStringLiteral("/picture.png"), "\x89PNG\r\n"));
        QVERIFY(MoxTest::writeFile(files + QStringLiteral("/README"), "\x89PNG\r\n"));
        QVERIFY(MoxTest::writeFile(files + QStringLiteral("/x.orphan"), "orphan\n"));
        QVERIFY(QDir().mkpath(files + QStringLiteral("/folder")));
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("@FILES@"), files);
        };
        QList<QUrl> urls;
        for (const QString &argument : std::as_const(arguments)) {
            // The placeholder is filled in first, so urlFromArgument() sees an absolute path as a
            // user would type it, spaces included.
            urls.append(MoxApplicationLauncher::urlFromArgument(fill(argument)));
        }
        // Made without a service, since open() finds the application for each argument by its
        // type. The environment has to be set here because launcher() is not used.
        MoxApplicationLauncher opener;
        opener.setProcessEnvironment(environment());
        const MoxLaunchResult result = opener.open(urls);
        QCOMPARE(result.errorString(), fill(error));
        QStringList expected;
        for (const QString &line : std::as_const(expectedCommands)) {
            expected.append(fill(line));
        }
        QStringList planned;
        for (const MoxLaunchCommand &command : result.commands()) {
            planned.append(command.arguments().join(QLatin1Char(' ')));
        }
        // The order of the commands is part of the contract and is compared before the lists are
        // sorted below.
        QCOMPARE(planned, expected);
        const QList<QJsonObject> records = MoxLaunchTest::waitForRecords(recordDir(), expected.size());
        QStringList recorded;
        for (const QJsonObject &record : records) {
            // The record keeps the program name apart from its arguments. Putting it in front
            // gives the same form as the expected lines, such as "picture --view" and the file.
            recorded.append((QStringList{record.value(QStringLiteral("name")).toString()} + MoxLaunchTest::arguments(record)).join(QLatin1Char(' ')));
        }
        // The started processes record in any order, so only which commands ran is compared here,
        // not their sequence.
        recorded.sort();
        expected.sort();
        QCOMPARE(recorded, expected);
    }

    void urlFromArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("expected");

        // The path is cleaned before it becomes a URL: x/.. cancels out, which leaves /tmp/a
        // b.txt, and the space is then encoded as %20.
        QTest::newRow("an absolute path, cleaned") << "/tmp/x/../a b.txt" << QString() << "file:///tmp/a%20b.txt";
        // Joined with the working directory this is /home/user/docs/../notes.txt, and docs/..
        // cancels out. The path is worked out as text, so the directories need not exist.
        QTest::newRow("a relative path from the working directory") << "docs/../notes.txt" << "/home/user" << "file:///home/user/notes.txt";
        QTest::newRow("a URL as it is") << "https://example.org/a?b=1#c" << QString() << "https://example.org/a?b=1#c";
        QTest::newRow("a URL without slashes") << "mailto:x@example.org" << QString() << "mailto:x@example.org";
        // Already encoded, so the %20 has to stay as it is. Treated as a path, it would come out
        // as %2520.
        QTest::newRow("a file URL") << "file:///tmp/a%20b.txt" << QString() << "file:///tmp/a%20b.txt";
        // A scheme needs a name before the colon. With nothing there the argument is a relative
        // file name, and it is joined with /w.
        QTest::newRow("a name that begins with a colon is a path") << ":odd" << "/w" << "file:///w/:odd";
    }

    void urlFromArgument()
    {
        QFETCH(QString, argument);
        QFETCH(QString, workingDirectory);
        QFETCH(QString, expected);
        QCOMPARE(MoxApplicationLauncher::urlFromArgument(argument, workingDirectory).toString(QUrl::FullyEncoded), expected);
    }
};

// The class with Q_OBJECT is declared in a source file rather than a header, so the moc output has
// to be included below, after the class. Without it the meta-object that Qt Test uses to find the
// slots would be missing when linking.
MOX_TEST_MAIN(TestMoxLaunch)

#include "tst_moxlaunch.moc"
