/*
 * Tests how stamps are computed from files and directory trees, and how they are kept in a
 * dictionary that becomes part of the database. The tests build small trees below the test root,
 * give them fixed modification times and compare the answers with those times. init() clears the
 * scratch and hashtest trees before each test, so a test that writes elsewhere cleans up after
 * itself or uses a file name of its own. The dictionary tests check order and bytes against a
 * sorted map or a second dictionary, then go on to the factory that saves and reloads the
 * dictionary.
 */
#include "moxtesthelpers.h"

#include "moxbuildcadex.h"
#include "moxcadexformat_p.h"
#include "moxctimefactory_p.h"
#include "moxdesktopfile_p.h"
#include "moxpreparedfiles_p.h"
#include "moxresourcehash_p.h"
#include "moxstampdict_p.h"
#include "moxtestdatabase.h"

#include <QBuffer>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QResource>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
// Sets the modification time (seconds) of a file or directory without following links.
bool setMTime(const QString &path, qint64 seconds)
{
    struct timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = 0;
    // The first element is the access time and the second the modification time; both get the same
    // value.
    times[1] = times[0];
    // Acting on the link itself is what lets dirStamp() give a link an old time while its target
    // stays newer.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QString makeDir(const QString &path, qint64 seconds)
{
    QDir().mkpath(path);
    // Stamps just the last directory of the path. Parents that mkpath() creates keep the current
    // time, so callers with nested trees have to stamp those themselves.
    setMTime(path, seconds);
    return path;
}

QString makeFile(const QString &path, qint64 seconds)
{
    MoxTest::writeFile(path, "x");
    // The time is set after writing, since writing would move it to the present.
    setMTime(path, seconds);
    return path;
}

// The messages of the cadex category.
struct MessageLog : MoxTest::MessageLog {
    // The category must match the filter rule set in initTestCase(), which turns on its debug
    // messages.
    MessageLog()
        : MoxTest::MessageLog("mox.service.cadex")
    {
    }
};

// Both times lie well in the past, so whatever a test creates without stamping it is newer than
// either.
const qint64 oldTime = 1000000000; // 2001
const qint64 newerTime = 1200000000; // 2008
}

