/*
 * Builds services from small desktop files and compares what their accessors return with expected
 * values. The keys come either from fixtures copied once at the start or from files written by
 * serviceWith(). A test with a table is a pair of slots: the one ending in _data fills the rows,
 * and its namesake fetches one row, builds a service and compares. Environment variables and the
 * platform name are process-wide, so a test sets them only for its own row and cleanup() or the
 * test itself takes them back. Warnings count as failures during a test, so a row can fail even
 * when its values match.
 */
#include "moxtesthelpers.h"

#include "moxconfiggroup_p.h"
#include "moxdesktopfile_p.h"
#include "moxservice.h"
#include "moxservice_p.h"

#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStandardPaths>

// What clients ask of a service once it exists: properties, accessors, the desktop and
// platform rules, setters and the path of a user copy.

namespace
{
// Only joins the path and does not look whether the file is there; the file exists because
// initTestCase() has copied the fixtures.
QString installed(const QString &fileName)
{
    return MoxTest::applicationsDir() + QLatin1Char('/') + fileName;
}

// A service read from a desktop file with the given keys (after Type, Name and Exec).
MoxServicePtr serviceWith(const QByteArray &keys, const QByteArray &exec = "tool %f")
{
    // A new number per call gives each service its own file, props-1.desktop, props-2.desktop and
    // so on, so a later call never overwrites the file an earlier service was read from.
    static int counter = 0;
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/applications/props-%1.desktop").arg(++counter);
    // The keys are appended as raw text and so fall into the [Desktop Entry] group. Callers bring
    // their own line ends, and a key such as NoDisplay must not be expected in the file unless the
    // row names it.
    MoxTest::writeFile(path, "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + exec + "\n" + keys);
    return MoxServicePtr(new MoxService(path));
}

// Gives a real QStringList, so that QVariant(list(...)) carries that type; the property tests
// compare the type as well as the value.
QStringList list(std::initializer_list<const char *> items)
{
    QStringList result;
    for (const char *item : items) {
        result.append(QString::fromUtf8(item));
    }
    return result;
}
}

class MoxServicePropertiesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests. The order matters: both copies have to be finished before the
    // first MIME lookup, because sources added later would not be seen. If a check fails here, Qt
    // Test runs none of the test slots.
    void initTestCase()
    {
        QVERIFY(MoxTest::copyFixture(QStringLiteral("services/applications"), MoxTest::applicationsDir()));
        // The MIME database reads its sources once, at its first use in the process.
        QVERIFY(MoxTest::copyFixture(QStringLiteral("services/mime"),
                                     QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                         + QStringLiteral("/mime")));
        // This is the first use of the database, made on purpose after the copy. It also confirms
        // the type that the rows of mimeTypesKnownToTheDatabase() rely on.
        QVERIFY(QMimeDatabase().mimeTypeForName(QStringLiteral("text/x-csrc")).isValid());
    }

    void init()
    {
        // The pattern matches whatever text a warning has. Qt Test forgets it at the end of each
        // test function, which is why it is set again here and not once in initTestCase().
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    // Qt Test calls this after each row even when a failed check has left the slot early, so the
    // resets belong here; at the end of a slot they would be skipped and the next row would
    // inherit the values.
    void cleanup()
    {
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("ADMIN_ACCOUNT");
        // An invalid QVariant removes a dynamic property, so the next row starts with no platform
        // name at all, which is different from an unlisted one.
        QCoreApplication::instance()->setProperty("platformName", QVariant());
    }

    // The requested type is deliberately a mismatch in several rows: Terminal asked for as a
    // string must still be a bool, Categories asked for as a bool must still be a list. An invalid
    // expected value means that this lookup does not answer the name.
    void fixedNamesComeFromFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("requested");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("Terminal is a bool even when a string is asked for")
            << QStringLiteral("Terminal") << int(QMetaType::QString) << QVariant(true);
        QTest::newRow("Keywords are the merged list") << QStringLiteral("Keywords") << int(QMetaType::QString)
                                                      << QVariant(list({"paint", "drawing", "sketch", "art"}));
        QTest::newRow("Categories are the list") << QStringLiteral("Categories") << int(QMetaType::Bool)
                                                 << QVariant(list({"Graphics", "2DGraphics", "RasterGraphics"}));
        QTest::newRow("FormFactors are the list") << QStringLiteral("FormFactors") << int(QMetaType::QStringList)
                                                  << QVariant(list({"desktop", "tablet"}));
        QTest::newRow("AllowAsDefault is the flag") << QStringLiteral("AllowAsDefault") << int(QMetaType::QString)
                                                    << QVariant(false);
        // Type and Name are invalid here, yet property<QString>() answers both, as the rows of
        // stringProperty() show. The two ways of asking are not interchangeable.
        QTest::newRow("Type is not answered from its field here") << QStringLiteral("Type") << int(QMetaType::QString)
                                                                  << QVariant();
        QTest::newRow("Name is not answered from its field here") << QStringLiteral("Name") << int(QMetaType::QString)
                                                                  << QVariant();
    }

