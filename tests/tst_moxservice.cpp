/*
 * Tests how a service is filled from a desktop file, how its fields, properties and actions
 * answer, and how it is written to and read from a binary record. Many tests are tables: a _data
 * slot names a fixture file or gives key lines, and its test slot makes a MoxService of them and
 * compares what it answers. Record tests go through saveAfterPrefix(), which writes a record
 * behind other data, and readBack(), which hands it to the stream constructor. Expected warnings
 * must be announced before the service is made, because init() turns the others into failures.
 * Files written by one test are not removed by it, so later tests run beside them.
 */
#include "moxtesthelpers.h"
#include "moxservicelogging_p.h"

#include "moxcadexencoder_p.h"
#include "moxcadexformat_p.h"
#include "moxcadexmapping_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxdesktopfile_p.h"
#include "moxservice.h"
#include "moxservice_p.h"
#include "moxserviceaction.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <optional>

// Reading services from desktop files as packages install them, and their database record.

namespace
{
// Joins the path without looking whether the file is there. A misspelt fixture name therefore does
// not fail here: it reads as an empty file, which gives an application named after the path and a
// warning about its type, as noFileGivesAnInvalidServiceSilently() shows.
QString installed(const QString &fileName)
{
    return MoxTest::applicationsDir() + QLatin1Char('/') + fileName;
}

// The path is worked out at each call and the directory need not exist yet, since
// writableLocation() names a place without creating it.
QString userAppsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
}

// Writes a desktop file below the user's applications directory and answers its path.
QString writeDesktopFile(const QString &fileName, const QByteArray &contents)
{
    const QString path = userAppsDir() + QLatin1Char('/') + fileName;
    // A failed write ends the whole process. QVERIFY cannot be used here, because it leaves the
    // function with a plain return and this one has to give back a path. Going on would let a test
    // read an older file of the same name and judge the wrong contents.
    if (!MoxTest::writeFile(path, contents)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// The pointer is borrowed: it holds no reference to the service, so a caller must keep a
// MoxServicePtr for as long as it uses the result. Tests go through it to see what is stored,
// where the public getters may work something out of it.
MoxServicePrivate *priv(const MoxServicePtr &service)
{
    return MoxServicePrivate::get(service.data());
}

// One field of a service as a QVariant, so that data tables can name fields.
QVariant field(const MoxServicePtr &s, const QString &name)
{
    const MoxServicePrivate *d = priv(s);
    if (name == QLatin1String("name")) {
        return s->name();
    } else if (name == QLatin1String("type")) {
        // Unlike the neighbouring fields this one is asked for by its key. property() answers such
        // keys besides the ones in the map, whereas the "property:" branch further down looks at
        // the map of properties alone.
        return s->property<QString>(QStringLiteral("Type"));
    } else if (name == QLatin1String("exec")) {
        return s->exec();
    } else if (name == QLatin1String("icon")) {
        return s->icon();
    } else if (name == QLatin1String("comment")) {
        return s->comment();
    } else if (name == QLatin1String("genericName")) {
        return s->genericName();
    } else if (name == QLatin1String("untranslatedName")) {
        return s->untranslatedName();
    } else if (name == QLatin1String("untranslatedGenericName")) {
        return s->untranslatedGenericName();
    } else if (name == QLatin1String("desktopEntryName")) {
        return s->desktopEntryName();
    } else if (name == QLatin1String("keywords")) {
        return s->keywords();
    } else if (name == QLatin1String("categories")) {
        return s->categories();
    } else if (name == QLatin1String("terminal")) {
        return s->terminal();
    } else if (name == QLatin1String("terminalOptions")) {
        return s->terminalOptions();
    } else if (name == QLatin1String("workingDirectory")) {
        return s->workingDirectory();
    } else if (name == QLatin1String("storedMimeTypes")) {
        // Taken from the stored fields and not from mimeTypes(), because the rows expect the names
        // just as the file wrote them, an unknown type and a scheme handler among them.
        return d->coldFields().mimeTypes;
    } else if (name == QLatin1String("formFactors")) {
        return d->coldFields().formFactors;
    } else if (name == QLatin1String("allowAsDefault")) {
        // The cast makes the QVariant hold a bool whatever the member's own type is, so that it
        // equals the bool a row gives.
        return bool(d->allowAsDefault);
    } else if (name == QLatin1String("isApplication")) {
        return s->isApplication();
    } else if (name == QLatin1String("actionNames")) {
        // A separator counts as an action here and adds its name, "_SEPARATOR_", at its place in
        // the list. In actionTexts it adds an empty text, which is why some expected lists there
        // end in "".
        QStringList names;
        for (const MoxServiceAction &action : s->actions()) {
            names.append(action.name());
        }
        return names;
    } else if (name == QLatin1String("actionTexts")) {
        QStringList texts;
        for (const MoxServiceAction &action : s->actions()) {
            texts.append(action.text());
        }
        return texts;
    } else if (name.startsWith(QLatin1String("property:"))) {
        // What property() reads, which must be what the whole map holds.
        const QString key = name.mid(9);
        // Two ways of reading are held against each other: the single lookup and the decoded map.
        // "property:TryExec" has nine characters before the key, so mid(9) leaves "TryExec".
        const QVariant value = d->coldProperty(key);
        // Where the two ways differ, the result is a text that no row expects, so the comparison
        // in the test fails and names the cause. For an absent key both give an invalid QVariant,
        // they are equal, and the row expecting QVariant() passes.
        return value == d->coldFields().properties.toMap().value(key) ? value : QVariant(QStringLiteral("(not the map's value)"));
    } else if (name.startsWith(QLatin1String("copy property:"))) {
        // Asked of a copy, in the type the service's own value has.
        const QString key = name.mid(14);
        // The copy is made anew for each question, so the lookup is the first thing asked of it
        // and cannot lean on something an earlier question left behind.
        const MoxServicePtr copy(new MoxService(*s));
        // property() needs a type to convert to, and the service's own value supplies it: a string
        // for X-Lexicon-07, a string list for X-Flatpak-RenamedFrom. For an absent key that type
        // is the unknown one, and the rows expect an invalid QVariant back.
        return copy->property(key, QMetaType::Type(d->coldProperty(key).typeId()));
    } else if (name.startsWith(QLatin1String("has property:"))) {
        // Tells a key that is absent from one whose value is empty or invalid, which comparing
        // values could not. The prefix "has property:" is 13 characters long.
        return d->coldFields().properties.toMap().contains(name.mid(13));
    } else if (name == QLatin1String("propertyCount")) {
        // The size is a qsizetype while the rows give an int. QVariant compares numbers of
        // different integer types by value, so the 37 of the Lexicon row still matches.
        return d->coldFields().properties.toMap().size();
    }
    // A misspelt field name has to stop the run. Were an invalid QVariant returned instead, the
    // rows that expect QVariant() would pass without having tested anything. The return below is
    // not reached, since qFatal() does not come back.
    qFatal("unknown field %s", qPrintable(name));
    return QVariant();
}

QStringList list(std::initializer_list<const char *> items)
{
    QStringList result;
    for (const char *item : items) {
        // Decoded as UTF-8 because the rows hold words such as "éditeur" and "テキスト", which a
        // Latin-1 conversion would garble.
        result.append(QString::fromUtf8(item));
    }
    return result;
}

// Sets LANGUAGE for one scope; the environment is read whenever a desktop file is opened.
class LanguageScope
{
public:
    // A desktop file must be opened while the scope lives for the language to count. The argument
    // takes the form of the variable: one language such as "de_AT", or several in order of
    // preference joined by colons, such as "nl:de".
    explicit LanguageScope(const QByteArray &language)
    {
        qputenv("LANGUAGE", language);
    }
    ~LanguageScope()
    {
        // The variable is removed, not set back to what it held before. Scopes therefore must not
        // be nested: the end of the inner one would leave the outer one without its language.
        qunsetenv("LANGUAGE");
    }
};

// The fixture with actions carries one incomplete and one undefined action on purpose.
void expectActionWarnings(const QString &file)
{
    // Has to be called before each reading of the file, once per reading, because one
    // ignoreMessage() covers one message. For other files nothing may be announced, as Qt Test
    // also fails a test when an announced message does not come. Comparing the end of the name
    // lets callers pass a bare file name or a whole path.
    if (file.endsWith(QLatin1String("org.example.Quillpad.desktop"))) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The action \"incomplete\" ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The desktop file .* \"undefined-action\" ")));
    }
}

// The bytes include what was written before the record, and offset is where the record itself
// starts, at its type number. Both are needed to read it back, since a service remembers its
// offset within the whole data.
struct SavedRecord {
    QByteArray bytes;
    qint64 offset = 0;
};

SavedRecord saveAfterPrefix(const MoxServicePtr &service)
{
    SavedRecord record;
    QBuffer buffer(&record.bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    MoxCadexFormat::prepare(out);
    // The prefix gives the record an offset other than zero, so that a mix-up between a position
    // in the record and one in the data shows. It takes 4 bytes for the number, 4 for the length
    // of the text and 54 for its 27 UTF-16 characters, which puts the record at 62.
    out << qint32(0x12345678) << QStringLiteral("something before the record");
    // Must be taken before save(), while the buffer stands at the record's first byte.
    // copyKeepsEverything() checks that save() leaves this same position in the service's
    // recordOffset().
    record.offset = buffer.pos();
    service->save(out);
    return record;
}

// Reads a service the way the factory does: type first, then the stream constructor.
MoxServicePtr readBack(const QByteArray &bytes, qint64 offset, QDataStream::Status *status = nullptr)
{
    QBuffer buffer;
    // A QByteArray made with fromRawData() stays a view of foreign memory here, as handing it over
    // copies no bytes. For a mapped record the buffer thus reads the mapping itself.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(offset);
    QDataStream in(&buffer);
    MoxCadexFormat::prepare(in);
    // The type number has to be taken off the stream first, because the constructor begins at the
    // field behind it. The value is not compared with anything, so a record cut inside these four
    // bytes is not told apart here.
    qint32 type = 0;
    in >> type;
    // The offset handed over is that of the type number, not the stream's present position four
    // bytes later. Buffer and stream end with this function, so whatever the service decodes later
    // must come from bytes it holds itself or from a mapping it keeps alive.
    MoxServicePtr service(new MoxService(in, int(offset)));
    if (status) {
        *status = in.status();
    }
    return service;
}

// A failing QCOMPARE leaves this helper only: the test is marked as failed, but the caller goes on
// with its next step. service() is left out of the comparison, since by design it differs: a
// service's actions point to a snapshot, while the snapshot's own actions point to nothing.
void compareAction(const MoxServiceAction &actual, const MoxServiceAction &expected)
{
    QCOMPARE(actual.name(), expected.name());
    QCOMPARE(actual.text(), expected.text());
    QCOMPARE(actual.icon(), expected.icon());
    QCOMPARE(actual.exec(), expected.exec());
    QCOMPARE(actual.data(), expected.data());
    QCOMPARE(actual.noDisplay(), expected.noDisplay());
}

// The record of a copy of @p service whose actions hold their data as set by setData():
// what a record writes of data kept encoded must be what it writes of the map.
QByteArray recordWithDataSet(const MoxServicePtr &service)
{
    const MoxServicePtr copy(new MoxService(*service));
    QList<MoxServiceAction> actions = service->actions();
    // The list is this function's own copy, so changing its actions by reference leaves those of
    // the given service as they were. Setting each action's data to what it already answers
    // changes no value, only the way it is held.
    for (MoxServiceAction &action : actions) {
        action.setData(action.data());
    }
    copy->setActions(actions);
    // The copy is written behind the same prefix as in saveAfterPrefix() of the service itself, so
    // callers can compare the two byte arrays whole, without cutting the record out first.
    return saveAfterPrefix(copy).bytes;
}

// Goes through the stored fields in the order in which recordLayout() finds them in a record, so a
// new record field belongs in both places. The valid and deleted marks and the record offset are
// not compared, because they may rightly differ between a service and the one read back; tests
// that care about them check them on their own.
void compareRecordFields(const MoxServicePtr &actual, const MoxServicePtr &expected)
{
    const MoxServicePrivate *a = priv(actual);
    const MoxServicePrivate *e = priv(expected);
    QCOMPARE(a->storedPath, e->storedPath);
    QCOMPARE(a->type, e->type);
    QCOMPARE(a->nameField(), e->nameField());
    QCOMPARE(a->coldFields().exec, e->coldFields().exec);
    QCOMPARE(a->coldFields().icon, e->coldFields().icon);
    QCOMPARE(bool(a->terminal), bool(e->terminal));
    QCOMPARE(a->coldFields().terminalOptions, e->coldFields().terminalOptions);
    QCOMPARE(a->coldFields().workingDirectory, e->coldFields().workingDirectory);
    QCOMPARE(a->coldFields().comment, e->coldFields().comment);
    QCOMPARE(bool(a->allowAsDefault), bool(e->allowAsDefault));
    // The maps are compared and not the way they are held, because one side may keep encoded bytes
    // taken from a file and the other those of a record.
    QCOMPARE(a->coldFields().properties.toMap(), e->coldFields().properties.toMap());
    QCOMPARE(a->coldFields().reservedString, e->coldFields().reservedString);
    QCOMPARE(a->desktopEntryName, e->desktopEntryName);
    QCOMPARE(a->coldFields().keywords, e->coldFields().keywords);
    QCOMPARE(a->coldFields().genericName, e->coldFields().genericName);
    QCOMPARE(a->coldFields().categories, e->coldFields().categories);
    QCOMPARE(a->menuId, e->menuId);
    const QList<MoxServiceAction> actualActions = a->storedActions();
    const QList<MoxServiceAction> expectedActions = e->storedActions();
    // When the sizes differ the function returns here, which keeps at(i) in the loop below within
    // both lists.
    QCOMPARE(actualActions.size(), expectedActions.size());
    for (qsizetype i = 0; i < actualActions.size(); ++i) {
        compareAction(actualActions.at(i), expectedActions.at(i));
    }
    QCOMPARE(a->coldFields().formFactors, e->coldFields().formFactors);
    QCOMPARE(a->coldFields().untranslatedName, e->coldFields().untranslatedName);
    QCOMPARE(a->coldFields().untranslatedGenericName, e->coldFields().untranslatedGenericName);
    QCOMPARE(a->coldFields().mimeTypes, e->coldFields().mimeTypes);
}
}

