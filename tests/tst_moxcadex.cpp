/*
 * Checks how a process finds, opens, reads and lets go of the database, by writing small files and
 * looking at the private state behind MoxCadex::self(). A typical test writes a file, names it
 * with useDatabase(), then reads through the instance and compares open state, mapping or entries.
 * That instance lives on from test to test within its thread, so cleanup() puts the read strategy,
 * locale and MOXCADEX back. Tests that change XDG_DATA_DIRS restore it themselves. The last tests
 * go further down, to damaged files and to the mapping by itself.
 */
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexdevice_p.h"
#include "moxcadexdict.h"
#include "moxcadexmapping_p.h"
#include "moxtestdatabase.h"
#include "moxtesthelpers.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace
{
using MoxTest::databasePath;
using MoxTest::writeTestDatabase;

// Overwrites the first four bytes of a finished database. ReadWrite does not truncate, so the rest
// stays valid and the version is the one thing wrong with the file. prepare() gives the stream the
// settings of the format, so that the number is laid out as a reader expects it.
void setVersion(const QString &file, qint32 version)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QDataStream stream(&f);
    MoxCadexFormat::prepare(stream);
    stream << version;
}

// Private state of the calling thread's instance. self() creates that instance if there is none
// yet, so a test about not creating one cannot use this.
MoxCadexPrivate *instanceData()
{
    return MoxCadex::self()->d.get();
}
}

class MoxCadexTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Corruption found on purpose must not start a rebuild over the test's own file.
    void init()
    {
        instanceData()->errorFlagged = true;
    }

    // Runs after failed tests too, which return early. The caches are cleared last, when path,
    // locale and strategy are back at their defaults, so the next access starts from those.
    void cleanup()
    {
        qunsetenv("MOXCADEX");
        QLocale::setDefault(QLocale::c());
        instanceData()->readStrategy = StrategyMmap;
        MoxCadex::clearCaches();
    }

    void environmentVariableNamesTheFile()
    {
        // The name is taken as it stands, with its space, and the file need not exist.
        qputenv("MOXCADEX", "/some/where/db file");
        QCOMPARE(MoxCadex::absoluteFilePath(), QStringLiteral("/some/where/db file"));
        // An empty value counts as not set: the path falls back to the cache directory.
        qputenv("MOXCADEX", "");
        QVERIFY(MoxCadex::absoluteFilePath().startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                                                        + QStringLiteral("/moxcadex6_")));
    }

    void fileNameDependsOnLanguageAndDataDirectories()
    {
        const QString cacheDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        const QString german = MoxCadex::absoluteFilePath();
        // The file name carries the language without the country: fr_FR gives "moxcadex6_fr_" and
        // then the digest.
        QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
        const QString french = MoxCadex::absoluteFilePath();
        QVERIFY(german != french);
        for (const QString &path : {german, french}) {
            QCOMPARE(QFileInfo(path).absolutePath(), cacheDir);
            // Skips the directory and its separator. A slash in what is left would put the
            // database into a subdirectory.
            QVERIFY(!path.mid(cacheDir.size() + 1).contains(QLatin1Char('/')));
        }
        // "_" language "_" Base64 of a SHA-1 digest (28 characters ending in "=").
        QVERIFY(QRegularExpression(QStringLiteral("^moxcadex6_fr_[A-Za-z0-9+_]{27}=$")).match(QFileInfo(french).fileName()).hasMatch());

        const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", dataDirs + ":/elsewhere");
        const QString otherDirs = MoxCadex::absoluteFilePath();
        // Restored before the check, since a failing QVERIFY leaves the function at once.
        qputenv("XDG_DATA_DIRS", dataDirs);
        QVERIFY(otherDirs != french);
    }

    void slashesOfTheDigestBecomeUnderscores()
    {
        // Search for data directories whose digest contains "/" in Base64.
        const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
        bool found = false;
        // A digest has 26 Base64 characters that can be "/", each with a chance of 1 in 64, so
        // about one candidate in three fits and 200 tries are ample.
        for (int i = 0; i < 200 && !found; ++i) {
            const QByteArray candidate = dataDirs + ":/d" + QByteArray::number(i);
            qputenv("XDG_DATA_DIRS", candidate);
            // Computed from the same string the file name is derived from, so the expected ending
            // below is known in full.
            const QByteArray digest = QCryptographicHash::hash(MoxCadexPrivate::currentDataDirs().toUtf8(), QCryptographicHash::Sha1).toBase64();
            if (digest.contains('/')) {
                found = true;
                const QString name = QFileInfo(MoxCadex::absoluteFilePath()).fileName();
                QVERIFY(!name.contains(QLatin1Char('/')));
                QVERIFY(name.endsWith(QString::fromLatin1(digest).replace(QLatin1Char('/'), QLatin1Char('_'))));
            }
        }
        qputenv("XDG_DATA_DIRS", dataDirs);
        // Without this check the test would pass when no candidate had a "/" and nothing had been
        // compared.
        QVERIFY(found);
    }

    void version_data()
    {
        QTest::addColumn<qint32>("version");
        QTest::addColumn<bool>("accepted");
        // 306 is the lowest version accepted: 305 is refused, 307 is read like the current one.
        QTest::newRow("older version is refused") << qint32(305) << false;
        QTest::newRow("current version is accepted") << qint32(306) << true;
        QTest::newRow("newer version is accepted") << qint32(307) << true;
    }
    void version()
    {
        QFETCH(qint32, version);
        QFETCH(bool, accepted);
        const QString file = databasePath(QStringLiteral("version"));
        QVERIFY(writeTestDatabase(file, {QStringLiteral("/a")}));
        setVersion(file, version);
        MoxTest::useDatabase(file);
        QCOMPARE(MoxCadex::isAvailable(), accepted);
        // A refused file has a state of its own, WrongVersion, unlike a file that does not exist,
        // which leaves NotOpened.
        QCOMPARE(instanceData()->openState, accepted ? Opened : WrongVersion);
        if (accepted) {
            // The version is a qint32 at the start of the file, so once it is read the stream
            // stands at 4, where the next part begins.
            QCOMPARE(MoxCadex::self()->stream()->device()->pos(), 4);
        }
    }

    void missingFileIsNotAvailable()
    {
        MoxTest::useDatabase(databasePath(QStringLiteral("does-not-exist")));
        QVERIFY(!MoxCadex::isAvailable());
        QCOMPARE(instanceData()->openState, NotOpened);
    }

    void readStrategy_data()
    {
        QTest::addColumn<QString>("strategy");
        QTest::addColumn<bool>("mapped");
        QTest::newRow("mmap maps the file") << QStringLiteral("mmap") << true;
        QTest::newRow("file reads the file into memory") << QStringLiteral("file") << false;
        QTest::newRow("sharedmem reads the file into memory") << QStringLiteral("sharedmem") << false;
    }
    void readStrategy()
    {
        QFETCH(QString, strategy);
        QFETCH(bool, mapped);
        const QString file = databasePath(QStringLiteral("strategy"));
        QVERIFY(writeTestDatabase(file, {QStringLiteral("/a"), QStringLiteral("/b")}));
        MoxTest::useDatabase(file);
        // Must come before the factory below asks for data, because the strategy is applied when
        // the file is opened.
        instanceData()->setStrategyFromString(strategy);

        auto *factory = new MoxTest::TestFactory(MoxCadex::self());
        QCOMPARE(factory->allEntries().size(), 2);
        // Mapped or copied, the same decoder reads the bytes in place.
        QVERIFY(instanceData()->mappedData);
        // privateBytes holds the copy when the file was read into memory. With a mapping there is
        // no copy.
        QCOMPARE(instanceData()->privateBytes != nullptr, !mapped);
        QVERIFY(dynamic_cast<MoxCadexMmapDevice *>(instanceData()->device()));

        // A program the client starts inherits no descriptor of the database.
        const int fd = instanceData()->databaseFd;
        // The descriptor stays open for both ways of reading, so the check for the close-on-exec
        // flag applies to both.
        QVERIFY(fd >= 0);
        QVERIFY(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        // The mapping is read-only and shared, so every process reads one copy of the file.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QStringList mappings;
        // A line of /proc/self/maps has fields separated by spaces, with the address range first,
        // the permissions second and the file's path at the end. value(1) is therefore a text such
        // as "r--s", where "s" means shared.
        for (const QByteArray &line : maps.readAll().split('\n')) {
            if (line.endsWith(QFile::encodeName(file))) {
                mappings.append(QString::fromLatin1(line.split(' ').value(1)));
            }
        }
        // Exactly one mapping is expected for mmap and none for the strategies that copy: they
        // must not leave the file mapped besides.
        QCOMPARE(mappings, mapped ? QStringList{QStringLiteral("r--s")} : QStringList());
    }

    void unmappableFileIsReadThroughTheSameDecoder()
    {
        // An empty file cannot be mapped; its (no) bytes are then read, and refused, in memory.
        const QString file = databasePath(QStringLiteral("empty-file"));
        QVERIFY(MoxTest::writeFile(file, QByteArray()));
        MoxTest::useDatabase(file);
        QVERIFY(!MoxCadex::isAvailable());
        QVERIFY(!instanceData()->mappedData);
        // Even without bytes the device is of the same class as for a good file, so the refusal
        // comes from the same decoder and not from a separate path.
        QVERIFY(dynamic_cast<MoxCadexMmapDevice *>(instanceData()->currentDevice));
    }

    void strategySetting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("warning");
        QTest::newRow("file from the configuration") << QStringLiteral("file") << int(StrategyFile) << QString();
        QTest::newRow("unknown value keeps mmap") << QStringLiteral("bogus") << int(StrategyMmap)
                                                 << QStringLiteral("Unknown cadex strategy: \"bogus\"");
        // "File" is not "file": it is treated like any unknown value, with a warning, and mmap
        // stays.
        QTest::newRow("comparison is case-sensitive") << QStringLiteral("File") << int(StrategyMmap)
                                                     << QStringLiteral("Unknown cadex strategy: \"File\"");
    }
    void strategySetting()
    {
        QFETCH(QString, value);
        QFETCH(int, expected);
        QFETCH(QString, warning);
        // The setting is read from the application's own configuration file: its name with "rc"
        // added, in the user's configuration directory.
        const QString rc = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
            + QCoreApplication::applicationName() + QStringLiteral("rc");
        QVERIFY(MoxTest::writeFile(rc, "[MoxCadex]\nstrategy=" + value.toUtf8() + "\n"));
        if (!warning.isEmpty()) {
            // An announced message that does not come fails the test, so this demands the warning
            // as well as hiding it.
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        }
        // A fresh instance is needed: the setting has taken effect once the constructor returns,
        // and the thread's shared instance may have been made before the file was written.
        MoxCadex instance;
        QCOMPARE(int(instance.d->readStrategy), expected);
        // Instances made later must start with the default strategy again.
        QFile::remove(rc);
    }

    void findFactoryOfAnAbsentId()
    {
        const QString file = databasePath(QStringLiteral("absent-id"));
        QVERIFY(writeTestDatabase(file, {QStringLiteral("/a")}));
        MoxTest::useDatabase(file);
        // The text holds the number of FactoryMimeType, 6, so this line changes with the numbering
        // of the factories.
        QTest::ignoreMessage(QtWarningMsg, "Error, MoxCadexFactory (id = 6 ) not found!");
        QVERIFY(!MoxCadex::self()->findFactory(FactoryMimeType));
        // An id the file does contain is still found, so the null above is about the absent id and
        // not about a database that failed to open.
        QVERIFY(MoxCadex::self()->findFactory(FactoryCTime));
    }

    void closedDatabaseOpensAgain()
    {
        const QString first = databasePath(QStringLiteral("first"));
        const QString second = databasePath(QStringLiteral("second"));
        QVERIFY(writeTestDatabase(first, {QStringLiteral("/a")}));
        QVERIFY(writeTestDatabase(second, {QStringLiteral("/b"), QStringLiteral("/c")}));
        MoxTest::useDatabase(first);
        QCOMPARE((new MoxTest::TestFactory(MoxCadex::self()))->allEntries().size(), 1);

        // The path is located again on the next access.
        qputenv("MOXCADEX", QFile::encodeName(second));
        // Closing drops the factories, the open state and the remembered path together. If the
        // path stayed, the next access would open the first file again in spite of the changed
        // variable.
        instanceData()->closeDatabase();
        QCOMPARE(instanceData()->factoryList.size(), 0);
        QCOMPARE(instanceData()->openState, NotOpened);
        QVERIFY(instanceData()->filePath.isEmpty());
        // Asking for the stream is enough to open the database again.
        QVERIFY(MoxCadex::self()->stream());
        QCOMPARE(instanceData()->filePath, second);
        // Two entries instead of one: the data comes from the second file too, not just the path.
        // A new factory is made because closing emptied factoryList.
        QCOMPARE((new MoxTest::TestFactory(MoxCadex::self()))->allEntries().size(), 2);
    }

    void headerIsReadWithoutMovingTheStream()
    {
        MoxTest::DatabaseHeader header;
        header.buildTime = 123456789;
        header.language = QStringLiteral("de");
        header.resourceHash = 0xDEADBEEF;
        // Stamps lie below the data and configuration directories, or the header is damaged.
        const QString root = MoxTest::rootPath();
        // Each stamp has a different value, so entries that were swapped or mixed between the two
        // lists would be noticed.
        header.dirStamps = {{root + QStringLiteral("/data-dirs/1/applications"), 11}, {root + QStringLiteral("/data-dirs/2/mime"), 22}};
        header.fileStamps = {{root + QStringLiteral("/config-dirs/1/mimeapps.list"), 33}};
        const QString file = databasePath(QStringLiteral("header"));
        QVERIFY(writeTestDatabase(file, {QStringLiteral("/a")}, header));
        MoxTest::useDatabase(file);

        // DoNotBuild keeps the check from starting a rebuild, which would replace the header
        // written above.
        QVERIFY(instanceData()->checkDatabase(MoxCadexPrivate::DoNotBuild));
        QDataStream *stream = MoxCadex::self()->stream();
        // Neither the start of the file nor the end of the version, so going back to a fixed place
        // instead of the former one would show.
        const qint64 position = 10;
        stream->device()->seek(position);
        const MoxCadexHeader read = instanceData()->readCadexHeader();
        QCOMPARE(read.buildTime, header.buildTime);
        QCOMPARE(read.language, header.language);
        QCOMPARE(read.resourceHash, header.resourceHash);
        QCOMPARE(read.dataDirs, header.dataDirs);
        // Reading the header also fills the build time and the two stamp lists in the instance,
        // besides the header it returns.
        QCOMPARE(instanceData()->headerBuildTime, header.buildTime);
        QCOMPARE(instanceData()->dirStamps, header.dirStamps);
        QCOMPARE(instanceData()->fileStamps, header.fileStamps);
        QCOMPARE(stream->device()->pos(), position);
        // The directories alone: the path of the stamped mimeapps.list is not among them.
        QCOMPARE(MoxCadex::self()->allResourceDirs(), header.dirStamps.keys());
    }

    void corruptHeaderListsAreRefused()
    {
        const QString file = databasePath(QStringLiteral("header-lists"));
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        MoxCadexFormat::prepare(out);
        // Written by hand, since writeTestDatabase() makes valid files. Everything up to the list
        // of directories is in order.
        out << qint32(306) << qint32(0) << QString() << qint64(5) << QString() << qint32(0);
        // The count announces 2147483647 directories, and no byte follows it.
        out << quint32(0x7FFFFFFF); // a directory count far beyond the data
        QVERIFY(MoxTest::writeFile(file, bytes));
        MoxTest::useDatabase(file);
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        const MoxCadexHeader header = instanceData()->readCadexHeader();
        // A damaged list makes the whole header void: the build time is 0 and no directory stamps
        // are kept.
        QCOMPARE(header.buildTime, 0);
        QVERIFY(instanceData()->dirStamps.isEmpty());
    }

    void eachThreadHasItsOwnInstance()
    {
        const QString file = databasePath(QStringLiteral("threads"));
        QVERIFY(writeTestDatabase(file, {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")}));
        MoxTest::useDatabase(file);
        MoxCadex *mainInstance = MoxCadex::self();

        constexpr int ThreadCount = 4;
        // Each thread writes its own slot and the main thread reads them after wait(), so the
        // arrays need no lock.
        MoxCadex *instances[ThreadCount] = {};
        int counts[ThreadCount] = {};
        bool destroyed[ThreadCount] = {};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < ThreadCount; ++i) {
            // i is captured by value because the loop goes on counting while the threads run. The
            // arrays are captured by reference.
            threads.emplace_back(QThread::create([&, i] {
                MoxCadex *instance = MoxCadex::self();
                instances[i] = instance;
                // Records that the instance goes away with its thread. The lambda uses nothing but
                // the array, which outlives the thread.
                QObject::connect(instance, &QObject::destroyed, [&destroyed, i] {
                    destroyed[i] = true;
                });
                QVERIFY(MoxCadex::self() == instance);
                // Opens, reads and closes again and again while the other threads do the same, so
                // closing in one thread must not take the data from another.
                for (int round = 0; round < 50; ++round) {
                    counts[i] = int((new MoxTest::TestFactory(instance))->allEntries().size());
                    instance->d->closeDatabase();
                }
            }));
            threads.back()->start();
        }
        for (auto &thread : threads) {
            // A deadlock ends in a failed test after a minute instead of a run that hangs.
            QVERIFY(thread->wait(60000));
        }
        for (int i = 0; i < ThreadCount; ++i) {
            QVERIFY(instances[i]);
            QVERIFY(instances[i] != mainInstance);
            for (int j = 0; j < i; ++j) {
                QVERIFY(instances[i] != instances[j]);
            }
            QCOMPARE(counts[i], 3);
            QVERIFY(destroyed[i]);
        }
        // The instances of the other threads came and went without replacing the one of the main
        // thread.
        QCOMPARE(MoxCadex::self(), mainInstance);
    }

    void clearCachesCreatesNoInstance()
    {
        // Starts as a pointer that is not null, so finding null at the end proves that the thread
        // ran and saw no instance.
        MoxCadex *seen = reinterpret_cast<MoxCadex *>(1);
        // A new thread is needed because the main thread already has an instance.
        // existingInstance() looks without creating one, which self() would do.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            MoxCadex::clearCaches();
            seen = MoxCadexPrivate::existingInstance();
        }));
        thread->start();
        QVERIFY(thread->wait(10000));
        QCOMPARE(seen, nullptr);
    }

    void flagErrorWarnsEveryTime()
    {
        // One call takes care of one message, so two are announced for two errors. init() has
        // already set errorFlagged, which shows that a set flag does not silence the warning.
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        MoxCadex::flagError();
        MoxCadex::flagError();
        QVERIFY(instanceData()->errorFlagged);
    }

    // Every prefix of a valid file, and the file with bytes overwritten, is read without
    // a crash, a hang or a huge allocation (the sanitizers watch the rest).
    void damagedFilesAreReadSafely_data()
    {
        QTest::addColumn<bool>("truncate");
        QTest::newRow("truncated at every length") << true;
        QTest::newRow("random bytes overwritten") << false;
    }
    void damagedFilesAreReadSafely()
    {
        QFETCH(bool, truncate);
        QStringList paths;
        for (int i = 0; i < 40; ++i) {
            paths << QStringLiteral("/apps/app%1.desktop").arg(i);
        }
        const QString file = databasePath(QStringLiteral("damaged"));
        QVERIFY(writeTestDatabase(file, paths));
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        original.close();

        // Hundreds of damaged files would flood the log with expected warnings. The rules hold for
        // the whole process and are taken back at the end.
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.*=false\ndefault.warning=false\ndefault.critical=false"));
        // The fixed seed damages the same bytes in each run, so a failure can be repeated.
        QRandomGenerator random(42);
        const QString damaged = databasePath(QStringLiteral("damaged-copy"));
        // Cut lengths run from 0, an empty file, to one byte less than the whole. For overwritten
        // bytes 300 rounds are made, with up to four bytes changed in each.
        const int rounds = truncate ? int(bytes.size()) : 300;
        for (int round = 0; round < rounds; ++round) {
            QByteArray copy = bytes;
            if (truncate) {
                copy.truncate(round);
            } else {
                for (int k = 0; k < 4; ++k) {
                    copy[int(random.bounded(int(copy.size())))] = char(random.bounded(256));
                }
            }
            QVERIFY(MoxTest::writeFile(damaged, copy));
            // Named anew in every round, because the same path now has other contents.
            MoxTest::useDatabase(damaged);
            auto *factory = new MoxTest::TestFactory(MoxCadex::self());
            const QList<MoxCadexEntryPtr> entries = factory->allEntries();
            // Damage may lose entries but must not invent more than the 40 that were written.
            QVERIFY(entries.size() <= paths.size());
            // There may be no dictionary when the damage hits what it is read from. The results of
            // the lookups do not matter, they just have to return.
            if (factory->cadexDict()) {
                factory->cadexDict()->find_string(paths.first());
                factory->cadexDict()->findMultiString(paths.last());
            }
            instanceData()->readCadexHeader();
        }
        QLoggingCategory::setFilterRules(QString());
    }

    void releasedPagesReadTheSameAgain_data()
    {
        QTest::addColumn<bool>("mapped");
        QTest::newRow("a mapped file's pages leave the process and come back from the file") << true;
        QTest::newRow("bytes of the process's own stay as they are") << false;
    }

    // The builder lets an old database's pages go once it has read them: whatever reads
    // them afterwards reads the same bytes.
    void releasedPagesReadTheSameAgain()
    {
        QFETCH(bool, mapped);
        // Asked of the system, since page sizes differ between machines and the ranges below are
        // chosen by the page.
        const qsizetype page = qsizetype(::sysconf(_SC_PAGESIZE));
        const auto pattern = [page] {
            // Three full pages and a part of a fourth, 12388 bytes with pages of 4096, so that the
            // end of the data is not the end of a page.
            QByteArray bytes(3 * page + 100, Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                // i * 7 alone repeats every 256 bytes and would make all pages alike. The second
                // term shifts the pattern: with pages of 4096 the first three begin with 0, 16 and
                // 32, so a page in the wrong place is noticed.
                bytes[i] = char(i * 7 + i / 251);
            }
            return bytes;
        };
        // Compared with bytes of their own, not with the ones mapped.
        const QByteArray bytes = pattern();
        const QString path = MoxTest::path(QStringLiteral("released/db"));
        QVERIFY(MoxTest::writeFile(path, bytes));
        std::shared_ptr<const MoxCadexMapping> mapping;
        if (mapped) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            // The descriptor can be closed right afterwards, because a mapping stays valid without
            // it.
            mapping = MoxCadexMapping::map(fd, size_t(bytes.size()), path);
            ::close(fd);
        } else {
            // Calls pattern() again so that the mapping has bytes of its own. Sharing them with
            // the expected ones would hide a change, as both sides would change together.
            mapping = MoxCadexMapping::fromBytes(std::make_shared<const QByteArray>(pattern()));
        }
        QVERIFY(mapping);
        QCOMPARE(QByteArrayView(mapping->data(), qsizetype(mapping->size())), bytes);
        // A range that does not start at a page: with pages of 4096 it goes from 10 to 8202 and
        // contains one whole page, from 4096 to 8192. The bytes around it share their pages with
        // data outside the range.
        mapping->releasePages(mapping->data() + 10, size_t(2 * page));
        // Covers pages already released above and ends within the last, partly filled page.
        mapping->releasePages(mapping->data(), mapping->size());
        // Outside the bytes: nothing happens.
        mapping->releasePages(mapping->data() + mapping->size() - 10, 20);
        // The last range began 10 bytes before the end and asked for 20, so half of it lay
        // outside. The comparison reads each byte again, which brings released pages back.
        QCOMPARE(QByteArrayView(mapping->data(), qsizetype(mapping->size())), bytes);
    }

    void setupTestMenuWritesTheRootMenu()
    {
        MoxCadex::setupTestMenu();
        // The name and place are those of the root menu in the user's own configuration directory.
        QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/menus/applications.menu"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        QVERIFY(contents.startsWith("<?xml version=\"1.0\"?>\n<!DOCTYPE Menu PUBLIC "));
        QVERIFY(contents.contains("<Menu>\n  <Name>Applications</Name>\n  <Directory>Applications.directory</Directory>\n"));
        QVERIFY(contents.contains("  <DefaultLayout>\n    <Merge type=\"menus\"/>\n    <Merge type=\"files\"/>\n    <Separator/>\n"
                                  "    <Menuname>More</Menuname>\n  </DefaultLayout>\n</Menu>\n"));
        // The layout above is checked somewhere within the text. This makes sure that nothing
        // follows the closing tag.
        QVERIFY(contents.endsWith("</Menu>\n"));
    }
};

MOX_TEST_MAIN(MoxCadexTest)
#include "tst_moxcadex.moc"
