// The bounds of every directory walk: virtual file systems, directories reached twice,
// depth, and the directories and entries that a group of walks may list.

#include "moxtesthelpers.h"

#include "moxdirwalk_p.h"

#include <QTest>

namespace
{
using Limits = MoxDirWalk::Limits;

// What one walk reported, copied out of the callbacks so that a test can compare it after run()
// has returned. walk() sorts both lists, so they say nothing about the order of the visits.
struct Walked {
    QStringList entered; ///< relative paths of the directories entered, the root as "."
    QStringList visited; ///< relative paths of the other entries
    // The result of run(): true after a walk that saw everything it should, false once a limit has
    // cut it off.
    bool complete = false;
};

// Runs one walker over root and records what it offers. The enterDirectory callback agrees to
// everything, so a directory absent from entered was left out by the walker itself. The name given
// to the constructor is the one the warnings repeat as (named in "the test").
Walked walk(const QString &root, MoxDirWalk::Flags flags = {}, MoxDirWalk::Budget *budget = nullptr)
{
    Walked result;
    MoxDirWalk walker(flags, QStringLiteral("the test"), budget);
    // The root is the entry of depth 0 and is recorded too, so every count of entered directories
    // includes it.
    walker.enterDirectory = [&](const MoxDirWalk::Entry &entry) {
        result.entered.append(entry.depth == 0 ? QStringLiteral(".") : entry.relativePath);
        return true;
    };
    walker.visit = [&](const MoxDirWalk::Entry &entry) {
        result.visited.append(entry.relativePath);
    };
    result.complete = walker.run(root);
    result.entered.sort();
    result.visited.sort();
    return result;
}

// Picks the walker's own warnings out of the log by their first words, so that other messages of
// the category do not upset the counts in the tests.
QStringList walkWarnings(const MoxTest::MessageLog &log)
{
    QStringList warnings;
    for (const QString &message : log.messages()) {
        if (message.startsWith(QLatin1String("Not walking"))) {
            warnings.append(message);
        }
    }
    return warnings;
}

QString scratch()
{
    return MoxTest::rootPath() + QStringLiteral("/scratch");
}

// Creates count small files named f000, f001 and so on. The budget test passes directories that do
// not exist yet and relies on writeFile() to make them.
void makeFiles(const QString &dir, int count)
{
    for (int i = 0; i < count; ++i) {
        MoxTest::writeFile(dir + QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0')), "x");
    }
}
}

// QTest keeps the values of a data column as QVariant, which needs the type declared to the
// meta-type system. The macro has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(MoxDirWalk::Limits)

class TestMoxDirWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every row: an empty scratch directory and the default limits. The limits are set
    // by a static call and hold for the whole process, so a row that lowered them and failed
    // half-way would otherwise change the outcome of the next one.
    void init()
    {
        QDir(scratch()).removeRecursively();
        QDir().mkpath(scratch());
        MoxDirWalk::setLimits(MoxDirWalk::DefaultLimits);
    }

    // init() resets the limits only before a test, so those of the last test are undone here.
    void cleanupTestCase()
    {
        MoxDirWalk::setLimits(MoxDirWalk::DefaultLimits);
    }

    void walkOfTheRootLeavesOutVirtualFileSystems()
    {
        // One level of the whole machine: every top directory but the kernel's own.
        MoxDirWalk::setLimits(Limits{1, 100000, 1000000});
        // The log has to exist before the walk starts, because it is what collects the warnings
        // checked below.
        const MoxTest::MessageLog log("mox.service.cadex");
        const Walked walked = walk(QStringLiteral("/"));
        QVERIFY(walked.entered.contains(QStringLiteral("usr")));
        // A directory that is left out must not leave its children behind as plain entries either.
        // The slash is part of the comparison, so a neighbour whose name merely begins with "dev"
        // or "run" is not mistaken for a child.
        for (const QString &top : {QStringLiteral("dev"), QStringLiteral("proc"), QStringLiteral("sys"), QStringLiteral("run")}) {
            QVERIFY2(!walked.entered.contains(top), qPrintable(top));
            for (const QString &path : walked.visited) {
                QVERIFY2(!path.startsWith(top + QLatin1Char('/')), qPrintable(path));
            }
        }
        // Only the depth limit is worth a warning.
        const QStringList warnings = walkWarnings(log);
        // Many top directories have sub-directories beyond the limit, yet they share one warning,
        // and the virtual file systems skipped on the way add none.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QLatin1String("deeper than the limit of 1 levels")), qPrintable(warnings.first()));
        QVERIFY(!walked.complete);
    }

