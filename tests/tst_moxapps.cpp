// Runs the moxapps program against a small registry in temporary XDG directories and
// checks what it prints, in both the human and the JSON form, and its exit statuses.

#include "moxtesthelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace
{
const QString moxappsPath = QStringLiteral(MOX_BINARY_DIR "/tools/moxapps/moxapps");

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    bool isJson() const
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(out, &error);
        return error.error == QJsonParseError::NoError && document.isObject();
    }
};

// The storage ids of a JSON list of applications, in order.
QStringList storageIds(const QJsonValue &list)
{
    QStringList ids;
    const QJsonArray array = list.toArray();
    for (const QJsonValue &value : array) {
        ids.append(value.toObject().value(QStringLiteral("storageId")).toString());
    }
    return ids;
}

// One line per menu entry: "menu:Games/", "application:<storage id>" or "separator",
// indented by two spaces per level.
QStringList flattenMenu(const QJsonArray &entries, int depth = 0)
{
    QStringList lines;
    const QString indent(depth * 2, QLatin1Char(' '));
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString type = entry.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("menu")) {
            lines.append(indent + QStringLiteral("menu:") + entry.value(QStringLiteral("path")).toString());
            lines += flattenMenu(entry.value(QStringLiteral("entries")).toArray(), depth + 1);
        } else if (type == QLatin1String("application")) {
            lines.append(indent + QStringLiteral("application:") + entry.value(QStringLiteral("storageId")).toString());
        } else {
            lines.append(indent + type);
        }
    }
    return lines;
}

// The value of a "Label:  value" line of @p text; null when there is no such line.
// Every such line must have its value in the same column.
QString labelValue(const QByteArray &text, const QString &label)
{
    QString value;
    qsizetype column = -1;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QLatin1String(":  "));
        if (colon <= 0 || line.startsWith(QLatin1Char(' '))) {
            continue;
        }
        qsizetype start = colon + 1;
        while (start < line.size() && line.at(start) == QLatin1Char(' ')) {
            ++start;
        }
        if (column >= 0 && start != column) {
            return QStringLiteral("<misaligned: %1>").arg(line);
        }
        column = start;
        if (line.left(colon) == label) {
            value = line.mid(start);
        }
    }
    return value;
}

// The column at which the second cell of a line of aligned output begins.
qsizetype secondColumn(const QString &line)
{
    const qsizetype gap = line.indexOf(QLatin1String("  "));
    if (gap < 0) {
        return -1;
    }
    qsizetype i = gap;
    while (i < line.size() && line.at(i) == QLatin1Char(' ')) {
        ++i;
    }
    return i;
}
}

#define VERIFY_ONE_LINE_ERROR(run)                                                                                     \
    do {                                                                                                               \
        const QByteArray message = (run).err.trimmed();                                                                \
        QVERIFY2(message.startsWith("moxapps: "), (run).err.constData());                                              \
        QVERIFY2(!message.contains('\n'), (run).err.constData());                                                      \
    } while (false)

class TestMoxApps : public QObject
{
    Q_OBJECT

private:
    enum Fixture {
        FullRegistry,
        MimeDatabaseOnly,
        NothingInstalled,
    };

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_currentDesktop;

    QString path(const QString &rel) const { return m_root->path() + QLatin1Char('/') + rel; }

