/*
 * Checks which mimeapps.list files apply to a session, in which order, and how their groups change
 * the services offered for a MIME type. A row sets environment variables and writes files below
 * the test directory, then either asks MoxAssociationReader for the paths or indexes the services
 * and compares the resulting offers. Rows share the process environment and the files on disk, so
 * both are reset before each row. The fixtures have to be installed once before that.
 */
#include "moxtesthelpers.h"

#include "moxassociationreader_p.h"
#include "moxmimetestbuild.h"

#include <QLoggingCategory>

namespace
{
using MoxTest::MessageLog;

using FileMap = QMap<QString, QByteArray>;

}

class MoxAssociationsTest : public QObject
{
    Q_OBJECT
private:
    // XDG_CONFIG_DIRS as it stands once the fixtures are installed. init() puts it back, and the
    // duplicate-directory rows join it to itself.
    QByteArray m_configDirs;

    void removeAssociationFiles()
    {
        // Has to name each directory a row writes to, or a file would leak into later rows. The
        // last entry, the test root, is there for outside-mimeapps.list.
        const QStringList dirs{QStringLiteral("config-home"), QStringLiteral("config-dirs/1"), QStringLiteral("data-home/applications"),
                               QStringLiteral("data-dirs/1/applications"), QStringLiteral("data-dirs/2/applications"),
                               QStringLiteral(".")};
        for (const QString &dir : dirs) {
            // The pattern matches plain and desktop-prefixed names alike. QDir::Hidden is needed
            // because one row creates files whose names start with a dot.
            const QStringList files = QDir(MoxTest::path(dir)).entryList({QStringLiteral("*mimeapps.list")}, QDir::Files | QDir::Hidden);
            for (const QString &file : files) {
                QFile::remove(MoxTest::path(dir) + QLatin1Char('/') + file);
            }
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        MoxMimeTest::installFixtures();
        // Keeps debug messages of this category from being filtered out before precedence() looks
        // for them in its log.
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.cadex.debug=true"));
        // Read after installFixtures(), so that init() restores whatever value that call leaves
        // behind.
        m_configDirs = qgetenv("XDG_CONFIG_DIRS");
    }

    // Qt Test calls this before every data row, so a row that failed halfway cannot affect the
    // next one. Unsetting the desktop also keeps the session running the tests from choosing extra
    // files.
    void init()
    {
        removeAssociationFiles();
        qunsetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CONFIG_DIRS", m_configDirs);
    }

    // init() cleans only ahead of a row, so the files of the last row are still there at this
    // point.
    void cleanupTestCase()
    {
        removeAssociationFiles();
    }

    void associationFiles_data()
    {
        // The value for XDG_CURRENT_DESKTOP. The word duplicate-config-dirs is a marker instead:
        // it doubles XDG_CONFIG_DIRS and leaves the desktop unset.
        QTest::addColumn<QByteArray>("currentDesktop");
        QTest::addColumn<QStringList>("existing");
        // Order counts: the paths run from the most to the least important file.
        QTest::addColumn<QStringList>("expected");
        const QStringList all{QStringLiteral("config-home/mimeapps.list"), QStringLiteral("config-home/testdesk-mimeapps.list"),
                              QStringLiteral("config-dirs/1/mimeapps.list"), QStringLiteral("data-dirs/2/applications/mimeapps.list")};
        // The testdesk file exists here too, but without a desktop name it must not be listed.
        QTest::newRow("no desktop: mimeapps.list of every directory, configuration first")
            << QByteArray() << all
            << QStringList{QStringLiteral("config-home/mimeapps.list"), QStringLiteral("config-dirs/1/mimeapps.list"),
                           QStringLiteral("data-dirs/2/applications/mimeapps.list")};
        // The desktop name is lower-cased for the file name: TestDesk selects
        // testdesk-mimeapps.list.
        QTest::newRow("desktop-specific file comes before mimeapps.list of its directory")
            << QByteArray("TestDesk") << all
            << QStringList{QStringLiteral("config-home/testdesk-mimeapps.list"), QStringLiteral("config-home/mimeapps.list"),
                           QStringLiteral("config-dirs/1/mimeapps.list"), QStringLiteral("data-dirs/2/applications/mimeapps.list")};
        QTest::newRow("empty desktop names are dropped")
            << QByteArray("::TestDesk:") << QStringList{QStringLiteral("config-home/testdesk-mimeapps.list")}
            << QStringList{QStringLiteral("config-home/testdesk-mimeapps.list")};
        QTest::newRow("missing files are not listed") << QByteArray("TestDesk") << QStringList() << QStringList();
        // Pasted in unchecked, the name would give config-home/../outside-mimeapps.list, which is
        // the file this row creates in the test root.
        QTest::newRow("a desktop name with a slash cannot reach another directory")
            << QByteArray("../outside:TestDesk")
            << QStringList{QStringLiteral("outside-mimeapps.list"), QStringLiteral("config-home/testdesk-mimeapps.list")}
            << QStringList{QStringLiteral("config-home/testdesk-mimeapps.list")};
        // The files such names would lead to do exist, so their absence from the result comes from
        // the names being dropped, not from missing files.
        QTest::newRow("a desktop name of dots only is not a desktop")
            << QByteArray("..:.:TestDesk")
            << QStringList{QStringLiteral("config-home/..-mimeapps.list"), QStringLiteral("config-home/.-mimeapps.list"),
                           QStringLiteral("config-home/testdesk-mimeapps.list")}
            << QStringList{QStringLiteral("config-home/testdesk-mimeapps.list")};
        QTest::newRow("the same directory twice gives each file once")
            << QByteArray("duplicate-config-dirs") << QStringList{QStringLiteral("config-dirs/1/mimeapps.list")}
            << QStringList{QStringLiteral("config-dirs/1/mimeapps.list")};
    }
    void associationFiles()
    {
        QFETCH(QByteArray, currentDesktop);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, expected);
        if (currentDesktop == "duplicate-config-dirs") {
            qputenv("XDG_CONFIG_DIRS", m_configDirs + ':' + m_configDirs);
        } else if (!currentDesktop.isEmpty()) {
            qputenv("XDG_CURRENT_DESKTOP", currentDesktop);
        }
        for (const QString &file : existing) {
            // A group header without entries is enough, as only the paths are compared.
            QVERIFY(MoxTest::writeFile(MoxTest::path(file), "[Default Applications]\n"));
        }
        QStringList expectedPaths;
        for (const QString &file : expected) {
            expectedPaths.append(MoxTest::path(file));
        }
        QCOMPARE(MoxAssociationReader::associationFiles(), expectedPaths);
    }