    void virtualRootIsNotWalked_data()
    {
        QTest::addColumn<QString>("root");
        QTest::newRow("the process tree") << QStringLiteral("/proc");
        QTest::newRow("a process directory, told by the file system's type") << QStringLiteral("/proc/self");
        QTest::newRow("the kernel's objects") << QStringLiteral("/sys");
        QTest::newRow("a part of them, told by the file system's type") << QStringLiteral("/sys/kernel");
        QTest::newRow("the device nodes, told by the place") << QStringLiteral("/dev");
    }

    // A virtual file system named as the root itself is refused before any callback runs, so not
    // even "." is recorded. Unlike one met below another root, it does earn a warning.
    void virtualRootIsNotWalked()
    {
        QFETCH(QString, root);
        // Skips the single row, not the test: a container or another system may lack some of these
        // trees. isDir() follows links, so /proc/self counts as a directory.
        if (!QFileInfo(root).isDir()) {
            QSKIP("not on this machine");
        }
        const MoxTest::MessageLog log("mox.service.cadex");
        const Walked walked = walk(root);
        QVERIFY(walked.entered.isEmpty());
        QVERIFY(walked.visited.isEmpty());
        const QStringList warnings = walkWarnings(log);
        QCOMPARE(warnings.size(), 1);
        // The whole text is compared, with the root as the caller wrote it: /proc/self stays
        // /proc/self and is not replaced by the directory it links to.
        QCOMPARE(warnings.first(), QStringLiteral("Not walking \"%1\" (named in \"the test\"): a virtual file system").arg(root));
    }

