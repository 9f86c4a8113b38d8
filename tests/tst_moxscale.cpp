// A generated installation far larger than any fixture: MOX_SCALE_APPS applications
// (20,000 by default) and MOX_SCALE_MIMETYPES MIME types (2,000), every fifth type a
// sub-class of another. The database builds, and every kind of lookup answers exactly.

#include "moxe2efixture.h"
#include "moxtestdatabase.h"
#include "moxtesthelpers.h"

#include "moxapplicationtrader.h"
#include "moxbuildcadex.h"
#include "moxcadex.h"
#include "moxservice.h"
#include "moxservicegroup.h"

#include <QProcess>
#include <QTest>

namespace
{
int appCount()
{
    // An unset or non-numeric variable reads as 0, so those and negative values all fall back to
    // the default.
    const int n = qEnvironmentVariableIntValue("MOX_SCALE_APPS");
    return n > 0 ? n : 20000;
}

int mimeTypeCount()
{
    const int n = qEnvironmentVariableIntValue("MOX_SCALE_MIMETYPES");
    return n > 0 ? n : 2000;
}

QString mimeTypeName(int n)
{
    // The slash matters: initTestCase() also uses this name as a relative path, giving
    // mime/application/x-scale-7.xml for type 7.
    return QStringLiteral("application/x-scale-%1").arg(n);
}

// Application i lists types i, i + 1 and i + 2 (modulo the type count).
QList<int> typesOf(int app)
{
    const int types = mimeTypeCount();
    // The modulo wraps at the end: with 2000 types, application 1999 lists types 1999, 0 and 1.
    // With 20000 applications each type is then listed by exactly 30.
    return {app % types, (app + 1) % types, (app + 2) % types};
}

QString appName(int i)
{
    // Padding is a minimum width: 7 becomes App00007, while a number above 99999 keeps all its
    // digits, so names stay unique.
    return QStringLiteral("org.example.scale.App%1").arg(i, 5, 10, QLatin1Char('0'));
}
}

