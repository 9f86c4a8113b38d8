// The bash completion of the tools, driven in a bash with bash-completion loaded: the
// completion files are found where bash-completion looks (a data directory's
// bash-completion/completions), offer what --help lists, and the applications and MIME
// types of the registry the tools read.

#include "moxhelplisting.h"
#include "moxtesthelpers.h"

#include <QProcessEnvironment>

#include <memory>

namespace
{
// Checks the completion functions of two command line tools by running them in a real bash and
// comparing the words they give with expected ones. A test first calls prepare(), which builds a
// fresh temporary tree of XDG directories holding the completion files, then complete(), which
// hands a typed line to the driver script in a bash confined to that tree. The result comes back
// as a Completion, whose words are sorted so that order plays no part. Both methods share m_root,
// so prepare() has to run before complete() or path() is used.
const QString sourceDir = QStringLiteral(MOX_SOURCE_DIR);
const QString binaryDir = QStringLiteral(MOX_BINARY_DIR);
const QString bashCompletion = QStringLiteral("/usr/share/bash-completion/bash_completion");
// Holds both forms of command substitution, each creating a different file, so a test can tell
// from the files left behind which form was expanded. It contains blanks but no slash, so it still
// works as a file name.
const QString evilId = QStringLiteral("evil$(touch pwned)`touch pwned2`.desktop");

// Completes the line $1 as bash does when the user presses Tab at its end, and prints
// each completion on a line of its own.
const char driver[] = R"(
source /usr/share/bash-completion/bash_completion
line=$1
read -ra COMP_WORDS <<<"$line"
[[ $line == *' ' || ! $line ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
if declare -F _comp_load >/dev/null; then
    _comp_load "${COMP_WORDS[0]}"
else
    __load_completion "${COMP_WORDS[0]}"
fi || { echo "no completion found for ${COMP_WORDS[0]}" >&2; exit 3; }
spec=$(complete -p "${COMP_WORDS[0]}")
function=${spec##*-F }
function=${function%% *}
COMPREPLY=()
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

// What one run of the driver gave back. The tests want exit code 0 and an empty err before they
// look at the words, because a broken completion could otherwise pass as one that offers nothing.
struct Completion {
    // Stays -1 when bash timed out or crashed; the driver itself exits with 3 when no completion
    // could be loaded for the command.
    int exitCode = -1;
    QStringList words;
    QByteArray err;
};
}

class TestMoxCompletion : public QObject
{
    Q_OBJECT

private:
    // Replaced by every prepare(), which deletes the previous tree along with its QTemporaryDir,
    // so no data row sees files of an earlier one.
    std::unique_ptr<QTemporaryDir> m_root;

    QString path(const QString &rel) const { return m_root->path() + QLatin1Char('/') + rel; }

    // A registry of the moxapps fixture plus one application of the user's own, MIME type
    // lists in the user's and the system's data directories, and the completion files
    // installed in the system's data directory under the names bash-completion looks for.
    void prepare(bool withRegistry)
    {
        m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/moxcompletion-XXXXXX"));
        QVERIFY(m_root->isValid());
        // QFile::copy does not create missing directories, so the completions directory has to
        // exist before the copies below. The other names match the paths that complete() exports.
        for (const char *dir : {"home", "data-home", "data-dirs/1/bash-completion/completions", "config-home", "config-dirs/1", "cache-home"}) {
            QVERIFY(QDir().mkpath(path(QString::fromLatin1(dir))));
        }
        // The copy drops the ".bash-completion" suffix, because the file is looked up by the bare
        // command name, the first word of the typed line.
        QVERIFY(QFile::copy(sourceDir + QStringLiteral("/tools/moxapps/moxapps.bash-completion"),
                            path(QStringLiteral("data-dirs/1/bash-completion/completions/moxapps"))));
        QVERIFY(QFile::copy(sourceDir + QStringLiteral("/tools/moxbuildcadex6/moxbuildcadex6.bash-completion"),
                            path(QStringLiteral("data-dirs/1/bash-completion/completions/moxbuildcadex6"))));
        // Without a registry the tools still have their completion files, but there are no
        // applications and no MIME lists to draw from.
        if (!withRegistry) {
            return;
        }
        QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/data"), path(QStringLiteral("data-dirs/1"))));
        QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/config"), path(QStringLiteral("config-dirs/1"))));
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-home/applications/net.user.Tool.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n"));
        // text/plain stands in this list and in the user's list below, so a completion that merely
        // joined the two would offer it twice.
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-dirs/1/mime/types")),
                                   "application/x-moxapps-unused\nimage/png\ntext/html\ntext/plain\ntext/x-csrc\n"));
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-home/mime/types")), "text/plain\ntext/x-user\n"));
    }

    Completion complete(const QString &line) const
    {
        // Starts empty instead of copying the caller's environment, so the desktop settings of
        // whoever runs the test cannot reach bash or the tools.
        QProcessEnvironment env;
        // The build directories come first, so the tools just built win over installed ones of the
        // same name.
        env.insert(QStringLiteral("PATH"), binaryDir + QStringLiteral("/tools/moxapps:") + binaryDir
                       + QStringLiteral("/tools/moxbuildcadex6:/usr/local/bin:/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data-home")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("data-dirs/1")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config-home")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("config-dirs/1")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache-home")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        // The environment is built from nothing, so sanitizer settings have to be carried over by
        // hand or the tools would run with the defaults.
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        if (!asan.isEmpty()) {
            env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        }
        QProcess process;
        process.setProcessEnvironment(env);
        // A relative file name created by an expanded "touch" would land here, which is where
        // shellSyntaxIsNotRun() looks for it.
        process.setWorkingDirectory(m_root->path());
        // After -c and the script, "bash" becomes $0 and the line $1. The line is thus passed as
        // data and not pasted into the script, so the driver adds no expansion of its own. The two
        // --no options keep startup files from defining other completions.
        process.start(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                                               QString::fromLatin1(driver), QStringLiteral("bash"), line});
        Completion result;
        // On a timeout the process is killed and waited for, so that it is gone before the
        // QProcess is destroyed. The result keeps exit code -1, which fails the callers' first
        // check.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            result.err = "bash did not finish";
            return result;
        }
        // The exit code means nothing after a crash, so a crash is reported as -1 as well.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // With an empty COMPREPLY the driver's printf still prints one empty line. Skipping empty
        // parts turns that into an empty list instead of a list with one empty word.
        result.words = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        result.words.sort();
        result.err = process.readAllStandardError();
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test function of the class, since the driver cannot
        // work without this script.
        if (!QFileInfo::exists(bashCompletion)) {
            QSKIP("bash-completion is not installed");
        }
    }

    // The tool path is relative to the build directory and is run; the file path is not opened by
    // the test, and just tells the reader of a failure where to look.
    void offersWhatHelpLists_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("file");
        QTest::newRow("moxapps") << QStringLiteral("tools/moxapps/moxapps") << QStringLiteral("tools/moxapps/moxapps.bash-completion");
        QTest::newRow("moxbuildcadex6") << QStringLiteral("tools/moxbuildcadex6/moxbuildcadex6")
                                        << QStringLiteral("tools/moxbuildcadex6/moxbuildcadex6.bash-completion");
    }

    // Compares two sets, what the tool's own --help prints and what completion offers, so an
    // option added to one and forgotten in the other is reported.
    void offersWhatHelpLists()
    {
        QFETCH(QString, tool);
        QFETCH(QString, file);
        prepare(false);
        const QString name = QFileInfo(tool).fileName();
        const MoxTest::Listing help = MoxTest::listingOfHelp(MoxTest::outputOf(binaryDir + QLatin1Char('/') + tool, {QStringLiteral("--help")}));
        // Makes sure the help text was really read and parsed; an empty listing would make the
        // comparison below meaningless.
        QVERIFY(help.options.contains(QStringLiteral("--help")));
        // Short options are left to the user: completion offers the long ones.
        QSet<QString> longOptions;
        for (const QString &option : help.options) {
            if (option.startsWith(QLatin1String("--"))) {
                longOptions.insert(option);
            }
        }

        // The line has no blank at its end, so "--" is itself the word being completed and the
        // reply is every option that begins with it.
        const Completion options = complete(name + QStringLiteral(" --"));
        QCOMPARE(options.exitCode, 0);
        QVERIFY2(options.err.isEmpty(), options.err.constData());
        const QString helpPlace = QStringLiteral("\"%1 --help\"").arg(name);
        // Differences are collected, not checked one by one, so a single run reports missing
        // options and missing commands together.
        QStringList differences{MoxTest::listingDifference(QStringLiteral("options"), longOptions, helpPlace,
                                                           QSet<QString>(options.words.cbegin(), options.words.cend()),
                                                           file + QStringLiteral(" (the options it offers after \"--\")"))};
        // The trailing blank makes the driver append an empty word: "moxapps " becomes two words
        // with COMP_CWORD 1, and an empty prefix matches every command. A tool whose help lists no
        // commands skips this part.
        if (!help.commands.isEmpty()) {
            const Completion commands = complete(name + QLatin1Char(' '));
            QCOMPARE(commands.exitCode, 0);
            QVERIFY2(commands.err.isEmpty(), commands.err.constData());
            differences.append(MoxTest::listingDifference(QStringLiteral("commands"), help.commands, helpPlace,
                                                          QSet<QString>(commands.words.cbegin(), commands.words.cend()),
                                                          file + QStringLiteral(" (an entry of _moxapps_commands)")));
        }
        // Empty entries stand for listings that agree, so they are dropped before the list is
        // tested for being empty.
        differences.removeAll(QString());
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QStringLiteral("; "))));
    }

    // Each row is a typed line and the words it should give, in any order. A blank at the end of a
    // line asks for the next word, no blank asks for the rest of the last one.
    void completes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");
        // Expected after "--" in the moxapps rows that type a command, in addition to that
        // command's own options.
        const QStringList global{QStringLiteral("--help"), QStringLiteral("--help-all"), QStringLiteral("--json"), QStringLiteral("--verbose"),
                                 QStringLiteral("--version")};
        QTest::newRow("a command by its first letters")
            << QStringLiteral("moxapps s") << QStringList{QStringLiteral("search"), QStringLiteral("show"), QStringLiteral("status")};
        QTest::newRow("an option before the command") << QStringLiteral("moxapps --j") << QStringList{QStringLiteral("--json")};
        QTest::newRow("a command's own options beside the global ones")
            << QStringLiteral("moxapps list --") << QStringList{QStringLiteral("--all"), QStringLiteral("--category")} + global;
        QTest::newRow("the options of other commands are left out") << QStringLiteral("moxapps rebuild --")
                                                                    << QStringList{QStringLiteral("--full")} + global;
        QTest::newRow("applications by storage id, hidden ones too")
            << QStringLiteral("moxapps show org.example.H") << QStringList{QStringLiteral("org.example.Helper.desktop")};
        // A desktop file's id joins its sub-directories with "-", so the file in "games" is
        // completed with the prefix "games-".
        QTest::newRow("an application of a sub-directory by its id")
            << QStringLiteral("moxapps show games") << QStringList{QStringLiteral("games-knight.desktop")};
        QTest::newRow("an application of the user's own directory")
            << QStringLiteral("moxapps show net.") << QStringList{QStringLiteral("net.user.Tool.desktop")};
        // Three types come from the system's list and text/x-user from the user's; text/plain is
        // in both, which leaves four words.
        QTest::newRow("MIME types of the user's and the system's database, each once")
            << QStringLiteral("moxapps mime text/")
            << QStringList{QStringLiteral("text/html"), QStringLiteral("text/plain"), QStringLiteral("text/x-csrc"), QStringLiteral("text/x-user")};
        QTest::newRow("the first argument of default is a MIME type") << QStringLiteral("moxapps default ima")
                                                                      << QStringList{QStringLiteral("image/png")};
        QTest::newRow("the second argument of default is an application")
            << QStringLiteral("moxapps default text/plain org.example.L") << QStringList{QStringLiteral("org.example.Lumen.desktop")};
        // The word being completed has index 4 in the line, yet it is the second argument of
        // "default", because --json is passed over when arguments are counted.
        QTest::newRow("options between the command and its arguments do not count")
            << QStringLiteral("moxapps default --json text/plain org.example.Q") << QStringList{QStringLiteral("org.example.Quill.desktop")};
        // If "Game" were counted it would be taken for the command, and the options of "list"
        // would be missing. --all is expected although the line already has it.
        QTest::newRow("the value of an option does not count")
            << QStringLiteral("moxapps --category Game list --all --") << QStringList{QStringLiteral("--all"), QStringLiteral("--category")} + global;
        // The one argument of "mime" is already typed, so the empty word after it has no
        // candidates.
        QTest::newRow("nothing after the last argument") << QStringLiteral("moxapps mime text/plain ") << QStringList{};
        QTest::newRow("nothing for a search text") << QStringLiteral("moxapps search ") << QStringList{};
        QTest::newRow("nothing for the value of --category") << QStringLiteral("moxapps list --category ") << QStringList{};
        QTest::newRow("nothing after an unknown command") << QStringLiteral("moxapps bogus ") << QStringList{};
        QTest::newRow("an option of moxbuildcadex6") << QStringLiteral("moxbuildcadex6 --no") << QStringList{QStringLiteral("--noincremental")};
        QTest::newRow("nothing for the menu id of --track") << QStringLiteral("moxbuildcadex6 --track ") << QStringList{};
    }

    // Runs one row against the full registry. Exit code and error output are checked first, which
    // gives a clearer failure than a bare mismatch of words.
    void completes()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        prepare(true);
        const Completion result = complete(line);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        // complete() returns its words sorted, so the expected ones need the same order; several
        // rows put a command's own options before the global ones.
        expected.sort();
        QCOMPARE(result.words, expected);
    }

    void shellSyntaxIsNotRun_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");
        // Anyone may install a desktop file, and its name becomes a storage id.
        QTest::newRow("an application id is offered as it is") << QStringLiteral("moxapps show evil") << QStringList{evilId};
        // ${IFS} stands in for a blank, since the driver splits the line at blanks and would
        // otherwise break the substitution into two words. The blank at the end makes this the
        // finished command word.
        QTest::newRow("a typed command word") << QStringLiteral("moxapps $(touch${IFS}pwned) ") << QStringList{};
        // Here nothing follows the substitution, so it is the very word being completed and goes
        // through the prefix comparison.
        QTest::newRow("a typed MIME type") << QStringLiteral("moxapps mime `touch${IFS}pwned`") << QStringList{};
    }

    void shellSyntaxIsNotRun()
    {
        // The completion compares the words it has with what is typed, and never lets
        // the shell expand either.
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        prepare(true);
        // Written after prepare(), which would otherwise throw it away with the old directory. The
        // file name turns into the storage id that the first row expects back unchanged.
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-home/applications/") + evilId),
                                   "[Desktop Entry]\nType=Application\nName=Evil\nExec=evil\n"));
        const Completion result = complete(line);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        // No sorting is needed, as the rows expect one word at most. Output is split at line ends
        // and not at blanks, so the id stays one word.
        QCOMPARE(result.words, expected);
        // Checked apart from the words, because a substitution could run and still leave the right
        // completions behind.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("pwned"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("pwned2"))));
    }

    void emptyMachine()
    {
        // Without applications or a MIME database there is nothing to offer, and nothing
        // is printed on the terminal.
        prepare(false);
        // Both lines ask for any argument with an empty prefix, so whatever a completion made up
        // or let through from a failed lookup would show.
        for (const QString &line : {QStringLiteral("moxapps show "), QStringLiteral("moxapps mime ")}) {
            const Completion result = complete(line);
            QCOMPARE(result.exitCode, 0);
            QVERIFY2(result.err.isEmpty(), result.err.constData());
            QCOMPARE(result.words, QStringList{});
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// after it.
MOX_TEST_MAIN(TestMoxCompletion)

#include "tst_moxcompletion.moc"