class MoxResourceHashTest : public QObject
{
    Q_OBJECT
private:
    QString m_root;
    // Two data directories in which relative file names are looked up. A test places a file in
    // one, both or neither of them.
    QString m_data1;
    QString m_data2;

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.cadex.debug=true"));
        m_root = MoxTest::rootPath();
        m_data1 = m_root + QStringLiteral("/data-dirs/1");
        m_data2 = m_root + QStringLiteral("/data-dirs/2");
    }

    void init()
    {
        // Qt Test runs init() before each data row as well, so a file made for one row cannot
        // answer for the next.
        QDir(m_root + QStringLiteral("/scratch")).removeRecursively();
        QDir(m_data1 + QStringLiteral("/hashtest")).removeRecursively();
        QDir(m_data2 + QStringLiteral("/hashtest")).removeRecursively();
    }

    void hashOfAbsolutePath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("regular file answers its modification time in seconds") << QStringLiteral("file") << quint32(oldTime);
        QTest::newRow("directory answers 0") << QStringLiteral("dir") << quint32(0);
        QTest::newRow("missing file answers 0") << QStringLiteral("missing") << quint32(0);
        // 0x100000000 + 77 seconds leaves 77 once cut to 32 bits.
        QTest::newRow("time beyond 32 bits keeps its low 32 bits")
            << QStringLiteral("far-future") << quint32((Q_INT64_C(0x100000000) + 77) & 0xffffffff);
        QTest::newRow("a file named beyond ASCII answers its time") << QStringLiteral("file-\u00e9t\u00e9-\u6587") << quint32(oldTime);
    }
    void hashOfAbsolutePath()
    {
        QFETCH(QString, kind);
        QFETCH(quint32, expected);
        const QString path = m_root + QStringLiteral("/scratch/") + kind;
        if (kind.startsWith(QLatin1String("file"))) {
            makeFile(path, oldTime);
        } else if (kind == QLatin1String("dir")) {
            makeDir(path, oldTime);
        } else if (kind == QLatin1String("far-future")) {
            makeFile(path, Q_INT64_C(0x100000000) + 77);
        }
        // The first argument plays no part when the file name is an absolute path.
        QCOMPARE(MoxBuildCadex::calcResourceHash(QStringLiteral("ignored"), path), expected);
    }

    void hashSumsEveryDataDirectory_data()
    {
        QTest::addColumn<QList<qint64>>("timesInDirs"); // 0: file absent in that dir
        QTest::addColumn<quint32>("expected");
        QTest::newRow("file in one data directory") << QList<qint64>{oldTime, 0} << quint32(oldTime);
        // 1000000000 + 1200000000 gives 2200000000, which is above the signed 32-bit maximum but
        // fits an unsigned value.
        QTest::newRow("file in both data directories sums both times")
            << QList<qint64>{oldTime, newerTime} << quint32(oldTime + newerTime);
        // 0xF0000000 + 0x20000000 is 0x110000000; the carry beyond 32 bits is dropped.
        QTest::newRow("sum wraps around at 32 bits")
            << QList<qint64>{Q_INT64_C(0xF0000000), Q_INT64_C(0x20000000)} << quint32(0x10000000);
        QTest::newRow("file in no data directory answers 0") << QList<qint64>{0, 0} << quint32(0);
    }
    void hashSumsEveryDataDirectory()
    {
        QFETCH(QList<qint64>, timesInDirs);
        QFETCH(quint32, expected);
        const QStringList dirs{m_data1, m_data2};
        for (int i = 0; i < dirs.size(); ++i) {
            if (timesInDirs.at(i) != 0) {
                makeFile(dirs.at(i) + QStringLiteral("/hashtest/x.desktop"), timesInDirs.at(i));
            }
        }
        QCOMPARE(MoxBuildCadex::calcResourceHash(QStringLiteral("hashtest"), QStringLiteral("x.desktop")), expected);
    }

    void zeroTimeUsesTheProcessFallback()
    {
        // A missing file answers 0, so an existing file whose time really is 0 needs another
        // value. That value has to stay the same within the process, or the second call would look
        // like a change.
        const QString path = makeFile(m_root + QStringLiteral("/scratch/epoch"), 0);
        const quint32 first = MoxResourceHash::calcResourceHash(QString(), path);
        QVERIFY(first != 0);
        QCOMPARE(first, quint32(MoxResourceHash::fallbackFileTime()));
        QCOMPARE(MoxResourceHash::calcResourceHash(QString(), path), first);
        // addFileTime() adds to the sum it is given, here 5, so times from several places can be
        // accumulated through it.
        QCOMPARE(MoxResourceHash::addFileTime(path, 5), first + 5);
    }

    void missingFileIsLogged_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("logged");
        QTest::newRow("an ordinary file is reported") << QStringLiteral("gone.desktop") << true;
        QTest::newRow("the global trigger file is not") << QStringLiteral("update_moxcadex") << false;
        QTest::newRow("a directory file is not") << QStringLiteral("Games/.directory") << false;
    }
    void missingFileIsLogged()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, logged);
        // The log has to exist before the call whose messages it collects.
        const MessageLog log;
        // The hash is 0 in all three rows; they differ just in whether the message appears.
        QCOMPARE(MoxResourceHash::calcResourceHash(QStringLiteral("hashtest"), fileName), quint32(0));
        QCOMPARE(log.contains(QStringLiteral("File not found anymore: \"%1\"  -- probably deleted meanwhile").arg(fileName)), logged);
    }

    void compiledInResourceWinsOverDataDirectories()
    {
        const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
        if (!QFileInfo(rcc).isExecutable()) {
            QSKIP("the resource compiler is not installed");
        }
        const QString dir = m_root + QStringLiteral("/scratch/rcc");
        makeFile(dir + QStringLiteral("/hashres/only.txt"), newerTime);
        MoxTest::writeFile(dir + QStringLiteral("/test.qrc"),
                           "<RCC><qresource prefix=\"/\"><file>hashres/only.txt</file></qresource></RCC>");
        QProcess process;
        // rcc resolves the relative names in test.qrc and on its command line against this
        // directory.
        process.setWorkingDirectory(dir);
        process.start(rcc, {QStringLiteral("--binary"), QStringLiteral("test.qrc"), QStringLiteral("-o"), QStringLiteral("test.rcc")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(QResource::registerResource(dir + QStringLiteral("/test.rcc")));

        makeFile(m_data1 + QStringLiteral("/hashres/only.txt"), oldTime);
        // The expected value is read from the resource itself, starting from a sum of 0. If the
        // copy in the data directory were added as well, the hash would be off by oldTime.
        const quint32 expected = MoxResourceHash::addFileTime(QStringLiteral(":/hashres/only.txt"), 0);
        QVERIFY(expected != 0);
        QCOMPARE(MoxResourceHash::calcResourceHash(QStringLiteral("hashres"), QStringLiteral("only.txt")), expected);
        QVERIFY(QResource::unregisterResource(dir + QStringLiteral("/test.rcc")));
        // With the resource unregistered, the same lookup falls through to the file in the data
        // directory.
        QCOMPARE(MoxResourceHash::calcResourceHash(QStringLiteral("hashres"), QStringLiteral("only.txt")), quint32(oldTime));
        // init() does not clear hashres, so it is removed here.
        QDir(m_data1 + QStringLiteral("/hashres")).removeRecursively();
    }

    void dirStamp_data()
    {
        QTest::addColumn<QString>("layout"); // which part of the tree is newer
        QTest::addColumn<qint64>("expectedSeconds");
        QTest::newRow("own time when nothing below is newer") << QStringLiteral("none") << oldTime;
        QTest::newRow("a newer sub-directory raises the stamp") << QStringLiteral("packages") << newerTime;
        QTest::newRow("a newer directory deeper down raises it too") << QStringLiteral("deep") << newerTime;
        QTest::newRow("hidden sub-directories do not count") << QStringLiteral("hidden") << oldTime;
        QTest::newRow("symbolic links are not followed") << QStringLiteral("link") << oldTime;
        QTest::newRow("application directories count their own time only") << QStringLiteral("applications") << oldTime;
    }
    void dirStamp()
    {
        QFETCH(QString, layout);
        QFETCH(qint64, expectedSeconds);
        const QString scratch = m_root + QStringLiteral("/scratch");
        // The name of the top directory selects the rule that sub-directories do not count; the
        // tree below it is the same as for mime.
        const QString top = scratch + (layout == QLatin1String("applications") ? QStringLiteral("/applications") : QStringLiteral("/mime"));
        makeDir(top + QStringLiteral("/text"), oldTime);
        makeDir(top + QStringLiteral("/packages/sub"), oldTime);
        // Creating sub gave packages the current time, which would outdo both constants.
        setMTime(top + QStringLiteral("/packages"), oldTime);
        if (layout == QLatin1String("packages") || layout == QLatin1String("applications")) {
            setMTime(top + QStringLiteral("/packages"), newerTime);
        } else if (layout == QLatin1String("deep")) {
            setMTime(top + QStringLiteral("/packages/sub"), newerTime);
        } else if (layout == QLatin1String("hidden")) {
            makeDir(top + QStringLiteral("/.hidden"), newerTime);
        } else if (layout == QLatin1String("link")) {
            makeDir(scratch + QStringLiteral("/elsewhere"), newerTime);
            QVERIFY(QFile::link(scratch + QStringLiteral("/elsewhere"), top + QStringLiteral("/link")));
            // A fresh link carries the current time. Making it old leaves the target's time as the
            // one thing that could raise the stamp.
            setMTime(top + QStringLiteral("/link"), oldTime);
        }
        // This comes last, because creating .hidden or the link in top changes the time of top
        // itself.
        setMTime(top, oldTime);

        // Stamps are in milliseconds while the file times are set in seconds, hence the factor of
        // 1000.
        QCOMPARE(MoxResourceHash::dirStamp(top), expectedSeconds * 1000);
        // The freshness check agrees with the stamp: unchanged against it, changed
        // against anything older.
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(MoxResourceHash::checkDirTree(top, expectedSeconds * 1000, now));
        QVERIFY(!MoxResourceHash::checkDirTree(top, expectedSeconds * 1000 - 1, now));
    }

    void addingAFileToASubdirectoryChangesTheStamp()
    {
        const QString mime = makeDir(m_root + QStringLiteral("/scratch/mime/packages"), oldTime);
        setMTime(m_root + QStringLiteral("/scratch/mime"), oldTime);
        const QString apps = makeDir(m_root + QStringLiteral("/scratch/applications/vendor"), oldTime);
        setMTime(m_root + QStringLiteral("/scratch/applications"), oldTime);
        const qint64 mimeBefore = MoxResourceHash::dirStamp(m_root + QStringLiteral("/scratch/mime"));
        const qint64 appsBefore = MoxResourceHash::dirStamp(m_root + QStringLiteral("/scratch/applications"));

        // A new file changes the time of the directory that holds it, here packages and vendor,
        // and leaves the parents' times alone.
        MoxTest::writeFile(mime + QStringLiteral("/new.xml"), "<mime-info/>");
        MoxTest::writeFile(apps + QStringLiteral("/new.desktop"), "[Desktop Entry]\n");

        QVERIFY(MoxResourceHash::dirStamp(m_root + QStringLiteral("/scratch/mime")) > mimeBefore);
        // The vendor directory is newer now, but a tree named applications is judged by its top
        // directory, which did not change.
        QCOMPARE(MoxResourceHash::dirStamp(m_root + QStringLiteral("/scratch/applications")), appsBefore);
        QVERIFY(!MoxResourceHash::checkDirTree(m_root + QStringLiteral("/scratch/mime"), mimeBefore, QDateTime::currentDateTime()));
        QVERIFY(MoxResourceHash::checkDirTree(m_root + QStringLiteral("/scratch/applications"), appsBefore, QDateTime::currentDateTime()));
    }

    void missingDirectoryHasStampZero()
    {
        QCOMPARE(MoxResourceHash::dirStamp(m_root + QStringLiteral("/scratch/nothing-here")), qint64(0));
    }

    void changedStampsAreLogged()
    {
        const QString dir = makeDir(m_root + QStringLiteral("/scratch/logged"), newerTime);
        const QString file = makeFile(m_root + QStringLiteral("/scratch/logged.list"), newerTime);
        // "now" before the modification time: the directory looks as if from the future.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(newerTime - 10);
        const MessageLog log;
        QVERIFY(!MoxResourceHash::checkDirStamp(dir, oldTime * 1000, now));
        QVERIFY(log.contains(QStringLiteral("has a modification time in the future")));
        QVERIFY(log.contains(QStringLiteral("dir timestamp changed: \"%1\"").arg(dir)));
        QVERIFY(!MoxResourceHash::checkFileStamp(file, oldTime * 1000, now));
        QVERIFY(log.contains(QStringLiteral("file timestamp changed: \"%1\"").arg(file)));
        // A matching stamp counts as unchanged even though the file's time lies after now.
        QVERIFY(MoxResourceHash::checkFileStamp(file, newerTime * 1000, now));
        // A file that no longer exists counts as changed, whatever stamp was recorded for it.
        QVERIFY(!MoxResourceHash::checkFileStamp(file + QStringLiteral(".gone"), newerTime * 1000, now));
    }

    void cleanAbsolutePathsAsCleaningTellsThem_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("a path a walk joined") << "/usr/share/applications/org.example.App.desktop";
        QTest::newRow("the root alone") << "/";
        QTest::newRow("a slash at the end") << "/usr/share/";
        QTest::newRow("two slashes in a row") << "/usr//share";
        QTest::newRow("two slashes at the start") << "//usr/share";
        QTest::newRow("a dot segment") << "/usr/./share";
        QTest::newRow("a dot segment at the end") << "/usr/.";
        QTest::newRow("a dot-dot segment") << "/usr/../share";
        QTest::newRow("a dot-dot segment at the end") << "/usr/share/..";
        QTest::newRow("names that only begin with dots") << "/usr/.hidden/..x/...";
        QTest::newRow("names that only end with dots") << "/usr/x./y..";
        QTest::newRow("a relative path") << "usr/share";
        QTest::newRow("an empty path") << "";
        QTest::newRow("a name beyond ASCII") << "/usr/\u00e9t\u00e9/\u6587.desktop";
    }
    void cleanAbsolutePathsAsCleaningTellsThem()
    {
        QFETCH(QString, path);
        // Qt's own cleaning serves as the reference. The test for an absolute path is needed
        // beside it, since cleanPath() returns usr/share unchanged and the function must still
        // refuse it.
        QCOMPARE(MoxDesktopFile::isCleanAbsolutePath(path), QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path);
    }

    void preparedStampsAreFoundInAnyOrder_data()
    {
        // Twelve files f0..f11 with the stamps 100..111; each asked file is used (erased).
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("files asked in the listed order") << QStringList{"f0", "f1", "f2", "f3"} << QList<int>{100, 101, 102, 103};
        QTest::newRow("files passed over are found afterwards") << QStringList{"f1", "f3", "f0", "f2"} << QList<int>{101, 103, 100, 102};
        QTest::newRow("a file far out of turn, then the first ones") << QStringList{"f11", "f0", "f10", "f1"} << QList<int>{111, 100, 110, 101};
        // Erasing f0 and f5 after their first use makes the repeated requests miss, while f1,
        // which was passed over, must still be found.
        QTest::newRow("a used file is not found again") << QStringList{"f0", "f0", "f5", "f5", "f1"} << QList<int>{100, 0, 105, 0, 101};
        QTest::newRow("a file not prepared is not found") << QStringList{"f0", "other", "F1", "f1"} << QList<int>{100, 0, 0, 101};
    }
    void preparedStampsAreFoundInAnyOrder()
    {
        QFETCH(QStringList, asked);
        QFETCH(QList<int>, expected);
        QStringList files;
        QList<quint32> stamps;
        for (int i = 0; i < 12; ++i) {
            files.append(QStringLiteral("f%1").arg(i));
            stamps.append(quint32(100 + i));
        }
        MoxPreparedFiles<quint32> prepared;
        prepared.assign(files, stamps);
        QList<int> answers;
        for (const QString &file : std::as_const(asked)) {
            const auto it = prepared.constFind(file);
            // 0 can stand for a miss because the prepared stamps start at 100.
            answers.append(it == prepared.cend() ? 0 : int(*it));
            // erase() is called for a miss too. It then gets cend() and must leave the rest in
            // place: after the misses for other and F1, f1 still answers 101.
            prepared.erase(it);
        }
        QCOMPARE(answers, expected);
        // Whatever was asked, each file is found once.
        for (const QString &file : std::as_const(files)) {
            const auto it = prepared.constFind(file);
            // Files that were asked for have been erased above, so just the remaining ones can be
            // found and used up here.
            if (!asked.contains(file)) {
                QVERIFY2(it != prepared.cend(), qPrintable(file));
                prepared.erase(it);
            }
            QVERIFY(prepared.constFind(file) == prepared.cend());
        }
        QVERIFY(prepared.isEmpty());
    }

    void stampDictionaryRoundTrip()
    {
        MoxStampDict dict;
        // Keys are made of the second argument, a bar and the path, so apps|b comes before
        // xdgdata-mime|a although path b sorts after path a.
        dict.setStamp(QStringLiteral("b"), "apps", 2);
        dict.setStamp(QStringLiteral("a"), "apps", 1);
        dict.setStamp(QStringLiteral("a"), "xdgdata-mime", 7);
        dict.setStamp(QStringLiteral("a"), "apps", 3); // replaces
        QCOMPARE(dict.stampOf(QStringLiteral("a"), "apps"), quint32(3));
        // A key that is not stored answers 0, just as a removed one does further down.
        QCOMPARE(dict.stampOf(QStringLiteral("c"), "apps"), quint32(0));
        QCOMPARE(dict.keys(), (QStringList{QStringLiteral("apps|a"), QStringLiteral("apps|b"), QStringLiteral("xdgdata-mime|a")}));

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            dict.save(out);
        }
        // The end marker: a null string (length 0xFFFFFFFF) and 0.
        QCOMPARE(bytes.right(8), QByteArray::fromHex("ffffffff00000000"));

        QDataStream in(bytes);
        MoxCadexFormat::prepare(in);
        MoxStampDict loaded;
        loaded.load(in);
        QCOMPARE(loaded.keys(), dict.keys());
        QCOMPARE(loaded.stampOf(QStringLiteral("a"), "apps"), quint32(3));
        QCOMPARE(loaded.stampOf(QStringLiteral("b"), "apps"), quint32(2));
        QCOMPARE(loaded.stampOf(QStringLiteral("a"), "xdgdata-mime"), quint32(7));
        // load() has to consume the end marker too, or whatever is stored behind the dictionary
        // would be read from the wrong position.
        QVERIFY(in.atEnd());

        loaded.removeStamp(QStringLiteral("a"), "apps");
        QCOMPARE(loaded.stampOf(QStringLiteral("a"), "apps"), quint32(0));
        QCOMPARE(loaded.count(), 2);
    }

    void stampDictionaryBytesDoNotDependOnInsertionOrder()
    {
        const auto bytesOf = [](const QStringList &paths) {
            MoxStampDict dict;
            for (const QString &p : paths) {
                // The stamp follows from the path alone, so both insertion orders store the same
                // pairs.
                dict.setStamp(p, "apps", quint32(p.size()));
            }
            QByteArray bytes;
            QDataStream out(&bytes, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            dict.save(out);
            return bytes;
        };
        QStringList paths;
        for (int i = 0; i < 50; ++i) {
            paths.append(QStringLiteral("app%1.desktop").arg(i));
        }
        // Neither order is the key order: as text, app10.desktop sorts before app2.desktop. Equal
        // bytes therefore mean that save() puts the pairs in order itself.
        QStringList reversed(paths.crbegin(), paths.crend());
        QCOMPARE(bytesOf(paths), bytesOf(reversed));
    }

    void stampDictionaryKeysAreSortedHoweverTheyCame_data()
    {
        // Each step stores ("+name"), removes ("-name") or asks for the keys ("?").
        QTest::addColumn<QStringList>("steps");
        // Builds store steps from the first number up to, but not including, the second. A
        // negative step counts down, so 40, 0, -1 gives a040 to a001. Padding to three digits
        // makes text order agree with number order.
        const auto stores = [](const QString &prefix, int from, int to, int step = 1) {
            QStringList result;
            for (int i = from; step > 0 ? i < to : i > to; i += step) {
                result.append(QStringLiteral("+%1%2").arg(prefix).arg(i, 3, 10, QLatin1Char('0')));
            }
            return result;
        };
        QTest::newRow("keys stored in sorted order") << stores(QStringLiteral("a"), 0, 40);
        QTest::newRow("keys stored in reverse order") << stores(QStringLiteral("a"), 40, 0, -1);
        QTest::newRow("two directories' sorted files interleave") << stores(QStringLiteral("b"), 0, 30) + stores(QStringLiteral("a"), 0, 30);
        QTest::newRow("three runs, the middle one spanning the others")
            << stores(QStringLiteral("c"), 0, 10) + stores(QStringLiteral("a"), 0, 50, 7) + stores(QStringLiteral("b"), 0, 20);
        QTest::newRow("five runs of different lengths")
            << stores(QStringLiteral("e"), 0, 3) + stores(QStringLiteral("d"), 0, 17) + stores(QStringLiteral("c"), 5, 6)
                   + stores(QStringLiteral("b"), 0, 9) + stores(QStringLiteral("a"), 0, 30, 3);
        // b003 is stored with stamp 4 and again with 11. One key must remain, carrying the later
        // stamp.
        QTest::newRow("a key stored again keeps its first place")
            << stores(QStringLiteral("b"), 0, 10) + QStringList{QStringLiteral("+b003"), QStringLiteral("+a000"), QStringLiteral("+b009")};
        // zzz was not stored, so removing it must change nothing. The end result is 18 keys, 8
        // starting with b and 10 with a.
        QTest::newRow("keys removed between the runs")
            << stores(QStringLiteral("b"), 0, 10) + QStringList{QStringLiteral("-b004"), QStringLiteral("-b000"), QStringLiteral("-zzz")}
                   + stores(QStringLiteral("a"), 0, 10);
        QTest::newRow("a removed key stored again")
            << stores(QStringLiteral("a"), 0, 10) + QStringList{QStringLiteral("-a005"), QStringLiteral("+a005")} + stores(QStringLiteral("a"), 10, 20);
        // Asking for the keys midway must not stop later ones from being sorted in: a010 to a014
        // belong between a009 and b000.
        QTest::newRow("keys stored after the sorted keys were asked for")
            << stores(QStringLiteral("b"), 0, 10) + stores(QStringLiteral("a"), 0, 10) + QStringList{QStringLiteral("?")}
                   + stores(QStringLiteral("c"), 0, 5) + stores(QStringLiteral("a"), 10, 15);
    }
    void stampDictionaryKeysAreSortedHoweverTheyCame()
    {
        QFETCH(QStringList, steps);
        MoxStampDict dict;
        // A sorted map takes the same steps and serves as the reference for order, count and
        // stamps.
        QMap<QString, quint32> expected;
        quint32 stamp = 0;
        for (const QString &step : std::as_const(steps)) {
            const QString path = step.mid(1);
            if (step.startsWith(QLatin1Char('+'))) {
                // Counting up gives each store a stamp of its own, so an older value left in the
                // dictionary would show in the bytes compared below.
                dict.setStamp(path, "apps", ++stamp);
                expected.insert(MoxStampDict::key(path, "apps"), stamp);
            } else if (step.startsWith(QLatin1Char('-'))) {
                dict.removeStamp(path, "apps");
                expected.remove(MoxStampDict::key(path, "apps"));
            } else {
                QCOMPARE(dict.keys(), expected.keys());
            }
        }
        QCOMPARE(dict.keys(), expected.keys());
        QCOMPARE(dict.count(), expected.size());

        // The section holds every pair in key order, and reads back as stored.
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            dict.save(out);
        }
        // The section is written out by hand, pair by pair with the closing null string and 0, so
        // the format is checked independently of save().
        QByteArray plain;
        {
            QDataStream out(&plain, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                out << it.key() << qint32(it.value());
            }
            out << QString() << qint32(0);
        }
        QCOMPARE(bytes, plain);
        QDataStream in(bytes);
        MoxCadexFormat::prepare(in);
        MoxStampDict loaded;
        loaded.load(in);
        QCOMPARE(loaded.keys(), expected.keys());
    }

    void damagedStampDictionaryLoadsWhatIsComplete_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("expectedCount");
        QByteArray complete;
        {
            QDataStream out(&complete, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            // A pair takes 20 bytes: a 4-byte length, 12 bytes of UTF-16 text and a 4-byte stamp.
            // No end marker follows, so load() has to cope with running out of data.
            out << QStringLiteral("apps|a") << qint32(1) << QStringLiteral("apps|b") << qint32(2);
        }
        QTest::newRow("missing end marker stops at the end of the data") << complete << 2;
        // This leaves 37 of 40 bytes. The second pair has its full key but one byte of its stamp,
        // so it must not be stored with a made-up value.
        QTest::newRow("truncated last pair is dropped") << complete.left(complete.size() - 3) << 1;
        QByteArray huge = complete;
        // The length announces 2147483646 bytes of text where 4 follow. Loading must end there and
        // keep the two pairs already read.
        huge.append(QByteArray::fromHex("7ffffffe")).append("abcd");
        QTest::newRow("string length beyond the data stops loading") << huge << 2;
        // UTF-16 text takes two bytes per unit, so a length of 3 cannot be valid even though three
        // bytes follow.
        QTest::newRow("odd string length stops loading") << complete + QByteArray::fromHex("00000003") + "abc" << 2;
        QTest::newRow("empty data loads nothing") << QByteArray() << 0;
    }
    void damagedStampDictionaryLoadsWhatIsComplete()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, expectedCount);
        QDataStream in(tail);
        MoxCadexFormat::prepare(in);
        MoxStampDict loaded;
        loaded.load(in);
        QCOMPARE(loaded.count(), expectedCount);
    }

    void timeFactorySection()
    {
        MoxTest::BuildingCadex builder;
        auto *factory = new MoxCTimeFactory(&builder);
        QCOMPARE(factory->kindId(), FactoryCTime);
        // The time factory has no entries of its own to create, so both overloads give null.
        QVERIFY(!factory->createEntry(QStringLiteral("x.desktop")));
        QVERIFY(!factory->createEntry(4));
        factory->dict()->setStamp(QStringLiteral("x.desktop"), "apps", 42);
        factory->dict()->setStamp(QStringLiteral("text/plain.xml"), "xdgdata-mime", 43);

        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QDataStream out(&buffer);
        MoxCadexFormat::prepare(out);
        // These four bytes make 4 the offset that the factory has to record. A section at the very
        // start could not tell a recorded offset from one left at 0.
        out << qint32(0x11111111); // something before the section
        factory->save(out);
        const qint64 end = buffer.pos();
        QCOMPARE(buffer.size(), end);
        QCOMPARE(factory->offset(), 4);
        // Being empty refers to entries; the two stamps in the dictionary do not count.
        QVERIFY(factory->isEmpty());

        QDataStream in(buffer.data());
        MoxCadexFormat::prepare(in);
        in.device()->seek(factory->offset());
        // The section begins with these four values, read in the order they are stored. They are
        // positions in the whole device, not relative to the section, as the seeks below show.
        qint32 dictOffset = 0, entriesBegin = 0, entriesEnd = 0, timeDictOffset = 0;
        in >> dictOffset >> entriesBegin >> entriesEnd >> timeDictOffset;
        QCOMPARE(entriesBegin, entriesEnd);
        QVERIFY(dictOffset > entriesEnd);
        QVERIFY(timeDictOffset > dictOffset);
        // The entry list is empty, yet a count of 0 is still written where it ends.
        in.device()->seek(entriesEnd);
        qint32 count = -1;
        in >> count;
        QCOMPARE(count, 0);
        in.device()->seek(timeDictOffset);
        MoxStampDict loaded;
        loaded.load(in);
        QCOMPARE(loaded.stampOf(QStringLiteral("x.desktop"), "apps"), quint32(42));
        QCOMPARE(loaded.stampOf(QStringLiteral("text/plain.xml"), "xdgdata-mime"), quint32(43));
        // Reading the time dictionary stops exactly where save() left the device, so it is the
        // last part of the section.
        QCOMPARE(in.device()->pos(), end);
    }

    void stampsEncodedAheadAreSavedAsTheyAreAtTheEnd_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing changed after encoding ahead") << QString();
        QTest::newRow("a stamp replaced after encoding ahead") << "replaced";
        QTest::newRow("a stamp added after encoding ahead") << "added";
        QTest::newRow("a stamp removed after encoding ahead") << "removed";
    }
    void stampsEncodedAheadAreSavedAsTheyAreAtTheEnd()
    {
        QFETCH(QString, change);
        const auto fill = [](MoxStampDict *dict) {
            for (int i = 0; i < 200; ++i) {
                // 37 and 200 share no factor, so 200 different names are stored, but out of order:
                // app0, app37, app74 and so on. app5.desktop gets stamp 66 and app7.desktop gets
                // 12.
                dict->setStamp(QStringLiteral("app%1.desktop").arg(i * 37 % 200), "apps", quint32(i + 1));
            }
        };
        const auto alter = [&change](MoxStampDict *dict) {
            if (change == QLatin1String("replaced")) {
                // 999 lies outside the stamps 1 to 200 that fill stores, so a section still
                // holding the earlier value would differ.
                dict->setStamp(QStringLiteral("app5.desktop"), "apps", 999);
            } else if (change == QLatin1String("added")) {
                dict->setStamp(QStringLiteral("late.desktop"), "apps", 1000);
            } else if (change == QLatin1String("removed")) {
                dict->removeStamp(QStringLiteral("app7.desktop"), "apps");
            }
        };
        const auto sectionOf = [](MoxCTimeFactory *factory) {
            // A fresh buffer puts both sections at the same position. The section stores absolute
            // positions, so the bytes could not be compared otherwise.
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            QDataStream out(&buffer);
            MoxCadexFormat::prepare(out);
            factory->save(out);
            return buffer.data();
        };
        MoxTest::BuildingCadex aheadBuilder;
        auto *ahead = new MoxCTimeFactory(&aheadBuilder);
        fill(ahead->dict());
        // Encoding happens before alter() runs, so save() may reuse the encoded bytes just when
        // the dictionary has not changed since.
        ahead->encodeAhead();
        alter(ahead->dict());

        MoxTest::BuildingCadex plainBuilder;
        auto *plain = new MoxCTimeFactory(&plainBuilder);
        fill(plain->dict());
        alter(plain->dict());
        QCOMPARE(sectionOf(ahead), sectionOf(plain));
    }

    void timeDictionaryReadBackFromTheDatabase()
    {
        const QString path = m_root + QStringLiteral("/timestamps.db");
        {
            MoxTest::BuildingCadex builder;
            auto *factory = new MoxCTimeFactory(&builder);
            factory->dict()->setStamp(QStringLiteral("a"), "apps", 1);
            factory->dict()->setStamp(QStringLiteral("b"), "apps", 2);
            QVERIFY(MoxTest::writeDatabase(path, *builder.factories()));
        }
        MoxTest::useDatabase(path);
        auto *reader = new MoxCTimeFactory(MoxCadex::self());
        QVERIFY(reader->stream());
        const MoxStampDict loaded = reader->loadTimeDict();
        QCOMPARE(loaded.keys(), (QStringList{QStringLiteral("apps|a"), QStringLiteral("apps|b")}));
        QCOMPARE(loaded.stampOf(QStringLiteral("b"), "apps"), quint32(2));
        // loadTimeDict() returns what it reads and leaves the factory's own dictionary empty.
        QVERIFY(reader->dict()->isEmpty());
        MoxCadex::clearCaches();
    }

    void databaseWithoutTimestampsGivesAnEmptyDictionary()
    {
        const QString path = m_root + QStringLiteral("/no-timestamps.db");
        {
            MoxTest::BuildingCadex builder;
            // Gives the database a factory of another kind, so that it is a valid file in which
            // just the time section is absent.
            new MoxTest::TestFactory(&builder, FactoryServiceGroup);
            QVERIFY(MoxTest::writeDatabase(path, *builder.factories()));
        }
        MoxTest::useDatabase(path);
        // The expected warning has to be announced before the call that causes it. Qt Test also
        // fails the test if the message does not arrive.
        QTest::ignoreMessage(QtWarningMsg, "Error, MoxCadexFactory (id = 100 ) not found!");
        auto *reader = new MoxCTimeFactory(MoxCadex::self());
        // A missing section must give an empty dictionary rather than a failure.
        QVERIFY(reader->loadTimeDict().isEmpty());
        MoxCadex::clearCaches();
    }
};

MOX_TEST_MAIN(MoxResourceHashTest)
#include "tst_moxresourcehash.moc"
