// Application queries on a built database: offers by MIME type in preference order,
// predicates, the preferred application, recording a new one, and the service-side
// MIME test and new-service paths.

#include "moxtesthelpers.h"

#include "moxe2efixture.h"

#include "moxapplicationtrader.h"
#include "moxcadex.h"
#include "moxconfig_p.h"
#include "moxconfiggroup_p.h"
#include "moxservice.h"

#include <QRegularExpression>
#include <QTest>

// Runs the trader and service queries against one database built in initTestCase, with most slots
// driven by rows from a matching _data slot. Qt Test calls the slots in the order they are
// declared, and that order matters here. The queries expect the associations the fixture
// installed, and the invalid-input test expects that no filetypesrc exists yet. The last slot
// writes both mimeapps.list and filetypesrc and rebuilds the database, so a test that relies on
// the fixture's defaults has to be declared before it.
class MoxTraderTest : public QObject
{
    Q_OBJECT

private:
    static QString userMimeApps() { return MoxE2E::path(QStringLiteral("config-home/mimeapps.list")); }

    // Opens its own MoxConfig on the user's file at each call instead of asking the trader, so a
    // check sees the stored entry itself and not an answer computed from it.
    static QStringList userList(const QString &group, const QString &key)
    {
        MoxConfig config(userMimeApps(), MoxConfig::SimpleConfig);
        return MoxConfigGroup(&config, group).readXdgListEntry(key);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The fixture has to be in place before the build, which indexes it. If either check
        // fails, Qt Test runs none of the test slots.
        QVERIFY(MoxE2E::installFixture());
        QVERIFY(MoxE2E::build(false));
    }

    void queryByMimeTypeGivesThePrescribedOrder_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QStringList>("expected");

        const QString abacus = QStringLiteral("org.example.Abacus.desktop");
        const QString coder = QStringLiteral("org.example.Coder.desktop");
        const QString notepad = QStringLiteral("org.example.Notepad.desktop");
        const QString secret = QStringLiteral("org.example.Secret.desktop");
        const QString slides = QStringLiteral("org.example.Slides.desktop");
        const QString surfer = QStringLiteral("org.example.Surfer.desktop");