    // An offer in the expected text reads as service, preference and distance from the type:
    // hexedit is 1/1 for text/plain and 1/2 for text/x-csrc, which inherits from it. Offers from
    // desktop files have preference 1. The least important association file starts at 1000 and
    // each more important one 50 higher; a default gets 25 on top, and each further service in a
    // list one less.
    void precedence_data()
    {
        QTest::addColumn<QByteArray>("currentDesktop");
        QTest::addColumn<FileMap>("files");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedMessage");

        // From most to least important, these three rank desktop, user, system.
        const QString user = QStringLiteral("config-home/mimeapps.list");
        const QString system = QStringLiteral("config-dirs/1/mimeapps.list");
        const QString desktop = QStringLiteral("config-home/testdesk-mimeapps.list");
        const QString plain = QStringLiteral("text/plain");
        const QString csrc = QStringLiteral("text/x-csrc");

        QTest::newRow("without association files the desktop-file offers stay")
            << QByteArray() << FileMap() << plain << QStringLiteral("editor 1/0, writer 1/0, hexedit 1/1") << QString();
        // The unknown id in the middle is skipped without using up a number, so cide gets 999 and
        // not 998.
        QTest::newRow("added services get the file's base, one less each, unknown ids use no number")
            << QByteArray() << FileMap{{user, "[Added Associations]\ntext/plain=writer.desktop;missing.desktop;cide.desktop;\n"}} << plain
            << QStringLiteral("writer 1000/0, cide 999/0, editor 1/0, hexedit 1/1")
            << QStringLiteral("specifies unknown service \"missing.desktop\" in \"Added Associations\"");
        // The system file has base 1000 and the user file 1050, so the defaults come to 1000 + 25
        // and 1050 + 25.
        QTest::newRow("the more important file is applied last with the higher base")
            << QByteArray()
            << FileMap{{user, "[Default Applications]\ntext/plain=editor.desktop\n"},
                       {system, "[Default Applications]\ntext/plain=writer.desktop\n"}}
            << plain << QStringLiteral("editor 1075/0, writer 1025/0, hexedit 1/1") << QString();
        // The system file is applied first, so its removal is over when the user file adds cide. A
        // file with only removals still takes a base, hence 1050.
        QTest::newRow("a less important file cannot remove what a more important file adds")
            << QByteArray()
            << FileMap{{user, "[Added Associations]\ntext/plain=cide.desktop\n"}, {system, "[Removed Associations]\ntext/plain=cide.desktop\n"}}
            << plain << QStringLiteral("cide 1050/0, editor 1/0, writer 1/0, hexedit 1/1") << QString();
        QTest::newRow("a removal withdraws the desktop-file offer")
            << QByteArray() << FileMap{{user, "[Removed Associations]\ntext/plain=editor.desktop\n"}} << plain
            << QStringLiteral("writer 1/0, hexedit 1/1") << QString();
        QTest::newRow("a more important file restores a removed service with its own preference")
            << QByteArray()
            << FileMap{{user, "[Added Associations]\ntext/plain=editor.desktop\n"}, {system, "[Removed Associations]\ntext/plain=editor.desktop\n"}}
            << plain << QStringLiteral("editor 1050/0, writer 1/0, hexedit 1/1") << QString();
        QTest::newRow("a default survives a removal in the same file")
            << QByteArray()
            << FileMap{{user, "[Removed Associations]\ntext/plain=editor.desktop\n[Default Applications]\ntext/plain=editor.desktop\n"}}
            << plain << QStringLiteral("editor 1025/0, writer 1/0, hexedit 1/1") << QString();
        // cide is missing from the result although the file adds it, because the added group of a
        // desktop-specific file is ignored.
        QTest::newRow("a desktop-specific file contributes only its defaults")
            << QByteArray("TestDesk")
            << FileMap{{desktop, "[Added Associations]\ntext/plain=cide.desktop\n[Removed Associations]\ntext/plain=writer.desktop\n"
                                 "[Default Applications]\ntext/plain=writer.desktop\n"}}
            << plain << QStringLiteral("writer 1025/0, editor 1/0, hexedit 1/1") << QString();
        QTest::newRow("a desktop-specific file beats the mimeapps.list of its directory")
            << QByteArray("TestDesk")
            << FileMap{{desktop, "[Default Applications]\ntext/plain=writer.desktop\n"}, {user, "[Default Applications]\ntext/plain=editor.desktop\n"}}
            << plain << QStringLiteral("writer 1075/0, editor 1025/0, hexedit 1/1") << QString();
        // The desktop name also decides which services show up: otherdesk is offered here and
        // absent from the text/plain rows without this desktop.
        QTest::newRow("a desktop-specific file of another desktop is not read")
            << QByteArray("OtherDesk") << FileMap{{desktop, "[Default Applications]\ntext/plain=writer.desktop\n"}} << plain
            << QStringLiteral("editor 1/0, otherdesk 1/0, writer 1/0, hexedit 1/1") << QString();
        QTest::newRow("a desktop-file offer is raised, not doubled")
            << QByteArray() << FileMap{{system, "[Added Associations]\ntext/plain=editor.desktop\n"}} << plain
            << QStringLiteral("editor 1000/0, writer 1/0, hexedit 1/1") << QString();
        // writer would otherwise reach text/x-csrc only by inheritance, as 1/1. The resolved key
        // makes it a direct offer.
        QTest::newRow("an alias key is resolved to the canonical type when adding")
            << QByteArray() << FileMap{{user, "[Added Associations]\ntext/x-c=writer.desktop\n"}} << csrc
            << QStringLiteral("writer 1000/0, cide 1/0, editor 1/0, hexedit 1/2") << QString();
        // Unlike adding, removing does not resolve the alias, so cide stays on text/x-csrc and the
        // unresolved name is logged.
        QTest::newRow("an alias key withdraws only under the alias name")
            << QByteArray() << FileMap{{user, "[Removed Associations]\ntext/x-c=cide.desktop\n"}} << csrc
            << QStringLiteral("cide 1/0, editor 1/0, writer 1/1, hexedit 1/2") << QStringLiteral("Service type not found: \"text/x-c\"");
        QTest::newRow("a scheme handler key is used though the MIME database does not know it")
            << QByteArray() << FileMap{{user, "[Added Associations]\nx-scheme-handler/ftp=browser.desktop\n"}}
            << QStringLiteral("x-scheme-handler/ftp") << QStringLiteral("browser 1000/0") << QString();
        QTest::newRow("a default scheme handler goes before the desktop-file one")
            << QByteArray() << FileMap{{user, "[Default Applications]\nx-scheme-handler/http=mailer.desktop\n"}}
            << QStringLiteral("x-scheme-handler/http") << QStringLiteral("mailer 1025/0, browser 1/0") << QString();
        // The key is stored in lower case. hexedit still appears at distance 1, so even an unknown
        // type inherits offers.
        QTest::newRow("a key the MIME database does not know is a type of its own, in any case")
            << QByteArray() << FileMap{{user, "[Added Associations]\napplication/X-Nothing=editor.desktop\n"}}
            << QStringLiteral("application/x-nothing") << QStringLiteral("editor 1000/0, hexedit 1/1") << QString();
        QTest::newRow("a key in another case than the MIME database spells the type adds to that type")
            << QByteArray() << FileMap{{user, "[Added Associations]\ntext/x-mixed=hexedit.desktop\n"}} << QStringLiteral("text/x-Mixed")
            << QStringLiteral("hexedit 1000/0, oddmime 1/0, editor 1/1, writer 1/1") << QString();
        QTest::newRow("a key that is no MIME type is skipped")
            << QByteArray() << FileMap{{user, "[Added Associations]\nnothing=editor.desktop\n"}} << QStringLiteral("nothing")
            << QString() << QStringLiteral("specifies unknown MIME type \"nothing\" in \"Added Associations\"");
        QTest::newRow("a service hidden in this desktop can still be added")
            << QByteArray() << FileMap{{user, "[Added Associations]\ntext/plain=otherdesk.desktop\n"}} << plain
            << QStringLiteral("otherdesk 1000/0, editor 1/0, writer 1/0, hexedit 1/1") << QString();
        QTest::newRow("the service associations groups add and remove like the plain ones")
            << QByteArray()
            << FileMap{{user, "[Added MOX Service Associations]\ntext/plain=cide.desktop\n[Removed MOX Service Associations]\ntext/plain=writer.desktop\n"}}
            << plain << QStringLiteral("cide 1000/0, editor 1/0, hexedit 1/1") << QString();
        // Without the removal writer would arrive from text/plain as 1/1, as in the alias removal
        // row above.
        QTest::newRow("a withdrawn service is not inherited from the parent type")
            << QByteArray() << FileMap{{user, "[Removed Associations]\ntext/x-csrc=writer.desktop\n"}} << csrc
            << QStringLiteral("cide 1/0, editor 1/0, hexedit 1/2") << QString();
        // Applied a second time, the file would take the next base and cide would show 1050.
        QTest::newRow("the same file reached twice is applied once")
            << QByteArray("duplicate-config-dirs") << FileMap{{system, "[Added Associations]\ntext/plain=cide.desktop\n"}} << plain
            << QStringLiteral("cide 1000/0, editor 1/0, writer 1/0, hexedit 1/1") << QString();
        // If the file were read, cide would lead the list with 1025.
        QTest::newRow("a file outside the configuration directories is never read")
            << QByteArray("../outside") << FileMap{{QStringLiteral("outside-mimeapps.list"), "[Default Applications]\ntext/plain=cide.desktop\n"}}
            << plain << QStringLiteral("editor 1/0, writer 1/0, hexedit 1/1") << QString();
    }
    void precedence()
    {
        QFETCH(QByteArray, currentDesktop);
        QFETCH(FileMap, files);
        QFETCH(QString, mimeType);
        QFETCH(QString, expected);
        QFETCH(QString, expectedMessage);
        if (currentDesktop == "duplicate-config-dirs") {
            qputenv("XDG_CONFIG_DIRS", m_configDirs + ':' + m_configDirs);
        } else if (!currentDesktop.isEmpty()) {
            qputenv("XDG_CURRENT_DESKTOP", currentDesktop);
        }
        // QMap iterates by key, so files are written in path order. Precedence comes from
        // directory and file name alone, not from the order in a row.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QVERIFY(MoxTest::writeFile(MoxTest::path(it.key()), it.value()));
        }
        // Created only now, when environment and files are in place, so that it cannot pick up an
        // earlier state.
        MoxMimeTest::Build build;
        // Has to exist before indexing starts, or messages logged meanwhile would be missed.
        const MessageLog log;
        build.services->indexServices();
        QCOMPARE(build.offersOf(mimeType), expected);
        // An empty expectation means the log is not checked, not that it has to be empty.
        if (!expectedMessage.isEmpty()) {
            QVERIFY2(log.contains(expectedMessage), qPrintable(expectedMessage));
        }
    }
};

MOX_TEST_MAIN(MoxAssociationsTest)
#include "tst_moxassociations.moc"