    void prepare(Fixture fixture)
    {
        m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/moxapps-XXXXXX"));
        QVERIFY(m_root->isValid());
        m_currentDesktop.clear();
        for (const char *dir : {"home", "data-home", "data-dirs/1", "config-home", "config-dirs/1", "cache-home", "runtime"}) {
            QVERIFY(QDir().mkpath(path(QString::fromLatin1(dir))));
        }
        QFile::setPermissions(path(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (fixture == FullRegistry) {
            QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/data"), path(QStringLiteral("data-dirs/1"))));
            QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/config"), path(QStringLiteral("config-dirs/1"))));
        } else if (fixture == MimeDatabaseOnly) {
            QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/data/mime"), path(QStringLiteral("data-dirs/1/mime"))));
            QVERIFY(MoxTest::copyFixture(QStringLiteral("moxapps/config"), path(QStringLiteral("config-dirs/1"))));
        }
    }

    Run run(const QStringList &args) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data-home")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("data-dirs/1")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config-home")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("config-dirs/1")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache-home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        env.remove(QStringLiteral("MOXCADEX"));
        env.remove(QStringLiteral("XDG_MENU_PREFIX"));
        env.remove(QStringLiteral("LANGUAGE"));
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (m_currentDesktop.isEmpty()) {
            env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        } else {
            env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), m_currentDesktop);
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_root->path());
        process.start(moxappsPath, args);
        Run result;
        if (!process.waitForStarted() || !process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            result.err = "moxapps did not run: " + process.errorString().toUtf8();
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // Makes the applications directory look newer than the database, whatever the
    // file system's time resolution.
    void touchLater(const QString &dir)
    {
        struct stat info;
        const QByteArray database = QFile::encodeName(run({QStringLiteral("--json"), QStringLiteral("status")})
                                                          .json()
                                                          .value(QStringLiteral("path"))
                                                          .toString());
        QVERIFY(::stat(database.constData(), &info) == 0);
        struct timespec times[2];
        times[0] = info.st_mtim;
        times[1] = info.st_mtim;
        times[0].tv_sec += 5;
        times[1].tv_sec += 5;
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(dir).constData(), times, 0) == 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(moxappsPath).isExecutable(), qPrintable(moxappsPath));
    }

    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command at all") << QStringList{};
        QTest::newRow("an unknown command") << QStringList{QStringLiteral("bogus")};
        QTest::newRow("an unknown option") << QStringList{QStringLiteral("--nope"), QStringLiteral("status")};
        QTest::newRow("mime without a type") << QStringList{QStringLiteral("mime")};
        QTest::newRow("mime with two types") << QStringList{QStringLiteral("mime"), QStringLiteral("text/plain"), QStringLiteral("image/png")};
        QTest::newRow("default with three arguments")
            << QStringList{QStringLiteral("default"), QStringLiteral("text/plain"), QStringLiteral("quill"), QStringLiteral("lumen")};
        QTest::newRow("show without an application") << QStringList{QStringLiteral("show")};
        QTest::newRow("show with an empty name") << QStringList{QStringLiteral("show"), QString()};
        QTest::newRow("list with an argument") << QStringList{QStringLiteral("list"), QStringLiteral("Game")};
        QTest::newRow("search without text") << QStringList{QStringLiteral("search")};
        QTest::newRow("search for blanks") << QStringList{QStringLiteral("search"), QStringLiteral("  ")};
        QTest::newRow("menu with two paths") << QStringList{QStringLiteral("menu"), QStringLiteral("Games"), QStringLiteral("Graphics")};
        QTest::newRow("status with an argument") << QStringList{QStringLiteral("status"), QStringLiteral("now")};
        QTest::newRow("--all where it does not apply") << QStringList{QStringLiteral("mime"), QStringLiteral("--all"), QStringLiteral("text/plain")};
        QTest::newRow("--category where it does not apply")
            << QStringList{QStringLiteral("search"), QStringLiteral("--category"), QStringLiteral("Game"), QStringLiteral("k")};
        QTest::newRow("--full where it does not apply") << QStringList{QStringLiteral("status"), QStringLiteral("--full")};
        QTest::newRow("--category without a value") << QStringList{QStringLiteral("list"), QStringLiteral("--category")};
        QTest::newRow("--category with an empty value") << QStringList{QStringLiteral("list"), QStringLiteral("--category"), QString()};
    }

    void badUsage()
    {
        QFETCH(QStringList, args);
        prepare(FullRegistry);
        const Run result = run(args);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.out.isEmpty(), result.out.constData());
        VERIFY_ONE_LINE_ERROR(result);
        // Bad usage is refused before the registry is consulted.
        QVERIFY(QDir(path(QStringLiteral("cache-home"))).isEmpty());
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--help lists the commands") << QStringLiteral("--help") << QStringLiteral("default TYPE [APP]");
        QTest::newRow("--help-all is help too") << QStringLiteral("--help-all") << QStringLiteral("menu [PATH]");
        QTest::newRow("--version names the program") << QStringLiteral("--version") << QStringLiteral("moxapps 6.");
    }

    void helpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        prepare(FullRegistry);
        const Run result = run({option});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(QString::fromUtf8(result.out).contains(expected), result.out.constData());
    }

    void mime_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QList<int>>("levels");
        // Lumen is the system-wide default for text/plain (config-dirs mimeapps.list).
        QTest::newRow("the system default comes first, the rest by storage id")
            << QStringLiteral("text/plain") << QStringLiteral("text/plain")
            << QStringList{QStringLiteral("org.example.Lumen.desktop"), QStringLiteral("org.example.Helper.desktop"),
                           QStringLiteral("org.example.Quill.desktop")}
            << QList<int>{0, 0, 0};
        QTest::newRow("a child type inherits its parent's offers one level down")
            << QStringLiteral("text/x-csrc") << QStringLiteral("text/x-csrc")
            << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("org.example.Lumen.desktop"),
                           QStringLiteral("org.example.Helper.desktop"), QStringLiteral("org.example.Quill.desktop")}
            << QList<int>{0, 1, 1, 1};
        QTest::newRow("an alias answers for its canonical type")
            << QStringLiteral("text/x-c") << QStringLiteral("text/x-csrc")
            << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("org.example.Lumen.desktop"),
                           QStringLiteral("org.example.Helper.desktop"), QStringLiteral("org.example.Quill.desktop")}
            << QList<int>{0, 1, 1, 1};
        QTest::newRow("a scheme handler the MIME database does not know")
            << QStringLiteral("x-scheme-handler/https") << QStringLiteral("x-scheme-handler/https")
            << QStringList{QStringLiteral("org.example.Wayfarer.desktop")} << QList<int>{0};
        QTest::newRow("a scheme named in capitals answers under its lower-case name")
            << QStringLiteral("x-scheme-handler/HTTPS") << QStringLiteral("x-scheme-handler/https")
            << QStringList{QStringLiteral("org.example.Wayfarer.desktop")} << QList<int>{0};
        QTest::newRow("an application found in a sub-directory")
            << QStringLiteral("image/png") << QStringLiteral("image/png") << QStringList{QStringLiteral("org.example.Lumen.desktop")}
            << QList<int>{0};
    }

    void mime()
    {
        QFETCH(QString, query);
        QFETCH(QString, canonical);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, levels);
        prepare(FullRegistry);

        const Run json = run({QStringLiteral("--json"), QStringLiteral("mime"), query});
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.isJson(), json.out.constData());
        QVERIFY2(json.err.isEmpty(), json.err.constData());
        const QJsonObject answer = json.json();
        QCOMPARE(answer.value(QStringLiteral("query")).toString(), query);
        QCOMPARE(answer.value(QStringLiteral("mimeType")).toString(), canonical);
        const QJsonArray applications = answer.value(QStringLiteral("applications")).toArray();
        QCOMPARE(storageIds(applications), expected);
        for (qsizetype i = 0; i < applications.size(); ++i) {
            const QJsonObject application = applications.at(i).toObject();
            QCOMPARE(application.value(QStringLiteral("inheritanceLevel")).toInt(-1), levels.at(i));
            for (const char *key : {"storageId", "desktopName", "menuId", "name", "genericName", "entryPath"}) {
                QVERIFY2(application.value(QLatin1String(key)).isString(), key);
            }
            QVERIFY(QFileInfo::exists(application.value(QStringLiteral("entryPath")).toString()));
        }

        // The human form lists the same applications in the same order, in columns.
        const Run text = run({QStringLiteral("mime"), query});
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), expected.size() + 2);
        QVERIFY2(lines.at(0).startsWith(canonical), qPrintable(lines.at(0)));
        const qsizetype column = secondColumn(lines.at(1));
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString &line = lines.at(i + 2);
            QVERIFY2(line.startsWith(QString::number(levels.at(i)) + QLatin1Char(' ')), qPrintable(line));
            QCOMPARE(line.mid(column, expected.at(i).size()), expected.at(i));
        }
    }

    void mimeNothingFound_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QString>("message");
        QTest::newRow("a MIME type the MIME database does not know")
            << QStringLiteral("application/x-nonesuch") << QString() << QStringLiteral("unknown MIME type \"application/x-nonesuch\"");
        QTest::newRow("a known MIME type that no application opens")
            << QStringLiteral("application/x-moxapps-unused") << QStringLiteral("application/x-moxapps-unused")
            << QStringLiteral("no application opens application/x-moxapps-unused");
        QTest::newRow("a scheme no application handles")
            << QStringLiteral("x-scheme-handler/gopher") << QStringLiteral("x-scheme-handler/gopher")
            << QStringLiteral("no application opens x-scheme-handler/gopher");
    }

    void mimeNothingFound()
    {
        QFETCH(QString, query);
        QFETCH(QString, canonical);
        QFETCH(QString, message);
        prepare(FullRegistry);

        const Run json = run({QStringLiteral("mime"), QStringLiteral("--json"), query});
        QCOMPARE(json.exitCode, 1);
        QVERIFY2(json.isJson(), json.out.constData());
        QCOMPARE(json.json().value(QStringLiteral("mimeType")).toString(), canonical);
        QCOMPARE(json.json().value(QStringLiteral("mimeType")).isNull(), canonical.isEmpty());
        QVERIFY(json.json().value(QStringLiteral("applications")).toArray().isEmpty());
        VERIFY_ONE_LINE_ERROR(json);
        QVERIFY2(QString::fromUtf8(json.err).contains(message), json.err.constData());

        const Run text = run({QStringLiteral("mime"), query});
        QCOMPARE(text.exitCode, 1);
        QVERIFY2(text.out.isEmpty(), text.out.constData());
        VERIFY_ONE_LINE_ERROR(text);
    }

    void preferred_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("the system default application") << QStringLiteral("text/plain") << QStringLiteral("org.example.Lumen.desktop") << 0;
        QTest::newRow("an inherited offer when the type has no own one")
            << QStringLiteral("text/html") << QStringLiteral("org.example.Wayfarer.desktop") << 0;
        QTest::newRow("a scheme handler") << QStringLiteral("x-scheme-handler/http") << QStringLiteral("org.example.Wayfarer.desktop") << 0;
        QTest::newRow("nothing for a type no application opens") << QStringLiteral("application/x-moxapps-unused") << QString() << 1;
        QTest::newRow("nothing for an unknown type") << QStringLiteral("application/x-nonesuch") << QString() << 1;
    }

    void preferred()
    {
        QFETCH(QString, query);
        QFETCH(QString, expected);
        QFETCH(int, exitCode);
        prepare(FullRegistry);

        const Run json = run({QStringLiteral("--json"), QStringLiteral("default"), query});
        QCOMPARE(json.exitCode, exitCode);
        QVERIFY2(json.isJson(), json.out.constData());
        const QJsonValue application = json.json().value(QStringLiteral("application"));
        if (expected.isEmpty()) {
            QVERIFY(application.isNull());
            VERIFY_ONE_LINE_ERROR(json);
        } else {
            QCOMPARE(application.toObject().value(QStringLiteral("storageId")).toString(), expected);
            QVERIFY(json.err.isEmpty());
        }

        const Run text = run({QStringLiteral("default"), query});
        QCOMPARE(text.exitCode, exitCode);
        if (!expected.isEmpty()) {
            QVERIFY2(QString::fromUtf8(text.out).contains(expected), text.out.constData());
        }
    }

    void typesWithoutTypeFile_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QList<int>>("levels");
        const QString packer = QStringLiteral("org.example.Packer.desktop");
        QTest::newRow("a type that only a package file not compiled yet defines")
            << QStringLiteral("application/x-moxapps-packaged") << QStringLiteral("application/x-moxapps-packaged")
            << QStringList{packer} << QList<int>{0};
        QTest::newRow("a type the MIME database does not know, asked in capitals")
            << QStringLiteral("Image/X-Moxapps-Unknown") << QStringLiteral("image/x-moxapps-unknown") << QStringList{packer}
            << QList<int>{0};
        QTest::newRow("an unknown text type inherits plain text's applications and nothing else")
            << QStringLiteral("text/x-moxapps-unknown") << QStringLiteral("text/x-moxapps-unknown")
            << QStringList{packer, QStringLiteral("org.example.Lumen.desktop"), QStringLiteral("org.example.Helper.desktop"),
                           QStringLiteral("org.example.Quill.desktop")}
            << QList<int>{0, 1, 1, 1};
    }

    void typesWithoutTypeFile()
    {
        QFETCH(QString, query);
        QFETCH(QString, canonical);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, levels);
        prepare(FullRegistry);
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-dirs/1/mime/packages/extra.xml")),
                                   "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                   "  <mime-type type=\"application/x-moxapps-packaged\"/>\n</mime-info>\n"));
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-dirs/1/applications/org.example.Packer.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Packer\nExec=packer %f\n"
                                   "MimeType=application/x-moxapps-packaged;image/X-Moxapps-Unknown;text/x-moxapps-unknown;\n"));

        const Run offers = run({QStringLiteral("--json"), QStringLiteral("mime"), query});
        QCOMPARE(offers.exitCode, 0);
        QCOMPARE(offers.json().value(QStringLiteral("mimeType")).toString(), canonical);
        const QJsonArray applications = offers.json().value(QStringLiteral("applications")).toArray();
        QCOMPARE(storageIds(applications), expected);
        for (qsizetype i = 0; i < applications.size(); ++i) {
            QCOMPARE(applications.at(i).toObject().value(QStringLiteral("inheritanceLevel")).toInt(-1), levels.at(i));
        }
        const Run preferred = run({QStringLiteral("--json"), QStringLiteral("default"), query});
        QCOMPARE(preferred.exitCode, 0);
        QCOMPARE(preferred.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(),
                 expected.constFirst());

        // Another application becomes the default, recorded under the canonical name.
        const QString quill = QStringLiteral("org.example.Quill.desktop");
        const Run set = run({QStringLiteral("--json"), QStringLiteral("default"), query, quill});
        QVERIFY2(set.exitCode == 0, set.err.constData());
        QCOMPARE(set.json().value(QStringLiteral("recorded")).toBool(), true);
        QCOMPARE(set.json().value(QStringLiteral("mimeType")).toString(), canonical);
        QCOMPARE(set.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(), quill);
        QFile list(path(QStringLiteral("config-home/mimeapps.list")));
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QString contents = QString::fromUtf8(list.readAll());
        QVERIFY2(contents.contains(canonical + QLatin1Char('=') + quill), qPrintable(contents));
    }

    void setDefault_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("recordedType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("by storage id") << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop")
                                       << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("by desktop name") << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill")
                                         << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("by entry path") << QStringLiteral("text/plain")
                                       << QStringLiteral("@ROOT@/data-dirs/1/applications/org.example.Quill.desktop")
                                       << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("by path below the applications directory")
            << QStringLiteral("image/png") << QStringLiteral("games/knight.desktop") << QStringLiteral("image/png")
            << QStringLiteral("games-knight.desktop");
        QTest::newRow("by short name in any case") << QStringLiteral("text/plain") << QStringLiteral("quill")
                                                   << QStringLiteral("text/plain") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("an alias is recorded under its canonical type")
            << QStringLiteral("text/x-c") << QStringLiteral("Quill") << QStringLiteral("text/x-csrc")
            << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("a scheme handler") << QStringLiteral("x-scheme-handler/http") << QStringLiteral("org.example.Lumen.desktop")
                                          << QStringLiteral("x-scheme-handler/http") << QStringLiteral("org.example.Lumen.desktop");
        QTest::newRow("a scheme named in capitals is recorded under its lower-case key only")
            << QStringLiteral("x-scheme-handler/HTTP") << QStringLiteral("org.example.Lumen.desktop")
            << QStringLiteral("x-scheme-handler/http") << QStringLiteral("org.example.Lumen.desktop");
    }

    void setDefault()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, application);
        QFETCH(QString, recordedType);
        QFETCH(QString, expected);
        prepare(FullRegistry);
        application.replace(QLatin1String("@ROOT@"), m_root->path());

        // The database exists before the change, as on any machine in use.
        QCOMPARE(run({QStringLiteral("status")}).exitCode, 0);

        const Run set = run({QStringLiteral("--json"), QStringLiteral("default"), mimeType, application});
        QCOMPARE(set.exitCode, 0);
        QVERIFY2(set.err.isEmpty(), set.err.constData());
        const QJsonObject answer = set.json();
        QCOMPARE(answer.value(QStringLiteral("recorded")).toBool(), true);
        QCOMPARE(answer.value(QStringLiteral("mimeType")).toString(), recordedType);
        QCOMPARE(answer.value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(), expected);

        QFile list(path(QStringLiteral("config-home/mimeapps.list")));
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QString contents = QString::fromUtf8(list.readAll());
        QVERIFY2(contents.contains(recordedType + QLatin1Char('=') + expected), qPrintable(contents));
        if (mimeType != recordedType) {
            QVERIFY2(!contents.contains(mimeType + QLatin1Char('=')), qPrintable(contents));
        }

        // A later query, in another process, answers from the rebuilt database.
        const Run after = run({QStringLiteral("--json"), QStringLiteral("default"), mimeType});
        QCOMPARE(after.exitCode, 0);
        QCOMPARE(after.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(), expected);
        const Run offers = run({QStringLiteral("--json"), QStringLiteral("mime"), mimeType});
        QCOMPARE(storageIds(offers.json().value(QStringLiteral("applications"))).value(0), expected);
    }

    void setDefaultRefused_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("message");
        QTest::newRow("an application the registry does not have")
            << QStringLiteral("text/plain") << QStringLiteral("org.example.Nonesuch.desktop") << QStringLiteral("no application");
        QTest::newRow("a desktop file outside the registry")
            << QStringLiteral("text/plain") << QStringLiteral("@ROOT@/home/stray.desktop") << QStringLiteral("no application");
        QTest::newRow("a MIME type the MIME database does not know")
            << QStringLiteral("application/x-nonesuch") << QStringLiteral("quill") << QStringLiteral("unknown MIME type");
    }

    void setDefaultRefused()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, application);
        QFETCH(QString, message);
        prepare(FullRegistry);
        application.replace(QLatin1String("@ROOT@"), m_root->path());
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("home/stray.desktop")), "[Desktop Entry]\nType=Application\nName=Stray\nExec=stray\n"));

        const Run result = run({QStringLiteral("default"), mimeType, application});
        QCOMPARE(result.exitCode, 1);
        VERIFY_ONE_LINE_ERROR(result);
        QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("config-home/mimeapps.list"))));
    }

    void setDefaultUnwritable()
    {
        // A directory where the user's association file belongs cannot be written, even
        // by root; the program must say so rather than report success.
        prepare(FullRegistry);
        QVERIFY(QDir().mkpath(path(QStringLiteral("config-home/mimeapps.list"))));
        const Run result = run({QStringLiteral("--json"), QStringLiteral("default"), QStringLiteral("text/plain"), QStringLiteral("quill")});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.json().value(QStringLiteral("recorded")).toBool(true), false);
        VERIFY_ONE_LINE_ERROR(result);
        QVERIFY2(result.err.contains("could not record org.example.Quill.desktop for text/plain"), result.err.constData());
    }

    void setDefaultOverruled()
    {
        // A desktop-specific association file of the user ranks above the user's
        // mimeapps.list: recording there cannot make Quill the default, and the
        // program must not claim it did.
        prepare(FullRegistry);
        m_currentDesktop = QStringLiteral("OtherDesk");
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("config-home/otherdesk-mimeapps.list")),
                                   "[Default Applications]\ntext/plain=org.example.Lumen.desktop;\n"));
        const Run result = run({QStringLiteral("default"), QStringLiteral("text/plain"), QStringLiteral("quill")});
        QCOMPARE(result.exitCode, 1);
        VERIFY_ONE_LINE_ERROR(result);
        QVERIFY2(result.err.contains("org.example.Lumen.desktop still comes first"), result.err.constData());
    }

    void show_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("by storage id") << QStringLiteral("org.example.Quill.desktop") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("by desktop name") << QStringLiteral("org.example.Quill") << QStringLiteral("org.example.Quill.desktop");
        QTest::newRow("by menu id of a file in a sub-directory") << QStringLiteral("games-knight.desktop") << QStringLiteral("games-knight.desktop");
        QTest::newRow("by desktop name of a file in a sub-directory") << QStringLiteral("knight") << QStringLiteral("games-knight.desktop");
        QTest::newRow("by absolute path") << QStringLiteral("@ROOT@/data-dirs/1/applications/games/knight.desktop")
                                          << QStringLiteral("games-knight.desktop");
        QTest::newRow("by path relative to the working directory")
            << QStringLiteral("data-dirs/1/applications/org.example.Lumen.desktop") << QStringLiteral("org.example.Lumen.desktop");
        QTest::newRow("by name, ignoring case") << QStringLiteral("quiet helper") << QStringLiteral("org.example.Helper.desktop");
    }

    void show()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        prepare(FullRegistry);
        id.replace(QLatin1String("@ROOT@"), m_root->path());
        const Run result = run({QStringLiteral("show"), QStringLiteral("--json"), id});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.isJson(), result.out.constData());
        QCOMPARE(result.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("storageId")).toString(), expected);
    }

    void showDetails()
    {
        prepare(FullRegistry);
        const Run result = run({QStringLiteral("--json"), QStringLiteral("show"), QStringLiteral("org.example.Quill.desktop")});
        QCOMPARE(result.exitCode, 0);
        const QJsonObject app = result.json().value(QStringLiteral("application")).toObject();
        QCOMPARE(app.value(QStringLiteral("name")).toString(), QStringLiteral("Quill"));
        QCOMPARE(app.value(QStringLiteral("genericName")).toString(), QStringLiteral("Text Editor"));
        QCOMPARE(app.value(QStringLiteral("comment")).toString(), QStringLiteral("Write plain text"));
        QCOMPARE(app.value(QStringLiteral("exec")).toString(), QStringLiteral("quill %F"));
        QCOMPARE(app.value(QStringLiteral("type")).toString(), QStringLiteral("Application"));
        QCOMPARE(app.value(QStringLiteral("desktopName")).toString(), QStringLiteral("org.example.Quill"));
        QCOMPARE(app.value(QStringLiteral("menuId")).toString(), QStringLiteral("org.example.Quill.desktop"));
        QCOMPARE(app.value(QStringLiteral("categories")).toVariant().toStringList(), (QStringList{QStringLiteral("Utility"), QStringLiteral("TextEditor")}));
        QCOMPARE(app.value(QStringLiteral("keywords")).toVariant().toStringList(), (QStringList{QStringLiteral("notes"), QStringLiteral("write")}));
        QCOMPARE(app.value(QStringLiteral("mimeTypes")).toVariant().toStringList(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(app.value(QStringLiteral("allowMultipleFiles")).toBool(), true);
        QCOMPARE(app.value(QStringLiteral("startupNotify")).toBool(), true);
        QCOMPARE(app.value(QStringLiteral("terminal")).toBool(), false);

        const QJsonArray actions = app.value(QStringLiteral("actions")).toArray();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("new-window"));
        QCOMPARE(actions.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("New Window"));
        QCOMPARE(actions.at(0).toObject().value(QStringLiteral("exec")).toString(), QStringLiteral("quill --new-window"));

        // Keys the library keeps as properties; fields and translations are not among them.
        const QJsonObject properties = app.value(QStringLiteral("properties")).toObject();
        QCOMPARE(properties.value(QStringLiteral("StartupNotify")).toString(), QStringLiteral("true"));
        QCOMPARE(properties.value(QStringLiteral("X-Example-Flavour")).toString(), QStringLiteral("plain"));
        QCOMPARE(properties.size(), 2);

        const QJsonObject visibility = app.value(QStringLiteral("visibility")).toObject();
        QCOMPARE(visibility.value(QStringLiteral("shown")).toBool(), true);
        QVERIFY(visibility.value(QStringLiteral("reasons")).toArray().isEmpty());

        // A person reads the same in aligned "Label: value" lines.
        const Run text = run({QStringLiteral("show"), QStringLiteral("quill")});
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(labelValue(text.out, QStringLiteral("Name")), QStringLiteral("Quill"));
        QCOMPARE(labelValue(text.out, QStringLiteral("Storage id")), QStringLiteral("org.example.Quill.desktop"));
        QCOMPARE(labelValue(text.out, QStringLiteral("Shown")), QStringLiteral("yes"));
        QVERIFY(QString::fromUtf8(text.out).split(QLatin1Char('\n')).contains(QStringLiteral("Actions:")));
    }

    void showVisibility_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("reason");
        QTest::newRow("NoDisplay hides it") << QStringLiteral("org.example.Helper") << QString() << false << QStringLiteral("NoDisplay=true");
        QTest::newRow("OnlyShowIn names another desktop")
            << QStringLiteral("org.example.Panel") << QString() << false << QStringLiteral("OnlyShowIn=OtherDesk; does not name the current desktop");
        QTest::newRow("OnlyShowIn names the current desktop") << QStringLiteral("org.example.Panel") << QStringLiteral("OtherDesk") << true << QString();
        QTest::newRow("any of several current desktops counts")
            << QStringLiteral("org.example.Panel") << QStringLiteral("First:OtherDesk") << true << QString();
        QTest::newRow("NotShowIn names the current desktop")
            << QStringLiteral("org.example.Codepad") << QStringLiteral("OtherDesk") << false << QStringLiteral("NotShowIn=OtherDesk; names the current desktop");
        QTest::newRow("NotShowIn names another desktop") << QStringLiteral("org.example.Codepad") << QString() << true << QString();
    }

    void showVisibility()
    {
        QFETCH(QString, id);
        QFETCH(QString, desktop);
        QFETCH(bool, shown);
        QFETCH(QString, reason);
        prepare(FullRegistry);
        m_currentDesktop = desktop;
        const Run result = run({QStringLiteral("--json"), QStringLiteral("show"), id});
        QCOMPARE(result.exitCode, 0);
        const QJsonObject visibility = result.json().value(QStringLiteral("application")).toObject().value(QStringLiteral("visibility")).toObject();
        QCOMPARE(visibility.value(QStringLiteral("shown")).toBool(), shown);
        const QStringList reasons = visibility.value(QStringLiteral("reasons")).toVariant().toStringList();
        if (reason.isEmpty()) {
            QVERIFY2(reasons.isEmpty(), qPrintable(reasons.join(QLatin1Char('|'))));
        } else {
            QCOMPARE(reasons.size(), 1);
            QVERIFY2(reasons.at(0).startsWith(reason), qPrintable(reasons.at(0)));
        }
        const QStringList desktops = visibility.value(QStringLiteral("currentDesktops")).toVariant().toStringList();
        QCOMPARE(desktops, desktop.isEmpty() ? QStringList{QStringLiteral("MOX")} : desktop.split(QLatin1Char(':')));

        const Run text = run({QStringLiteral("show"), id});
        const QString shownLine = labelValue(text.out, QStringLiteral("Shown"));
        QVERIFY2(shownLine.startsWith(shown ? QStringLiteral("yes") : QStringLiteral("no: ") + reason), qPrintable(shownLine));
    }

    void showUnknown_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::newRow("a name no application has") << QStringLiteral("nonesuch") << QStringLiteral("no application \"nonesuch\"");
        QTest::newRow("a short name two applications share") << QStringLiteral("quill")
                                                              << QStringLiteral("net.other.Quill.desktop, org.example.Quill.desktop");
    }

    void showUnknown()
    {
        QFETCH(QString, id);
        QFETCH(QString, message);
        prepare(FullRegistry);
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-home/applications/net.other.Quill.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Other Quill\nExec=other-quill\n"));
        const Run json = run({QStringLiteral("--json"), QStringLiteral("show"), id});
        QCOMPARE(json.exitCode, 1);
        QVERIFY(json.json().value(QStringLiteral("application")).isNull());
        VERIFY_ONE_LINE_ERROR(json);
        QVERIFY2(QString::fromUtf8(json.err).contains(message), json.err.constData());
    }

    void list_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("shown applications by name") << QStringList{}
                                                    << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("games-knight.desktop"),
                                                                   QStringLiteral("org.example.Lumen.desktop"), QStringLiteral("org.example.Quill.desktop"),
                                                                   QStringLiteral("org.example.Wayfarer.desktop")};
        QTest::newRow("--all adds the hidden ones")
            << QStringList{QStringLiteral("--all")}
            << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("org.example.Panel.desktop"),
                           QStringLiteral("games-knight.desktop"), QStringLiteral("org.example.Lumen.desktop"),
                           QStringLiteral("org.example.Helper.desktop"), QStringLiteral("org.example.Quill.desktop"),
                           QStringLiteral("org.example.Wayfarer.desktop")};
        QTest::newRow("a category in any case") << QStringList{QStringLiteral("--category"), QStringLiteral("texteditor")}
                                                << QStringList{QStringLiteral("org.example.Codepad.desktop"), QStringLiteral("org.example.Quill.desktop")};
        QTest::newRow("a category with the hidden ones")
            << QStringList{QStringLiteral("--all"), QStringLiteral("--category"), QStringLiteral("Utility")}
            << QStringList{QStringLiteral("org.example.Panel.desktop"), QStringLiteral("org.example.Helper.desktop"),
                           QStringLiteral("org.example.Quill.desktop")};
        QTest::newRow("a category no application has") << QStringList{QStringLiteral("--category"), QStringLiteral("Nonesuch")} << QStringList{};
    }

    void list()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, expected);
        prepare(FullRegistry);
        const Run json = run(QStringList{QStringLiteral("list"), QStringLiteral("--json")} + options);
        QCOMPARE(json.exitCode, expected.isEmpty() ? 1 : 0);
        QVERIFY2(json.isJson(), json.out.constData());
        QCOMPARE(storageIds(json.json().value(QStringLiteral("applications"))), expected);
        if (expected.isEmpty()) {
            VERIFY_ONE_LINE_ERROR(json);
            return;
        }
        for (const QJsonValue &value : json.json().value(QStringLiteral("applications")).toArray()) {
            const QJsonObject application = value.toObject();
            QVERIFY(application.value(QStringLiteral("hidden")).isBool());
            QVERIFY(application.value(QStringLiteral("categories")).isArray());
        }

        // Columns line up under their headers.
        const Run text = run(QStringList{QStringLiteral("list")} + options);
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), expected.size() + 1);
        QVERIFY(lines.at(0).startsWith(QLatin1String("STORAGE ID")));
        const qsizetype nameColumn = lines.at(0).indexOf(QLatin1String("NAME"));
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QVERIFY2(lines.at(i + 1).startsWith(expected.at(i) + QLatin1Char(' ')), qPrintable(lines.at(i + 1)));
            QVERIFY2(lines.at(i + 1).at(nameColumn - 1) == QLatin1Char(' ') && lines.at(i + 1).at(nameColumn) != QLatin1Char(' '),
                     qPrintable(lines.at(i + 1)));
        }
    }

    void search_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a name prefix") << QStringList{QStringLiteral("QUI")} << QStringList{QStringLiteral("org.example.Quill.desktop:name-prefix")};
        QTest::newRow("name prefix, then word prefix, then substring")
            << QStringList{QStringLiteral("c")}
            << QStringList{QStringLiteral("org.example.Codepad.desktop:name-prefix"), QStringLiteral("games-knight.desktop:word-prefix"),
                           QStringLiteral("org.example.Lumen.desktop:substring")};
        QTest::newRow("equal matches by name")
            << QStringList{QStringLiteral("e")}
            << QStringList{QStringLiteral("org.example.Codepad.desktop:word-prefix"), QStringLiteral("org.example.Quill.desktop:word-prefix"),
                           QStringLiteral("games-knight.desktop:substring"), QStringLiteral("org.example.Lumen.desktop:substring"),
                           QStringLiteral("org.example.Wayfarer.desktop:substring")};
        QTest::newRow("a keyword") << QStringList{QStringLiteral("photo")} << QStringList{QStringLiteral("org.example.Lumen.desktop:word-prefix")};
        QTest::newRow("a subsequence") << QStringList{QStringLiteral("wfr")} << QStringList{QStringLiteral("org.example.Wayfarer.desktop:subsequence")};
        QTest::newRow("several words make one text") << QStringList{QStringLiteral("web"), QStringLiteral("brow")}
                                                     << QStringList{QStringLiteral("org.example.Wayfarer.desktop:word-prefix")};
        QTest::newRow("hidden applications are left out") << QStringList{QStringLiteral("quiet")} << QStringList{};
        QTest::newRow("--all finds hidden applications") << QStringList{QStringLiteral("--all"), QStringLiteral("quiet")}
                                                         << QStringList{QStringLiteral("org.example.Helper.desktop:name-prefix")};
        QTest::newRow("nothing matches") << QStringList{QStringLiteral("zzz")} << QStringList{};
    }

    void search()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        prepare(FullRegistry);
        const Run json = run(QStringList{QStringLiteral("--json"), QStringLiteral("search")} + args);
        QCOMPARE(json.exitCode, expected.isEmpty() ? 1 : 0);
        QVERIFY2(json.isJson(), json.out.constData());
        QStringList found;
        for (const QJsonValue &value : json.json().value(QStringLiteral("applications")).toArray()) {
            const QJsonObject application = value.toObject();
            found.append(application.value(QStringLiteral("storageId")).toString() + QLatin1Char(':')
                         + application.value(QStringLiteral("match")).toString());
        }
        QCOMPARE(found, expected);
        if (expected.isEmpty()) {
            VERIFY_ONE_LINE_ERROR(json);
        }
    }

    void menu_data()
    {
        QTest::addColumn<QString>("menuPath");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QStringList>("expected");
        const QStringList root{
            QStringLiteral("application:org.example.Quill.desktop"),
            QStringLiteral("separator"),
            QStringLiteral("menu:Games/"),
            QStringLiteral("  application:games-knight.desktop"),
            QStringLiteral("menu:Graphics/"),
            QStringLiteral("  application:org.example.Lumen.desktop"),
            QStringLiteral("menu:Utilities/"),
            QStringLiteral("  application:org.example.Quill.desktop"),
            QStringLiteral("application:org.example.Codepad.desktop"),
            QStringLiteral("application:org.example.Wayfarer.desktop"),
        };
        QTest::newRow("the whole menu in layout order, hidden entries left out") << QString() << QStringLiteral("/") << root;
        QTest::newRow("the root named by a slash") << QStringLiteral("/") << QStringLiteral("/") << root;
        QTest::newRow("a sub-menu by name") << QStringLiteral("Games") << QStringLiteral("Games/")
                                            << QStringList{QStringLiteral("application:games-knight.desktop")};
        QTest::newRow("a sub-menu by its path") << QStringLiteral("/Utilities/") << QStringLiteral("Utilities/")
                                                << QStringList{QStringLiteral("application:org.example.Quill.desktop")};
    }

    void menu()
    {
        QFETCH(QString, menuPath);
        QFETCH(QString, expectedPath);
        QFETCH(QStringList, expected);
        prepare(FullRegistry);
        QStringList args{QStringLiteral("--json"), QStringLiteral("menu")};
        if (!menuPath.isEmpty()) {
            args.append(menuPath);
        }
        const Run json = run(args);
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.isJson(), json.out.constData());
        const QJsonObject menu = json.json().value(QStringLiteral("menu")).toObject();
        QCOMPARE(menu.value(QStringLiteral("path")).toString(), expectedPath);
        QCOMPARE(flattenMenu(menu.value(QStringLiteral("entries")).toArray()), expected);

        // The human tree shows the same entries, indented two spaces per level.
        args.removeFirst();
        const Run text = run(args);
        QCOMPARE(text.exitCode, 0);
        QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), expected.size() + 1);
        lines.removeFirst();
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString &want = expected.at(i);
            const qsizetype depth = (want.size() - want.trimmed().size()) / 2 + 1;
            const QString indent(depth * 2, QLatin1Char(' '));
            QVERIFY2(lines.at(i).startsWith(indent) && lines.at(i).at(indent.size()) != QLatin1Char(' '), qPrintable(lines.at(i)));
            if (want.trimmed() == QLatin1String("separator")) {
                QCOMPARE(lines.at(i).trimmed(), QStringLiteral("--------"));
            } else {
                QVERIFY2(lines.at(i).endsWith(want.trimmed().section(QLatin1Char(':'), 1)), qPrintable(lines.at(i)));
            }
        }
    }

    void menuUnknown()
    {
        prepare(FullRegistry);
        const Run json = run({QStringLiteral("--json"), QStringLiteral("menu"), QStringLiteral("Nonesuch")});
        QCOMPARE(json.exitCode, 1);
        QVERIFY(json.json().value(QStringLiteral("menu")).isNull());
        VERIFY_ONE_LINE_ERROR(json);
        QVERIFY2(json.err.contains("no menu \"Nonesuch/\""), json.err.constData());
    }

    void status()
    {
        prepare(FullRegistry);
        const Run first = run({QStringLiteral("--json"), QStringLiteral("status")});
        QCOMPARE(first.exitCode, 0);
        QVERIFY2(first.isJson(), first.out.constData());
        QJsonObject state = first.json();
        const QString database = state.value(QStringLiteral("path")).toString();
        QVERIFY2(database.startsWith(path(QStringLiteral("cache-home/moxcadex6"))), qPrintable(database));
        QVERIFY(QFileInfo::exists(database));
        QCOMPARE(state.value(QStringLiteral("available")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("fresh")).toBool(), false);
        QCOMPARE(state.value(QStringLiteral("rebuilt")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("applications")).toInt(), 7);
        // Five type files and the two schemes the browser handles.
        QCOMPARE(state.value(QStringLiteral("mimeTypes")).toInt(), 7);
        QCOMPARE(state.value(QStringLiteral("menus")).toInt(), 4);
        QVERIFY(QDateTime::fromString(state.value(QStringLiteral("buildTime")).toString(), Qt::ISODateWithMs).isValid());
        QCOMPARE(state.value(QStringLiteral("applicationDirs")).toVariant().toStringList(),
                 QStringList{path(QStringLiteral("data-dirs/1/applications"))});

        const Run second = run({QStringLiteral("--json"), QStringLiteral("status")});
        state = second.json();
        QCOMPARE(state.value(QStringLiteral("fresh")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("rebuilt")).toBool(), false);

        // A newly installed application makes the database stale; the next answer
        // comes from a rebuilt one that knows it.
        QVERIFY(MoxTest::writeFile(path(QStringLiteral("data-dirs/1/applications/org.example.New.desktop")),
                                   "[Desktop Entry]\nType=Application\nName=Newcomer\nExec=newcomer\n"));
        touchLater(path(QStringLiteral("data-dirs/1/applications")));
        const Run third = run({QStringLiteral("--json"), QStringLiteral("status")});
        state = third.json();
        QCOMPARE(state.value(QStringLiteral("fresh")).toBool(), false);
        QCOMPARE(state.value(QStringLiteral("rebuilt")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("applications")).toInt(), 8);

        const Run text = run({QStringLiteral("status")});
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(labelValue(text.out, QStringLiteral("Database")), database);
        QCOMPARE(labelValue(text.out, QStringLiteral("Fresh")), QStringLiteral("yes"));
        QCOMPARE(labelValue(text.out, QStringLiteral("Applications")), QStringLiteral("8"));
    }

    void damagedDatabase_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("an empty file") << QByteArray("empty");
        QTest::newRow("random bytes") << QByteArray("garbage");
        QTest::newRow("every 37th byte past the header overwritten") << QByteArray("flipped");
        QTest::newRow("cut in half") << QByteArray("truncated");
    }

    void damagedDatabase()
    {
        QFETCH(QByteArray, damage);
        prepare(FullRegistry);
        const QString database = run({QStringLiteral("--json"), QStringLiteral("status")}).json().value(QStringLiteral("path")).toString();
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        if (damage == "empty") {
            bytes.clear();
        } else if (damage == "garbage") {
            bytes = QByteArray(512, '\xa5');
        } else if (damage == "flipped") {
            for (qsizetype i = 200; i < bytes.size(); i += 37) {
                bytes[i] = '\xff';
            }
        } else {
            bytes.truncate(bytes.size() / 2);
        }
        QVERIFY(MoxTest::writeFile(database, bytes));

        // Every command still answers, from a database the library rebuilt.
        const Run list = run({QStringLiteral("--json"), QStringLiteral("list")});
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(storageIds(list.json().value(QStringLiteral("applications"))).size(), 5);
        const Run offers = run({QStringLiteral("--json"), QStringLiteral("mime"), QStringLiteral("text/x-csrc")});
        QCOMPARE(offers.exitCode, 0);
        QCOMPARE(storageIds(offers.json().value(QStringLiteral("applications"))).value(0), QStringLiteral("org.example.Codepad.desktop"));
        const Run status = run({QStringLiteral("--json"), QStringLiteral("status")});
        QCOMPARE(status.exitCode, 0);
        QCOMPARE(status.json().value(QStringLiteral("applications")).toInt(), 7);
        QCOMPARE(status.json().value(QStringLiteral("menus")).toInt(), 4);
    }

    void rebuild_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("reusing what did not change") << QStringList{};
        QTest::newRow("from scratch") << QStringList{QStringLiteral("--full")};
    }

    void rebuild()
    {
        QFETCH(QStringList, options);
        prepare(FullRegistry);
        QCOMPARE(run({QStringLiteral("status")}).exitCode, 0);
        const Run result = run(QStringList{QStringLiteral("rebuild"), QStringLiteral("--json")} + options);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.isJson(), result.out.constData());
        const QJsonObject state = result.json();
        QCOMPARE(state.value(QStringLiteral("built")).toBool(), true);
        QCOMPARE(state.value(QStringLiteral("full")).toBool(), !options.isEmpty());
        QCOMPARE(state.value(QStringLiteral("applications")).toInt(), 7);
        const QJsonObject written = state.value(QStringLiteral("written")).toObject();
        QCOMPARE(written.value(QStringLiteral("applications")).toInt(), 7);
        QCOMPARE(written.value(QStringLiteral("mimeTypes")).toInt(), 7);
        QCOMPARE(written.value(QStringLiteral("menus")).toInt(), 4);

        const Run text = run(QStringList{QStringLiteral("rebuild")} + options);
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(labelValue(text.out, QStringLiteral("Fresh")), QStringLiteral("yes, built now"));
    }

    void emptyMachine_data()
    {
        QTest::addColumn<int>("fixture");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("status without applications") << int(MimeDatabaseOnly) << QStringList{QStringLiteral("status")} << 0
                                                     << QStringLiteral("No applications are installed");
        QTest::newRow("status on a bare machine") << int(NothingInstalled) << QStringList{QStringLiteral("status")} << 0
                                                  << QStringLiteral("Application dirs:  none");
        QTest::newRow("mime without applications") << int(MimeDatabaseOnly) << QStringList{QStringLiteral("mime"), QStringLiteral("text/plain")}
                                                   << 1 << QStringLiteral("no application opens text/plain: no applications are installed");
        QTest::newRow("mime without a MIME database") << int(NothingInstalled) << QStringList{QStringLiteral("mime"), QStringLiteral("text/plain")}
                                                      << 1 << QStringLiteral("no MIME database");
        QTest::newRow("a scheme without applications")
            << int(NothingInstalled) << QStringList{QStringLiteral("mime"), QStringLiteral("x-scheme-handler/http")} << 1
            << QStringLiteral("no applications are installed");
        QTest::newRow("menu without applications") << int(MimeDatabaseOnly) << QStringList{QStringLiteral("menu")} << 1
                                                   << QStringLiteral("no applications are installed");
        QTest::newRow("menu on a bare machine") << int(NothingInstalled) << QStringList{QStringLiteral("menu")} << 1
                                                << QStringLiteral("no applications are installed");
        QTest::newRow("list on a bare machine") << int(NothingInstalled) << QStringList{QStringLiteral("list")} << 1
                                                << QStringLiteral("no applications are installed");
    }

    void emptyMachine()
    {
        QFETCH(int, fixture);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        prepare(Fixture(fixture));
        const Run result = run(args);
        QCOMPARE(result.exitCode, exitCode);
        const QString said = QString::fromUtf8(exitCode == 0 ? result.out : result.err);
        QVERIFY2(said.contains(says), qPrintable(said));
        if (exitCode != 0) {
            VERIFY_ONE_LINE_ERROR(result);
        }
        const Run json = run(QStringList{QStringLiteral("--json")} + args);
        QCOMPARE(json.exitCode, exitCode);
        QVERIFY2(json.isJson(), json.out.constData());
    }
};

MOX_TEST_MAIN(TestMoxApps)

#include "tst_moxapps.moc"