        // Abacus comes first because the user's file adds it to text/plain. That entry also names
        // missing.desktop, which has no place in the result.
        QTest::newRow("user addition, system default, then own offers; hidden kept, other desktop left out")
            << "text/plain" << QStringList{abacus, coder, notepad, secret};
        // Notepad lists both text/x-csrc and text/plain. It appears once, at its place among the
        // child type's own offers, and only Abacus and Secret are left to follow from text/plain.
        QTest::newRow("child type: own offers first, also of a service listing the parent too, then the inherited ones")
            << "text/x-csrc" << QStringList{coder, notepad, abacus, secret};
        QTest::newRow("alias resolves to its canonical type") << "text/x-c" << QStringList{coder, notepad, abacus, secret};
        QTest::newRow("grandchild inherits through its parent") << "text/x-chdr" << QStringList{coder, notepad, abacus, secret};
        // text/html takes the text/plain offers after its own Surfer, but the user's file lists
        // Notepad under Removed Associations for text/html, so Notepad is missing although its
        // offer for text/plain stands.
        QTest::newRow("a removed association is not inherited") << "text/html" << QStringList{surfer, abacus, coder, secret};
        // With no offers of its own, the type gets exactly the text/plain list, in the same order.
        QTest::newRow("type with only inherited offers") << "application/xml" << QStringList{abacus, coder, notepad, secret};
        QTest::newRow("user default beats system default") << "image/png" << QStringList{surfer, slides};
        QTest::newRow("a type and its alias in one desktop file give one offer") << "application/pdf" << QStringList{slides};
        QTest::newRow("an alias query finds the same offer") << "application/x-pdf" << QStringList{slides};
        QTest::newRow("scheme handler of a desktop file") << "x-scheme-handler/http" << QStringList{surfer};
        QTest::newRow("scheme handler named only by an association file") << "x-scheme-handler/mailto" << QStringList{notepad};
        // An empty result is a normal answer for this row and the next. The test function fails on
        // any warning, so neither may be reported as an unknown type the way "no/such-type" is.
        QTest::newRow("known type without offers") << "inode/directory" << QStringList{};
        QTest::newRow("unknown scheme") << "x-scheme-handler/gopher" << QStringList{};
    }

    void queryByMimeTypeGivesThePrescribedOrder()
    {
        QFETCH(QString, mimeType);
        QFETCH(QStringList, expected);
        // The pattern matches any non-empty warning text. It holds only for the current run of the
        // function, so it is set again for each row.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        // Compares whole lists, so a wrong order or a duplicate fails just as a missing offer
        // does.
        QCOMPARE(MoxE2E::storageIds(MoxApplicationTrader::queryByMimeType(mimeType)), expected);
    }

    void unknownMimeTypeWarnsOnce()
    {
        // An expected message that never arrives fails the test, so each of the two calls has to
        // warn for itself: the second is not silenced because the same type was reported before.
        // preferredService gives the same text as queryByMimeType.
        QTest::ignoreMessage(QtWarningMsg, "MoxApplicationTrader: mimeType \"no/such-type\" not found");
        QVERIFY(MoxApplicationTrader::queryByMimeType(QStringLiteral("no/such-type")).isEmpty());
        QTest::ignoreMessage(QtWarningMsg, "MoxApplicationTrader: mimeType \"no/such-type\" not found");
        QVERIFY(!MoxApplicationTrader::preferredService(QStringLiteral("no/such-type")));
    }

    void predicateFiltersOffers()
    {
        // Counts the predicate's calls. text/plain has four offers (Abacus, Coder, Notepad,
        // Secret), so 4 means that each offer is tested exactly once. Hidden services are among
        // them, as Secret could not be returned otherwise.
        int calls = 0;
        const QList<MoxServicePtr> result = MoxApplicationTrader::queryByMimeType(QStringLiteral("text/plain"), [&](const MoxServicePtr &s) {
            ++calls;
            return s->noDisplay();
        });
        QCOMPARE(MoxE2E::storageIds(result), QStringList{QStringLiteral("org.example.Secret.desktop")});
        QCOMPARE(calls, 4);
    }

    void queryListsTheServicesOfThisDesktop()
    {
        // An empty filter function lets every candidate through; only services meant for another
        // desktop are left out.
        QStringList ids = MoxE2E::storageIds(MoxApplicationTrader::query({}));
        ids.sort();
        // This number is tied to the fixture: an application added there for this desktop changes
        // it.
        QCOMPARE(ids.size(), 9);
        QVERIFY(!ids.contains(QStringLiteral("org.example.Elsewhere.desktop")));
        QVERIFY(ids.contains(QStringLiteral("org.example.Secret.desktop")));
        // A filter that refuses everything gives an empty list, so the filter is applied to this
        // query too.
        QVERIFY(MoxApplicationTrader::query([](const MoxServicePtr &) {
                    return false;
                }).isEmpty());
    }

    void preferredServiceHonoursTheUsersDefaults_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("user's default application") << "image/png" << "org.example.Surfer.desktop";
        // No default of the user's is needed here: the added association alone puts Abacus ahead
        // of the system default, as in the full list for text/plain.
        QTest::newRow("user's added association") << "text/plain" << "org.example.Abacus.desktop";
        QTest::newRow("scheme default of the user") << "x-scheme-handler/mailto" << "org.example.Notepad.desktop";
        QTest::newRow("no offers") << "inode/directory" << "";
    }

    void preferredServiceHonoursTheUsersDefaults()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, expected);
        const MoxServicePtr service = MoxApplicationTrader::preferredService(mimeType);
        // A null service is turned into an empty string, which is how the "no offers" row expects
        // it.
        QCOMPARE(service ? service->storageId() : QString(), expected);
    }

    void hasMimeType_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("expected");
        QTest::newRow("database service, own type") << "org.example.Coder.desktop" << "text/x-csrc" << true;
        QTest::newRow("database service, type added by an association") << "org.example.Coder.desktop" << "text/plain" << true;
        // The type is reached through inheritance: Notepad is offered for text/x-csrc, and
        // text/x-chdr takes its offers from there.
        QTest::newRow("database service, inherited type") << "org.example.Notepad.desktop" << "text/x-chdr" << true;
        QTest::newRow("database service, alias of an offered type") << "org.example.Notepad.desktop" << "text/x-c" << true;
        // A removal also counts in this test. Notepad handles the parent text/plain, yet that does
        // not bring text/html back.
        QTest::newRow("database service, removed association") << "org.example.Notepad.desktop" << "text/html" << false;
        QTest::newRow("database service, type not offered") << "org.example.Abacus.desktop" << "image/png" << false;
        QTest::newRow("unknown MIME type") << "org.example.Coder.desktop" << "no/such-type" << false;
    }

    void hasMimeType()
    {
        QFETCH(QString, service);
        QFETCH(QString, mimeType);
        QFETCH(bool, expected);
        const MoxServicePtr s = MoxService::serviceByStorageId(service);
        // Stops the row before the pointer is used if the fixture has no such service.
        QVERIFY(s);
        QCOMPARE(s->hasMimeType(mimeType), expected);
    }

    void hasMimeTypeOfAServiceBuiltFromAFile_data()
    {
        QTest::addColumn<QByteArray>("mimeTypes");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("expected");
        QTest::newRow("listed canonical type") << QByteArray("text/x-csrc;") << "text/x-csrc" << true;
        // Inheritance runs from parent to child only: handling C source does not mean handling
        // every plain text.
        QTest::newRow("parent of a listed type") << QByteArray("text/x-csrc;") << "text/plain" << false;
        // The names in the file are not resolved to canonical types, so text/x-c and text/x-csrc
        // stay different here. In the database the same pair leads to the same offers.
        QTest::newRow("an alias listed does not match its canonical type") << QByteArray("text/x-c;") << "text/x-csrc" << false;
        // The type is listed word for word and the answer is still false, because the queried name
        // must first be known to the MIME database.
        QTest::newRow("listed type the MIME database does not know") << QByteArray("no/such-type;") << "no/such-type" << false;
    }

    void hasMimeTypeOfAServiceBuiltFromAFile()
    {
        QFETCH(QByteArray, mimeTypes);
        QFETCH(QString, query);
        QFETCH(bool, expected);
        const QString file = MoxE2E::path(QStringLiteral("loose/loose.desktop"));
        // The same file is written again for each row, with only the MimeType line changing.
        QVERIFY(MoxTest::writeFile(file, "[Desktop Entry]\nType=Application\nName=Loose\nExec=loose\nMimeType=" + mimeTypes + "\n"));
        const MoxService service(file);
        // Without this check, a file that failed to load would also answer false and let the rows
        // that expect false pass for the wrong reason.
        QVERIFY(service.isValid());
        QCOMPARE(service.hasMimeType(query), expected);
    }

    void newServicePathSkipsTakenNames_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("reserved");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free name") << "org.example.New" << QStringList{} << QStringList{} << "org.example.New.desktop";
        // Numbering starts at 2: made.desktop and made-2.desktop are taken, so the first free
        // candidate is made-3.desktop.
        QTest::newRow("first two candidates exist") << "made" << QStringList{"made.desktop", "made-2.desktop"} << QStringList{}
                                                    << "made-3.desktop";
        QTest::newRow("reserved menu id without any file") << "fresh" << QStringList{} << QStringList{"fresh.desktop"}
                                                           << "fresh-2.desktop";
        // Both lists are empty, so only the menu id known to the database can rule out the plain
        // name.
        QTest::newRow("menu id of a stored service without a file of that name")
            << "games-chess" << QStringList{} << QStringList{} << "games-chess-2.desktop";
        // The name is free in the user's own directory, but a file there would take precedence
        // over the system one of the same name, so it counts as taken.
        QTest::newRow("file in a system data directory") << "org.example.Abacus" << QStringList{} << QStringList{}
                                                         << "org.example.Abacus-2.desktop";
    }

    void newServicePathSkipsTakenNames()
    {
        QFETCH(QString, suggested);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, reserved);
        QFETCH(QString, expected);
        // The trailing slash is needed, since file names are appended to this string directly.
        const QString userApps = MoxE2E::path(QStringLiteral("data-home/applications/"));
        for (const QString &name : std::as_const(existing)) {
            QVERIFY(MoxTest::writeFile(userApps + name, "[Desktop Entry]\nType=Application\nName=x\nExec=x\n"));
        }
        QString menuId;
        const QString result = MoxService::newServicePath(true, suggested, &menuId, reserved.isEmpty() ? nullptr : &reserved);
        QCOMPARE(result, userApps + expected);
        QCOMPARE(menuId, expected);
        // The menu id output may be null, and the first argument does not change the path. Getting
        // the same result again also shows that the first call only chose a name: had it created
        // the file, this call would move on to the next number.
        QCOMPARE(MoxService::newServicePath(false, suggested, nullptr, reserved.isEmpty() ? nullptr : &reserved), result);
        // Files left behind would be taken names for later rows and extra applications for the
        // rebuild in the last slot.
        for (const QString &name : std::as_const(existing)) {
            QFile::remove(userApps + name);
        }
    }

    void isSubsequence_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("expected");
        QTest::newRow("scattered letters in order") << "abc" << "aXbYc" << true << true;
        QTest::newRow("letters out of order") << "acb" << "abc" << true << false;
        // An empty pattern matches nothing, not even an empty text, although in the mathematical
        // sense it is a subsequence of everything. Callers therefore get no hits for an empty
        // search.
        QTest::newRow("empty pattern and empty text") << "" << "" << true << false;
        QTest::newRow("empty pattern") << "" << "abc" << true << false;
        QTest::newRow("empty text") << "a" << "" << true << false;
        QTest::newRow("case-insensitive match") << "ABC" << "a-b-c" << false << true;
        QTest::newRow("case-sensitive mismatch") << "ABC" << "a-b-c" << true << false;
        QTest::newRow("pattern longer than text") << "abcd" << "abc" << true << false;
        // Each matched letter uses up its position in the text, so the second "a" finds nothing
        // left.
        QTest::newRow("repeated letter needs two occurrences") << "aa" << "a" << true << false;
        QTest::newRow("whole text") << "abc" << "abc" << true << true;
        // Upper-case Ä has to match the ä after the x, so case folding must go beyond ASCII.
        QTest::newRow("non-ASCII lower case") << QString::fromUtf8("\xc3\x84") << QString::fromUtf8("x\xc3\xa4") << false << true;
        // The text is one character stored as two QChars, the first being 0xd83d. The comparison
        // goes by QChar and not by whole character, so that half alone is found.
        QTest::newRow("surrogate halves match on their own") << QString(QChar(0xd83d)) << QString::fromUtf8("\xf0\x9f\x98\x80") << true << true;
    }

    void isSubsequence()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, expected);
        QCOMPARE(MoxApplicationTrader::isSubsequence(pattern, text, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive), expected);
    }

    void setPreferredServiceIgnoresInvalidInput()
    {
        // The file is compared byte for byte, so even a rewrite with the same entries in another
        // layout would fail.
        const QByteArray before = MoxE2E::readFile(userMimeApps());
        MoxApplicationTrader::setPreferredService(QString(), MoxService::serviceByStorageId(QStringLiteral("org.example.Abacus.desktop")));
        MoxApplicationTrader::setPreferredService(QStringLiteral("text/plain"), MoxServicePtr());
        // A service made from an empty path is a non-null pointer to an invalid service, a
        // different case from the null pointer above.
        MoxApplicationTrader::setPreferredService(QStringLiteral("text/plain"), MoxServicePtr(new MoxService(QString())));
        QCOMPARE(MoxE2E::readFile(userMimeApps()), before);
        QVERIFY(!QFile::exists(MoxE2E::path(QStringLiteral("config-home/filetypesrc"))));
    }

    void setPreferredServiceRecordsTheUsersChoice()
    {
        const MoxServicePtr notepad = MoxService::serviceByStorageId(QStringLiteral("org.example.Notepad.desktop"));
        const MoxServicePtr abacus = MoxService::serviceByStorageId(QStringLiteral("org.example.Abacus.desktop"));
        QVERIFY(notepad && abacus);
        const QString fileTypesPath = MoxE2E::path(QStringLiteral("config-home/filetypesrc"));
        // Entries are put in the file beforehand to prove that recording a choice adds to it and
        // does not replace it.
        QVERIFY(MoxTest::writeFile(fileTypesPath, "[EmbedSettings]\nembed-text/html=true\n\n[Other]\nkeep=me\n"));

        MoxApplicationTrader::setPreferredService(QStringLiteral("application/pdf"), notepad);
        // The type is set twice on purpose. The second call replaces the default, leaving only
        // Abacus, but puts Abacus in front of the added associations, so that list grows from
        // Notepad to Abacus, Notepad.
        MoxApplicationTrader::setPreferredService(QStringLiteral("text/x-csrc"), notepad);
        MoxApplicationTrader::setPreferredService(QStringLiteral("text/x-csrc"), abacus);

        // These checks read the files directly and come before the rebuild, so they test what was
        // written and not what the database makes of it.
        QCOMPARE(userList(QStringLiteral("Default Applications"), QStringLiteral("application/pdf")), QStringList{notepad->storageId()});
        QCOMPARE(userList(QStringLiteral("Added Associations"), QStringLiteral("application/pdf")), QStringList{notepad->storageId()});
        QCOMPARE(userList(QStringLiteral("Default Applications"), QStringLiteral("text/x-csrc")), QStringList{abacus->storageId()});
        QCOMPARE(userList(QStringLiteral("Added Associations"), QStringLiteral("text/x-csrc")),
                 (QStringList{abacus->storageId(), notepad->storageId()}));

        // Everything else in the user's file stays as it was.
        QCOMPARE(userList(QStringLiteral("Added Associations"), QStringLiteral("text/plain")),
                 (QStringList{QStringLiteral("org.example.Abacus.desktop"), QStringLiteral("missing.desktop")}));
        QCOMPARE(userList(QStringLiteral("Removed Associations"), QStringLiteral("text/html")),
                 QStringList{QStringLiteral("org.example.Notepad.desktop")});
        QCOMPARE(userList(QStringLiteral("Default Applications"), QStringLiteral("image/png")),
                 QStringList{QStringLiteral("org.example.Surfer.desktop")});
        QCOMPARE(userList(QStringLiteral("Default Applications"), QStringLiteral("x-scheme-handler/mailto")),
                 QStringList{QStringLiteral("org.example.Notepad.desktop")});
        // A group that has nothing to do with associations must survive the rewrite as well.
        QCOMPARE(userList(QStringLiteral("Custom Group"), QStringLiteral("keep")), QStringList{QStringLiteral("me")});

        MoxConfig fileTypes(fileTypesPath, MoxConfig::SimpleConfig);
        // The fallback value is the opposite of the expected one, so a missing key fails the check
        // and cannot pass as false.
        QCOMPARE(MoxConfigGroup(&fileTypes, QStringLiteral("EmbedSettings")).readEntry(QStringLiteral("embed-application/pdf"), true), false);
        QCOMPARE(MoxConfigGroup(&fileTypes, QStringLiteral("EmbedSettings")).readEntry(QStringLiteral("embed-text/x-csrc"), true), false);
        // The rest of that file stays as it was.
        QCOMPARE(MoxConfigGroup(&fileTypes, QStringLiteral("EmbedSettings")).readEntry(QStringLiteral("embed-text/html"), false), true);
        QCOMPARE(MoxConfigGroup(&fileTypes, QStringLiteral("Other")).readEntry(QStringLiteral("keep"), QString()), QStringLiteral("me"));

        // The trader answers from the database, so it is built again to take in the new
        // mimeapps.list before the preferred applications are asked for.
        QVERIFY(MoxE2E::build(true));
        QCOMPARE(MoxApplicationTrader::preferredService(QStringLiteral("application/pdf"))->storageId(), notepad->storageId());
        QCOMPARE(MoxApplicationTrader::preferredService(QStringLiteral("text/x-csrc"))->storageId(), abacus->storageId());
        // The user's earlier default for a type that was not touched still holds after the
        // rebuild.
        QCOMPARE(MoxApplicationTrader::preferredService(QStringLiteral("image/png"))->storageId(), QStringLiteral("org.example.Surfer.desktop"));
    }
};

// The moc output is included after the class because Q_OBJECT is used in a source file, where no
// header's moc output would cover it.
MOX_TEST_MAIN(MoxTraderTest)
#include "tst_moxtrader.moc"
