// The manual pages of the tools: each lists the commands and options that the tool's
// --help lists, no more and no fewer, and formats without warnings.

#include "moxhelplisting.h"
#include "moxtesthelpers.h"

#include <QStandardPaths>

namespace
{
const QString sourceDir = QStringLiteral(MOX_SOURCE_DIR);
const QString binaryDir = QStringLiteral(MOX_BINARY_DIR);
}

class TestMoxManPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows shared by both tests. Qt Test fills a test's table from the slot of the same name plus
    // _data and does not run slots with that ending as tests, so this helper can sit among the
    // slots and be called by two thin wrappers.
    void tools_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("hasCommands");
        QTest::newRow("moxapps") << QStringLiteral("tools/moxapps/moxapps") << QStringLiteral("tools/moxapps/moxapps.1") << true;
        QTest::newRow("moxbuildcadex6") << QStringLiteral("tools/moxbuildcadex6/moxbuildcadex6")
                                        << QStringLiteral("tools/moxbuildcadex6/moxbuildcadex6.1") << false;
    }

    void pageListsWhatHelpLists_data() { tools_data(); }

    void pageListsWhatHelpLists()
    {
        QFETCH(QString, tool);
        QFETCH(QString, page);
        QFETCH(bool, hasCommands);
        const QString name = QFileInfo(tool).fileName();
        const QString help = MoxTest::outputOf(binaryDir + QLatin1Char('/') + tool, {QStringLiteral("--help")});
        const QString source = QString::fromUtf8(MoxTest::readFile(sourceDir + QLatin1Char('/') + page));
        QVERIFY2(!help.isEmpty(), qPrintable(name + QStringLiteral(" --help printed nothing")));
        QVERIFY2(!source.isEmpty(), qPrintable(page + QStringLiteral(" cannot be read")));
        const MoxTest::Listing fromHelp = MoxTest::listingOfHelp(help);
        const MoxTest::Listing fromPage = MoxTest::listingOfManPage(source);
        // Neither reading may come back empty: that would make any page pass.
        QVERIFY2(fromHelp.options.contains(QStringLiteral("--help")), qPrintable(help));
        // Compared in both directions: a tool marked false must list no commands either, so a
        // listing that mistakes other text for commands fails here.
        QCOMPARE(!fromHelp.commands.isEmpty(), hasCommands);

        const QString helpPlace = QStringLiteral("\"%1 --help\"").arg(name);
        QStringList differences{
            MoxTest::listingDifference(QStringLiteral("commands"), fromHelp.commands, helpPlace, fromPage.commands,
                                       page + QStringLiteral(" (a .TP entry under .SH COMMANDS)")),
            MoxTest::listingDifference(QStringLiteral("options"), fromHelp.options, helpPlace, fromPage.options,
                                       page + QStringLiteral(" (a .TP entry under .SH OPTIONS)")),
        };
        // A listing that matches is expected to leave an empty string; those are dropped, and what
        // remains is joined so that one failure reports commands and options together.
        differences.removeAll(QString());
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QStringLiteral("; "))));
    }

    void pageFormatsWithoutWarnings_data() { tools_data(); }

    void pageFormatsWithoutWarnings()
    {
        QFETCH(QString, page);
        const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
        if (groff.isEmpty()) {
            QSKIP("groff (package groff-base) is not installed");
        }
        QProcess process;
        // -ww turns on groff's warnings. -P-cbou hands the terminal driver the options that leave
        // out colour escapes, overstriking and underlining, so the output is plain text that the
        // search for the NAME line below can match.
        process.start(groff, {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"), QStringLiteral("-P-cbou"),
                              sourceDir + QLatin1Char('/') + page});
        QVERIFY(process.waitForFinished(60000));
        const QByteArray warnings = process.readAllStandardError();
        // Checked before the exit code, since groff can report a warning and still exit with 0.
        QVERIFY2(warnings.isEmpty(), warnings.constData());
        QCOMPARE(process.exitCode(), 0);
        // The page names its program in its NAME section, as man -k finds it.
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        // Turns tools/moxapps/moxapps.1 into moxapps; the search then wants a line that starts
        // with seven spaces, the indent of body text, followed by "moxapps - ".
        const QString name = QFileInfo(page).completeBaseName();
        QVERIFY2(text.contains(QStringLiteral("\n       %1 - ").arg(name)), qPrintable(text.left(400)));
    }
};

MOX_TEST_MAIN(TestMoxManPages)

#include "tst_moxmanpages.moc"