    void fixedNamesComeFromFields()
    {
        QFETCH(QString, name);
        QFETCH(int, requested);
        QFETCH(QVariant, expected);
        const MoxServicePtr service(new MoxService(installed(QStringLiteral("org.example.Sketchbook.desktop"))));
        // Sets the field after loading, so the true expected in the Terminal row follows from this
        // call and does not depend on what the fixture says.
        service->setTerminal(true);
        const QVariant value = service->property(name, QMetaType::Type(requested));
        QCOMPARE(value.isValid(), expected.isValid());
        if (expected.isValid()) {
            // QVariants of different numeric types can compare equal, so the type is compared on
            // its own before the value.
            QCOMPARE(value.typeId(), expected.typeId());
            QCOMPARE(value, expected);
        }
    }

    // Here the requested type decides the result, unlike in fixedNamesComeFromFields(). The file
    // holds text: X-Example-Count=42 is read as the string 42 and becomes the number 42 only
    // because an int is asked for.
    void storedPropertiesConvertOnDemand_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("requested");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("the string true converts to the bool true")
            << QByteArray("NoDisplay=true\n") << QStringLiteral("NoDisplay") << int(QMetaType::Bool) << QVariant(true);
        QTest::newRow("the string false converts to the bool false")
            << QByteArray("NoDisplay=false\n") << QStringLiteral("NoDisplay") << int(QMetaType::Bool) << QVariant(false);
        QTest::newRow("a string asked for as a string comes back unchanged")
            << QByteArray("NoDisplay=true\n") << QStringLiteral("NoDisplay") << int(QMetaType::QString)
            << QVariant(QStringLiteral("true"));
        QTest::newRow("a number converts to an int") << QByteArray("X-Example-Count=42\n") << QStringLiteral("X-Example-Count")
                                                     << int(QMetaType::Int) << QVariant(42);
        // The conversion from a stored string to a list splits at commas: a,b,c gives the three
        // entries a, b and c.
        QTest::newRow("a comma list converts to a string list")
            << QByteArray("X-Example-List=a,b,c\n") << QStringLiteral("X-Example-List") << int(QMetaType::QStringList)
            << QVariant(list({"a", "b", "c"}));
        // This key is split at semicolons when the file is read and is already kept as a list, so
        // the comma conversion of the row above plays no part.
        QTest::newRow("a stored string list asked for as one is unchanged")
            << QByteArray("X-Flatpak-RenamedFrom=old.desktop;older.desktop;\n") << QStringLiteral("X-Flatpak-RenamedFrom")
            << int(QMetaType::QStringList) << QVariant(list({"old.desktop", "older.desktop"}));
        QTest::newRow("an absent key is invalid") << QByteArray() << QStringLiteral("X-Nothing") << int(QMetaType::Bool)
                                                  << QVariant();
        QTest::newRow("names are case-sensitive") << QByteArray("NoDisplay=true\n") << QStringLiteral("nodisplay")
                                                  << int(QMetaType::Bool) << QVariant();
        // A translation is stored under the plain key, so the name with the [de] suffix matches
        // nothing, although the line stands in the file.
        QTest::newRow("a translated key cannot be asked for")
            << QByteArray("X-Example-Label=Label\nX-Example-Label[de]=Etikett\n") << QStringLiteral("X-Example-Label[de]")
            << int(QMetaType::QString) << QVariant();
    }

    // The validity check comes first and settles the rows for absent names; the type and value are
    // compared only when a value is expected.
    void storedPropertiesConvertOnDemand()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, name);
        QFETCH(int, requested);
        QFETCH(QVariant, expected);
        const MoxServicePtr service = serviceWith(keys);
        const QVariant value = service->property(name, QMetaType::Type(requested));
        QCOMPARE(value.isValid(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(value.typeId(), expected.typeId());
            QCOMPARE(value, expected);
        }
    }

    // Rows are read with the language de_DE and compare the complete map. They therefore also show
    // that Type, Name and Exec, which serviceWith() puts into each file, do not turn up among the
    // properties.
    void propertiesAreThePlainKeysAsTheyRead_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QVariantMap>("expected");
        const auto text = [](const char *value) {
            return QVariant(QString::fromUtf8(value));
        };
        // Thirty French lines, X-Filler-0[fr] to X-Filler-29[fr], keep two spellings of the same
        // key far apart in the file. None of them may appear in the result, since French is not
        // asked for.
        QByteArray between;
        for (int n = 0; n < 30; ++n) {
            between += "X-Filler-" + QByteArray::number(n) + "[fr]=f\n";
        }
        QTest::newRow("a key written twice is one property with the last value")
            << QByteArray("X-Twice=first\n") + between + "X-Twice=last\n" << QVariantMap{{"X-Twice", text("last")}};
        // The plain key X-Slogan is not in the file at all; the [de] value serves de_DE and is
        // filed under the name without its suffix.
        QTest::newRow("a key translated only into German is a property with the German text")
            << QByteArray("X-Slogan[de]=Hallo\n") << QVariantMap{{"X-Slogan", text("Hallo")}};
        // de_AT is a sibling of de_DE and not a fallback for it, so neither line fits. The key is
        // then missing from the map, not present with an empty value.
        QTest::newRow("a key translated only into other languages is no property")
            << QByteArray("X-Slogan[fr]=Salut\nX-Slogan[de_AT]=Servus\n") << QVariantMap{};
        // X-A has its plain value last and X-B has its weaker translation last, with the best one
        // in the middle both times. Taking simply the first or the last line would give a wrong
        // result for each of them.
        QTest::newRow("the best translation wins over a weaker one and the plain value, whatever their order")
            << QByteArray("X-A[de]=de\nX-A[de_DE]=de_DE\nX-A=plain\nX-B=plain\nX-B[de_DE]=de_DE\nX-B[de]=de\n")
            << QVariantMap{{"X-A", text("de_DE")}, {"X-B", text("de_DE")}};
        // Both lines fit the language equally well, so position decides: Erst comes first, Zuletzt
        // comes after the filler lines and replaces it.
        QTest::newRow("a translation written twice: the last one counts")
            << QByteArray("X-Slogan=Hi\nX-Slogan[de]=Erst\n") + between + "X-Slogan[de]=Zuletzt\n"
            << QVariantMap{{"X-Slogan", text("Zuletzt")}};
        // The file contains a\sb\;c. The \s becomes a space while \; keeps its backslash, giving a
        // b\;c. In the list, the closing semicolon ends the last entry and does not add an empty
        // one.
        QTest::newRow("escapes are resolved and the renamed-from list is a list")
            << QByteArray("X-Escaped=a\\sb\\;c\nX-Flatpak-RenamedFrom=old.desktop;\n")
            << QVariantMap{{"X-Escaped", text("a b\\;c")}, {"X-Flatpak-RenamedFrom", QVariant(list({"old.desktop"}))}};
    }

    void propertiesAreThePlainKeysAsTheyRead()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QVariantMap, expected);
        // The language must be in place while the service is being built, since that is when
        // translations are chosen. It is taken back before the comparison because a failed
        // QCOMPARE leaves the slot at once and cleanup() does not reset LANGUAGE.
        qputenv("LANGUAGE", "de_DE");
        const MoxServicePtr service = serviceWith(keys);
        qunsetenv("LANGUAGE");
        // Goes through the private class to get the whole map, so a surplus key fails the row too;
        // asking for single names would not reveal one.
        QCOMPARE(MoxServicePrivate::get(service.data())->coldFields().properties.toMap(), expected);
    }

    // Builds the service from an open desktop file whose entries were changed in memory and checks
    // that it sees the changed state, not the text written to disk at the start.
    void unsavedChangesOfTheFileAreRead()
    {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/applications/props-unsaved.desktop");
        QVERIFY(MoxTest::writeFile(path, "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\nX-Kept=old\nX-Gone=x\n"));
        qputenv("LANGUAGE", "de");
        MoxDesktopFile file(path);
        MoxConfigGroup group = file.desktopGroup();
        group.writeEntry(QStringLiteral("X-Kept"), QStringLiteral("new"), MoxConfigBase::WriteConfigFlags());
        // X-Label has no plain value, neither on disk nor in memory, so the service can know it
        // only from this unsaved translation.
        group.writeEntry(QStringLiteral("X-Label[de]"), QStringLiteral("Etikett"), MoxConfigBase::WriteConfigFlags());
        group.writeEntry(QStringLiteral("Name[de]"), QStringLiteral("Werkzeug"), MoxConfigBase::WriteConfigFlags());
        group.deleteEntry(QStringLiteral("X-Gone"), MoxConfigBase::WriteConfigFlags());
        // Takes the open file object instead of a path; building from the path would read the
        // disk, where X-Kept is still old and X-Gone still exists.
        const MoxServicePtr service(new MoxService(&file));
        qunsetenv("LANGUAGE");
        QCOMPARE(service->name(), QStringLiteral("Werkzeug"));
        // Only Name[de] was added, so the untranslated name stays the one on disk while name()
        // changes to the German text.
        QCOMPARE(service->untranslatedName(), QStringLiteral("Tool"));
        // X-Gone is missing because its deletion counts as well, and the new Name[de] does not
        // become a property.
        const QVariantMap expected{{QStringLiteral("X-Kept"), QStringLiteral("new")}, {QStringLiteral("X-Label"), QStringLiteral("Etikett")}};
        QCOMPARE(MoxServicePrivate::get(service.data())->coldFields().properties.toMap(), expected);
    }

    // Rows cover names answered from dedicated fields, names that are computed, and one that falls
    // through to the stored keys. An empty expected string means that the name gives no text.
    void stringProperty_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const QString term = QStringLiteral("org.example.Termbox.desktop");
        const QString tide = QStringLiteral("net.example.Tidewave.desktop");
        QTest::newRow("Type") << term << QStringLiteral("Type") << QStringLiteral("Application");
        QTest::newRow("Name") << term << QStringLiteral("Name") << QStringLiteral("Termbox Admin Shell");
        QTest::newRow("Exec") << term << QStringLiteral("Exec") << QStringLiteral("termbox-admin --login");
        QTest::newRow("Icon") << term << QStringLiteral("Icon") << QStringLiteral("utilities-terminal");
        // The expected value is put together from the current home directory, so the row holds for
        // whichever user runs the test.
        QTest::newRow("Path is the expanded working directory") << term << QStringLiteral("Path")
                                                                << QDir::homePath() + QStringLiteral("/work");
        QTest::newRow("Comment") << term << QStringLiteral("Comment") << QStringLiteral("Run an administrator shell");
        QTest::newRow("TerminalOptions") << term << QStringLiteral("TerminalOptions") << QStringLiteral("--noclose --hold");
        QTest::newRow("DesktopEntryPath") << term << QStringLiteral("DesktopEntryPath") << installed(term);
        // The entry name is the file name without its directory and without .desktop; the dots
        // inside org.example.Termbox stay. The path row above keeps the full path.
        QTest::newRow("DesktopEntryName") << term << QStringLiteral("DesktopEntryName") << QStringLiteral("org.example.Termbox");
        QTest::newRow("GenericName") << tide << QStringLiteral("GenericName") << QStringLiteral("Web Browser");
        QTest::newRow("UntranslatedName") << tide << QStringLiteral("UntranslatedName") << QStringLiteral("Tidewave Browser");
        QTest::newRow("UntranslatedGenericName") << tide << QStringLiteral("UntranslatedGenericName")
                                                 << QStringLiteral("Web Browser");
        QTest::newRow("other names come from the stored keys") << tide << QStringLiteral("StartupWMClass")
                                                               << QStringLiteral("tidewave-browser");
        // Keywords are a list and are not joined into one string, so asking for text gives nothing
        // even though property() answers the same name with a list.
        QTest::newRow("Keywords are not answered as a string") << tide << QStringLiteral("Keywords") << QString();
        QTest::newRow("an absent key is a null string") << tide << QStringLiteral("X-Nothing") << QString();
    }

    void stringProperty()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const MoxServicePtr service(new MoxService(installed(file)));
        QCOMPARE(service->property<QString>(name), expected);
    }

    void typedTemplateProperty()
    {
        const MoxServicePtr service = serviceWith("NoDisplay=true\nX-Example-Count=7\n");
        QCOMPARE(service->property<bool>(QStringLiteral("NoDisplay")), true);
        QCOMPARE(service->property<int>(QStringLiteral("X-Example-Count")), 7);
        // An absent key gives the default value of the type, here false. A caller who must tell
        // absent from false has to use the untyped property() and look at isValid().
        QCOMPARE(service->property<bool>(QStringLiteral("X-Nothing")), false);
    }

    // A null currentDesktop leaves the variable unset, and the desktop then counts as MOX.
    // Otherwise its value is split at colons, so A:B means that both A and B are current.
    void showInCurrentDesktop_data()
    {
        QTest::addColumn<QByteArray>("currentDesktop");
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("expected");
        QTest::newRow("without the variable the desktop is MOX, listed in OnlyShowIn")
            << QByteArray() << QByteArray("OnlyShowIn=MOX;X;\n") << true;
        QTest::newRow("without the variable a list without MOX hides it") << QByteArray() << QByteArray("OnlyShowIn=X;\n")
                                                                          << false;
        QTest::newRow("without the variable NotShowIn=MOX hides it") << QByteArray() << QByteArray("NotShowIn=MOX;\n") << false;
        QTest::newRow("any of several current desktops suffices")
            << QByteArray("A:B") << QByteArray("OnlyShowIn=B;\n") << true;
        QTest::newRow("none of several current desktops listed") << QByteArray("A:B") << QByteArray("OnlyShowIn=C;D;\n")
                                                                 << false;
        // OnlyShowIn is decisive when it matches; NotShowIn=A alone would hide the service on
        // desktop A. The platform keys settle the same conflict the other way round.
        QTest::newRow("a matching OnlyShowIn wins over NotShowIn")
            << QByteArray("A") << QByteArray("OnlyShowIn=A;\nNotShowIn=A;\n") << true;
        QTest::newRow("NotShowIn of another desktop keeps it") << QByteArray("A") << QByteArray("NotShowIn=B;\n") << true;
        QTest::newRow("NotShowIn of one of the current desktops hides it")
            << QByteArray("A:B") << QByteArray("NotShowIn=B;\n") << false;
        QTest::newRow("desktop names are case-sensitive") << QByteArray("gnome") << QByteArray("OnlyShowIn=GNOME;\n") << false;
        // Splitting ::A:: gives four empty parts and A; only A may count as a current desktop.
        QTest::newRow("empty parts of the variable are skipped") << QByteArray("::A::") << QByteArray("OnlyShowIn=A;\n") << true;
        QTest::newRow("without either key it is shown") << QByteArray("A") << QByteArray() << true;
        // A key that is present but empty differs from a missing one: the list exists and no
        // desktop can be in it, so the service is hidden.
        QTest::newRow("an empty OnlyShowIn hides it everywhere") << QByteArray("A") << QByteArray("OnlyShowIn=\n") << false;
    }

    void showInCurrentDesktop()
    {
        QFETCH(QByteArray, currentDesktop);
        QFETCH(QByteArray, keys);
        QFETCH(bool, expected);
        // Tests for null and not for empty, so that the rows with a plain QByteArray() really
        // leave the variable unset.
        if (!currentDesktop.isNull()) {
            qputenv("XDG_CURRENT_DESKTOP", currentDesktop);
        }
        const MoxServicePtr service = serviceWith(keys);
        QCOMPARE(service->showInCurrentDesktop(), expected);
        // No row contains a NoDisplay key, so noDisplay() can only follow from the desktop rules
        // and must be the exact opposite.
        QCOMPARE(service->noDisplay(), !expected);
    }

    // An empty platform stands for an application without a platform name; the rules are then not
    // applied, so even a wayland-only service is shown.
    void showOnCurrentPlatform_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("expected");
        QTest::newRow("without a platform name everything is shown")
            << QString() << QByteArray("X-MOX-OnlyShowOnQtPlatforms=wayland;\n") << true;
        QTest::newRow("a listed platform is shown") << QStringLiteral("xcb") << QByteArray("X-MOX-OnlyShowOnQtPlatforms=wayland;xcb;\n")
                                                    << true;
        QTest::newRow("an unlisted platform is not shown")
            << QStringLiteral("xcb") << QByteArray("X-MOX-OnlyShowOnQtPlatforms=wayland;\n") << false;
        QTest::newRow("a platform excluded is not shown") << QStringLiteral("offscreen")
                                                          << QByteArray("X-MOX-NotShowOnQtPlatforms=offscreen;\n") << false;
        // Exclusion wins here: with xcb in both lists the service is not shown, whereas a desktop
        // named in both OnlyShowIn and NotShowIn still shows it.
        QTest::newRow("listed in both keys it is not shown")
            << QStringLiteral("xcb") << QByteArray("X-MOX-OnlyShowOnQtPlatforms=xcb;\nX-MOX-NotShowOnQtPlatforms=xcb;\n") << false;
        QTest::newRow("without either key it is shown") << QStringLiteral("xcb") << QByteArray() << true;
    }

    void showOnCurrentPlatform()
    {
        QFETCH(QString, platform);
        QFETCH(QByteArray, keys);
        QFETCH(bool, expected);
        const MoxServicePtr service = serviceWith(keys);
        // Checked before a platform name exists, so it must hold in each row whatever the keys
        // say. It also shows that the answer is not remembered: in the offscreen row the same
        // object says true here and false after the property is set.
        QVERIFY(service->showOnCurrentPlatform());
        if (!platform.isEmpty()) {
            // The platform is taken from this property of the application object; cleanup()
            // removes it again.
            QCoreApplication::instance()->setProperty("platformName", platform);
        }
        QCOMPARE(service->showOnCurrentPlatform(), expected);
        QCOMPARE(service->noDisplay(), !expected);
    }

    // noDisplay() joins the key with the desktop and platform rules: one reason to hide is enough,
    // and NoDisplay=false does not override the others.
    void noDisplay_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("expected");
        QTest::newRow("NoDisplay=true hides it") << QByteArray("NoDisplay=true\n") << true;
        QTest::newRow("NoDisplay=false shows it") << QByteArray("NoDisplay=false\n") << false;
        QTest::newRow("no NoDisplay shows it") << QByteArray() << false;
        QTest::newRow("OnlyShowIn of another desktop hides it although NoDisplay is false")
            << QByteArray("NoDisplay=false\nOnlyShowIn=Other;\n") << true;
        // A value that is neither true nor false falls back to false, and it must do so without a
        // warning, or init() would make the row fail.
        QTest::newRow("a NoDisplay that is no bool shows it") << QByteArray("NoDisplay=perhaps\n") << false;
    }

    void noDisplay()
    {
        QFETCH(QByteArray, keys);
        QFETCH(bool, expected);
        QCOMPARE(serviceWith(keys)->noDisplay(), expected);
    }

    // The sources are tried in order: the key X-MOX-Username, then the variable ADMIN_ACCOUNT,
    // then the fixed name root. An empty key is passed over as if it were missing.
    void username_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QByteArray>("adminAccount");
        QTest::addColumn<QString>("expected");
        QTest::newRow("without key and variable it is root") << QByteArray() << QByteArray() << QStringLiteral("root");
        QTest::newRow("the administrator account variable") << QByteArray() << QByteArray("admin") << QStringLiteral("admin");
        QTest::newRow("the key wins over the variable")
            << QByteArray("X-MOX-Username=operator\n") << QByteArray("admin") << QStringLiteral("operator");
        QTest::newRow("an empty key falls back to the variable")
            << QByteArray("X-MOX-Username=\n") << QByteArray("admin") << QStringLiteral("admin");
    }

    void username()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, adminAccount);
        QFETCH(QString, expected);
        // An empty value means that the row wants no variable, so nothing is set and the fallback
        // to root can be reached.
        if (!adminAccount.isEmpty()) {
            qputenv("ADMIN_ACCOUNT", adminAccount);
        }
        QCOMPARE(serviceWith(keys)->username(), expected);
    }

    void substituteUid()
    {
        const MoxServicePtr term(new MoxService(installed(QStringLiteral("org.example.Termbox.desktop"))));
        QVERIFY(term->substituteUid());
        QCOMPARE(term->username(), QStringLiteral("operator"));
        // A service without keys still answers username() with root, so a name alone does not mean
        // that another user is wanted; substituteUid() has to be asked for that.
        QVERIFY(!serviceWith(QByteArray())->substituteUid());
    }

    // The alias is reduced to a desktop entry name: directories and the .desktop ending go, other
    // dots stay. So org.example.Other.desktop becomes org.example.Other and is not cut at its
    // first dot.
    void aliasFor_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an absolute path gives its desktop entry name")
            << QByteArray("X-MOX-AliasFor=/usr/share/applications/other.desktop\n") << QStringLiteral("other");
        QTest::newRow("a reverse-domain id loses only its extension")
            << QByteArray("X-MOX-AliasFor=org.example.Other.desktop\n") << QStringLiteral("org.example.Other");
        QTest::newRow("a bare name is kept") << QByteArray("X-MOX-AliasFor=other\n") << QStringLiteral("other");
        QTest::newRow("no alias") << QByteArray() << QString();
    }

    void aliasFor()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, expected);
        QCOMPARE(serviceWith(keys)->aliasFor(), expected);
    }

    // The answer depends on the field code in Exec: the capital letters U, F, N and D take
    // several, the small u and f take one. The code need not directly follow the program name, as
    // the row with --open shows.
    void allowMultipleFiles_data()
    {
        QTest::addColumn<QByteArray>("exec");
        QTest::addColumn<bool>("expected");
        QTest::newRow("%U takes several URLs") << QByteArray("viewer %U") << true;
        QTest::newRow("%F takes several files") << QByteArray("viewer --open %F") << true;
        QTest::newRow("the old %N takes several") << QByteArray("viewer %N") << true;
        QTest::newRow("the old %D takes several") << QByteArray("viewer %D") << true;
        QTest::newRow("%u takes one URL") << QByteArray("viewer %u") << false;
        QTest::newRow("%f takes one file") << QByteArray("viewer %f") << false;
        QTest::newRow("no field code") << QByteArray("viewer") << false;
    }

    void allowMultipleFiles()
    {
        QFETCH(QByteArray, exec);
        QFETCH(bool, expected);
        // Passes its own Exec line, since the default of serviceWith() contains %f and would make
        // each row a single-file one.
        QCOMPARE(serviceWith(QByteArray(), exec)->allowMultipleFiles(), expected);
    }

    void runOnDiscreteGpu_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("expected");
        QTest::newRow("the standard key") << QByteArray("PrefersNonDefaultGPU=true\n") << true;
        QTest::newRow("the vendor key") << QByteArray("X-MOX-RunOnDiscreteGpu=true\n") << true;
        // Presence decides, not truth: the two keys are not combined with or, so an explicit false
        // in the standard key is kept although the vendor key says true.
        QTest::newRow("the standard key wins when present")
            << QByteArray("PrefersNonDefaultGPU=false\nX-MOX-RunOnDiscreteGpu=true\n") << false;
        QTest::newRow("neither key") << QByteArray() << false;
    }

    void runOnDiscreteGpu()
    {
        QFETCH(QByteArray, keys);
        QFETCH(bool, expected);
        QCOMPARE(serviceWith(keys)->runOnDiscreteGpu(), expected);
    }

    void startupNotify_data()
    {
        QTest::addColumn<QByteArray>("keys");
        // An int carries the three possible results through the table: -1 for no statement, 0 for
        // false and 1 for true.
        QTest::addColumn<int>("expected"); // -1 for an empty optional
        QTest::newRow("neither key gives an empty optional, not false") << QByteArray() << -1;
        QTest::newRow("StartupNotify=true") << QByteArray("StartupNotify=true\n") << 1;
        QTest::newRow("StartupNotify=false") << QByteArray("StartupNotify=false\n") << 0;
        QTest::newRow("the vendor key alone") << QByteArray("X-MOX-StartupNotify=true\n") << 1;
        QTest::newRow("the standard key wins") << QByteArray("StartupNotify=false\nX-MOX-StartupNotify=true\n") << 0;
    }

    void startupNotify()
    {
        QFETCH(QByteArray, keys);
        QFETCH(int, expected);
        // The optional is returned by value, so it remains usable after the temporary service is
        // gone at the end of this statement.
        const std::optional<bool> value = serviceWith(keys)->startupNotify();
        QCOMPARE(value.has_value(), expected != -1);
        // Reading an empty optional is undefined behaviour, so the value is compared only when
        // there is one; the check above has already settled the -1 row.
        if (value) {
            QCOMPARE(*value, expected == 1);
        }
    }

    void docPath_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the vendor key first") << QByteArray("X-DocPath=new/index.html\nDocPath=old.html\n")
                                              << QStringLiteral("new/index.html");
        // Emptiness decides here, unlike with the discrete GPU keys, where a present key is final:
        // X-DocPath= without a value lets DocPath through.
        QTest::newRow("the old key when the vendor key is empty") << QByteArray("X-DocPath=\nDocPath=old.html\n")
                                                                  << QStringLiteral("old.html");
        QTest::newRow("no documentation") << QByteArray() << QString();
    }

    void docPath()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, expected);
        QCOMPARE(serviceWith(keys)->docPath(), expected);
    }

    // Needs the MIME fixtures from initTestCase(), as the answer depends on what the database
    // knows. Of the four entries in the first row two remain, in the order of the file.
    void mimeTypesKnownToTheDatabase_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("unknown types and scheme handlers are left out, order kept")
            << QByteArray("MimeType=text/x-csrc;application/x-moxtest-unknown;x-scheme-handler/quill;text/plain;\n")
            << list({"text/x-csrc", "text/plain"});
        // The alias is known to the database and therefore stays in the list, but the lookup
        // serves only as a filter and does not rewrite the name.
        QTest::newRow("an alias is answered as written, not as its canonical name")
            << QByteArray("MimeType=text/x-c;\n") << list({"text/x-c"});
        QTest::newRow("no MimeType key") << QByteArray() << QStringList();
    }

    void mimeTypesKnownToTheDatabase()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QStringList, expected);
        QCOMPARE(serviceWith(keys)->mimeTypes(), expected);
    }

    // supportedProtocols() begins with the scheme handlers and may add more. For the mail client,
    // mailto and postwing are followed by imap and pop3, and mailto appears only once; the other
    // two services add nothing.
    void schemesAndProtocols_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("schemes");
        QTest::addColumn<QStringList>("protocols");
        QTest::newRow("a mail client adds its protocols after its schemes, without repeating one")
            << QStringLiteral("net.example.Postwing.desktop") << list({"mailto", "postwing"})
            << list({"mailto", "postwing", "imap", "pop3"});
        QTest::newRow("a browser's schemes") << QStringLiteral("net.example.Tidewave.desktop") << list({"http", "https"})
                                             << list({"http", "https"});
        QTest::newRow("no schemes") << QStringLiteral("org.example.Sketchbook.desktop") << QStringList() << QStringList();
    }

    void schemesAndProtocols()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, schemes);
        QFETCH(QStringList, protocols);
        const MoxServicePtr service(new MoxService(installed(file)));
        QCOMPARE(service->schemeHandlers(), schemes);
        QCOMPARE(service->supportedProtocols(), protocols);
    }

    // Shows which setters cut the tie to the desktop file. The steps build on each other: the
    // first service keeps its entry path until a real working directory is set, so the checks that
    // need the path come before that.
    void settersChangeOnlyWhatTheySay()
    {
        const QString path = installed(QStringLiteral("org.example.Sketchbook.desktop"));
        const MoxServicePtr service(new MoxService(path));
        const QString exec = service->exec();

        // An empty command is ignored: the old one stays, and so does the entry path.
        service->setExec(QString());
        QCOMPARE(service->exec(), exec);
        QCOMPARE(service->entryPath(), path);
        // An empty working directory likewise leaves the entry path alone; only the non-empty one
        // further down clears it.
        service->setWorkingDirectory(QString());
        QCOMPARE(service->entryPath(), path);

        service->setTerminal(true);
        QVERIFY(service->terminal());
        service->setTerminalOptions(QStringLiteral("--hold"));
        QCOMPARE(service->terminalOptions(), QStringLiteral("--hold"));
        QCOMPARE(service->entryPath(), path);

        // Without a menu id the storage id is the entry path; once a menu id is set, it takes
        // over. This has to be checked while the entry path still exists.
        QCOMPARE(service->storageId(), path);
        service->setMenuId(QStringLiteral("graphics-sketchbook.desktop"));
        QCOMPARE(service->menuId(), QStringLiteral("graphics-sketchbook.desktop"));
        QCOMPARE(service->storageId(), QStringLiteral("graphics-sketchbook.desktop"));

        // From here on the service differs from its file, so it no longer names that file as its
        // source.
        service->setWorkingDirectory(QStringLiteral("/srv/art"));
        QCOMPARE(service->workingDirectory(), QStringLiteral("/srv/art"));
        QVERIFY(service->entryPath().isEmpty());

        // Starts from a fresh service, because the first one has already lost its entry path and
        // has a menu id, which would hide the effects of setExec().
        const MoxServicePtr other(new MoxService(path));
        other->setExec(QStringLiteral("sketchbook --safe-mode"));
        QCOMPARE(other->exec(), QStringLiteral("sketchbook --safe-mode"));
        QVERIFY(other->entryPath().isEmpty());
        // With the entry path cleared and no menu id set, nothing is left to make a storage id
        // from, so it is empty.
        QCOMPARE(other->storageId(), QString());

        MoxServiceAction action(QStringLiteral("a"), QStringLiteral("A"), QString(), QStringLiteral("x"), false, MoxServicePtr());
        // Afterwards the list holds exactly the one action given, even though the action was made
        // with an empty service pointer.
        other->setActions({action});
        QCOMPARE(other->actions().size(), 1);
        QCOMPARE(other->actions().first().name(), QStringLiteral("a"));
    }

    // The entry path is only a claim handed to the constructor, so rows can try relative and
    // hidden locations without such files. underMenuId says which of two paths is expected: the
    // one made from the menu id or the one made from the entry path.
    void locateLocal_data()
    {
        QTest::addColumn<QString>("entryPath");
        QTest::addColumn<QString>("menuId");
        QTest::addColumn<bool>("withCategories");
        QTest::addColumn<bool>("underMenuId");
        const QString absolute = installed(QStringLiteral("org.example.Sketchbook.desktop"));
        QTest::newRow("a service outside the menu uses its own file name") << absolute << QString() << true << false;
        QTest::newRow("a menu service with categories goes by its menu id")
            << absolute << QStringLiteral("graphics-sketchbook.desktop") << true << true;
        // This row and the next differ only in their categories: without them the relative entry
        // does not go by its menu id, even though it has one.
        QTest::newRow("a relative path without categories uses its own file name")
            << QStringLiteral("org.example.Sketchbook.desktop") << QStringLiteral("graphics-sketchbook.desktop") << false << false;
        QTest::newRow("a relative path with categories goes by its menu id")
            << QStringLiteral("org.example.Sketchbook.desktop") << QStringLiteral("graphics-sketchbook.desktop") << true << true;
        // A path below .hidden keeps its own file name although a menu id and categories are both
        // present.
        QTest::newRow("a hidden entry uses its own file name")
            << QStringLiteral(".hidden/sketchbook.desktop") << QStringLiteral("sketchbook.desktop") << true << false;
    }

    void locateLocal()
    {
        QFETCH(QString, entryPath);
        QFETCH(QString, menuId);
        QFETCH(bool, withCategories);
        QFETCH(bool, underMenuId);
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Each row rewrites this one file, which supplies only the content and so decides whether
        // there are categories. The path under test comes from the table.
        const QString source = dataHome + QStringLiteral("/applications/locate-source.desktop");
        QVERIFY(MoxTest::writeFile(source, QByteArray("[Desktop Entry]\nType=Application\nName=S\nExec=s\n")
                                               + (withCategories ? "Categories=Graphics;\n" : "")));
        const MoxDesktopFile file(source);
        const MoxServicePtr service(new MoxService(&file, entryPath));
        QVERIFY(service->isValid());
        // Confirms that the row really has the categories it asks for; otherwise a wrong path
        // further down could be blamed on the wrong rule.
        QCOMPARE(service->categories().isEmpty(), !withCategories);
        service->setMenuId(menuId);
        // With the menu id graphics-sketchbook.desktop the expected path is
        // applications/graphics-sketchbook.desktop below the data directory. In the other case the
        // static locateLocal() works it out from the entry path, so the row checks that the
        // service agrees with it.
        const QString expected =
            underMenuId ? dataHome + QStringLiteral("/applications/") + menuId : MoxDesktopFile::locateLocal(entryPath);
        QCOMPARE(service->locateLocal(), expected);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code generated by moc has to be
// included after it; without that the program would not link.
MOX_TEST_MAIN(MoxServicePropertiesTest)
#include "tst_moxserviceproperties.moc"