    // The members of Limits are depth, directories and entries, in this order. Each of the first
    // two rows lowers one of them to 10 and keeps the defaults for the others, so only the limit
    // under test can cut the walk.
    void limitsCutTheWalkWithOneWarning_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<Limits>("limits");
        QTest::addColumn<int>("entered");
        QTest::addColumn<int>("visited");
        QTest::addColumn<QString>("warning");
        const Limits defaults = MoxDirWalk::DefaultLimits;
        QTest::newRow("more entries than the limit: those listed before it are visited")
            << QStringLiteral("files") << Limits{defaults.depth, defaults.directories, 10} << 1 << 10 << QStringLiteral("limit of 10 entries");
        // Ten directories are the root and nine of the thirty below it. The remaining ones are not
        // passed to visit instead, hence 0.
        QTest::newRow("more directories than the limit: the root counts")
            << QStringLiteral("directories") << Limits{defaults.depth, 10, defaults.entries} << 10 << 0
            << QStringLiteral("limit of 10 directories");
        // The root has depth 0, so a limit of 32 allows the depths 0 to 32, which are 33
        // directories. The count follows the default limit, but the text of the warning spells out
        // 32 and has to be changed along with it.
        QTest::newRow("a tree deeper than the limit: its top levels are walked")
            << QStringLiteral("deep") << defaults << defaults.depth + 1 << 0 << QStringLiteral("deeper than the limit of 32 levels");
    }

    void limitsCutTheWalkWithOneWarning()
    {
        QFETCH(QString, layout);
        QFETCH(Limits, limits);
        QFETCH(int, entered);
        QFETCH(int, visited);
        QFETCH(QString, warning);
        if (layout == QLatin1String("files")) {
            makeFiles(scratch(), 30);
        } else if (layout == QLatin1String("directories")) {
            for (int i = 0; i < 30; ++i) {
                QVERIFY(QDir().mkpath(scratch() + QStringLiteral("/d%1").arg(i)));
            }
        } else {
            // One chain of forty nested directories, which must stay longer than the default depth
            // limit for the last row to be cut.
            QVERIFY(QDir().mkpath(scratch() + QStringLiteral("/d").repeated(40)));
        }
        MoxDirWalk::setLimits(limits);
        const MoxTest::MessageLog log("mox.service.cadex");
        const Walked walked = walk(scratch());
        QCOMPARE(walked.entered.size(), entered);
        QCOMPARE(walked.visited.size(), visited);
        QVERIFY(!walked.complete);
        const QStringList warnings = walkWarnings(log);
        // Twenty entries, twenty-one directories or eight levels are left over, depending on the
        // row, and still the walk warns once.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(warning), qPrintable(warnings.first()));
        QVERIFY2(warnings.first().contains(QLatin1String("(named in \"the test\")")), qPrintable(warnings.first()));
        QVERIFY2(warnings.first().contains(scratch()), qPrintable(warnings.first()));
    }

    // Follows one budget of 12 entries through three walks: the first uses 8, which leaves 4 for
    // the second, and the third gets nothing. The limits are set before the budget is created.
    void walksOfOneBudgetShareItsLimits()
    {
        makeFiles(scratch() + QStringLiteral("/a"), 8);
        makeFiles(scratch() + QStringLiteral("/b"), 8);
        MoxDirWalk::setLimits(Limits{8, 100, 12});
        const MoxTest::MessageLog log("mox.service.cadex");
        MoxDirWalk::Budget budget;
        const Walked first = walk(scratch() + QStringLiteral("/a"), {}, &budget);
        QCOMPARE(first.visited.size(), 8);
        QVERIFY(first.complete);
        // Eight of twelve entries are used. A budget counts as exhausted only after it has cut a
        // walk short, as the second walk shows.
        QVERIFY(!budget.exhausted());
        const Walked second = walk(scratch() + QStringLiteral("/b"), {}, &budget);
        QCOMPARE(second.visited.size(), 4);
        QVERIFY(!second.complete);
        QVERIFY(budget.exhausted());
        // A third walk lists nothing, and the warning is not repeated.
        const Walked third = walk(scratch() + QStringLiteral("/a"), {}, &budget);
        // With the budget spent, not even the root is entered.
        QVERIFY(third.entered.isEmpty());
        QVERIFY(!third.complete);
        QCOMPARE(walkWarnings(log).size(), 1);
        // Another budget starts afresh.
        QCOMPARE(walk(scratch() + QStringLiteral("/b")).visited.size(), 8);
    }

    // Both columns are relative to the scratch directory. The first two rows make a cycle, which
    // would never end without a check; the third makes two names for one directory, which would
    // list its file twice.
    void directoryReachedTwiceIsWalkedOnce_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::newRow("a link to the root") << QStringLiteral("a/up") << QStringLiteral(".");
        QTest::newRow("a link to its own directory") << QStringLiteral("a/b/self") << QStringLiteral("a/b");
        QTest::newRow("a second way to a directory") << QStringLiteral("c") << QStringLiteral("a/b");
    }

    void directoryReachedTwiceIsWalkedOnce()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QVERIFY(QDir().mkpath(scratch() + QStringLiteral("/a/b")));
        QVERIFY(MoxTest::writeFile(scratch() + QStringLiteral("/a/b/file"), "x"));
        // The link gets an absolute target. cleanPath() turns the "." of the first row into the
        // scratch directory itself, without a trailing "/.".
        QVERIFY(QFile::link(QDir::cleanPath(scratch() + QLatin1Char('/') + target), scratch() + QLatin1Char('/') + link));
        const MoxTest::MessageLog log("mox.service.cadex");
        const Walked walked = walk(scratch(), MoxDirWalk::FollowLinks);
        QVERIFY(walked.complete);
        // The entry is found by a part of its name because its path depends on which name of the
        // directory is met first: a/b/file or c/file in the last row.
        QCOMPARE(walked.visited.filter(QStringLiteral("file")).size(), 1);
        // The root, a and a/b (under whichever name is met first).
        QCOMPARE(walked.entered.size(), 3);
        // Leaving out a directory already walked is no cut: the walk stays complete and nothing is
        // logged.
        QVERIFY(walkWarnings(log).isEmpty());
        // Without following links, the link is an entry like a file.
        QVERIFY(walk(scratch()).visited.contains(link));
    }

    void sortedWalkVisitsByNameInCodeUnits_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("a root without a final slash") << QString();
        QTest::newRow("a root with a final slash") << QStringLiteral("/");
    }

    void sortedWalkVisitsByNameInCodeUnits()
    {
        // The order decides which of two files with one menu id wins, so it is that of
        // UTF-16 code units: a character outside the basic plane (a surrogate pair) comes
        // before U+E000, where the order of code points or of UTF-8 bytes has it after.
        QFETCH(QString, suffix);
        // The files are written in an order unlike the expected one, so a walk that merely kept
        // the order of creation would fail.
        const QStringList files{QStringLiteral("b"),           QStringLiteral("\uE000"),   QStringLiteral("\u00E9"),
                                QStringLiteral("sub/x"),       QStringLiteral("B"),         QStringLiteral("\u00E4/\u00F6"),
                                QStringLiteral("\U0001D11E"), QStringLiteral("sub/deep/y"), QStringLiteral("a")};
        for (const QString &file : files) {
            QVERIFY(MoxTest::writeFile(scratch() + QLatin1Char('/') + file, "x"));
        }
        QStringList visited;
        // The walker is driven directly because walk() would sort the result and hide the order.
        // No enterDirectory is set, and the sub-directories are walked all the same.
        MoxDirWalk walker(MoxDirWalk::Sorted);
        walker.visit = [&](const MoxDirWalk::Entry &entry) {
            // The path has exactly one slash after the root, even in the row where the root
            // already ends in one. The depth is the number of slashes plus one: sub/deep/y has
            // depth 3. A failed comparison returns from the callback only, so the walk goes on
            // although the test has failed.
            QCOMPARE(entry.path, scratch() + QLatin1Char('/') + entry.relativePath);
            QCOMPARE(entry.name, entry.relativePath.section(QLatin1Char('/'), -1));
            QCOMPARE(entry.depth, int(entry.relativePath.count(QLatin1Char('/'))) + 1);
            visited.append(entry.relativePath);
        };
        QVERIFY(walker.run(scratch() + suffix));
        // A directory takes its place among the files by its own name, and its contents follow
        // there: sub comes after b and before U+00E4. The surrogate pair of U+1D11E begins with
        // D834, which is less than E000.
        const QStringList expected{QStringLiteral("B"),          QStringLiteral("a"),      QStringLiteral("b"),
                                   QStringLiteral("sub/deep/y"), QStringLiteral("sub/x"),  QStringLiteral("\u00E4/\u00F6"),
                                   QStringLiteral("\u00E9"),    QStringLiteral("\U0001D11E"), QStringLiteral("\uE000")};
        QCOMPARE(visited, expected);
    }

    void sortedWalkOfPlainNamesVisitsByName_data()
    {
        QTest::addColumn<QStringList>("names");
        // org.exam has exactly eight characters and begins all the others but differs from none of
        // them within that length, so the order is decided by what follows: the shortest first,
        // then "-" before ".", and org.examplf last.
        QTest::newRow("names alike in their first eight characters")
            << QStringList{QStringLiteral("org.example.b.desktop"), QStringLiteral("org.example.a.desktop"), QStringLiteral("org.exam"),
                           QStringLiteral("org.examplf"), QStringLiteral("org.example-a.desktop")};
        QTest::newRow("a name that begins another, shorter and longer than eight")
            << QStringList{QStringLiteral("abcdefghi"), QStringLiteral("abcdefgh"), QStringLiteral("abc"), QStringLiteral("abcd"), QStringLiteral("abcdefghij")};
        // In code units "0" comes before "B", then "_", the names with "a", "b" and "~a". A
        // comparison that ignores case or punctuation, as a locale's may, would give another
        // order.
        QTest::newRow("capitals, digits and punctuation")
            << QStringList{QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("_"), QStringLiteral("0"), QStringLiteral("~a"), QStringLiteral("a-b"),
                           QStringLiteral("a.b"), QStringLiteral("a")};
    }

    // Where every name is ASCII, the order is still that of the names' code units.
    void sortedWalkOfPlainNamesVisitsByName()
    {
        QFETCH(QStringList, names);
        for (const QString &name : std::as_const(names)) {
            QVERIFY(MoxTest::writeFile(scratch() + QLatin1Char('/') + name, "x"));
        }
        QStringList visited;
        MoxDirWalk walker(MoxDirWalk::Sorted);
        walker.visit = [&](const MoxDirWalk::Entry &entry) {
            visited.append(entry.name);
        };
        QVERIFY(walker.run(scratch()));
        QStringList expected = names;
        // operator< of QString compares UTF-16 code units without regard to the locale, which
        // makes it the measure for the walker's own order.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(visited, expected);
    }
};

MOX_TEST_MAIN(TestMoxDirWalk)
#include "tst_moxdirwalk.moc"
