// Lookup and save speed of the cache database, on generated data.
//
// 5,000 desktop files with translations, categories and MIME types are written into a
// temporary data directory and built into a database. A lookup by desktop name is then
// measured against its peer, parsing the same desktop file directly (what a client would
// do without the database), and the ratio is printed.

#include "moxbuildmimetypefactory_p.h"
#include "moxbuildservicefactory_p.h"
#include "moxcadexdict.h"
#include "moxservice.h"
#include "moxservicefactory.h"
#include "moxtestdatabase.h"
#include "moxtesthelpers.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTest>

namespace
{
// Generates thousands of desktop files, builds a database from them and times lookups by desktop
// name, both found and absent, against parsing the same files. Qt Test runs initTestCase before
// the other slots, and the lookup slots depend on the database it puts in use, which they reach
// through MoxCadex::self(). The parsing slots reread the files it left on disk. saveDictionary
// stands apart: it makes its own entries in memory and times only the writing of a dictionary of
// them.
constexpr int ServiceCount = 5000;
// Larger than ServiceCount on purpose of no link between them: the dictionary's entries are made
// from names alone, so numbers from 5000 up need no file on disk.
constexpr int DictKeyCount = 20000;

QString appsDir()
{
    return MoxTest::rootPath() + QStringLiteral("/data-dirs/1/applications");
}

QString desktopName(int i)
{
    return QStringLiteral("org.example.Application%1").arg(i);
}

// The number decides what a service shares with others. All declare text/plain and image/png,
// while i % 50 spreads the third type so that 5000 services give 100 per type: 7 and 57 both get
// application/x-example7. Multiples of 3 fall in Graphics, the rest in Office.
QByteArray desktopFile(int i)
{
    QByteArray text = "[Desktop Entry]\nType=Application\n";
    text += "Name=Application " + QByteArray::number(i) + "\n";
    for (const char *lang : {"de", "fr", "es", "ja", "pt_BR"}) {
        text += "Name[" + QByteArray(lang) + "]=Application " + QByteArray::number(i) + " " + lang + "\n";
        text += "Comment[" + QByteArray(lang) + "]=Does thing number " + QByteArray::number(i) + "\n";
    }
    text += "GenericName=Tool\nComment=Does thing number " + QByteArray::number(i) + "\n";
    text += "Exec=app" + QByteArray::number(i) + " %U\nIcon=app" + QByteArray::number(i) + "\n";
    text += "Categories=Utility;" + QByteArray(i % 3 ? "Office;" : "Graphics;") + "\n";
    text += "MimeType=text/plain;image/png;application/x-example" + QByteArray::number(i % 50) + ";\n";
    text += "Keywords=alpha;beta;gamma" + QByteArray::number(i) + ";\n";
    return text;
}

// Runs @p work @p rounds times; nanoseconds per round.
template<typename Work>
double nanosPerRound(int rounds, Work work)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        work(i);
    }
    // The conversion to double comes before the division, so fractions of a nanosecond survive.
    // The total includes whatever the work does to build its arguments.
    return double(timer.nsecsElapsed()) / rounds;
}
}

class BenchLookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        for (int i = 0; i < ServiceCount; ++i) {
            QVERIFY(MoxTest::writeFile(appsDir() + QLatin1Char('/') + desktopName(i) + QStringLiteral(".desktop"), desktopFile(i)));
        }
        const QString file = MoxTest::rootPath() + QStringLiteral("/bench-db");
        {
            // The inner scope ends the builder's life before the finished file is put to use
            // below.
            MoxTest::BuildingCadex builder;
            auto *services = new MoxBuildServiceFactory(new MoxBuildMimeTypeFactory(&builder));
            for (int i = 0; i < ServiceCount; ++i) {
                MoxCadexEntryPtr entry(services->createEntry(appsDir() + QLatin1Char('/') + desktopName(i) + QStringLiteral(".desktop")));
                QVERIFY(entry);
                // The cast relies on the service factory having created the entry. The menu id is
                // set before the entry is handed over.
                static_cast<MoxService *>(entry.data())->setMenuId(desktopName(i) + QStringLiteral(".desktop"));
                services->addEntry(entry);
            }
            QVERIFY(MoxTest::writeDatabase(file, *builder.factories()));
        }
        MoxTest::useDatabase(file);
        // Failing here stops the run before any timing, since Qt Test skips the test functions
        // when initTestCase fails.
        QVERIFY(MoxCadex::self()->d->serviceFactory()->findServiceByDesktopName(desktopName(0)));
    }

    void lookupByDesktopName()
    {
        MoxServiceFactory *factory = MoxCadex::self()->d->serviceFactory();
        int i = 0;
        // The body may run many times per measurement, so the counter lives outside it and wraps
        // at ServiceCount. Building the name is part of the measured time.
        QBENCHMARK {
            const MoxServicePtr service = factory->findServiceByDesktopName(desktopName(i++ % ServiceCount));
            Q_ASSERT(service);
        }
    }

    void lookupOfAnAbsentName()
    {
        MoxServiceFactory *factory = MoxCadex::self()->d->serviceFactory();
        int i = 0;
        // No modulo here: each pass asks for a new name, and none of them can match the generated
        // "org.example.Application" names.
        QBENCHMARK {
            const MoxServicePtr service = factory->findServiceByDesktopName(QStringLiteral("absent%1").arg(i++));
            Q_ASSERT(!service);
        }
    }

    void parseDesktopFilePeer()
    {
        int i = 0;
        QBENCHMARK {
            MoxService service(appsDir() + QLatin1Char('/') + desktopName(i++ % ServiceCount) + QStringLiteral(".desktop"));
            Q_ASSERT(service.isValid());
        }
    }

    void ratioAgainstParsing()
    {
        MoxServiceFactory *factory = MoxCadex::self()->d->serviceFactory();
        // QBENCHMARK does not hand its figure back to the code, so the ratio needs its own timing.
        // 20000 rounds pass over the 5000 names four times; the slower parsing gets 2000 rounds
        // and so reads the first 2000 files.
        const double lookup = nanosPerRound(20000, [&](int i) {
            factory->findServiceByDesktopName(desktopName(i % ServiceCount));
        });
        const double parse = nanosPerRound(2000, [&](int i) {
            MoxService service(appsDir() + QLatin1Char('/') + desktopName(i % ServiceCount) + QStringLiteral(".desktop"));
        });
        qInfo("lookup by desktop name: %.0f ns; parsing the desktop file: %.0f ns; parsing / lookup = %.1f", lookup, parse,
              parse / lookup);
    }

    void saveDictionary()
    {
        QList<MoxCadexEntryPtr> entries;
        QBuffer records;
        records.open(QIODevice::ReadWrite);
        QDataStream stream(&records);
        MoxCadexFormat::prepare(stream);
        // These four bytes make the first entry start at position 4 instead of 0.
        stream << qint32(0);
        for (int i = 0; i < DictKeyCount; ++i) {
            MoxCadexEntryPtr entry(new MoxTest::TestEntry(QStringLiteral("/usr/share/applications/%1.desktop").arg(desktopName(i))));
            entry->save(stream);
            entries.append(entry);
        }
        MoxCadexDict dict;
        for (const MoxCadexEntryPtr &entry : std::as_const(entries)) {
            dict.add(entry->entryPath(), entry);
        }
        // Entries are created, saved and added beforehand, so only the dictionary's save is timed,
        // together with filling a fresh buffer on each pass.
        QBENCHMARK {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            QDataStream outStream(&out);
            MoxCadexFormat::prepare(outStream);
            dict.save(outStream);
        }
    }
};

MOX_TEST_MAIN(BenchLookup)
#include "bench_lookup.moc"