// Qt Test runs initTestCase() first and skips the rest if it fails. The other slots only read the
// files and the database it leaves behind.
class TestMoxScale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString data = MoxTest::rootPath() + QStringLiteral("/data-dirs/1");
        QByteArray package = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
        for (int n = 0; n < mimeTypeCount(); ++n) {
            const QByteArray name = mimeTypeName(n).toUtf8();
            QByteArray type = "  <mime-type type=\"" + name + "\">\n    <comment>scale " + QByteArray::number(n) + "</comment>\n";
            // Types 4, 9, 14 and so on get the type just before them as parent. A parent's
            // remainder is 3, so it never has a parent itself and inheritance is one level deep.
            if (n % 5 == 4) {
                type += "    <sub-class-of type=\"" + mimeTypeName(n - 1).toUtf8() + "\"/>\n";
            }
            type += "  </mime-type>\n";
            package += type;
            QVERIFY(MoxTest::writeFile(data + QStringLiteral("/mime/") + QString::fromUtf8(name) + QStringLiteral(".xml"),
                                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mime-type xmlns=\"http://www.freedesktop.org/standards/"
                                       "shared-mime-info\" type=\"" + name + "\"/>\n"));
        }
        package += "</mime-info>\n";
        QVERIFY(MoxTest::writeFile(data + QStringLiteral("/mime/packages/scale.xml"), package));

        const char *categories[] = {"Utility;", "Game;", "Office;", "Development;", "Graphics;", "Network;"};
        for (int i = 0; i < appCount(); ++i) {
            QByteArray mime;
            for (int type : typesOf(i)) {
                mime += mimeTypeName(type).toUtf8() + ';';
            }
            // Spread over sub-directories, as large installations are.
            const QString dir = data + QStringLiteral("/applications/") + (i % 3 == 0 ? QStringLiteral("sub%1/").arg(i % 7) : QString());
            // Application 3 lands in sub3/, application 1 directly in applications/. Each gets
            // exactly one category, which menuListsEveryApplication() relies on.
            QVERIFY(MoxTest::writeFile(dir + appName(i) + QStringLiteral(".desktop"),
                                       "[Desktop Entry]\nType=Application\nName=Scale " + QByteArray::number(i) + "\nName[de]=Skala "
                                           + QByteArray::number(i) + "\nExec=scale-" + QByteArray::number(i) + " %f\nMimeType=" + mime
                                           + "\nCategories=" + categories[i % 6] + "\nKeywords=k" + QByteArray::number(i) + ";\n"));
        }
        QByteArray menu = "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                          "<Menu>\n<Name>Applications</Name>\n<DefaultAppDirs/>\n<DefaultDirectoryDirs/>\n";
        for (const char *category : categories) {
            // Drops the list separator, so "Utility;" becomes the category name Utility.
            const QByteArray name = QByteArray(category).chopped(1);
            menu += "<Menu><Name>" + name + "</Name><Include><Category>" + name + "</Category></Include></Menu>\n";
        }
        menu += "</Menu>\n";
        QVERIFY(MoxTest::writeFile(MoxTest::rootPath() + QStringLiteral("/config-dirs/1/menus/applications.menu"), menu));
        // buildIsTheSameOnOneThread() reads this variable back to find the database to compare
        // with.
        qputenv("MOXCADEX", QFile::encodeName(MoxTest::databasePath(QStringLiteral("scale.db"))));
        QVERIFY(MoxE2E::build(false));
    }

    // The build spreads its work over threads; the file must not depend on how many.
    void buildIsTheSameOnOneThread()
    {
        const QString single = MoxTest::databasePath(QStringLiteral("scale-one-thread.db"));
        QProcess tool;
        // Works on a copy of the environment, so the single-thread database path does not replace
        // MOXCADEX for the lookups that follow.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MOXCADEX"), single);
        environment.insert(QStringLiteral("MOXSERVICE_THREADS"), QStringLiteral("1"));
        tool.setProcessEnvironment(environment);
        tool.start(MoxE2E::toolPath(), {QStringLiteral("--quiet"), QStringLiteral("--noincremental")});
        // Waits up to five minutes, as Qt's default of 30 seconds could be too short for a build
        // of this size.
        QVERIFY(tool.waitForFinished(300000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        const QByteArray threaded = MoxE2E::readFile(QString::fromLocal8Bit(qgetenv("MOXCADEX")));
        // Two empty arrays would compare equal, so without this the comparison below could pass
        // with nothing read.
        QVERIFY(!threaded.isEmpty());
        QVERIFY(MoxE2E::withoutBuildTime(MoxE2E::readFile(single)) == MoxE2E::withoutBuildTime(threaded));
    }

    void everyApplicationIsStored()
    {
        const QList<MoxServicePtr> all = MoxService::allServices();
        QCOMPARE(all.size(), appCount());
    }

    void lookupsAnswerTheApplicationAsked_data()
    {
        QTest::addColumn<int>("app");
        // The rows mix both layouts: 0 and 3 lie in sub-directories, 1, 2 and 7 do not. Row 1234
        // needs at least 1235 applications to exist.
        for (int i : {0, 1, 2, 3, 7, 1234, appCount() / 2, appCount() - 2, appCount() - 1}) {
            QTest::addRow("application %d", i) << i;
        }
    }

    void lookupsAnswerTheApplicationAsked()
    {
        QFETCH(int, app);
        const QString name = appName(app);
        // Must mirror the directory rule in initTestCase(), with a hyphen in place of the slash:
        // application 3 has the id sub3-org.example.scale.App00003.desktop.
        const QString menuId = (app % 3 == 0 ? QStringLiteral("sub%1-").arg(app % 7) : QString()) + name + QStringLiteral(".desktop");
        const MoxServicePtr byName = MoxService::serviceByDesktopName(name);
        QVERIFY(byName);
        QCOMPARE(byName->exec(), QStringLiteral("scale-%1 %f").arg(app));
        const MoxServicePtr byMenuId = MoxService::serviceByMenuId(menuId);
        QVERIFY(byMenuId);
        QCOMPARE(byMenuId->desktopEntryName(), name);
        const MoxServicePtr byPath = MoxService::serviceByDesktopPath(byName->entryPath());
        QVERIFY(byPath);
        QCOMPARE(byPath->desktopEntryName(), name);
        // One extra character must find nothing, so a lookup that settles for a near match fails
        // here.
        QVERIFY(!MoxService::serviceByDesktopName(name + QStringLiteral("x")));
    }

    void everyTypeOffersItsApplications_data()
    {
        QTest::addColumn<int>("type");
        for (int n : {0, 1, 3, 4, 9, 1000, mimeTypeCount() - 1}) {
            QTest::addRow("type %d", n) << n;
        }
    }

    void everyTypeOffersItsApplications()
    {
        QFETCH(int, type);
        QSet<QString> expected;
        for (int app = 0; app < appCount(); ++app) {
            // A sub-class also gets its parent's applications, but not the reverse. Type 4 is
            // listed by applications 2, 3 and 4 and its parent 3 by 1, 2 and 3, so 1 to 4 are
            // expected, repeated every 2000 applications.
            if (typesOf(app).contains(type) || (type % 5 == 4 && typesOf(app).contains(type - 1))) {
                expected.insert(appName(app));
            }
        }
        const QList<MoxServicePtr> offers = MoxApplicationTrader::queryByMimeType(mimeTypeName(type));
        QSet<QString> offered;
        for (const MoxServicePtr &service : offers) {
            offered.insert(service->desktopEntryName());
        }
        // The set hides repeats, so equal sizes show that no application is offered twice.
        // Applications 2 and 3 list both type 3 and type 4 and could otherwise appear once for
        // each.
        QCOMPARE(offered.size(), offers.size());
        QCOMPARE(offered, expected);
        QVERIFY(MoxApplicationTrader::preferredService(mimeTypeName(type)));
    }

    void menuListsEveryApplication()
    {
        const MoxServiceGroupPtr root = MoxServiceGroup::root();
        QVERIFY(root);
        int listed = 0;
        // Groups still to visit; each one taken from the front adds its sub-groups at the back
        // until the whole tree is counted.
        QList<MoxServiceGroupPtr> pending{root};
        while (!pending.isEmpty()) {
            const MoxServiceGroupPtr group = pending.takeFirst();
            listed += int(group->serviceEntries().size());
            pending += group->groupEntries();
        }
        // An application missing from the menus lowers the sum and one shown in two menus raises
        // it.
        QCOMPARE(listed, appCount());
    }
};

MOX_TEST_MAIN(TestMoxScale)
#include "tst_moxscale.moc"