// Qt Test finds the tests by their names: initTestCase() runs once before the others, init()
// before each row of each test, and a slot ending in _data fills the table for the slot it is
// named after. A test that is renamed must therefore take its _data slot along, or its QFETCH
// lines find no data.
class MoxServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // When this fails Qt Test runs none of the tests, so a fixture that could not be copied
        // shows up once here and not as a failure in each table row.
        QVERIFY(MoxTest::copyFixture(QStringLiteral("services/applications"), MoxTest::applicationsDir()));
        QVERIFY(QFile::exists(installed(QStringLiteral("org.example.Quillpad.desktop"))));
    }

    // Stands in init() and not in initTestCase() because Qt Test forgets the patterns of
    // failOnWarning() after each test function. Messages announced with ignoreMessage() are taken
    // out before the pattern is tried, so they do not fail.
    void init()
    {
        // Every warning a test does not expect is a failure.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    // Each row names a fixture file, a field in the language of field(), and the value expected.
    // No LanguageScope is set by the test, so the values are the plain, untranslated ones.
    void fieldsReadAsWritten_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QVariant>("expected");

        const QString quill = QStringLiteral("org.example.Quillpad.desktop");
        // Taking the value as a QVariant turns a bool, a string or a list into one before it
        // reaches the column. Streaming a bare bool into a QVariant column would stop the run, as
        // Qt Test insists on the column's exact type.
        const auto row = [](const char *tag, const QString &file, const char *fieldName, const QVariant &expected) {
            QTest::newRow(tag) << file << QString::fromLatin1(fieldName) << expected;
        };
        row("the name is the plain Name without a locale", quill, "name", QStringLiteral("Quillpad"));
        row("the generic name is the plain GenericName", quill, "genericName", QStringLiteral("Text Editor"));
        row("the comment is the plain Comment", quill, "comment", QStringLiteral("Write and edit plain text files"));
        row("keywords are the XDG list without its trailing empty item", quill, "keywords",
            list({"text", "editor", "plain", "notes"}));
        row("categories are read as a list", quill, "categories", list({"Utility", "TextEditor", "GTK"}));
        row("the command line keeps its field code", quill, "exec", QStringLiteral("quillpad %U"));
        row("the icon is a theme name", quill, "icon", QStringLiteral("org.example.Quillpad"));
        row("Terminal=false reads false", quill, "terminal", false);
        row("the desktop entry name is the file name without extension", quill, "desktopEntryName",
            QStringLiteral("org.example.Quillpad"));
        row("MIME types are stored as written, unknown ones and scheme handlers included", quill, "storedMimeTypes",
            list({"text/plain", "text/x-csrc", "application/x-moxtest-unknown", "x-scheme-handler/quill"}));
        row("StartupWMClass is a property", quill, "property:StartupWMClass", QStringLiteral("quillpad"));
        // The map keeps the text of the file. A QVariant holding the string "true" does not equal
        // one holding a bool, so this row would fail if the value were converted on reading;
        // conversion belongs to property(), which is told the type.
        row("DBusActivatable is kept as the string true", quill, "property:DBusActivatable", QStringLiteral("true"));
        row("a vendor key is a property", quill, "property:X-Example-Vendor-Build", QStringLiteral("2024.11"));
        row("the TryExec key is a property", quill, "property:TryExec", QStringLiteral("sh"));
        row("StartupNotify is a property", quill, "property:StartupNotify", QStringLiteral("true"));
        // This row and those that follow it, down to the keys of action groups, check what must
        // stay out of the property map: translations, keys that have a field of their own, and
        // keys of other groups. A key that is in the map as well would be kept and written twice.
        row("a translated key is not a property", quill, "has property:Name[de]", false);
        row("a translated comment is not a property", quill, "has property:Comment[pt_BR]", false);
        row("the Actions key is not a property", quill, "has property:Actions", false);
        row("Version is not a property", quill, "has property:Version", false);
        row("Encoding is not a property", quill, "has property:Encoding", false);
        row("Name is not a property", quill, "has property:Name", false);
        row("Exec is not a property", quill, "has property:Exec", false);
        row("Keywords are not a property", quill, "has property:Keywords", false);
        row("MimeType is not a property", quill, "has property:MimeType", false);
        row("Categories are not a property", quill, "has property:Categories", false);
        row("keys of action groups are not properties", quill, "has property:X-Example-Shortcut", false);
        row("Type=Application is an application", quill, "isApplication", true);

        const QString tide = QStringLiteral("net.example.Tidewave.desktop");
        // Two layers of escaping meet here. The desktop file's own layer is taken off, while the
        // quoting meant for the command line stays: the expected text still contains \"Nightly\"
        // with its backslashes, inside the quoted title argument.
        row("quoted arguments and escaped quotes in Exec read as the shell expects", tide, "exec",
            QStringLiteral("env TIDE_PROFILE=default \"/opt/tide wave/bin/tidewave\" --class=\"Tide Wave\" --title "
                           "\"Tidewave \\\"Nightly\\\"\" %U"));
        row("an escaped newline in a comment is a line break", tide, "comment", QStringLiteral("Browse the web\nquickly"));
        // Four keywords are expected, not five: the semicolon in "browser;surf" belongs to the
        // word. Splitting must therefore tell an escaped semicolon from a separating one before
        // the escapes are taken off.
        row("an escaped semicolon stays inside its keyword", tide, "keywords",
            list({"web", "internet", "browser;surf", "www"}));
        row("a working directory with a space", tide, "workingDirectory", QStringLiteral("/opt/tide wave"));
        row("a name with a space", tide, "name", QStringLiteral("Tidewave Browser"));
        row("the untranslated generic name", tide, "untranslatedGenericName", QStringLiteral("Web Browser"));

        const QString sketch = QStringLiteral("org.example.Sketchbook.desktop");
        row("vendor keywords follow the XDG keywords", sketch, "keywords", list({"paint", "drawing", "sketch", "art"}));
        row("form factors are split at runs of spaces", sketch, "formFactors", list({"desktop", "tablet"}));
        row("AllowDefault=false forbids being the default", sketch, "allowAsDefault", false);
        // This key is singled out as a list. The row below it shows the contrast: X-Flatpak-Tags
        // looks like a list too, yet it stays the string "stable;", its semicolon included.
        row("the renamed-from list is a string list property", sketch, "property:X-Flatpak-RenamedFrom",
            list({"sketchbook.desktop", "org.example.OldSketch.desktop"}));
        row("other list-like vendor keys stay strings", sketch, "property:X-Flatpak-Tags", QStringLiteral("stable;"));
        row("a sandbox launcher command line is kept whole", sketch, "exec",
            QStringLiteral("/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=sketchbook --file-forwarding "
                           "org.example.Sketchbook @@u %U @@"));
        row("the form factors key is not a property", sketch, "has property:X-MOX-FormFactors", false);
        row("the vendor keywords key is not a property", sketch, "has property:X-MOX-Keywords", false);
        row("AllowDefault is not a property", sketch, "has property:AllowDefault", false);
        row("without Actions there are no actions", sketch, "actionNames", QStringList());

        const QString term = QStringLiteral("org.example.Termbox.desktop");
        row("spaces around the equals sign are ignored in names", term, "name", QStringLiteral("Termbox Admin Shell"));
        row("spaces around the equals sign are ignored in commands", term, "exec", QStringLiteral("termbox-admin --login"));
        row("spaced Type is still an application", term, "isApplication", true);
        row("Terminal=true reads true", term, "terminal", true);
        row("terminal options are read", term, "terminalOptions", QStringLiteral("--noclose --hold"));
        // Worked out from the home directory of the running process, because the service gives the
        // path with ~ already replaced and the result differs from one machine to the next.
        row("a working directory below ~ is expanded", term, "workingDirectory",
            QDir::homePath() + QStringLiteral("/work"));
        row("NoDisplay is kept as the string true", term, "property:NoDisplay", QStringLiteral("true"));
        row("Terminal is not a property", term, "has property:Terminal", false);
        row("Path is not a property", term, "has property:Path", false);

        const QString post = QStringLiteral("net.example.Postwing.desktop");
        row("a file with CRLF line ends reads its name without the carriage return", post, "name",
            QStringLiteral("Postwing"));
        row("a file with CRLF line ends reads its keywords", post, "keywords",
            list({"mail", "e-mail", "inbox", "email", "mua"}));
        row("an icon may be an absolute path", post, "icon", QStringLiteral("/opt/postwing/share/icons/postwing.png"));
        row("the protocols key stays a string", post, "property:X-MOX-Protocols", QStringLiteral("imap,mailto,pop3"));

        const QString viewer = QStringLiteral("org.example.Viewer.desktop");
        // The four rows that start here separate two questions: the name shown falls back to the
        // file name, while the untranslated name stays empty and so still tells that the file gave
        // none.
        row("without Name the name is the file name without extension", viewer, "name",
            QStringLiteral("org.example.Viewer"));
        row("without Name the desktop entry name is the same", viewer, "desktopEntryName",
            QStringLiteral("org.example.Viewer"));
        row("without Name the untranslated name is empty", viewer, "untranslatedName", QString());
        row("without GenericName it is empty", viewer, "genericName", QString());
        row("without Keywords there are none", viewer, "keywords", QStringList());
        row("without Categories there are none", viewer, "categories", QStringList());
        row("without AllowDefault the service may be the default", viewer, "allowAsDefault", true);

        const QString lexicon = QStringLiteral("org.example.Lexicon.desktop");
        row("a key written twice is its later value", lexicon, "property:X-Lexicon-Mode", QStringLiteral("second"));
        // The keys are chosen for a lookup that relies on sorted order. "Aardvark" comes before
        // all capitals used here, "zz-lower" after them, and "zzz" further down lies beyond even
        // that one, since "-" sorts before "z"; X-Lexicon-Absent falls between existing
        // neighbours.
        row("a key that sorts before every other is found", lexicon, "property:Aardvark", QStringLiteral("sorts before the others"));
        row("a lower-case key sorts after the capitals and is found", lexicon, "property:zz-lower",
            QStringLiteral("sorts after the capitals"));
        row("the last of many numbered keys", lexicon, "property:X-Lexicon-29", QStringLiteral("value 29"));
        // An empty value still gives a valid QVariant holding an empty string. That is a different
        // answer from the invalid QVariant of the absent keys two rows on, and callers can tell
        // the two apart.
        row("an empty value is an empty string", lexicon, "property:X-Lexicon-Empty", QStringLiteral(""));
        row("escapes in a property are decoded", lexicon, "property:X-Lexicon-Escaped", QStringLiteral("tab\there and\\more"));
        row("a key that sorts amid the others but is absent", lexicon, "property:X-Lexicon-Absent", QVariant());
        row("a key that sorts after every other but is absent", lexicon, "property:zzz", QVariant());
        // Counts entries of the map, so X-Lexicon-Mode, which the file writes twice, adds one and
        // not two. Adding a property to the fixture changes this number.
        row("every other key is a property once", lexicon, "propertyCount", 37);
        row("a copy answers a string property", lexicon, "copy property:X-Lexicon-07", QStringLiteral("value 7"));
        row("a copy answers the renamed-from list", lexicon, "copy property:X-Flatpak-RenamedFrom",
            list({"lexicon.desktop", "org.example.OldLexicon.desktop"}));
        row("a copy answers the later of a key written twice", lexicon, "copy property:X-Lexicon-Mode", QStringLiteral("second"));
        row("a copy answers none for an absent key", lexicon, "copy property:X-Lexicon-Absent", QVariant());

        // The three rows on this file look at a service with an empty map: its size, a lookup in a
        // copy and a lookup in the service itself must each cope with there being nothing to
        // search.
        const QString bare = QStringLiteral("org.example.Bare.desktop");
        row("a file of known keys only has no properties", bare, "propertyCount", 0);
        row("nor has a copy of its service", bare, "copy property:StartupNotify", QVariant());
        row("asked for one, it answers none", bare, "property:TryExec", QVariant());

        const QString indexer = QStringLiteral("org.example.IndexerService.desktop");
        row("Type=Service is kept", indexer, "type", QStringLiteral("Service"));
        row("a service type is not an application", indexer, "isApplication", false);
    }

    void fieldsReadAsWritten()
    {
        QFETCH(QString, file);
        QFETCH(QString, fieldName);
        QFETCH(QVariant, expected);
        // Must stand before the service is made, since the warnings come while the file is read.
        expectActionWarnings(file);
        const MoxServicePtr service(new MoxService(installed(file)));
        QVERIFY(service->isValid());
        // The QVariants must agree in type as well as in value, a plain number apart, so a list
        // that was read as a string does not pass.
        QCOMPARE(field(service, fieldName), expected);
    }

    void textsFollowTheUsersLanguage_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QVariant>("expected");

        const QString quill = QStringLiteral("org.example.Quillpad.desktop");
        const QString tide = QStringLiteral("net.example.Tidewave.desktop");
        // The language comes in as bytes since it goes straight into an environment variable; the
        // expected texts are QVariants for the same reason as in the table above.
        const auto row = [](const char *tag, const char *language, const QString &file, const char *fieldName,
                            const QVariant &expected) {
            QTest::newRow(tag) << QByteArray(language) << file << QString::fromLatin1(fieldName) << expected;
        };
        row("German generic name", "de", quill, "genericName", QStringLiteral("Texteditor"));
        row("German comment", "de", quill, "comment", QStringLiteral("Reine Textdateien schreiben und bearbeiten"));
        // The German list stands alone. It is not joined to the four English keywords, which is
        // what the word "replace" in the row's name is about.
        row("German keywords replace the English ones", "de", quill, "keywords", list({"Text", "Editor", "Notizen", "Schreiben"}));
        // The third, empty text is that of the separator, which has no label to translate.
        row("German action labels", "de", quill, "actionTexts", list({"Neues Fenster", "Neues Dokument", ""}));
        row("the untranslated generic name stays English in German", "de", quill, "untranslatedGenericName",
            QStringLiteral("Text Editor"));
        row("the untranslated name stays as written", "sr@latin", quill, "untranslatedName", QStringLiteral("Quillpad"));
        // This row and the next show that the choice is made key by key and not file by file:
        // under de_AT the comment comes from the country's own entry, while the generic name,
        // which has none, comes from "de".
        row("Austrian German prefers its own comment", "de_AT", quill, "comment",
            QStringLiteral("Textdateien schreiben und bearbeiten"));
        row("Austrian German falls back to German", "de_AT", quill, "genericName", QStringLiteral("Texteditor"));
        row("Swiss German has its own generic name", "de_CH", quill, "genericName", QStringLiteral("Texteditor"));
        row("Swiss German falls back to the German comment", "de_CH", quill, "comment",
            QStringLiteral("Reine Textdateien schreiben und bearbeiten"));
        row("French generic name with an accent", "fr", quill, "genericName", QStringLiteral("Éditeur de texte"));
        row("French keywords", "fr", quill, "keywords", list({"texte", "éditeur", "notes"}));
        row("French action labels", "fr", quill, "actionTexts", list({"Nouvelle fenêtre", "Nouveau document", ""}));
        row("Serbian in Latin script", "sr@latin", quill, "name", QStringLiteral("Kvilpad"));
        row("Serbian in Cyrillic script", "sr", quill, "name", QStringLiteral("Квилпад"));
        row("Serbian Latin generic name", "sr@latin", quill, "genericName", QStringLiteral("Uređivač teksta"));
        row("Russian name", "ru", quill, "name", QStringLiteral("Квиллпад"));
        row("Russian comment", "ru", quill, "comment", QStringLiteral("Создание и редактирование текстовых файлов"));
        row("Japanese keywords", "ja", quill, "keywords", list({"テキスト", "エディター", "メモ"}));
        row("Brazilian Portuguese has its own generic name", "pt_BR", quill, "genericName", QStringLiteral("Editor de textos"));
        row("European Portuguese", "pt", quill, "genericName", QStringLiteral("Editor de texto"));
        row("traditional Chinese name", "zh_TW", quill, "name", QStringLiteral("羽筆記事本"));
        row("Arabic generic name", "ar", quill, "genericName", QStringLiteral("محرر نصوص"));
        // With "nl:de" the Dutch text is taken although a German one exists as well. In the next
        // row "eo" has no text, so the search goes on to "de" before it settles for the plain key.
        row("the first language of a list wins", "nl:de", quill, "genericName", QStringLiteral("Teksteditor"));
        row("a later language of the list fills gaps", "eo:de", quill, "genericName", QStringLiteral("Texteditor"));
        row("a language without translations reads English", "eo", quill, "genericName", QStringLiteral("Text Editor"));
        row("a language without translated keywords keeps the English ones", "ca", quill, "keywords",
            list({"text", "editor", "plain", "notes"}));
        row("a name translated only in some files", "de", tide, "name", QStringLiteral("Tidewave-Browser"));
        row("German browser keywords", "de", tide, "keywords", list({"Web", "Internet", "Browser"}));
        row("German browser actions", "de", tide, "actionTexts",
            list({"Ein neues Fenster öffnen", "Ein neues privates Fenster öffnen"}));
        row("a CRLF file is translated too", "de", QStringLiteral("net.example.Postwing.desktop"), "genericName",
            QStringLiteral("E-Mail-Programm"));
    }

    void textsFollowTheUsersLanguage()
    {
        QFETCH(QByteArray, language);
        QFETCH(QString, file);
        QFETCH(QString, fieldName);
        QFETCH(QVariant, expected);
        // A named object is needed: a temporary would end at the semicolon and remove LANGUAGE
        // before the file is read. It stands above the service because the language counts at the
        // moment the file is opened.
        const LanguageScope scope(language);
        expectActionWarnings(file);
        const MoxServicePtr service(new MoxService(installed(file)));
        QCOMPARE(field(service, fieldName), expected);
    }

    void readingForAServiceMakesTheSameService_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("file");

        // The languages are picked so that the shorter way of reading has something to leave out
        // in each case: a country before its language, a script modifier, several languages at
        // once, and one with no translations at all.
        const QString quill = QStringLiteral("org.example.Quillpad.desktop");
        const QString edges = QStringLiteral("org.example.TranslationEdges.desktop");
        QTest::newRow("German, with actions translated into many languages") << QByteArray("de") << quill;
        QTest::newRow("a country's own translations before the language's") << QByteArray("de_AT") << quill;
        QTest::newRow("a script modifier") << QByteArray("sr@latin") << quill;
        QTest::newRow("a list of languages") << QByteArray("nl:de:fr") << quill;
        QTest::newRow("a language without translations") << QByteArray("eo") << quill;
        QTest::newRow("a file of CRLF lines") << QByteArray("de") << QStringLiteral("net.example.Postwing.desktop");
        QTest::newRow("odd translated keys in German") << QByteArray("de") << edges;
        QTest::newRow("odd translated keys with a country and a modifier") << QByteArray("de_DE@euro") << edges;
        QTest::newRow("odd translated keys in another language") << QByteArray("el") << edges;
    }

    // The builder reads only the current languages' translations of the desktop group;
    // the service must be the one a reader of the whole file makes.
    void readingForAServiceMakesTheSameService()
    {
        QFETCH(QByteArray, language);
        QFETCH(QString, file);
        const LanguageScope scope(language);
        QString path = installed(file);
        // This file is not among the copied fixtures but written here, so the path found by
        // installed() is replaced for its rows.
        if (file == QLatin1String("org.example.TranslationEdges.desktop")) {
            // Collects awkward input: a key before the first group, a translation given twice, a
            // comment for three variants of one language, keys that exist only translated, and
            // malformed names such as "Name []" without a language or "GenericName[de" without its
            // bracket. The desktop group is also opened a second time behind the action. What each
            // should read as is not spelled out, for the test asks only that both readers agree.
            path = writeDesktopFile(file,
                                    "X-Before[de]=unnamed group\n"
                                    "[Desktop Entry]\nType=Application\nExec=edges\nActions=one;\n"
                                    "Name[el]=Ακμές\nName[de]=Kanten\nName=Edges\nName[de]=Kanten zuletzt\n"
                                    "Comment[de_DE@euro]=Euro\nComment[de@euro]=Sprache Euro\nComment[de_DE]=Land\n"
                                    "X-Only-Translated[de]=nur deutsch\nX-Only-Other[el]=μόνο\n"
                                    "Name [de]=spaced\nName[]=empty\nGenericName[de=open\nKeywords[de][x]=twice;\n"
                                    "Keywords[el]=λέξεις;\nKeywords[de]=Wörter;\n"
                                    "[Desktop Action one]\nName=One\nName[el]=Ένα\nName[de]=Eins\nExec=edges --one\n"
                                    "[Desktop Entry]\nGenericName[de]=später\nGenericName[el]=αργότερα\nGenericName=Later\n");
        }
        expectActionWarnings(file);
        const MoxServicePtr forService(new MoxService(path));
        // Announced a second time because the file is read twice and each reading gives its own
        // warnings; the first announcement was used up by the first service.
        expectActionWarnings(file);
        const MoxDesktopFile whole(path);
        // Gets the same path as the first service, or the stored path and the entry name would
        // differ for a reason that has nothing to do with reading. The opened file is declared
        // above the service, so it outlives it.
        const MoxServicePtr fromWhole(new MoxService(&whole, path));
        QVERIFY(forService->isValid());
        compareRecordFields(forService, fromWhole);
    }

    // The columns valid and deleted are not opposites: a link is invalid without being deleted.
    // Each row therefore states both, together with the name that can still be read and the one
    // warning expected, or an empty text for silence.
    void validityAndWarnings_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("warning");

        const auto path = [](const char *file) {
            return installed(QString::fromLatin1(file));
        };
        QTest::newRow("a service type is valid") << QStringLiteral("org.example.IndexerService.desktop") << true << false
                                                 << QStringLiteral("File Indexer") << QString();
        // The name is expected to be empty here, while the next row, deleted for want of its
        // program, still answers "Ghost". The two kinds of deletion can thus be told apart by how
        // much of the file was taken over.
        QTest::newRow("Hidden=true is deleted and invalid, without a name and silently")
            << QStringLiteral("org.example.Hidden.desktop") << false << true << QString() << QString();
        QTest::newRow("a TryExec program that is missing makes it deleted and invalid silently")
            << QStringLiteral("org.example.Ghost.desktop") << false << true << QStringLiteral("Ghost") << QString();
        QTest::newRow("a link is invalid with one warning")
            << QStringLiteral("org.example.Website.desktop") << false << false << QStringLiteral("Example Project Website")
            << QStringLiteral("The desktop entry file \"%1\" has Type= \"Link\" instead of \"Application\" or \"Service\"")
                   .arg(path("org.example.Website.desktop"));
        // A file without a type differs from a link in what follows from the warning: this one
        // goes on as a valid application, the link does not.
        QTest::newRow("a missing Type is a valid application with one warning")
            << QStringLiteral("org.example.Untyped.desktop") << true << false << QStringLiteral("Untyped Tool")
            << QStringLiteral("The desktop entry file \"%1\" does not have a \"Type=Application\" set.")
                   .arg(path("org.example.Untyped.desktop"));
        QTest::newRow("a file without Name is valid") << QStringLiteral("org.example.Viewer.desktop") << true << false
                                                      << QStringLiteral("org.example.Viewer") << QString();
        QTest::newRow("odd spacing and comments do not disturb") << QStringLiteral("org.example.Termbox.desktop") << true
                                                                 << false << QStringLiteral("Termbox Admin Shell") << QString();
    }

    void validityAndWarnings()
    {
        QFETCH(QString, file);
        QFETCH(bool, valid);
        QFETCH(bool, deleted);
        QFETCH(QString, name);
        QFETCH(QString, warning);
        // Exactly the warning of the row, and in the services' category.
        const MoxTest::MessageLog log("mox.service.services");
        const MoxServicePtr service(new MoxService(installed(file)));
        // The whole list is compared, so a warning given twice fails just as a wrong one does, and
        // a row with an empty text demands that nothing was said.
        QCOMPARE(log.messages(), warning.isEmpty() ? QStringList() : QStringList{warning});
        QCOMPARE(service->isValid(), valid);
        QCOMPARE(service->isDeleted(), deleted);
        QCOMPARE(service->name(), name);
        // The path is kept for invalid and deleted services too, which lets a caller say which
        // file was refused.
        QCOMPARE(service->entryPath(), installed(file));
    }

    // The test runs these keys in German, and each row would give the opposite result if the
    // translated value were used: in the first the plain "sh" is there and the German name is not,
    // in the second it is the other way round. The rows rely on a program named sh being found.
    void tryExecIsReadUntranslated_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("valid");

        QTest::newRow("a translation naming a missing program is not looked for")
            << QByteArray("TryExec=sh\nTryExec[de]=no-such-program-here\n") << true;
        QTest::newRow("a translation naming a program does not stand in for a missing one")
            << QByteArray("TryExec=no-such-program-here\nTryExec[de]=sh\n") << false;
        QTest::newRow("a translation alone is no TryExec") << QByteArray("TryExec[de]=no-such-program-here\n") << true;
    }

    // Whether the program is there decides whether the application is; how its name is
    // translated must not.
    void tryExecIsReadUntranslated()
    {
        QFETCH(QByteArray, keys);
        QFETCH(bool, valid);
        const LanguageScope language("de");
        const QString path = writeDesktopFile(QStringLiteral("org.example.Probe.desktop"),
                                              "[Desktop Entry]\nType=Application\nName=Probe\nExec=probe\n" + keys);
        const MoxServicePtr service(new MoxService(path));
        QCOMPARE(service->isValid(), valid);
        // Nothing else in this file can make the service invalid, so here the two marks must be
        // opposites. This does not hold in general, as the link in validityAndWarnings_data()
        // shows.
        QCOMPARE(service->isDeleted(), !valid);
    }

    // Warnings and information are shown unless a rule turns them off; debug output only
    // when a rule turns it on.
    void categoriesStartAtInformation()
    {
        // The check looks at the state the categories have in this process, so logging rules set
        // in the environment would change its outcome. Pointers are used because categories cannot
        // be copied into the list.
        for (const QLoggingCategory *category : {&MOXSERVICE_SERVICES(), &MOXSERVICE_CADEX()}) {
            QVERIFY2(category->isInfoEnabled(), category->categoryName());
            QVERIFY2(!category->isDebugEnabled(), category->categoryName());
        }
    }

    void missingTypeBecomesApplication()
    {
        // The pattern is tied to the end of the message but leaves out its beginning, which holds
        // the full path of the file.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not have a \"Type=Application\" set\\.$")));
        const MoxServicePtr service(new MoxService(installed(QStringLiteral("org.example.Untyped.desktop"))));
        QVERIFY(service->isApplication());
        QCOMPARE(service->property<QString>(QStringLiteral("Type")), QStringLiteral("Application"));
        QVERIFY(service->allowMultipleFiles());
    }

    void noFileGivesAnInvalidServiceSilently()
    {
        // An empty path means no file at all, which is neither an error nor a deletion: no message
        // is announced, so init() would fail the test if there were one. The path further down
        // names a file that does not exist, and that case does warn.
        const MoxServicePtr fromPath(new MoxService(QString()));
        QVERIFY(!fromPath->isValid());
        QVERIFY(!fromPath->isDeleted());
        QVERIFY(fromPath->name().isEmpty());

        // The cast picks the constructor that takes an opened desktop file, since a bare nullptr
        // does not say which type of pointer is meant.
        const MoxServicePtr fromNoFile(new MoxService(static_cast<const MoxDesktopFile *>(nullptr)));
        QVERIFY(!fromNoFile->isValid());

        // A path that names no file reads as an empty file: an application named after it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not have a \"Type=Application\" set\\.$")));
        const MoxServicePtr missing(new MoxService(userAppsDir() + QStringLiteral("/not-there.desktop")));
        QCOMPARE(missing->name(), QStringLiteral("not-there"));
    }

    void nameDefaultsToTheFileName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");
        // Only the last dot counts: "org.example.Viewer2.desktop" becomes "org.example.Viewer2"
        // and not "org".
        QTest::newRow("reverse-domain names lose only their extension")
            << QStringLiteral("org.example.Viewer2.desktop") << QStringLiteral("org.example.Viewer2");
        QTest::newRow("a name without any dot is kept whole") << QStringLiteral("plainviewer") << QStringLiteral("plainviewer");
        QTest::newRow("a file in a sub-directory is named by its last segment")
            << QStringLiteral("vendor/viewer-tool.desktop") << QStringLiteral("viewer-tool");
        // The last dot of the whole path lies in "vendor.d", before the last slash. Cutting there
        // would lose the file name, so the directory must be taken off before the extension is
        // looked for.
        QTest::newRow("a dotted directory does not count") << QStringLiteral("vendor.d/noext") << QStringLiteral("noext");
    }

    void nameDefaultsToTheFileName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        // The contents leave out Name on purpose, since with one the fallback would not be used.
        const QString path = writeDesktopFile(fileName, "[Desktop Entry]\nType=Application\nExec=viewer\n");
        const MoxServicePtr service(new MoxService(path));
        QVERIFY(service->isValid());
        QCOMPARE(service->name(), expected);
        QCOMPARE(service->desktopEntryName(), expected);
    }

    void openedDesktopFileKeepsItsPath()
    {
        const MoxDesktopFile file(installed(QStringLiteral("org.example.Sketchbook.desktop")));
        // Without a path argument the service takes that of the opened file. The second service
        // below is made of the same opened file but answers the path it is given, and its entry
        // name comes from there: "graphics/sketch.desktop" gives "sketch", although the file is
        // named org.example.Sketchbook.desktop.
        const MoxServicePtr ownPath(new MoxService(&file));
        QCOMPARE(ownPath->entryPath(), installed(QStringLiteral("org.example.Sketchbook.desktop")));
        QCOMPARE(ownPath->name(), QStringLiteral("Sketchbook"));

        const MoxServicePtr givenPath(new MoxService(&file, QStringLiteral("graphics/sketch.desktop")));
        QCOMPARE(givenPath->entryPath(), QStringLiteral("graphics/sketch.desktop"));
        QCOMPARE(givenPath->desktopEntryName(), QStringLiteral("sketch"));
    }

    void relativePathMustLieInTheApplicationsLocation_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("warning");
        const QString outside = QStringLiteral("moxtest-outside.desktop");
        // Empty contents mean that nothing is written and the fixture copied by initTestCase() is
        // found. The other two rows give contents, which the test puts directly into the data
        // directory, one level above the applications.
        QTest::newRow("an application id found in the applications directories is valid")
            << QStringLiteral("org.example.Sketchbook.desktop") << QByteArray() << true << QString();
        QTest::newRow("an application found elsewhere in the data directories is refused")
            << outside << QByteArray("[Desktop Entry]\nType=Application\nName=Outside\nExec=outside\n") << false
            << QStringLiteral("The desktop entry file \"%1\" has Type= \"Application\" but is located under \" %2 \" instead "
                              "of \"Applications\"")
                   .arg(outside, QStandardPaths::displayName(QStandardPaths::GenericDataLocation));
        // Differs from the row above in its type alone. The demand on the location is made of
        // applications and not of services.
        QTest::newRow("a service outside the applications directories is accepted")
            << QStringLiteral("moxtest-outside-service.desktop")
            << QByteArray("[Desktop Entry]\nType=Service\nName=Outside\nExec=outside\n") << true << QString();
    }

    void relativePathMustLieInTheApplicationsLocation()
    {
        QFETCH(QString, relativePath);
        QFETCH(QByteArray, contents);
        QFETCH(bool, valid);
        QFETCH(QString, warning);
        if (!contents.isEmpty()) {
            QVERIFY(MoxTest::writeFile(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                           + QLatin1Char('/') + relativePath,
                                       contents));
        }
        if (!warning.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        }
        // The path is handed over as it is, without a directory, so the service has to find the
        // file in the data directories itself.
        const MoxServicePtr service(new MoxService(relativePath));
        QCOMPARE(service->isValid(), valid);
        // Holds for the refused file too: the service answers the short path it was asked for and
        // not the place where the file was found.
        QCOMPARE(service->entryPath(), relativePath);
    }

    void keywordsMerge_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("XDG keywords come first, then the vendor keywords")
            << QByteArray("Keywords=a;b;\nX-MOX-Keywords=c d\n") << list({"a", "b", "c", "d"});
        // The vendor key is split at runs of spaces, so blanks at the ends and between words give
        // no empty keywords. The XDG key is split at semicolons instead.
        QTest::newRow("vendor keywords alone") << QByteArray("X-MOX-Keywords=  c   d  \n") << list({"c", "d"});
        QTest::newRow("XDG keywords alone, without a trailing semicolon") << QByteArray("Keywords=a;b\n") << list({"a", "b"});
        // The two lists are joined without looking for duplicates: "a;b;" and "a" give a, b, a.
        // Callers that need distinct words must see to that themselves.
        QTest::newRow("a keyword in both lists is kept twice") << QByteArray("Keywords=a;b;\nX-MOX-Keywords=a\n")
                                                                 << list({"a", "b", "a"});
        QTest::newRow("no keywords at all") << QByteArray() << QStringList();
        QTest::newRow("an empty Keywords key") << QByteArray("Keywords=\n") << QStringList();
    }

    void keywordsMerge()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QStringList, expected);
        const QString path =
            writeDesktopFile(QStringLiteral("keywords.desktop"), "[Desktop Entry]\nType=Application\nName=K\nExec=k\n" + keys);
        const MoxServicePtr service(new MoxService(path));
        QCOMPARE(service->keywords(), expected);
        // Asks once more by key. Keywords is not in the property map, so this answer has to come
        // from the field and must be the merged list, the vendor words included.
        QCOMPARE(service->property(QStringLiteral("Keywords"), QMetaType::QStringList).toStringList(), expected);
    }

    // Properties come sorted as the map sorts them, a later key of a name in the place of
    // the earlier one, whatever their number and order: a few are placed one by one, many
    // (a file may hold millions) sorted at once.
    void propertiesInAnyNumberAndOrderAreTheirMap_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<int>("writtenTwice");
        // The counts lie on both sides of the point where the way of sorting changes: 31 keys and
        // one repeated make 32 property lines, 33 keys and two repeated make 35. Type, Name and
        // Exec are fields of their own and do not add to these numbers.
        QTest::newRow("a few out of order, one written twice") << 5 << true << 1;
        QTest::newRow("as many as are placed one by one") << 31 << true << 1;
        QTest::newRow("one more than are placed one by one") << 33 << false << 2;
        QTest::newRow("thousands in falling order, many written twice") << 5000 << true << 700;
    }

    void propertiesInAnyNumberAndOrderAreTheirMap()
    {
        QFETCH(int, count);
        QFETCH(bool, descending);
        QFETCH(int, writtenTwice);
        QByteArray file("[Desktop Entry]\nType=Application\nName=P\nExec=p\n");
        QVariantMap expected;
        // Writes each line to the file and the same pair to the expected map. Inserting into the
        // map replaces an earlier value of the key, which is the very rule the file's later keys
        // must follow.
        const auto write = [&](int n, const QByteArray &value) {
            const QByteArray key = "X-Key-" + QByteArray::number(n);
            file += key + '=' + value + '\n';
            expected.insert(QString::fromLatin1(key), QString::fromLatin1(value));
        };
        for (int i = 0; i < count; ++i) {
            // Falling order writes the numbers from count down to 1, rising order those from 0 to
            // count - 1. The rising rows are out of sorted order as well, since keys sort as text
            // and "X-Key-10" comes before "X-Key-2".
            write(descending ? count - i : i, "first");
        }
        // Every seventh key again, the later value the one that counts.
        for (int i = 0; i < writtenTwice; ++i) {
            // The numbers stay between 1 and count. For 33 keys and two repeats they are 1 and 8;
            // for 5000 keys and 700 repeats they run up to 699 * 7 + 1 = 4894, so no number comes
            // up a third time.
            write((i * 7) % count + 1, "again" + QByteArray::number(i));
        }
        const MoxServicePtr service(new MoxService(writeDesktopFile(QStringLiteral("properties.desktop"), file)));
        QVERIFY(service->isValid());
        const MoxServicePrivate::ColdFields &fields = priv(service)->coldFields();
        QCOMPARE(fields.properties.toMap(), expected);
        // Comparing maps would not show how the properties are held. Here the bytes the service
        // keeps are compared with those the encoder makes of the finished map, so the order and
        // the removal of repeated keys must already be done in the bytes.
        MoxCadexEncoder fromMap;
        fromMap.appendVariantMap(expected);
        MoxCadexEncoder kept;
        fields.properties.appendTo(kept);
        QCOMPARE(kept.toByteArray(), fromMap.toByteArray());
        // X-Key-1 is rewritten in each row, since the first repeat has i = 0. Its expected value
        // is therefore "again0" and not "first".
        QCOMPARE(service->property(QStringLiteral("X-Key-1"), QMetaType::QString), expected.value(QStringLiteral("X-Key-1")));
        // In falling order this is the key written first in the file. In the rising row the keys
        // end at X-Key-32, so X-Key-33 does not exist and both sides must be an invalid QVariant.
        const QString last = QStringLiteral("X-Key-%1").arg(count);
        QCOMPARE(service->property(last, QMetaType::QString), expected.value(last));
    }

    void allowDefault_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("expected");
        QTest::newRow("no AllowDefault key allows it") << QByteArray() << true;
        QTest::newRow("AllowDefault=false forbids it") << QByteArray("AllowDefault=false\n") << false;
        QTest::newRow("AllowDefault=true allows it") << QByteArray("AllowDefault=true\n") << true;
    }

    void allowDefault()
    {
        QFETCH(QByteArray, keys);
        QFETCH(bool, expected);
        const QString path =
            writeDesktopFile(QStringLiteral("allowdefault.desktop"), "[Desktop Entry]\nType=Application\nName=A\nExec=a\n" + keys);
        const MoxServicePtr service(new MoxService(path));
        // The key has one name in the file, AllowDefault, and another when asked of the service,
        // AllowAsDefault. The last check makes sure that the file's name does not turn up as a
        // property besides.
        QCOMPARE(service->property(QStringLiteral("AllowAsDefault"), QMetaType::Bool), QVariant(expected));
        QVERIFY(!priv(service)->coldFields().properties.toMap().contains(QStringLiteral("AllowDefault")));
    }

    void actionsFromAFile()
    {
        const QString path = installed(QStringLiteral("org.example.Quillpad.desktop"));
        // Announces the full texts with the path, where expectActionWarnings() looks for parts of
        // them. This is the test that fixes the wording.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("The action \"incomplete\" in the desktop file \"%1\" has no Name or no Exec key")
                                            .arg(path)));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("The desktop file \"%1\" references the action \"undefined-action\" but "
                                                       "doesn't define it")
                                            .arg(path)));
        const MoxServicePtr service(new MoxService(path));
        QVERIFY(service->isValid());
        const QList<MoxServiceAction> actions = service->actions();
        // The incomplete and the undefined action are left out without disturbing the others:
        // those that remain keep the order of the Actions key, the separator at its place among
        // them.
        QCOMPARE(field(service, QStringLiteral("actionNames")), QVariant(list({"new-window", "new-document", "_SEPARATOR_"})));

        // A reference into the local list, which is const and lives to the end of the test, so it
        // stays valid while the service is asked for other things.
        const MoxServiceAction &newWindow = actions.at(0);
        QCOMPARE(newWindow.text(), QStringLiteral("New Window"));
        QCOMPARE(newWindow.icon(), QStringLiteral("window-new"));
        QCOMPARE(newWindow.exec(), QStringLiteral("quillpad --new-window"));
        QVERIFY(!newWindow.noDisplay());
        QVERIFY(!newWindow.isSeparator());
        const QVariantMap data = newWindow.data().toMap();
        // The data hold the keys of the action's group that have no field of their own. A
        // translated name counts as such a key even though the plain Name was used up for text(),
        // so Name[de] is there in whichever language the file is read.
        QCOMPARE(data.value(QStringLiteral("X-Example-Shortcut")), QVariant(QStringLiteral("Ctrl+Shift+N")));
        QCOMPARE(data.value(QStringLiteral("Name[de]")), QVariant(QStringLiteral("Neues Fenster")));
        for (const char *consumed : {"Name", "Icon", "Exec", "NoDisplay"}) {
            QVERIFY2(!data.contains(QLatin1String(consumed)), consumed);
        }
        QCOMPARE(newWindow.property(QStringLiteral("X-Example-Shortcut"), QMetaType::QString),
                 QVariant(QStringLiteral("Ctrl+Shift+N")));

        QCOMPARE(actions.at(1).text(), QStringLiteral("New Document"));
        QVERIFY(actions.at(1).noDisplay());
        QVERIFY(actions.at(1).icon().isEmpty());

        const MoxServiceAction &separator = actions.at(2);
        QVERIFY(separator.isSeparator());
        QVERIFY(separator.text().isEmpty());
        QVERIFY(separator.exec().isEmpty());
        QVERIFY(!separator.noDisplay());

        // Every action points to one snapshot: a copy of the service, not the service.
        const MoxServicePtr snapshot = newWindow.service();
        QVERIFY(snapshot);
        QVERIFY(snapshot.data() != service.data());
        for (const MoxServiceAction &action : actions) {
            // Pointers are compared and not contents, because one snapshot per action would hold
            // the same values and yet cost a whole service for each.
            QCOMPARE(action.service().data(), snapshot.data());
        }
        QCOMPARE(snapshot->name(), service->name());
        QCOMPARE(snapshot->entryPath(), service->entryPath());
        QCOMPARE(snapshot->exec(), service->exec());
        const QList<MoxServiceAction> snapshotActions = snapshot->actions();
        QCOMPARE(snapshotActions.size(), actions.size());
        for (qsizetype i = 0; i < actions.size(); ++i) {
            // The snapshot's actions are equal in each field compared, so a caller going through
            // action.service()->actions() loses nothing but the way back to a service.
            compareAction(snapshotActions.at(i), actions.at(i));
            // Were they to point back to the snapshot, it would never be freed.
            QVERIFY(!snapshotActions.at(i).service());
        }
    }

    void actionEdgeCases_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("warnings");
        // What data() gives of each action: the group's other keys, none for a separator.
        QTest::addColumn<QVariantList>("data");
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Act\nExec=act\n";
        // Always returns a QVariant that holds a map, even for no items. That keeps an action
        // without further keys, whose data are an empty map, apart from a separator, whose data
        // are an invalid QVariant.
        const auto strings = [](std::initializer_list<std::pair<const char *, const char *>> items) {
            QVariantMap map;
            for (const auto &[key, value] : items) {
                map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
            }
            return QVariant(map);
        };
        // Two data entries for three listed names: the undefined "two" is dropped, "one" has an
        // empty map since its group holds nothing but Name and Exec, and the separator has no data
        // at all.
        QTest::newRow("a defined action, a separator and an undefined name give two actions and one warning")
            << head + "Actions=one;_SEPARATOR_;two;\n[Desktop Action one]\nName=One\nExec=act --one\n" << list({"one", "_SEPARATOR_"})
            << list({"The desktop file \"%1\" references the action \"two\" but doesn't define it"})
            << QVariantList{QVariant(QVariantMap()), QVariant()};
        // X-b and X-B are both kept, so keys differ by case. The bytes c3 a9 are é in UTF-8, and
        // the escape ends before "=" because that is no hexadecimal digit. Name, Icon, Exec and
        // NoDisplay are missing from the expected map, while the translations of the first three
        // are in it.
        QTest::newRow("translations of any language and the other keys are the data, the four fields are not")
            << head
                + "Actions=t;\n[Desktop Action t]\nX-b=lower\nName=T\nName[zz]=Zz\nName[de]=De\nIcon=i\nIcon[de]=i-de\nExec=act -t\n"
                  "Exec[de]=act -de\nNoDisplay=false\nX-B=upper\nX-A=a\nX-\xc3\xa9=accent\n"
            << list({"t"}) << QStringList()
            << QVariantList{strings({{"Name[zz]", "Zz"},
                                     {"Name[de]", "De"},
                                     {"Icon[de]", "i-de"},
                                     {"Exec[de]", "act -de"},
                                     {"X-b", "lower"},
                                     {"X-B", "upper"},
                                     {"X-A", "a"},
                                     {"X-\u00e9", "accent"}})};
        QTest::newRow("a key or translation written twice keeps its last value")
            << head + "Actions=t;\n[Desktop Action t]\nName=T\nExec=act\nX-K=first\nName[de]=Erst\nX-K=last\nName[de]=Zuletzt\n"
            << list({"t"}) << QStringList() << QVariantList{strings({{"X-K", "last"}, {"Name[de]", "Zuletzt"}})};
        {
            // More keys than are placed one by one: they are sorted at once.
            QByteArray group = "Actions=t;\n[Desktop Action t]\nName=T\nExec=act\n";
            QVariantMap many;
            // Writes 80 lines that end up as 47 entries: 40 distinct names and the seven keys X-K0
            // to X-K6. As i falls, the last line for each X-K key is that of the smallest i, so
            // X-K1 ends as v1, X-K6 as v6 and X-K0 as v7.
            for (int i = 40; i > 0; --i) {
                group += "Name[l" + QByteArray::number(i) + "]=n" + QByteArray::number(i) + "\nX-K" + QByteArray::number(i % 7) + "=v"
                    + QByteArray::number(i) + "\n";
                many.insert(QStringLiteral("Name[l%1]").arg(i), QStringLiteral("n%1").arg(i));
                many.insert(QStringLiteral("X-K%1").arg(i % 7), QStringLiteral("v%1").arg(i));
            }
            QTest::newRow("an action of many keys, some written several times") << head + group << list({"t"}) << QStringList()
                                                                                << QVariantList{QVariant(many)};
        }
        // After the C++ escapes the file holds a\sb\\c, which the desktop file rules decode to "a
        // b\c", and x\ty, which becomes x, a tab and y. X-Empty must stay in the map with an empty
        // string.
        QTest::newRow("escapes are decoded, an empty value kept")
            << head + "Actions=t;\n[Desktop Action t]\nName=T\nExec=act\nX-Esc=a\\sb\\\\c\nX-Empty=\nName[de]=x\\ty\n" << list({"t"})
            << QStringList() << QVariantList{strings({{"X-Esc", "a b\\c"}, {"X-Empty", ""}, {"Name[de]", "x\ty"}})};
        QTest::newRow("an empty Actions key gives no actions") << head + "Actions=\n" << QStringList() << QStringList() << QVariantList();
        QTest::newRow("a lone separator is kept") << head + "Actions=_SEPARATOR_;\n" << list({"_SEPARATOR_"}) << QStringList()
                                                  << QVariantList{QVariant()};
        QTest::newRow("a group without Name is skipped with a warning")
            << head + "Actions=nameless;\n[Desktop Action nameless]\nExec=act --x\n" << QStringList()
            << list({"The action \"nameless\" in the desktop file \"%1\" has no Name or no Exec key"}) << QVariantList();
        // A translation does not make up for the plain Name, not even when its language is the
        // user's, so whether an action exists does not depend on the language.
        QTest::newRow("a group with only a translated Name is skipped")
            << head + "Actions=t;\n[Desktop Action t]\nName[de]=Nur Deutsch\nExec=act --t\n" << QStringList()
            << list({"The action \"t\" in the desktop file \"%1\" has no Name or no Exec key"}) << QVariantList();
        QTest::newRow("groups that are not listed are ignored")
            << head + "[Desktop Action spare]\nName=Spare\nExec=act --spare\n" << QStringList() << QStringList() << QVariantList();
        QTest::newRow("a separator name is case-sensitive")
            << head + "Actions=_separator_;\n" << QStringList()
            << list({"The desktop file \"%1\" references the action \"_separator_\" but doesn't define it"}) << QVariantList();
        // The list says b before a while the groups stand the other way round in the file, so the
        // two orders can be told apart.
        QTest::newRow("actions keep the order of the Actions list")
            << head + "Actions=b;a;\n[Desktop Action a]\nName=A\nExec=act -a\n[Desktop Action b]\nName=B\nExec=act -b\n"
            << list({"b", "a"}) << QStringList() << QVariantList{QVariant(QVariantMap()), QVariant(QVariantMap())};
    }

    void actionEdgeCases()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QStringList, names);
        QFETCH(QStringList, warnings);
        const QString path = writeDesktopFile(QStringLiteral("actions.desktop"), contents);
        // Each %1 in the table stands for the path, which is known only now that the file is
        // written. The announcements must come before the service is made.
        for (const QString &warning : std::as_const(warnings)) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(path)));
        }
        QFETCH(QVariantList, data);
        const MoxServicePtr service(new MoxService(path));
        QVERIFY(service->isValid());
        QCOMPARE(field(service, QStringLiteral("actionNames")).toStringList(), names);

        const QList<MoxServiceAction> actions = service->actions();
        QCOMPARE(actions.size(), data.size());
        // The snapshot is reached through the first action, and first() must not be called on an
        // empty list. A file without actions gives an empty list on both sides.
        const QList<MoxServiceAction> snapshotActions = actions.isEmpty() ? QList<MoxServiceAction>() : actions.first().service()->actions();
        QCOMPARE(snapshotActions.size(), actions.size());
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const MoxServiceAction &action = actions.at(i);
            const QVariant &expected = data.at(i);
            // Checked apart from the value so that a mix-up between an empty map and an invalid
            // QVariant is reported as a wrong type.
            QCOMPARE(action.data().typeId(), expected.typeId());
            QCOMPARE(action.data(), expected);
            // For a separator the map is empty, so the loops over its keys do nothing.
            const QVariantMap map = expected.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                QCOMPARE(action.property(it.key(), QMetaType::QString), it.value());
            }
            QVERIFY(!action.property(QStringLiteral("X-Absent"), QMetaType::QString).isValid());
            // Name was taken into text() and must not answer as a property as well. For a
            // separator this holds too, as it has no data to look in.
            QVERIFY(!action.property(QStringLiteral("Name"), QMetaType::QString).isValid());
            // Copies and the snapshot's actions read the same data, on any thread.
            const MoxServiceAction copy = action;
            QCOMPARE(copy.data(), expected);
            QCOMPARE(snapshotActions.at(i).data(), expected);
            bool sameOnAnotherThread = false;
            // The thread works on references to locals, and its result is read only after wait()
            // has come back. That order makes a plain bool enough, with no lock or atomic.
            QThread *reader = QThread::create([&] {
                sameOnAnotherThread = copy.data() == expected;
            });
            reader->start();
            QVERIFY(reader->wait(30000));
            delete reader;
            QVERIFY(sameOnAnotherThread);

            // Data set on a copy replaces all of it there, and only there.
            MoxServiceAction changed = action;
            const QVariantMap set{{QStringLiteral("X-Set"), QStringLiteral("true")}};
            changed.setData(set);
            QCOMPARE(changed.data(), QVariant(set));
            QCOMPARE(changed.property(QStringLiteral("X-Set"), QMetaType::Bool), QVariant(true));
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                QVERIFY(!changed.property(it.key(), QMetaType::QString).isValid());
            }
            QCOMPARE(action.data(), expected);

            // The stream writes the data as it would the map set by setData().
            MoxServiceAction dataSet = action;
            // Gives the same values back through setData(), so the two actions differ only in how
            // they hold their data. If the streams differed, a record would depend on whether an
            // action came from a file or from code.
            dataSet.setData(action.data());
            QByteArray streamed;
            QByteArray streamedSet;
            QDataStream toStreamed(&streamed, QIODevice::WriteOnly);
            toStreamed << action;
            QDataStream toStreamedSet(&streamedSet, QIODevice::WriteOnly);
            toStreamedSet << dataSet;
            // Compared in hexadecimal, which leaves a readable text in the report when the bytes
            // differ. The record tests do the same.
            QCOMPARE(streamed.toHex(), streamedSet.toHex());
        }
        QCOMPARE(saveAfterPrefix(service).bytes.toHex(), recordWithDataSet(service).toHex());
    }

    void syntheticService()
    {
        const MoxServicePtr service(new MoxService(QStringLiteral("Runner"), QStringLiteral("runner --fast %u"),
                                                   QStringLiteral("system-run")));
        QVERIFY(service->isValid());
        QVERIFY(service->isApplication());
        QVERIFY(!service->isDeleted());
        QCOMPARE(service->name(), QStringLiteral("Runner"));
        QCOMPARE(service->exec(), QStringLiteral("runner --fast %u"));
        QCOMPARE(service->icon(), QStringLiteral("system-run"));
        QVERIFY(service->entryPath().isEmpty());
        // A service that was neither read from a record nor saved answers zero. recordLayout()
        // shows that a record at the very start of the data gives zero as well, so the number
        // alone does not tell the two apart.
        QCOMPARE(service->recordOffset(), 0);
        QVERIFY(!service->terminal());
        QCOMPARE(service->property(QStringLiteral("AllowAsDefault"), QMetaType::Bool), QVariant(true));
        QVERIFY(service->desktopEntryName().isEmpty());
        QVERIFY(service->actions().isEmpty());
        // %u takes a single URL, so the command cannot be given several files at once. The fixture
        // commands with %U are of the other kind.
        QVERIFY(!service->allowMultipleFiles());
    }

    void copyKeepsEverything()
    {
        expectActionWarnings(QStringLiteral("org.example.Quillpad.desktop"));
        const MoxServicePtr original(new MoxService(installed(QStringLiteral("org.example.Quillpad.desktop"))));
        original->setMenuId(QStringLiteral("org.example.Quillpad.desktop"));
        // Set after reading, to see that a copy takes the mark over. It leaves isValid() as it
        // was, unlike a file with Hidden=true, where both change.
        original->setDeleted(true);
        const SavedRecord record = saveAfterPrefix(original);
        // save() has an effect besides writing: it notes in the service where its record begins.
        // The copy made next must have that number too, although the copy itself was not saved.
        QCOMPARE(qint64(original->recordOffset()), record.offset);

        const MoxServicePtr copy(new MoxService(*original));
        compareRecordFields(copy, original);
        QCOMPARE(copy->recordOffset(), original->recordOffset());
        QVERIFY(copy->isDeleted());
        QVERIFY(copy->isValid());
        QCOMPARE(copy->storageId(), QStringLiteral("org.example.Quillpad.desktop"));
        // The actions still point to the snapshot of the original.
        QCOMPARE(copy->actions().first().service().data(), original->actions().first().service().data());
        // The copy, and the one the actions point to, share the fields the file filled
        // until one of them changes them; a change to either stays in it.
        QVERIFY(priv(copy)->cold.sharesWith(priv(original)->cold));
        // The shared pointers in this expression are temporaries, and they live until the
        // statement ends. That is long enough for the borrowed private object to be used here, but
        // it could not be kept for the next line.
        QVERIFY(priv(original->actions().first().service())->cold.sharesWith(priv(original)->cold));
        const QString options = original->terminalOptions();
        // The first change is what parts the two. The copy takes its own set of the fields before
        // it is changed, so the other keeps its options, and the comment, which was not touched,
        // still reads the same in both.
        copy->setTerminalOptions(QStringLiteral("--changed"));
        QVERIFY(!priv(copy)->cold.sharesWith(priv(original)->cold));
        QCOMPARE(copy->terminalOptions(), QStringLiteral("--changed"));
        QCOMPARE(original->terminalOptions(), options);
        QCOMPARE(copy->comment(), original->comment());
        const QString exec = copy->exec();
        // Made before the original is changed, so it must go on answering the old command after
        // the change. The same is asked of the snapshot at the end, which was made even earlier.
        const MoxServicePtr other(new MoxService(*original));
        original->setExec(QStringLiteral("changed %f"));
        QCOMPARE(original->exec(), QStringLiteral("changed %f"));
        QCOMPARE(copy->exec(), exec);
        QCOMPARE(other->exec(), exec);
        QCOMPARE(other->comment(), original->comment());
        QCOMPARE(original->actions().first().service()->exec(), exec);
    }

    // Each record is read as a lookup reads it and as a rebuild reads the old database
    // (the name and the actions' copy of the service made only when asked for). A record
    // read from a mapped file keeps no bytes of its own: its seldom read parts are made
    // when the first thread asks, whether several ask at once or one asks before the others.
    void recordRoundTrip_data()
    {
        // The flags say how the record is read: deferred is the way of a rebuild, mapped puts the
        // bytes into a mapped file, and oneAsksFirst lets the test's own thread decode some parts
        // before the others start. The rows never combine mapped with reading by a lookup.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("menuId");
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<bool>("mapped");
        QTest::addColumn<bool>("oneAsksFirst");
        const auto rows = [](const char *what, const QString &file, const QString &menuId) {
            QTest::addRow("%s, read by a lookup", what) << file << menuId << false << false << false;
            QTest::addRow("%s, read by a rebuild", what) << file << menuId << true << false << false;
        };
        // Covers both ways the seldom read parts can first be made: by four threads at once, or by
        // one thread whose work the others then find.
        const auto mappedRows = [](const char *what, const QString &file, const QString &menuId) {
            QTest::addRow("%s, read by a rebuild from a mapped file", what) << file << menuId << true << true << false;
            QTest::addRow("%s, read by a rebuild from a mapped file, one thread asking before the others", what)
                << file << menuId << true << true << true;
        };
        rows("a service with actions, lists, translations and properties", QStringLiteral("org.example.Quillpad.desktop"),
             QStringLiteral("org.example.Quillpad.desktop"));
        rows("a service with a string list property, form factors and AllowDefault=false", QStringLiteral("org.example.Sketchbook.desktop"),
             QStringLiteral("graphics-sketchbook.desktop"));
        rows("a terminal service with options and a working directory", QStringLiteral("org.example.Termbox.desktop"), QString());
        rows("a service whose actions carry quoted commands", QStringLiteral("net.example.Tidewave.desktop"),
             QStringLiteral("net.example.Tidewave.desktop"));
        rows("a service without a name in its file", QStringLiteral("org.example.Viewer.desktop"), QString());
        rows("a service with many properties, a key written twice and escapes", QStringLiteral("org.example.Lexicon.desktop"), QString());
        rows("a service without properties", QStringLiteral("org.example.Bare.desktop"), QString());
        mappedRows("a service with actions, lists, translations and properties", QStringLiteral("org.example.Quillpad.desktop"),
                   QStringLiteral("org.example.Quillpad.desktop"));
        mappedRows("a service without properties", QStringLiteral("org.example.Bare.desktop"), QString());
    }

    void recordRoundTrip()
    {
        QFETCH(QString, file);
        QFETCH(QString, menuId);
        QFETCH(bool, deferred);
        QFETCH(bool, mapped);
        QFETCH(bool, oneAsksFirst);
        expectActionWarnings(file);
        const MoxServicePtr original(new MoxService(installed(file)));
        QVERIFY(original->isValid());
        original->setMenuId(menuId);
        // Marked as deleted to show that a record does not carry the mark: further down the
        // service read back is expected not to be deleted.
        original->setDeleted(true);
        const SavedRecord record = saveAfterPrefix(original);
        // The properties a file gave are the bytes their map writes.
        {
            MoxCadexEncoder fromMap;
            fromMap.appendVariantMap(priv(original)->coldFields().properties.toMap());
            MoxCadexEncoder kept;
            priv(original)->coldFields().properties.appendTo(kept);
            // Comes before reading, so that a wrong encoding is found where it arises and not
            // later as a difference between two services.
            QCOMPARE(kept.toByteArray().toHex(), fromMap.toByteArray().toHex());
        }
        // So are the data of its actions.
        QCOMPARE(record.bytes.toHex(), recordWithDataSet(original).toHex());

        // Starts with a failure value, so that the check for Ok below passes only if readBack()
        // has really stored the status.
        QDataStream::Status status = QDataStream::ReadCorruptData;
        // Deferred reading lasts as long as this object. It is wrapped in an optional since only
        // some rows want it, and since it has to end at a chosen point, after the record is read
        // and before its fields are asked for.
        std::optional<MoxServicePrivate::DeferredReading> reading;
        if (deferred) {
            reading.emplace();
        }
        // Declared before the mapping and the service, so it is destroyed after them and the
        // directory is removed when nothing reads the file through this test's variables any more.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::shared_ptr<const MoxCadexMapping> mapping;
        if (mapped) {
            const QString path = dir.filePath(QStringLiteral("database"));
            QFile database(path);
            QVERIFY(database.open(QIODevice::ReadWrite));
            QCOMPARE(database.write(record.bytes), record.bytes.size());
            // The bytes may still lie in QFile's own buffer, and the mapping shows the file and
            // not that buffer. Without the flush it would find a file shorter than the size it is
            // given.
            QVERIFY(database.flush());
            mapping = MoxCadexMapping::map(database.handle(), size_t(record.bytes.size()), path);
            QVERIFY(mapping);
        }
        // Puts the mapping where the reading code looks for the one its bytes belong to, and keeps
        // the former value to be put back. In rows without a mapping this sets an empty pointer.
        const std::shared_ptr<const MoxCadexMapping> saved = std::exchange(MoxMappedBytes::current(), mapping);
        // fromRawData() copies nothing, so in the mapped rows the stream reads the memory of the
        // mapping, which must outlive what is read from it. The file object itself is closed by
        // now, and the mapping goes on without it.
        const MoxServicePtr back = readBack(mapped ? QByteArray::fromRawData(mapping->data(), qsizetype(mapping->size())) : record.bytes,
                                            record.offset, &status);
        MoxMappedBytes::current() = saved;
        reading.reset();
        QCOMPARE(status, QDataStream::Ok);
        // A service read from a mapping must hold on to it, because its undecoded parts are still
        // there. One read from plain bytes has nothing of that kind to keep.
        QCOMPARE(bool(priv(back)->lazy->keepAlive), mapped);
        if (oneAsksFirst) {
            // Two fields from different places in the record are enough here; the fields the
            // threads ask for are left for them, so parts made early and parts made late are
            // mixed.
            QCOMPARE(back->exec(), original->exec());
            QCOMPARE(back->categories(), original->categories());
        }

        // Actions and the seldom read fields are decoded when first asked for, which may
        // be by several threads at once.
        const QList<MoxServiceAction> expectedActions = original->actions();
        const QString expectedComment = original->comment();
        const QStringList expectedKeywords = original->keywords();
        const QString expectedUntranslated = original->untranslatedName();
        // The expected values are taken on this thread before the readers exist. That way the
        // service read back is the one under test, and the threads only read finished copies of
        // the rest.
        const bool expectedShown = original->showInCurrentDesktop();
        // The threads count mismatches and leave the verdict to the test's own thread. A QCOMPARE
        // inside the function of a thread would just return from that function.
        std::atomic_int mismatches{0};
        QList<QThread *> readers;
        for (int t = 0; t < 4; ++t) {
            readers.append(QThread::create([&] {
                bool same = back->comment() == expectedComment && back->keywords() == expectedKeywords
                    && back->untranslatedName() == expectedUntranslated && back->showInCurrentDesktop() == expectedShown;
                const QList<MoxServiceAction> seen = back->actions();
                same = same && seen.size() == expectedActions.size();
                // The loop ends at the first difference, and since same already includes the equal
                // sizes, at(i) on the expected list stays in range.
                for (qsizetype i = 0; same && i < seen.size(); ++i) {
                    same = seen.at(i).name() == expectedActions.at(i).name() && seen.at(i).data() == expectedActions.at(i).data()
                        && seen.at(i).service();
                }
                if (!same) {
                    ++mismatches;
                }
            }));
        }
        for (QThread *reader : std::as_const(readers)) {
            // Started in a loop of their own, after all four have been created, so that their
            // first questions come as close together as possible and the making of the lazy parts
            // is really contested.
            reader->start();
        }
        for (QThread *reader : std::as_const(readers)) {
            QVERIFY(reader->wait(30000));
            delete reader;
        }
        QCOMPARE(mismatches.load(), 0);

        compareRecordFields(back, original);
        QVERIFY(back->isValid());
        QVERIFY(!back->isDeleted());
        QCOMPARE(qint64(back->recordOffset()), record.offset);
        QCOMPARE(back->storageId(), original->storageId());
        QCOMPARE(back->mimeTypes(), original->mimeTypes());
        // Every field asked for, the service still keeps them in its record: a rebuild
        // holds every old service, so a set of its own per service would add up.
        QVERIFY(!MoxServicePrivate::get(back.data())->cold.isMade());

        // Read back, actions point to a copy of the read service, whose actions have none.
        const QList<MoxServiceAction> actions = back->actions();
        // Some of the files have no actions, and first() may not be called on an empty list.
        if (!actions.isEmpty()) {
            const MoxServicePtr snapshot = actions.first().service();
            QVERIFY(snapshot);
            QVERIFY(snapshot.data() != back.data());
            QCOMPARE(snapshot->name(), back->name());
            // The copy behind the actions must carry the record's position too, or a service
            // reached through an action could not be traced to its record.
            QCOMPARE(snapshot->recordOffset(), back->recordOffset());
            QCOMPARE(snapshot->actions().size(), actions.size());
            for (const MoxServiceAction &action : actions) {
                QCOMPARE(action.service().data(), snapshot.data());
            }
            for (const MoxServiceAction &action : snapshot->actions()) {
                QVERIFY(!action.service());
            }
        }

        // The same record written again gives the same bytes.
        const SavedRecord again = saveAfterPrefix(back);
        // The whole arrays are compared, prefix included. A service read from a record therefore
        // loses nothing when a rebuild writes it on without having the desktop file at hand.
        QCOMPARE(again.bytes, record.bytes);

        // A copy changed in one field keeps every other, and the original keeps its own.
        const MoxServicePtr changed(new MoxService(*back));
        // By now the fields of the service have been asked for, and the change must first fill a
        // set of fields for the copy out of the record. The checks below look for a field lost on
        // the way.
        changed->setTerminalOptions(QStringLiteral("--changed"));
        QCOMPARE(changed->terminalOptions(), QStringLiteral("--changed"));
        QCOMPARE(back->terminalOptions(), original->terminalOptions());
        QCOMPARE(changed->comment(), original->comment());
        QCOMPARE(changed->keywords(), original->keywords());
        QCOMPARE(changed->actions().size(), original->actions().size());
        if (!changed->actions().isEmpty()) {
            QVERIFY(changed->actions().first().service());
        }
        // So does a service changed before its actions were first asked for.
        if (deferred) {
            // Uses the optional a second time: emplace() starts a new spell of deferred reading
            // for the next record and reset() ends it again.
            reading.emplace();
        }
        const MoxServicePtr fresh = readBack(record.bytes, record.offset);
        reading.reset();
        // Here the change comes before anything lazy has been asked for. The actions still have to
        // be decoded from the record afterwards, and to get a service to point to.
        fresh->setTerminalOptions(QStringLiteral("--changed"));
        QCOMPARE(fresh->actions().size(), original->actions().size());
        for (const MoxServiceAction &action : fresh->actions()) {
            QVERIFY(action.service());
            QCOMPARE(action.service()->name(), original->name());
        }
    }

    // A rebuild leaves an old service's name in the mapped record: when the file is cut
    // before it is asked for, the name answers empty, as the other fields left there do,
    // and the cut is seen, instead of the process reading bytes that are gone.
    void aNameLeftInACutMappingAnswersEmpty()
    {
        expectActionWarnings(QStringLiteral("org.example.Quillpad.desktop"));
        const MoxServicePtr original(new MoxService(installed(QStringLiteral("org.example.Quillpad.desktop"))));
        const SavedRecord record = saveAfterPrefix(original);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("database"));
        // Stays open for the whole test, because the same file is shortened later while the
        // mapping is in use.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(record.bytes), record.bytes.size());
        QVERIFY(file.flush());
        const std::shared_ptr<const MoxCadexMapping> mapping = MoxCadexMapping::map(file.handle(), size_t(record.bytes.size()), path);
        QVERIFY(mapping);

        MoxServicePtr held;
        {
            // The mapping is current only for the reading itself and is taken back before the
            // block ends, so later parts of the test depend on what the service holds and not on
            // this setting.
            const std::shared_ptr<const MoxCadexMapping> saved = std::exchange(MoxMappedBytes::current(), mapping);
            const MoxServicePrivate::DeferredReading reading;
            held = readBack(QByteArray::fromRawData(mapping->data(), qsizetype(mapping->size())), record.offset);
            MoxMappedBytes::current() = saved;
        }
        QVERIFY(held->isValid());
        QVERIFY(MoxServicePrivate::get(held.data())->lazy->keepAlive);
        // Compared before the cut and once more at the end: this name was taken out of the record
        // while it was read, so it must still be there when the file is not.
        QCOMPARE(held->desktopEntryName(), original->desktopEntryName());

        // Shrinking a mapped file leaves the mapping in place but takes away the pages behind it,
        // and on Unix systems touching those ends the process with a bus error. The getters below
        // must therefore notice the cut before they use the bytes.
        QVERIFY(file.resize(0));
        // Announced once although several fields are asked for below: a second warning would fail
        // the test, so the cut has to be reported a single time. The former size is matched as any
        // number, because it depends on the length of the fixture's path.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The database .* was cut to 0 of its \\d+ bytes while it was read")));
        // The first question after the cut, and so the one that finds it and gives the warning.
        QVERIFY(held->name().isEmpty());
        QVERIFY(held->property<QString>(QStringLiteral("Name")).isEmpty());
        QVERIFY(held->exec().isEmpty());
        QVERIFY(held->categories().isEmpty());
        QVERIFY(held->actions().isEmpty());
        QVERIFY(!mapping->isIntact());
        QCOMPARE(held->desktopEntryName(), original->desktopEntryName());
    }

    // Fixes the bytes of a record by writing the expected ones by hand with plain Qt types. A
    // round trip cannot find a change of format, since writer and reader would change together;
    // this test does, and it fails whenever a field is added, moved or given another type.
    void recordLayout()
    {
        const MoxServicePtr service(new MoxService(installed(QStringLiteral("org.example.Sketchbook.desktop"))));
        service->setMenuId(QStringLiteral("graphics-sketchbook.desktop"));
        // Set by hand, along with the options, the menu id and the action, so that these fields
        // have values other than their defaults and would be missed if they were swapped or left
        // out.
        service->setTerminal(true);
        service->setTerminalOptions(QStringLiteral("--hold"));
        // The arguments are name, text, icon, command and whether the action is hidden. The
        // service pointer is empty, and the expected bytes have no place for one: the way back to
        // a service is not stored.
        MoxServiceAction action(QStringLiteral("zoom"), QStringLiteral("Zoom"), QStringLiteral("zoom-in"),
                                QStringLiteral("sketchbook --zoom"), true, MoxServicePtr());
        action.setData(QVariantMap{{QStringLiteral("X-Key"), QStringLiteral("v")}});
        service->setActions({action});
        const MoxServicePrivate *d = priv(service);

        QByteArray expected;
        {
            QDataStream out(&expected, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            out << qint32(TypeService) << service->entryPath();
            // Flags are written as single bytes, 1 for the terminal and 0 for not being a default.
            // The empty string and the zero byte behind the properties are places that hold
            // nothing but still take room, so the fields after them must not move up.
            out << QStringLiteral("Application") << QStringLiteral("Sketchbook") << service->exec()
                << QStringLiteral("org.example.Sketchbook") << qint8(1) << QStringLiteral("--hold") << QString()
                << QStringLiteral("Paint, draw and sketch") << qint8(0) << d->coldFields().properties.toMap() << QString() << qint8(0)
                << QStringLiteral("org.example.Sketchbook") << list({"paint", "drawing", "sketch", "art"}) << QString()
                << list({"Graphics", "2DGraphics", "RasterGraphics"}) << QStringLiteral("graphics-sketchbook.desktop");
            // The number of actions is a signed 32-bit value, unlike the unsigned counts Qt writes
            // before its own lists. Each action follows with its four texts, its data as a
            // QVariant and the flag for being hidden.
            out << qint32(1) << QStringLiteral("zoom") << QStringLiteral("Zoom") << QStringLiteral("zoom-in")
                << QStringLiteral("sketchbook --zoom") << QVariant(QVariantMap{{QStringLiteral("X-Key"), QStringLiteral("v")}})
                << qint8(1);
            out << list({"desktop", "tablet"}) << QStringLiteral("Sketchbook") << QString() << list({"image/png", "image/jpeg"});
        }
        QByteArray actual;
        {
            // Does not go through saveAfterPrefix(), because the expected bytes hold the record
            // alone and it is to start at offset zero.
            QBuffer buffer(&actual);
            buffer.open(QIODevice::WriteOnly);
            QDataStream out(&buffer);
            MoxCadexFormat::prepare(out);
            service->save(out);
        }
        QCOMPARE(actual.toHex(), expected.toHex());
        QCOMPARE(service->recordOffset(), 0);
    }

    void truncatedRecordNeverPassesForAService()
    {
        expectActionWarnings(QStringLiteral("org.example.Quillpad.desktop"));
        const MoxServicePtr original(new MoxService(installed(QStringLiteral("org.example.Quillpad.desktop"))));
        const SavedRecord record = saveAfterPrefix(original);
        // Tries each length that cuts the record short, from just behind the type number, which
        // readBack() takes off itself, up to one byte less than the whole. With the record at 62
        // the first length is 66.
        for (qint64 size = record.offset + 4; size < record.bytes.size(); ++size) {
            QDataStream::Status status = QDataStream::Ok;
            const MoxServicePtr back = readBack(record.bytes.left(size), record.offset, &status);
            // The length goes into the report, for it is the one thing needed to repeat a failure.
            QVERIFY2(status != QDataStream::Ok, qPrintable(QString::number(size)));
            QVERIFY2(!back->isValid(), qPrintable(QString::number(size)));
            // A cut record may still hold some of its actions, but must not make up more than were
            // written.
            QVERIFY(back->actions().size() <= original->actions().size());
        }
    }

    void randomlyDamagedRecordsNeverCrash()
    {
        expectActionWarnings(QStringLiteral("org.example.Quillpad.desktop"));
        const MoxServicePtr original(new MoxService(installed(QStringLiteral("org.example.Quillpad.desktop"))));
        const SavedRecord record = saveAfterPrefix(original);
        // Damaged type ids make Qt itself warn; only crashes and leaks matter here.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        int intact = 0;
        // The seeds are fixed numbers, so each run damages the same places and a failure can be
        // repeated.
        for (quint32 seed = 1; seed <= 400; ++seed) {
            QRandomGenerator random(seed);
            QByteArray bytes = record.bytes;
            const int flips = 1 + int(random.bounded(4));
            for (int i = 0; i < flips; ++i) {
                // Lies between the first byte behind the type number and the last byte of the
                // data: bounded() stays below its argument, so at is at most size - 1. The prefix
                // and the type number are spared, since they are not what the constructor reads.
                const qsizetype at = record.offset + 4 + random.bounded(int(bytes.size() - record.offset - 4));
                // The new byte may equal the old one or change a letter within a text, so a
                // damaged record can still be readable. For that reason the test does not demand
                // that each one be refused.
                bytes[at] = char(random.bounded(256));
            }
            QDataStream::Status status = QDataStream::Ok;
            const MoxServicePtr back = readBack(bytes, record.offset, &status);
            // Ties the two results together in both directions: a stream error must make the
            // service invalid, and a service must not be invalid without one.
            QCOMPARE(back->isValid(), status == QDataStream::Ok);
            intact += back->isValid() ? 1 : 0;
            // The answers are not looked at. The calls make the lazy parts be decoded, which would
            // otherwise stay untouched along with the damage in them.
            back->mimeTypes();
            back->noDisplay();
            for (const MoxServiceAction &action : back->actions()) {
                action.property(QStringLiteral("X-Example-Shortcut"), QMetaType::Bool);
            }
        }
        qInstallMessageHandler(previous);
        // At least one of the records must have been refused, or the damage would not have reached
        // anything the reader checks.
        QVERIFY(intact < 400);
    }

    // Each row replaces one numbered field of a small, sound record with bytes that announce more
    // than they hold or break a rule of the format. The numbers are those given to fieldOut() in
    // the test: 10 is the property map, 14 the keywords, 16 the categories, 18 the actions, 22 the
    // MIME types.
    void garbledRecord_data()
    {
        QTest::addColumn<int>("fieldIndex");
        QTest::addColumn<QByteArray>("replacement");
        QTest::addColumn<int>("expectedStatus");

        // Uses the same stream settings as the record, so the replacement has the byte order and
        // number sizes the reader expects and fails for its contents alone.
        const auto bytes = [](const std::function<void(QDataStream &)> &write) {
            QByteArray data;
            QDataStream out(&data, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            write(out);
            return data;
        };
        const int corrupt = QDataStream::ReadCorruptData;
        // A count is followed by whatever comes next in the record, not by that many items. A
        // reader that set memory aside by the count would ask for gigabytes before it noticed.
        QTest::newRow("a keyword count far beyond the data") << 14 << bytes([](QDataStream &s) {
            s << quint32(0x7fffffff);
        }) << corrupt;
        QTest::newRow("a category count of four billion") << 16 << bytes([](QDataStream &s) {
            s << quint32(0xfffffffe);
        }) << corrupt;
        QTest::newRow("a property count beyond the data") << 10 << bytes([](QDataStream &s) {
            s << quint32(0x10000000);
        }) << corrupt;
        // Takes the huge count one level down, into a QVariant: one property, its key, the type
        // number, the byte that says whether the value is null, and then the count of the list.
        // Checking only the outer count of the map would let it through.
        QTest::newRow("a property holding a string list of a billion items") << 10 << bytes([](QDataStream &s) {
            s << quint32(1) << QStringLiteral("X") << quint32(QMetaType::QStringList) << qint8(0) << quint32(1000000000);
        }) << corrupt;
        QTest::newRow("a property holding a variant list of a billion items") << 10 << bytes([](QDataStream &s) {
            s << quint32(1) << QStringLiteral("X") << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1000000000);
        }) << corrupt;
        QTest::newRow("a property holding a byte array list of a billion items") << 10 << bytes([](QDataStream &s) {
            s << quint32(1) << QStringLiteral("X") << quint32(QMetaType::QByteArrayList) << qint8(0) << quint32(1000000000);
        }) << corrupt;
        QTest::newRow("a property holding a map with a huge count") << 10 << bytes([](QDataStream &s) {
            s << quint32(1) << QStringLiteral("X") << quint32(QMetaType::QVariantMap) << qint8(0) << quint32(0x20000000);
        }) << corrupt;
        // Each level is honest about its count of one, so no check of counts finds fault with it.
        // What goes wrong is the depth: a reader that calls itself for each of the 5000 levels
        // could run out of stack, so it has to stop at some depth.
        QTest::newRow("property lists nested far too deeply") << 10 << bytes([](QDataStream &s) {
            s << quint32(1) << QStringLiteral("X");
            for (int i = 0; i < 5000; ++i) {
                s << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1);
            }
            s << quint32(QMetaType::QString) << qint8(0) << QStringLiteral("deep");
        }) << corrupt;
        // Possible because the count of actions is signed. Used as it is in a comparison with the
        // bytes left, a negative number would look small enough.
        QTest::newRow("a negative action count") << 18 << bytes([](QDataStream &s) {
            s << qint32(-1);
        }) << corrupt;
        QTest::newRow("an action count beyond the data") << 18 << bytes([](QDataStream &s) {
            s << qint32(100000000);
        }) << corrupt;
        // The first four texts are sound, so the reader is inside the action when it meets the
        // count in the action's data.
        QTest::newRow("action data holding a huge string list") << 18 << bytes([](QDataStream &s) {
            s << qint32(1) << QStringLiteral("a") << QStringLiteral("A") << QString() << QStringLiteral("a")
              << quint32(QMetaType::QStringList) << qint8(0) << quint32(0x40000000);
        }) << corrupt;
        QTest::newRow("a form factor count beyond the data") << 19 << bytes([](QDataStream &s) {
            s << quint32(0x01000000);
        }) << corrupt;
        QTest::newRow("a MIME type count beyond the data") << 22 << bytes([](QDataStream &s) {
            s << quint32(0x00800000);
        }) << corrupt;
        // The length of a string is counted in bytes, two for each UTF-16 unit, so 3 cannot be
        // right. Three bytes do follow, which makes the odd length the fault and not a lack of
        // data.
        QTest::newRow("a string with an odd byte length") << 2 << bytes([](QDataStream &s) {
            s << quint32(3) << qint8(0) << qint8(0) << qint8(0);
        }) << corrupt;
        // The length is even and so well formed, but no such number of bytes follows. It is
        // reported as reading past the end, where the counts of the other rows are reported as
        // corrupt data.
        QTest::newRow("a string longer than the data") << 3 << bytes([](QDataStream &s) {
            s << quint32(0x7ffffffe);
        }) << int(QDataStream::ReadPastEnd);
    }

    void garbledRecord()
    {
        QFETCH(int, fieldIndex);
        QFETCH(QByteArray, replacement);
        QFETCH(int, expectedStatus);

        // The record of a small service, with field number fieldIndex replaced.
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            // A replacement goes in with writeRawData(), which adds no length in front, so it
            // stands exactly where the field's own bytes would. The fields before and after it are
            // written as usual.
            const auto fieldOut = [&](int index, const std::function<void()> &write) {
                if (index == fieldIndex) {
                    out.writeRawData(replacement.constData(), int(replacement.size()));
                } else {
                    write();
                }
            };
            // The type and the path have no number and cannot be replaced. That is what lets the
            // test expect the path to be read in each row, whatever fails behind it.
            out << qint32(TypeService) << QStringLiteral("crafted.desktop");
            const QString s = QStringLiteral("x");
            // The calls follow the order of the fields in recordLayout() and must change along
            // with it, for otherwise the numbers in the table would point at other fields. Strings
            // and lists have one short item each, which makes leftovers easy to judge below.
            fieldOut(1, [&] { out << s; });
            fieldOut(2, [&] { out << s; });
            fieldOut(3, [&] { out << s; });
            fieldOut(4, [&] { out << s; });
            fieldOut(5, [&] { out << qint8(0); });
            fieldOut(6, [&] { out << s; });
            fieldOut(7, [&] { out << s; });
            fieldOut(8, [&] { out << s; });
            fieldOut(9, [&] { out << qint8(1); });
            fieldOut(10, [&] { out << QVariantMap{{s, s}}; });
            fieldOut(11, [&] { out << QString(); });
            fieldOut(12, [&] { out << qint8(0); });
            fieldOut(13, [&] { out << s; });
            fieldOut(14, [&] { out << QStringList{s}; });
            fieldOut(15, [&] { out << s; });
            fieldOut(16, [&] { out << QStringList{s}; });
            fieldOut(17, [&] { out << s; });
            fieldOut(18, [&] { out << qint32(0); });
            fieldOut(19, [&] { out << QStringList{s}; });
            fieldOut(20, [&] { out << s; });
            fieldOut(21, [&] { out << s; });
            fieldOut(22, [&] { out << QStringList{s}; });
        }
        QDataStream::Status status = QDataStream::Ok;
        const MoxServicePtr back = readBack(data, 0, &status);
        QCOMPARE(int(status), expectedStatus);
        QVERIFY(!back->isValid());
        QCOMPARE(back->entryPath(), QStringLiteral("crafted.desktop"));
        // The sound list has one entry, so more than one could only come from a replaced count
        // that was believed.
        QVERIFY(back->keywords().size() <= 1);
        QVERIFY(back->actions().size() <= 1);
    }

    // The properties that builds and menus ask of every service are read from the
    // encoded record without decoding its map: the answer must be the map's.
    void shownPropertiesReadAsTheDecodedMap_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QVariantList>("values");

        QStringList manyKeys;
        QVariantList manyValues;
        for (int i = 0; i < 40; ++i) {
            // The numbers are padded to two digits, giving "X-Key-07", one of the keys the test
            // asks for.
            manyKeys << QStringLiteral("X-Key-%1").arg(i, 2, 10, QLatin1Char('0'));
            manyValues << QVariant(QStringLiteral("value %1").arg(i));
        }
        // These come after the X-Key entries although NoDisplay and TryExec sort before them, so
        // the reader may not stop early on the grounds that it has passed the place where a key
        // belongs.
        manyKeys << QStringLiteral("NoDisplay") << QStringLiteral("TryExec") << QStringLiteral("X-MOX-NotShowOnQtPlatforms");
        manyValues << QVariant(QStringLiteral("true")) << QVariant(QStringLiteral("/usr/bin/sh")) << QVariant(QStringLiteral("offscreen"));
        QTest::newRow("TryExec among many other keys") << manyKeys << manyValues;
        // The keys are one character shorter, one longer, or of equal length with another last
        // letter, and none of these may answer for the asked one. NotShowIn among them is an exact
        // match, so the reader also has to find the real key between its near misses.
        QTest::newRow("keys one character away from the asked ones")
            << QStringList{QStringLiteral("TryExe"), QStringLiteral("TryExecs"), QStringLiteral("NoDisplaY"), QStringLiteral("NotShowIn"),
                           QStringLiteral("OnlyShowI"), QStringLiteral("OnlyShowInX")}
            << QVariantList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("true"), QStringLiteral("MOX;"), QStringLiteral("c"),
                            QStringLiteral("d")};
        QTest::newRow("keys whose characters differ from the asked ones in the high byte only")
            << QStringList{QStringLiteral("N\u016fDisplay"), QStringLiteral("TryExe\u0163"), QStringLiteral("OnlyShowIn")}
            << QVariantList{QStringLiteral("true"), QStringLiteral("x"), QStringLiteral("\u00c4rger;MOX;")};
        // The values are not texts but a list, a bool and an invalid QVariant, as another writer
        // may store them. TryExec is in the map here and still reads the same as if it were not.
        QTest::newRow("a list, a flag and an absent value")
            << QStringList{QStringLiteral("OnlyShowIn"), QStringLiteral("NoDisplay"), QStringLiteral("TryExec")}
            << QVariantList{QStringList{QStringLiteral("MOX"), QStringLiteral("Other")}, true, QVariant()};
        // Inserting into a map replaces the earlier value, so the map says "second". A reader that
        // stopped at the first match would answer "first".
        QTest::newRow("a key written twice is the later value, as in the map")
            << QStringList{QStringLiteral("TryExec"), QStringLiteral("NotShowIn"), QStringLiteral("TryExec")}
            << QVariantList{QStringLiteral("first"), QStringLiteral("MOX;"), QStringLiteral("second")};
        QTest::newRow("display rules of every kind, each telling apart a desktop or a platform")
            << QStringList{QStringLiteral("NotShowIn"), QStringLiteral("OnlyShowIn"), QStringLiteral("NoDisplay"),
                           QStringLiteral("X-MOX-OnlyShowOnQtPlatforms"), QStringLiteral("X-MOX-NotShowOnQtPlatforms")}
            << QVariantList{QStringLiteral("MOX;"), QStringLiteral("Other;MOX;"), QStringLiteral("false"), QStringLiteral("xcb;offscreen;"),
                            QStringLiteral("offscreen")};
        QTest::newRow("a list-valued property written twice, among the shown ones")
            << QStringList{QStringLiteral("X-Flatpak-RenamedFrom"), QStringLiteral("OnlyShowIn"), QStringLiteral("X-Flatpak-RenamedFrom")}
            << QVariantList{QStringList{QStringLiteral("old.desktop")}, QStringLiteral("MOX;"),
                            QStringList{QStringLiteral("older.desktop"), QStringLiteral("oldest.desktop")}};
        QTest::newRow("no properties at all") << QStringList() << QVariantList();
    }

    void shownPropertiesReadAsTheDecodedMap()
    {
        QFETCH(QStringList, keys);
        QFETCH(QVariantList, values);
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            out << qint32(TypeService) << QStringLiteral("crafted.desktop") << QStringLiteral("Application") << QStringLiteral("n")
                << QString() << QString() << qint8(0) << QString() << QString() << QString() << qint8(1);
            // The map as written, in the order given (a map of this library's own has each
            // key once, in order; another writer may not).
            out << quint32(keys.size());
            // Together with the count before it this is the form in which Qt writes a map, a key
            // followed by its value, so the record can be read as usual. A QVariantMap could not
            // be used to write it, as it would sort the keys and drop the repeated ones.
            for (qsizetype i = 0; i < keys.size(); ++i) {
                out << keys.at(i) << values.at(i);
            }
            out << QString() << qint8(0) << QStringLiteral("crafted") << QStringList() << QString() << QStringList{QStringLiteral("Utility")}
                << QString() << qint32(0) << QStringList() << QString() << QString() << QStringList{QStringLiteral("text/plain")};
        }
        QDataStream::Status status = QDataStream::ReadCorruptData;
        const MoxServicePtr decoded = readBack(data, 0, &status);
        QCOMPARE(status, QDataStream::Ok);
        // The measure for all that follows: the whole map of this one service is decoded here,
        // before any single key is asked for.
        const QVariantMap map = priv(decoded)->coldFields().properties.toMap();
        // Holds the six keys that decide where a service shows or whether its program is there,
        // and two ordinary ones. Most tables lack some of them, so absent keys are asked for as
        // well.
        const QStringList asked{QStringLiteral("TryExec"), QStringLiteral("NoDisplay"), QStringLiteral("OnlyShowIn"), QStringLiteral("NotShowIn"),
                                QStringLiteral("X-MOX-OnlyShowOnQtPlatforms"), QStringLiteral("X-MOX-NotShowOnQtPlatforms"),
                                QStringLiteral("X-Key-07"), QStringLiteral("X-Flatpak-RenamedFrom")};
        // Where a service shows, for a few desktops and platforms: worked out of the
        // properties taken from the record, it must be what the decoded map says.
        const auto shows = [](const MoxServicePtr &service) {
            QList<bool> verdicts;
            const QList<QStringList> desktops{{QStringLiteral("MOX")}, {QStringLiteral("Other")}, {QStringLiteral("Else"), QStringLiteral("\u00c4rger")}};
            for (const QStringList &desktop : desktops) {
                // For each of the three desktops there is one verdict here and two for each of the
                // four platforms, which makes 3 * 9 = 27 in a list. Comparing the lists whole
                // covers the rules one by one and their combination in noDisplayIn().
                verdicts << priv(service)->showInDesktops(desktop);
                for (const QString &platform : {QString(), QStringLiteral("offscreen"), QStringLiteral("xcb"), QStringLiteral("wayland")}) {
                    verdicts << priv(service)->showOnPlatform(platform) << MoxServicePrivate::noDisplayIn(service.data(), desktop, platform);
                }
            }
            return verdicts;
        };
        const QList<bool> decodedShows = shows(decoded);
        // The service is read anew for this call and its map has not been asked for, while the
        // list it is compared with comes from the one whose map was decoded above.
        QCOMPARE(shows(readBack(data, 0, &status)), decodedShows);
        for (const QString &name : asked) {
            // Each asked first of a record read anew, then once its map is decoded.
            const MoxServicePtr walked = readBack(data, 0, &status);
            QCOMPARE(status, QDataStream::Ok);
            // Compared as stored, before any conversion, so a list must come back as a list and a
            // bool as a bool. The next check asks for the same key as a string, which goes through
            // the conversion of property().
            QCOMPARE(priv(walked)->coldProperty(name), map.value(name));
            QCOMPARE(walked->property(name, QMetaType::QString), decoded->property(name, QMetaType::QString));
            QCOMPARE(walked->noDisplay(), decoded->noDisplay());
            // The categories stand behind the properties in the record, so they read correctly
            // only if the end of the map was found without decoding it.
            QCOMPARE(walked->categories(), QStringList{QStringLiteral("Utility")});
            // Decodes the map of the service that has so far answered from its bytes. The last
            // check then asks for the same key again, as the answer must not change with the way
            // it is found.
            QCOMPARE(priv(walked)->coldFields().properties.toMap(), map);
            QCOMPARE(priv(walked)->coldProperty(name), map.value(name));
        }
    }

    void unknownTypeInARecordProperty()
    {
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            out << qint32(TypeService) << QStringLiteral("crafted.desktop") << QStringLiteral("Application")
                << QStringLiteral("n") << QString() << QString() << qint8(0) << QString() << QString() << QString() << qint8(1);
            // A property of a user type that this process does not know.
            out << quint32(1) << QStringLiteral("X") << quint32(1024) << qint8(0) << QByteArray("MoxNoSuchType");
        }
        // The message comes from Qt and not from the library, and it is given as a plain text, so
        // it has to match in full.
        QTest::ignoreMessage(QtWarningMsg, "QVariant::load: unknown user type with name MoxNoSuchType.");
        QDataStream::Status status = QDataStream::Ok;
        const MoxServicePtr back = readBack(data, 0, &status);
        // The data end right after the property, so a reader that went on would run past the end.
        // QDataStream keeps the first error it meets, so this status shows that the unknown type
        // was what stopped it.
        QCOMPARE(status, QDataStream::ReadCorruptData);
        QVERIFY(!back->isValid());
    }
};

// The class with Q_OBJECT stands in a source file and not in a header, so the code moc makes for
// it has to be included at the end, where the class is complete.
MOX_TEST_MAIN(MoxServiceTest)
#include "tst_moxservice.moc"
