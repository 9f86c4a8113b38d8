/*
 * Checks how configuration files in group and key form are parsed, translated, layered and written
 * back, by putting real files on disk and comparing what a reader returns or what the bytes are
 * afterwards. Most tests take a fresh path, write it, open a config on it, then read entries or
 * change them and sync; the slots ending in _data supply the rows for the slot of the same name.
 * The cascade tests instead use files with fixed names in the system and user directories. Locale
 * tests set environment variables, which are put back after every row. A smaller set bypasses the
 * config classes and runs the key file parser by two routes, requiring the same result from both.
 * Expected warnings must be announced before the call that emits them.
 */
#include "moxtesthelpers.h"

#include "moxconfig_p.h"
#include "moxconfiggroup_p.h"
#include "moxkeyfile_p.h"
#include "moxsharedconfig_p.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QThread>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

using MoxTest::configDir;
using MoxTest::configHome;
using MoxTest::readFile;

namespace
{
// Everything a reading of a file gave: the groups with every entry, where the text is
// not UTF-8, and the warnings in order.
QStringList readingOf(const QByteArray &data, bool direct, const MoxKeyFile::TranslationFilter *filter)
{
    // A message handler is a plain function pointer, so the lambda below cannot capture anything.
    // A static pointer can be used without capture and is how the handler finds the list of the
    // current call. For that reason two calls must not run at the same time.
    static QStringList *messages = nullptr;
    QStringList seen;
    messages = &seen;
    // The old handler must come back before this function returns, because the static pointer
    // refers to a local list. Nothing between here and that point returns early.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        messages->append(message);
    });
    // The number starts at -1, so a reading whose parser reports no such line shows -1 in its
    // first result string.
    MoxKeyFile::Groups groups;
    int firstNonTextLine = -1;
    // Declared outside the branches, so the decoded text lives until the function returns, longer
    // than the loops that walk the groups.
    QString text;
    if (direct) {
        // The direct route hands over the raw bytes and lets one call decode and parse. The other
        // branch decodes the whole file first and parses the text; it serves as the reference.
        // Both use the same name "probe", so warnings that mention it can be compared as strings.
        text = MoxKeyFile::decodeAndParse(data, QStringLiteral("probe"), groups, &firstNonTextLine, filter);
    } else {
        text = MoxKeyFile::decodeText(data, &firstNonTextLine);
        MoxKeyFile::parse(text, QStringLiteral("probe"), groups, filter);
    }
    qInstallMessageHandler(previous);
    QStringList result{QStringLiteral("not text from line %1").arg(firstNonTextLine)};
    for (const MoxKeyFile::Group &group : groups) {
        result.append(QStringLiteral("[%1]").arg(group.name()));
        for (const MoxKeyFile::Entry &entry : group.entries()) {
            // Records more than key and value: whether the entry is live or replaced, its bracket
            // number, and the position that a lookup of its key yields. Two readings with equal
            // text but different lookup results therefore still differ. Key and value go in with
            // one call, so a percent sign followed by a digit in the key is not filled with the
            // value.
            result.append(QStringLiteral("%1 %2 %3=%4 found at %5")
                              .arg(entry.live ? "live" : "replaced")
                              .arg(entry.bracket)
                              .arg(entry.key, entry.value)
                              .arg(group.find(entry.key)));
        }
    }
    // Warnings go after all groups, in the order they came, so the comparison covers them but not
    // at what point of the parsing they were given.
    return result + seen;
}
}

// Qt Test runs each private slot as a test, once per row where a matching _data slot exists. Rows
// share one object, so state that outlives a row is limited to the file counter, the files on disk
// and the process environment.
class MoxConfigTest : public QObject
{
    Q_OBJECT

private:
    // Counts up for the whole run and is never reset. The first path handed out ends in "file1rc",
    // the next in "file2rc".
    int m_counter = 0;
    // A fresh file name per test row, so rows never see each other's files.
    QString scratchPath(const QString &suffix = QStringLiteral("rc"))
    {
        // Only a name is built here, nothing is created. A test that needs the directory before it
        // writes a file has to make it itself, as the link loop test does.
        return MoxTest::rootPath() + QStringLiteral("/scratch/file%1").arg(++m_counter) + suffix;
    }

private Q_SLOTS:
    // Qt Test calls this after every test function and every data row, also after a failed one.
    // Without it a test that sets LANG to de_DE would make later tests read German translations
    // where they expect plain keys.
    void cleanup()
    {
        qunsetenv("LANGUAGE");
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", "C");
    }

    // Each row gives a whole file, the group and key to look up, and the value expected. The file
    // text is raw bytes, so rows can hold invalid UTF-8 and NUL.
    void parsing_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // Must be the same text as the default value that parsing() passes. A row that expects it
        // says that the key is not there at all.
        const QString absent = QStringLiteral("<absent>");
        QTest::newRow("escapes are resolved") << QByteArray("[G]\nK=a\\sb\\nc\\td\\re\\\\f\n") << "G"
                                              << "K" << QStringLiteral("a b\nc\td\re\\f");
        // The backslash is kept together with the character after it, so the value read has the
        // same five characters as the value in the file.
        QTest::newRow("an unknown escape stays as written") << QByteArray("[G]\nK=a\\;b\\x\n") << "G"
                                                            << "K" << QStringLiteral("a\\;b\\x");
        // White space is trimmed at the start of the line, on both sides of the equals sign and at
        // the end of the line. The two spaces between v and w are inside the value and stay.
        QTest::newRow("spaces around the equals sign are ignored") << QByteArray("[G]\n  K \t=   v  w  \n") << "G"
                                                                   << "K" << QStringLiteral("v  w");
        // Trimming has to come before the escapes are resolved. The value starts at the backslash,
        // so the \s becomes one space and the plain space after it remains, which makes two.
        QTest::newRow("an escaped leading space is kept") << QByteArray("[G]\nK=\\s v\n") << "G"
                                                          << "K" << QStringLiteral("  v");
        // A null and an empty QString compare equal, so the value alone would not tell much. The
        // row also requires hasKey() to be true, as the expected text is not the marker for an
        // absent key.
        QTest::newRow("an empty value is present and empty") << QByteArray("[G]\nK=\n") << "G"
                                                             << "K" << QString();
        // The third comment has spaces before its hash, so the hash counts as the first character
        // that is not white space. The commented K must not hide or precede the real one.
        QTest::newRow("comments and blank lines are ignored")
            << QByteArray("# head\n\n[G]\n# K=commented\n\n   # indented\nK=v\n") << "G"
            << "K" << QStringLiteral("v");
        QTest::newRow("a hash inside a value belongs to the value") << QByteArray("[G]\nK=a # b\n") << "G"
                                                                    << "K" << QStringLiteral("a # b");
        QTest::newRow("windows line ends are accepted") << QByteArray("[G]\r\nK=v\r\n") << "G"
                                                        << "K" << QStringLiteral("v");
        QTest::newRow("a last line without line break is read") << QByteArray("[G]\nK=v") << "G"
                                                                << "K" << QStringLiteral("v");
        // Each of the two bad bytes gives one replacement character. The literal is split before
        // the b because b is a hexadecimal digit and would otherwise be read as part of the
        // escape; other rows split their literals for the same reason.
        QTest::newRow("invalid UTF-8 becomes replacement characters") << QByteArray("[G]\nK=a\xff\xfe" "b\n") << "G"
                                                                      << "K" << QStringLiteral("a\uFFFD\uFFFDb");
        // The four bytes F0 9F 98 80 make U+1F600, which takes two UTF-16 units in a QString.
        QTest::newRow("a character beyond the basic plane is decoded") << QByteArray("[G]\nK=\xf0\x9f\x98\x80\n") << "G"
                                                                      << "K" << QStringLiteral("\U0001F600");
        // Twenty-six ASCII letters stand before a two-byte and a three-byte sequence, so a decoder
        // that handles ASCII in blocks has to switch over in the middle of a value.
        QTest::newRow("a character after a long ASCII run is decoded")
            << QByteArray("[G]\nK=abcdefghijklmnopqrstuvwxyz\xc3\xa9\xe2\x82\xac\n") << "G"
            << "K" << QStringLiteral("abcdefghijklmnopqrstuvwxyzé€");
        // E0 must be followed by A0 or higher, so E0 80 AF is no sequence. Each of its three bytes
        // becomes a replacement character of its own, and the b after them is read normally.
        QTest::newRow("an overlong form becomes replacement characters") << QByteArray("[G]\nK=a\xe0\x80\xaf" "b\n") << "G"
                                                                         << "K" << QStringLiteral("a\uFFFD\uFFFD\uFFFDb");
        // ED A0 80 would encode U+D800, half of a surrogate pair, which UTF-8 does not allow. As
        // with the overlong form, three bytes give three replacement characters.
        QTest::newRow("an encoded surrogate becomes replacement characters") << QByteArray("[G]\nK=a\xed\xa0\x80" "b\n") << "G"
                                                                             << "K" << QStringLiteral("a\uFFFD\uFFFD\uFFFDb");
        // E2 announces three bytes but the file ends after two. The result is one replacement
        // character per byte, not one for the whole fragment.
        QTest::newRow("a sequence cut off by the end of the file becomes replacement characters")
            << QByteArray("[G]\nK=a\xe2\x82") << "G"
            << "K" << QStringLiteral("a\uFFFD\uFFFD");
        // EF BF BE is U+FFFE. It is well-formed UTF-8 although no character is assigned to it, so
        // it passes through unchanged.
        QTest::newRow("a noncharacter is kept") << QByteArray("[G]\nK=a\xef\xbf\xbe" "b\n") << "G"
                                                << "K" << QStringLiteral("a\uFFFEb");
        QTest::newRow("UTF-8 values are decoded") << QByteArray("[G]\nK=Gr\xc3\xbc\xc3\x9f" "e\n") << "G"
                                                  << "K" << QStringLiteral("Grüße");
        QTest::newRow("a repeated key: the last value wins") << QByteArray("[G]\nK=first\nK=second\n") << "G"
                                                             << "K" << QStringLiteral("second");
        QTest::newRow("a repeated group continues the first one")
            << QByteArray("[G]\nA=1\n[H]\nB=2\n[G]\nC=3\n") << "G"
            << "A" << QStringLiteral("1");
        QTest::newRow("keys of a repeated group join the first one")
            << QByteArray("[G]\nA=1\n[H]\nB=2\n[G]\nC=3\n") << "G"
            << "C" << QStringLiteral("3");
        QTest::newRow("a key repeated in a repeated group: the last wins")
            << QByteArray("[G]\nA=1\n[H]\nB=2\n[G]\nA=3\n") << "G"
            << "A" << QStringLiteral("3");
        // Puts K0 to K39 between the two lines that set K. The later line must still be recognised
        // as a repetition of the first entry, and K must not be confused with keys that merely
        // begin with it.
        QByteArray manyKeys("[G]\nK=first\n");
        for (int n = 0; n < 40; ++n) {
            manyKeys += "K" + QByteArray::number(n) + "=" + QByteArray::number(n) + "\n";
        }
        QTest::newRow("a key repeated after forty others: the last wins") << manyKeys + "K=second\n" << "G"
                                                                        << "K" << QStringLiteral("second");
        // Builds G followed by H0 to H11, each with one key. When [G] comes again, the parser has
        // to find the first of thirteen groups rather than the latest one.
        QByteArray manyGroups("[G]\nA=1\n");
        for (int n = 0; n < 12; ++n) {
            manyGroups += "[H" + QByteArray::number(n) + "]\nB=2\n";
        }
        QTest::newRow("after a dozen groups, a repeated group continues the first one") << manyGroups + "[G]\nC=3\n" << "G"
                                                                                        << "A" << QStringLiteral("1");
        QTest::newRow("after a dozen groups, a key repeated in a repeated group: the last wins")
            << manyGroups + "[G]\nA=3\n" << "G"
            << "A" << QStringLiteral("3");
        // The length is given because a QByteArray made from a plain literal would end at the NUL.
        // It counts 8 bytes for the first two lines and 12 for the comment line, 20 in all.
        QTest::newRow("a NUL on a later line leaves the line before it whole") << QByteArray("[G]\nK=v\n# \0 comment\n", 20) << "G"
                                                                               << "K" << QStringLiteral("v");
        QTest::newRow("keys do not leak into the next group") << QByteArray("[G]\nA=1\n[H]\nB=2\n") << "H"
                                                              << "A" << absent;
        QTest::newRow("a value may contain equals signs") << QByteArray("[G]\nK=a=b\n") << "G"
                                                          << "K" << QStringLiteral("a=b");
        // The translated line comes first and shares a long beginning with the plain key, so a
        // match has to look at the whole key. The \s near the end shows that escapes far into a
        // value are still resolved.
        QTest::newRow("a key and a value of dozens of characters are read whole")
            << QByteArray("[G]\nX-A-Rather-Long-Key-Name[de]=x\nX-A-Rather-Long-Key-Name = a value of some dozen words, and an escape\\sat its end\n")
            << "G" << "X-A-Rather-Long-Key-Name" << QStringLiteral("a value of some dozen words, and an escape at its end");
        QTest::newRow("group names may contain spaces and brackets")
            << QByteArray("[Desktop Action new]\nName=N\n") << "Desktop Action new"
            << "Name" << QStringLiteral("N");
        // The name of that group is the empty string, and it is asked for in the same way as any
        // other.
        QTest::newRow("keys before the first group belong to the unnamed group") << QByteArray("K=top\n[G]\n") << ""
                                                                                 << "K" << QStringLiteral("top");
    }

    // The value and the presence of the key are checked separately. This tells an empty value,
    // which is present, from a missing key, for which readEntry() answers with the default.
    void parsing()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, contents));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        QCOMPARE(config.group(group).readEntry(key, QStringLiteral("<absent>")), expected);
        QCOMPARE(config.group(group).hasKey(key), expected != QLatin1String("<absent>"));
    }

    // Each file has one bad line. The row gives its number, counted from 1, and the keys of group
    // G that must survive it.
    void malformedLines_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("badLine");
        QTest::addColumn<QStringList>("keysOfG");

        QTest::newRow("a line without equals sign is skipped") << QByteArray("[G]\nA=1\ngarbage\nB=2\n") << 3
                                                               << QStringList{"A", "B"};
        QTest::newRow("a line with an empty key is skipped") << QByteArray("[G]\nA=1\n=nothing\n") << 3
                                                             << QStringList{"A"};
        // After the broken header the parser belongs to no group, so B goes neither to G nor
        // anywhere else until [H] opens a new one. Adding B to G would attach a key to a group it
        // was not written under.
        QTest::newRow("keys under a broken group header are dropped")
            << QByteArray("[G]\nA=1\n[Broken\nB=2\n[H]\nC=3\n") << 3 << QStringList{"A"};
        QTest::newRow("an empty group header is broken") << QByteArray("[G]\nA=1\n[]\nB=2\n") << 3
                                                         << QStringList{"A"};
        // The whole line is refused, not cut at the NUL, so Exec does not appear with the value
        // "run". The length is 8 bytes for the first two lines, 17 for the Exec line and 4 for the
        // last.
        QTest::newRow("a NUL in a value makes the line invalid") << QByteArray("[G]\nA=1\nExec=run\0 --evil\nB=2\n", 29) << 3
                                                                 << QStringList{"A", "B"};
        QTest::newRow("a NUL in a key makes the line invalid") << QByteArray("[G]\nA=1\nNa\0me=x\nB=2\n", 20) << 3
                                                               << QStringList{"A", "B"};
        // Here the NUL comes after 34 characters of the line, so it is also found when it is not
        // near the start.
        QTest::newRow("a NUL dozens of characters into a line makes it invalid")
            << QByteArray("[G]\nA=1\nExec=a-command-line-of-some-length\0 --evil and more\nB=2\n", 64) << 3 << QStringList{"A", "B"};
    }

    void malformedLines()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, badLine);
        QFETCH(QStringList, keysOfG);
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, contents));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Invalid .*%1.* line %2\\b").arg(QRegularExpression::escape(path)).arg(badLine)));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        QCOMPARE(config.group(QStringLiteral("G")).keyList(), keysOfG);
    }

    // Passes if reading and walking the file ends normally and gives no warning of an unexpected
    // kind. What the groups contain is not checked.
    void binaryGarbageDoesNotCrash()
    {
        QByteArray junk;
        for (int i = 0; i < 4096; ++i) {
            // 7919 is odd, so each run of 256 steps yields every byte value exactly once,
            // including NUL, line feed and brackets. The 4096 bytes repeat that sequence 16 times
            // and are the same in each run.
            junk.append(char((i * 7919) % 256));
        }
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, junk));
        // The pattern matches any warning that does not begin with "Invalid". Complaints about bad
        // lines are thus allowed, while for example a message from Qt itself fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!Invalid)")));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        for (const QString &group : config.groupList()) {
            config.group(group).entryMap();
        }
    }

    // The values are what stands after "K=" in the file, before any escape is resolved.
    void xdgList_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("items are split at semicolons") << QByteArray("a;b;c;") << QStringList{"a", "b", "c"};
        QTest::newRow("the final semicolon is optional") << QByteArray("a;b") << QStringList{"a", "b"};
        // A backslash before a semicolon makes it part of the item. In a\;b;c; only the second and
        // third semicolons separate, which leaves "a;b" and "c".
        QTest::newRow("an escaped semicolon is a literal one") << QByteArray("a\\;b;c;") << QStringList{"a;b", "c"};
        QTest::newRow("empty items are dropped") << QByteArray(";a;;b;;") << QStringList{"a", "b"};
        QTest::newRow("an empty value is the empty list") << QByteArray("") << QStringList{};
        // The file holds a\\;b; where the first two backslashes form one escaped backslash. The
        // semicolon after them is therefore a separator. A check that looked only at the character
        // before the semicolon would get this wrong.
        QTest::newRow("an escaped backslash before a semicolon ends the item")
            << QByteArray("a\\\\;b;") << QStringList{"a\\", "b"};
        QTest::newRow("other escapes are resolved in items") << QByteArray("a\\sb;c\\nd;") << QStringList{"a b", "c\nd"};
        // Items are not trimmed. The value " c " keeps the space on both sides, since the
        // semicolon after it shields the last one from the trimming at the end of the line.
        QTest::newRow("spaces inside items are kept") << QByteArray("a b; c ;") << QStringList{"a b", " c "};
        QTest::newRow("items of a long list are split at every semicolon")
            << QByteArray("a-first-long-item;;a-second-long-item;third") << QStringList{"a-first-long-item", "a-second-long-item", "third"};
        QTest::newRow("an escape far into a long list is resolved")
            << QByteArray("a-first-long-item;a-second-long-item\\;still-the-second;")
            << QStringList{"a-first-long-item", "a-second-long-item;still-the-second"};
    }

    // Runs each value through a config read from disk and then through the list decoder directly,
    // so both ways are held to one expectation.
    void xdgList()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, expected);
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nK=" + value + "\n"));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        const MoxConfigGroup group = config.group(QStringLiteral("G"));
        // The default must not be used for a key that exists. For the row with the empty value
        // this means an empty list, while the missing key on the next line gives the default.
        QCOMPARE(group.readXdgListEntry(QStringLiteral("K"), {QStringLiteral("default")}), expected);
        QCOMPARE(group.readXdgListEntry(QStringLiteral("Missing"), {QStringLiteral("default")}), QStringList{"default"});
        // Items taken from a table of shared strings are the same, read once or again.
        MoxKeyFile::SharedStrings shared;
        const QString raw = QString::fromUtf8(value);
        // The first call fills the table of shared strings and the second finds the items in it.
        // Both have to give the same list.
        QCOMPARE(MoxKeyFile::decodeXdgList(raw, &shared), expected);
        QCOMPARE(MoxKeyFile::decodeXdgList(raw, &shared), expected);
    }

    // Checks two promises of the string table: the text returned always equals the text asked for,
    // and asking twice in a row gives the same storage. The second is what saves memory, the first
    // is what callers rely on.
    void sharedStringsAreEqualToTheirTextAndHeldOnce()
    {
        // Enough names to grow the table several times and to start it afresh twice.
        MoxKeyFile::SharedStrings shared;
        const int names = int(3 * MoxKeyFile::SharedStrings::MaxStrings - 7);
        const auto nameOf = [](int n) {
            return QStringLiteral("text/x-name-%1").arg(n);
        };
        for (int n = 0; n < names; ++n) {
            const QString name = nameOf(n);
            const QString first = shared.get(name);
            QCOMPARE(first, name);
            // Asks through a view of the name, which carries no shared storage of its own. If the
            // data pointer still equals that of the first answer, the string came out of the
            // table.
            const QString again = shared.get(QStringView(name));
            QCOMPARE(again, name);
            QVERIFY2(again.constData() == first.constData(), qPrintable(name));
            // An earlier name may have left the table, but is never mistaken for another.
            const QString earlier = nameOf(n / 2);
            QCOMPARE(shared.get(earlier), earlier);
        }
        const QString empty = shared.get(QStringView());
        QVERIFY(empty.isEmpty());
        // One character longer than the table's length limit. Only the text is compared, so no
        // promise is made here about whether such a string is shared.
        const QString longText(MoxKeyFile::SharedStrings::MaxLength + 1, QLatin1Char('x'));
        QCOMPARE(shared.get(longText), longText);
    }

    // Each row sets four environment variables and names the translation that must be chosen. An
    // empty array stands for a variable that is not set.
    void localeFallback_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcMessages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("expected");

        QTest::newRow("the C locale reads the plain key") << QByteArray() << QByteArray() << QByteArray() << QByteArray("C")
                                                          << "plain";
        QTest::newRow("POSIX reads the plain key") << QByteArray() << QByteArray() << QByteArray() << QByteArray("POSIX")
                                                   << "plain";
        // Here all three parts exist in the file, so Name[de_DE@euro] is taken. The encoding
        // between country and modifier plays no part in the match.
        QTest::newRow("language, country and modifier match exactly")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8@euro") << "de_DE@euro";
        QTest::newRow("the encoding is ignored") << QByteArray() << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8")
                                                 << "de_DE";
        QTest::newRow("an unknown modifier falls back to language and country")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("de_DE@other") << "de_DE";
        QTest::newRow("an unknown country falls back to the language")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("de_AT") << "de";
        // The file has neither sr_RS@latin nor sr_RS. Of the two candidates left, the one with the
        // modifier is preferred over the bare language.
        QTest::newRow("language with modifier comes before the bare language")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("sr_RS@latin") << "sr@latin";
        QTest::newRow("an untranslated language reads the plain key")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("it_IT") << "plain";
        QTest::newRow("LC_MESSAGES overrides LANG") << QByteArray() << QByteArray() << QByteArray("fr_FR") << QByteArray("de_DE")
                                                    << "fr";
        // Three variables disagree here. LC_ALL names German, and neither the French in
        // LC_MESSAGES nor the C locale in LANG may change that.
        QTest::newRow("LC_ALL overrides LC_MESSAGES") << QByteArray() << QByteArray("de_DE") << QByteArray("fr_FR")
                                                      << QByteArray("C") << "de_DE";
        QTest::newRow("LANGUAGE comes first") << QByteArray("fr") << QByteArray() << QByteArray() << QByteArray("de_DE")
                                              << "fr";
        // No Italian entry exists, so the search goes on to de_CH. That has no exact entry either,
        // but its language does, and this comes before the French later in the list.
        QTest::newRow("LANGUAGE entries are tried in order") << QByteArray("it:de_CH:fr") << QByteArray() << QByteArray()
                                                             << QByteArray("C") << "de";
        // Neither it nor pt is in the file. The search then continues with LANG, where fr_FR.UTF-8
        // is reduced to fr.
        QTest::newRow("an exhausted LANGUAGE list falls back to the locale")
            << QByteArray("it:pt") << QByteArray() << QByteArray() << QByteArray("fr_FR.UTF-8") << "fr";
    }

    // Sets the environment before the config is made, then asks for the same key translated,
    // untranslated and by way of the map of all entries.
    void localeFallback()
    {
        QFETCH(QByteArray, language);
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcMessages);
        QFETCH(QByteArray, lang);
        QFETCH(QString, expected);
        // An empty value removes the variable instead of setting it to an empty string, so a row
        // can describe an environment in which it does not exist.
        const auto set = [](const char *var, const QByteArray &value) {
            if (value.isEmpty()) {
                qunsetenv(var);
            } else {
                qputenv(var, value);
            }
        };
        set("LANGUAGE", language);
        set("LC_ALL", lcAll);
        set("LC_MESSAGES", lcMessages);
        set("LANG", lang);

        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path,
                                   "[G]\nName=plain\nName[de]=de\nName[de_DE]=de_DE\nName[de@euro]=de@euro\n"
                                   "Name[de_DE@euro]=de_DE@euro\nName[fr]=fr\nName[sr]=sr\nName[sr@latin]=sr@latin\n"));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        const MoxConfigGroup group = config.group(QStringLiteral("G"));
        QCOMPARE(group.readEntry(QStringLiteral("Name"), QString()), expected);
        QCOMPARE(group.readEntryUntranslated(QStringLiteral("Name")), QStringLiteral("plain"));
        // The map answers twice for a translated key: under the plain name with the current
        // translation, and under each bracketed name with the text written there.
        const QMap<QString, QString> map = group.entryMap();
        QCOMPARE(map.value(QStringLiteral("Name")), expected);
        QCOMPARE(map.value(QStringLiteral("Name[de_DE@euro]")), QStringLiteral("de_DE@euro"));
        QCOMPARE(map.value(QStringLiteral("Name[fr]")), QStringLiteral("fr"));
        // One plain key and seven translations. The current translation replaces the value under
        // "Name" and adds no entry of its own.
        QCOMPARE(map.size(), 8);
    }

    // A file may translate a key it never gives in plain form. With de_DE the entry Comment[de]
    // then answers for Comment, but an untranslated read must fall to its default and not pick
    // some language.
    void translationWithoutPlainKey()
    {
        qputenv("LANG", "de_DE");
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nComment[de]=Kommentar\nComment[fr]=Commentaire\n"));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        const MoxConfigGroup group = config.group(QStringLiteral("G"));
        QCOMPARE(group.readEntry(QStringLiteral("Comment"), QString()), QStringLiteral("Kommentar"));
        QCOMPARE(group.readEntryUntranslated(QStringLiteral("Comment"), QStringLiteral("none")), QStringLiteral("none"));
        // Two lines in the file give three keys, because the current translation is also listed
        // under the plain name. The French line gets no such extra entry.
        QCOMPARE(group.entryMap().keys(), (QStringList{"Comment", "Comment[de]", "Comment[fr]"}));
        QVERIFY(group.hasKey("Comment"));
    }

    // The rows are read with LANG set to de_DE, so "de" and "de_DE" are current translations and
    // "fr" is not.
    void plainKeys_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("plain keys, sorted") << QByteArray("B=1\nA=2\n") << QStringList{"A", "B"};
        QTest::newRow("translations beside their plain key add nothing")
            << QByteArray("Name=x\nName[de]=y\nName[fr]=z\n") << QStringList{"Name"};
        QTest::newRow("a current translation stands for its missing plain key")
            << QByteArray("Comment[de]=k\nExec=e\n") << QStringList{"Comment", "Exec"};
        // Both lines fit the current locale and both would add the plain name Comment, which must
        // still be listed just once.
        QTest::newRow("two current translations stand for one key")
            << QByteArray("Comment[de]=k\nComment[de_DE]=l\n") << QStringList{"Comment"};
        QTest::newRow("another language's translation alone is no key") << QByteArray("Comment[fr]=c\n") << QStringList{};
    }

    // Compares the complete list, so a bracketed key that slipped in would fail the row as well as
    // a missing or repeated one.
    void plainKeys()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QStringList, expected);
        qputenv("LANG", "de_DE");
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\n" + lines));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        QCOMPARE(config.group(QStringLiteral("G")).plainKeyList(), expected);
    }

    // A translation written but not yet saved is what a translated read answers.
    void unsavedTranslationIsRead()
    {
        qputenv("LANG", "de_DE");
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nName=plain\nName[de]=alt\n"));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        MoxConfigGroup group = config.group(QStringLiteral("G"));
        // The file on disk has only the translation for de. The pending one for de_DE fits the
        // locale more closely, so it must win before anything has been saved.
        group.writeEntry(QStringLiteral("Name[de_DE]"), QStringLiteral("neu"));
        QCOMPARE(group.readEntry(QStringLiteral("Name"), QString()), QStringLiteral("neu"));
        // Gives a translation to a key that has no plain form, again only in memory. The list of
        // plain keys has to include it as it would include one read from disk.
        group.writeEntry(QStringLiteral("Other[de]"), QStringLiteral("x"));
        QCOMPARE(group.plainKeyList(), (QStringList{"Name", "Other"}));
        QCOMPARE(config.group(QStringLiteral("Missing")).readEntry(QStringLiteral("Name"), QStringLiteral("none")),
                 QStringLiteral("none"));
    }

    // The translation is chosen first and split afterwards. The escaped semicolon in the German
    // value is kept as part of the second item, so two items result and not three.
    void translatedLists()
    {
        qputenv("LANGUAGE", "de");
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nKeywords=one;two;\nKeywords[de]=eins;zwei\\;drei;\n"));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        QCOMPARE(config.group(QStringLiteral("G")).readXdgListEntry(QStringLiteral("Keywords")), (QStringList{"eins", "zwei;drei"}));
    }

    // The default decides which type the value is converted to, and it is also the answer when the
    // conversion fails. Rows with a failing value therefore use a default that a wrong conversion
    // would not produce.
    void convertToQVariant_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QVariant>("aDefault");
        QTest::addColumn<QVariant>("expected");

        // A variant that is null but knows its type. It asks for a conversion to bool without
        // offering a useful answer itself, so a result of true must come from the value.
        const QVariant nullBool(QMetaType::fromType<bool>());
        QTest::newRow("true is true") << QByteArray("true") << nullBool << QVariant(true);
        QTest::newRow("booleans ignore case") << QByteArray("TRUE") << nullBool << QVariant(true);
        QTest::newRow("yes is true") << QByteArray("Yes") << nullBool << QVariant(true);
        QTest::newRow("on is true") << QByteArray("on") << nullBool << QVariant(true);
        QTest::newRow("1 is true") << QByteArray("1") << nullBool << QVariant(true);
        // The default is true here and in the three rows after it, so false can only come from the
        // text.
        QTest::newRow("false is false") << QByteArray("False") << QVariant(true) << QVariant(false);
        QTest::newRow("no is false") << QByteArray("no") << QVariant(true) << QVariant(false);
        QTest::newRow("off is false") << QByteArray("OFF") << QVariant(true) << QVariant(false);
        QTest::newRow("0 is false") << QByteArray("0") << QVariant(true) << QVariant(false);
        QTest::newRow("a word that is no boolean gives the default") << QByteArray("maybe") << QVariant(true) << QVariant(true);
        QTest::newRow("a boolean amid white space") << QByteArray(" On\t") << nullBool << QVariant(true);
        // The value starts with "off", which on its own means false. The default of true shows
        // that the whole word is compared, not its beginning.
        QTest::newRow("a word that begins with a boolean is none") << QByteArray("offer") << QVariant(true) << QVariant(true);
        // The bytes C5 BF are the long s, U+017F, which turns into an ordinary s under Unicode
        // case folding. A comparison that ignored case in that way would read "yes", so the
        // default is false.
        QTest::newRow("a letter beyond ASCII spoils a boolean") << QByteArray("ye\xc5\xbf") << QVariant(false) << QVariant(false);
        QTest::newRow("an integer") << QByteArray("42") << QVariant(QMetaType::fromType<int>()) << QVariant(42);
        QTest::newRow("an integer with spaces") << QByteArray(" -7 ") << QVariant(0) << QVariant(-7);
        QTest::newRow("a word that is no integer gives the default") << QByteArray("4x") << QVariant(5) << QVariant(5);
        QTest::newRow("a double") << QByteArray("2.5") << QVariant(QMetaType::fromType<double>()) << QVariant(2.5);
        QTest::newRow("a word that is no double gives the default") << QByteArray("two") << QVariant(1.5) << QVariant(1.5);
        QTest::newRow("a string stays as it is") << QByteArray(" a,b ") << QVariant(QMetaType::fromType<QString>())
                                                 << QVariant(QStringLiteral(" a,b "));
        QTest::newRow("a string is decoded as UTF-8") << QByteArray("\xc3\xa9") << QVariant(QString())
                                                      << QVariant(QStringLiteral("é"));
        // The file form a,b\,c,d has three commas, of which the middle one is escaped. This list
        // uses commas, unlike the lists separated by semicolons above.
        QTest::newRow("a string list splits at commas") << QByteArray("a,b\\,c,d")
                                                        << QVariant(QMetaType::fromType<QStringList>())
                                                        << QVariant(QStringList{"a", "b,c", "d"});
        // An empty value means a list without items. It is neither a list with one empty item nor
        // the default.
        QTest::newRow("an empty string list") << QByteArray("") << QVariant(QStringList{"x"}) << QVariant(QStringList{});
        // An invalid variant names no type, so the text is returned as a string.
        QTest::newRow("no default type gives the string") << QByteArray("v") << QVariant() << QVariant(QStringLiteral("v"));
    }

    void convertToQVariant()
    {
        QFETCH(QByteArray, value);
        QFETCH(QVariant, aDefault);
        QFETCH(QVariant, expected);
        const QVariant result = MoxConfigGroup::convertToQVariant("Key", value, aDefault);
        // The types are compared separately because variants of different number types can compare
        // equal. An int 42 returned as a double would pass the second check alone.
        QCOMPARE(result.metaType(), expected.metaType());
        QCOMPARE(result, expected);
    }

    // Reads each type through the different forms of readEntry(), writes new values over them, and
    // reads them again from disk through a second config.
    void typedReadsAndWrites()
    {
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nFlag=yes\nBad=perhaps\nNumber=12\nList=a,b\\,c\n"));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        MoxConfigGroup group = config.group(QStringLiteral("G"));
        QCOMPARE(group.readEntry("Flag", false), true);
        // Asked twice with opposite defaults. "perhaps" is no boolean, so the answer has to follow
        // the default each time; a fixed answer would fail one of the two lines.
        QCOMPARE(group.readEntry<bool>(QStringLiteral("Bad"), true), true);
        QCOMPARE(group.readEntry<bool>(QStringLiteral("Bad"), false), false);
        QCOMPARE(group.readEntry<bool>(QStringLiteral("Missing"), true), true);
        QCOMPARE(group.readEntry(QStringLiteral("Number"), 0), 12);
        QCOMPARE(group.readEntry<double>(QStringLiteral("Number"), 0.5), 12.0);
        QCOMPARE(group.readEntry(QStringLiteral("List"), QStringList()), (QStringList{"a", "b,c"}));
        QCOMPARE(group.readEntry(QStringLiteral("Missing"), QStringList{"d"}), QStringList{"d"});
        QCOMPARE(group.readEntry(QStringLiteral("Missing"), QVariant(7)), QVariant(7));
        QCOMPARE(group.readEntry("Missing"), QString());

        group.writeEntry<bool>(QStringLiteral("Flag"), false, MoxConfigBase::Persistent);
        group.writeEntry(QStringLiteral("Number"), QVariant(3));
        // One item holds the separator and the other ends with a backslash. Both need an escape on
        // writing, or the list would come back with different items.
        group.writeEntry(QStringLiteral("List"), QStringList{"x,y", "z\\"});
        QVERIFY(config.sync());
        QVERIFY(readFile(path).contains("Flag=false\n"));
        // A new object has no memory of what was written, so its answers come from the file.
        MoxConfig again(path, MoxConfig::SimpleConfig);
        const MoxConfigGroup reread = again.group(QStringLiteral("G"));
        QCOMPARE(reread.readEntry("Flag", true), false);
        QCOMPARE(reread.readEntry(QStringLiteral("Number"), 0), 3);
        QCOMPARE(reread.readEntry(QStringLiteral("List"), QStringList()), (QStringList{"x,y", "z\\"}));
    }

    // Of several system directories the first named in XDG_CONFIG_DIRS wins; each still
    // gives the keys only it has, and the user's file wins over them all.
    void cascadeOfSeveralSystemDirectories()
    {
        const QString second = MoxTest::rootPath() + QStringLiteral("/config-dirs/2");
        const QByteArray saved = qgetenv("XDG_CONFIG_DIRS");
        // The variable is a colon-separated list in order of preference, so the usual directory is
        // put before the second one.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(configDir() + QLatin1Char(':') + second));
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard puts the
        // variable back on that path too, so that later tests do not look into the second
        // directory.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CONFIG_DIRS", saved);
        });
        QVERIFY(MoxTest::writeFile(second + QStringLiteral("/layeredrc"), "[G]\nK=second\nSecondOnly=second\nUser=second\n"));
        QVERIFY(MoxTest::writeFile(configDir() + QStringLiteral("/layeredrc"), "[G]\nK=first\nUser=first\n"));
        QVERIFY(MoxTest::writeFile(configHome() + QStringLiteral("/layeredrc"), "[G]\nUser=user\n"));

        // K is set in both system files and comes from the first. User is set in all three and
        // comes from the user's file. SecondOnly shows that a lower layer still adds what the
        // others lack.
        MoxConfig config(QStringLiteral("layeredrc"), MoxConfig::CascadeConfig);
        const MoxConfigGroup group = config.group(QStringLiteral("G"));
        QCOMPARE(group.readEntry("K"), QStringLiteral("first"));
        QCOMPARE(group.readEntry("SecondOnly"), QStringLiteral("second"));
        QCOMPARE(group.readEntry("User"), QStringLiteral("user"));
    }

    // Follows one name through reading both layers, writing, and then reading with other flags.
    // Changes go to the user's file only.
    void cascade()
    {
        QVERIFY(MoxTest::writeFile(configDir() + QStringLiteral("/cascaderc"),
                                   "[G]\nSystemOnly=system\nBoth=system\n[SystemGroup]\nK=v\n"));
        QVERIFY(MoxTest::writeFile(configHome() + QStringLiteral("/cascaderc"), "[G]\nBoth=user\nUserOnly=user\n"));

        MoxSharedConfig::Ptr config = MoxSharedConfig::openConfig(QStringLiteral("cascaderc"), MoxConfig::CascadeConfig);
        MoxConfigGroup group = config->group(QStringLiteral("G"));
        QCOMPARE(group.readEntry("SystemOnly"), QStringLiteral("system"));
        QCOMPARE(group.readEntry("Both"), QStringLiteral("user"));
        QCOMPARE(group.readEntry("UserOnly"), QStringLiteral("user"));
        QCOMPARE(config->groupList(), (QStringList{"G", "SystemGroup"}));
        QCOMPARE(config->writableFilePath(), configHome() + QStringLiteral("/cascaderc"));

        // Taken before the write, so the comparison after it shows that the system file has not
        // changed by a single byte.
        const QByteArray systemBefore = readFile(configDir() + QStringLiteral("/cascaderc"));
        group.writeXdgListEntry(QStringLiteral("New"), {QStringLiteral("a.desktop")}, MoxConfigBase::Persistent);
        QVERIFY(config->sync());
        QCOMPARE(readFile(configDir() + QStringLiteral("/cascaderc")), systemBefore);
        // Only the new key is added. SystemOnly and SystemGroup, which the config also holds in
        // memory, must not be copied, as they would then hide later changes to the system file.
        QCOMPARE(readFile(configHome() + QStringLiteral("/cascaderc")), QByteArray("[G]\nBoth=user\nUserOnly=user\nNew=a.desktop;\n"));

        // Flags 0 and absolute paths read exactly one file.
        MoxConfig simple(QStringLiteral("cascaderc"), MoxConfig::SimpleConfig);
        QCOMPARE(simple.group(QStringLiteral("G")).readEntry("SystemOnly"), QString());
        QCOMPARE(simple.group(QStringLiteral("G")).readEntry("Both"), QStringLiteral("user"));
        // An absolute path names one file, and even the flags for the full cascade add no other.
        // The user's value for Both is therefore not seen.
        MoxConfig single(configDir() + QStringLiteral("/cascaderc"), MoxConfig::FullConfig);
        QCOMPARE(single.group(QStringLiteral("G")).readEntry("Both"), QStringLiteral("system"));
        QCOMPARE(single.group(QStringLiteral("G")).readEntry("UserOnly"), QString());
    }

    // The user has no file of this name yet. Saving creates it with just the written key, while K
    // goes on being read from the system layer after the sync.
    void cascadeWithoutUserFile()
    {
        QVERIFY(MoxTest::writeFile(configDir() + QStringLiteral("/systemonlyrc"), "[G]\nK=system\n"));
        MoxSharedConfig::Ptr config = MoxSharedConfig::openConfig(QStringLiteral("systemonlyrc"), MoxConfig::CascadeConfig);
        MoxConfigGroup group = config->group(QStringLiteral("G"));
        QCOMPARE(group.readEntry("K"), QStringLiteral("system"));
        group.writeEntry(QStringLiteral("Mine"), QStringLiteral("user"));
        QVERIFY(config->sync());
        QCOMPARE(readFile(configHome() + QStringLiteral("/systemonlyrc")), QByteArray("[G]\nMine=user\n"));
        QCOMPARE(group.readEntry("K"), QStringLiteral("system"));
        QCOMPARE(group.readEntry("Mine"), QStringLiteral("user"));
    }

    // An empty name stands for the application's own file, whose name is the application name
    // followed by "rc". The config reports that resolved name, not the empty string.
    void applicationConfig()
    {
        const QString own = QCoreApplication::applicationName() + QStringLiteral("rc");
        QVERIFY(MoxTest::writeFile(configHome() + QLatin1Char('/') + own, "[MoxCadex]\nstrategy=file\n"));
        MoxSharedConfig::Ptr config = MoxSharedConfig::openConfig(QString(), MoxConfig::FullConfig);
        QCOMPARE(config->group(QStringLiteral("MoxCadex")).readEntry("strategy", QString()), QStringLiteral("file"));
        QCOMPARE(config->name(), own);
    }

    // A save edits the existing text and does not write the file anew from memory. Comments, blank
    // lines, spacing and even a line that cannot be parsed have to come through unchanged.
    void writeKeepsEverythingElse()
    {
        const QString path = scratchPath();
        const QByteArray original =
            "# A hand-written file\n"
            "\n"
            "[Default Applications]\n"
            "# keep this comment\n"
            "text/plain=old.desktop;\n"
            "image/png = viewer.desktop;\n"
            "Name=N\n"
            "Name[de]=N de\n"
            "not a key line\n"
            "\n"
            "[Added Associations]\n"
            "text/html=browser.desktop;\n"
            "  # indented comment\n"
            "\n"
            "[Removed Associations]\n"
            "text/x-c=ide.desktop;\n";
        QVERIFY(MoxTest::writeFile(path, original));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Invalid line")));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        MoxConfigGroup defaults = config.group(QStringLiteral("Default Applications"));
        // Makes one change of each kind: a value replaced where it stands, a key removed although
        // its line has spaces around the equals sign, a key added to an existing group, and a new
        // group.
        defaults.writeXdgListEntry(QStringLiteral("text/plain"), {QStringLiteral("new.desktop")});
        defaults.deleteEntry(QStringLiteral("image/png"));
        config.group(QStringLiteral("Added Associations")).writeXdgListEntry(QStringLiteral("text/css"), {QStringLiteral("a.desktop"), QStringLiteral("b.desktop")});
        config.group(QStringLiteral("New Group")).writeEntry(QStringLiteral("K"), QStringLiteral("v"));
        // Announced a second time because saving reads the file again and meets the same bad line.
        // Each announcement covers one message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Invalid line")));
        QVERIFY(config.sync());

        // The added key goes directly after the last key of its group, before the indented comment
        // and the blank line that follow. The new group goes to the end, with a blank line before
        // it.
        const QByteArray expected =
            "# A hand-written file\n"
            "\n"
            "[Default Applications]\n"
            "# keep this comment\n"
            "text/plain=new.desktop;\n"
            "Name=N\n"
            "Name[de]=N de\n"
            "not a key line\n"
            "\n"
            "[Added Associations]\n"
            "text/html=browser.desktop;\n"
            "text/css=a.desktop;b.desktop;\n"
            "  # indented comment\n"
            "\n"
            "[Removed Associations]\n"
            "text/x-c=ide.desktop;\n"
            "\n"
            "[New Group]\n"
            "K=v\n";
        QCOMPARE(readFile(path), expected);
        QVERIFY(!config.isDirty());
        QCOMPARE(config.group(QStringLiteral("Default Applications")).readXdgListEntry(QStringLiteral("text/plain")), QStringList{"new.desktop"});
        QVERIFY(!config.group(QStringLiteral("Default Applications")).hasKey(QStringLiteral("image/png")));
    }

    void writeMergesWithChangesOnDisk()
    {
        // Two writers that opened the same file: each keeps the other's keys.
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nA=1\n"));
        MoxConfig first(path, MoxConfig::SimpleConfig);
        // Both objects are opened before either one saves, so the second starts from a state
        // without B.
        MoxConfig second(path, MoxConfig::SimpleConfig);
        first.group(QStringLiteral("G")).writeEntry(QStringLiteral("B"), QStringLiteral("2"));
        second.group(QStringLiteral("G")).writeEntry(QStringLiteral("C"), QStringLiteral("3"));
        second.group(QStringLiteral("H")).writeEntry(QStringLiteral("D"), QStringLiteral("4"));
        QVERIFY(first.sync());
        // The second sync has to apply its own changes to the file as it is now. Writing out what
        // it read at the start would lose B. Afterwards it also knows the other writer's key, and
        // the lock file is gone.
        QVERIFY(second.sync());
        QCOMPARE(readFile(path), QByteArray("[G]\nA=1\nB=2\nC=3\n\n[H]\nD=4\n"));
        QCOMPARE(second.group(QStringLiteral("G")).readEntry("B"), QStringLiteral("2"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
    }

    // The file opens group G twice, with K and L set in both parts, which makes it matter which of
    // the equal lines a change touches.
    void writeDuplicates()
    {
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nK=1\nL=1\n[H]\n[G]\nK=2\nL=2\n"));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        config.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), QStringLiteral("3"));
        config.group(QStringLiteral("G")).deleteEntry(QStringLiteral("L"));
        config.group(QStringLiteral("G")).writeEntry(QStringLiteral("M"), QStringLiteral("new"));
        QVERIFY(config.sync());
        // The value read is the last one, so that is the one replaced; a deletion removes all.
        QCOMPARE(readFile(path), QByteArray("[G]\nK=1\n[H]\n[G]\nK=3\nM=new\n"));
        QCOMPARE(config.group(QStringLiteral("G")).readEntry("K"), QStringLiteral("3"));
        QVERIFY(!config.group(QStringLiteral("G")).hasKey("L"));
    }

    // Three threads save ten times each to one file, every thread through its own config. They
    // share nothing but the path and the failure counter, so the keys survive only if reading and
    // rewriting the file happens as one step.
    void concurrentWritersKeepEachOthersKeys()
    {
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nStart=1\n"));
        constexpr int writers = 3;
        constexpr int keysEach = 10;
        std::atomic<int> failures = 0;
        QList<QThread *> threads;
        for (int w = 0; w < writers; ++w) {
            // The thread number is captured by value, because the loop variable changes and ends
            // before the threads are started.
            threads.append(QThread::create([&, w] {
                MoxConfig config(path, MoxConfig::SimpleConfig);
                for (int k = 0; k < keysEach; ++k) {
                    config.group(QStringLiteral("G")).writeEntry(QStringLiteral("w%1k%2").arg(w).arg(k), QString::number(k));
                    if (!config.sync()) {
                        // Failures are counted here and checked later in the main thread. The
                        // counter is atomic because several threads may raise it at once.
                        ++failures;
                    }
                }
            }));
        }
        for (QThread *t : std::as_const(threads)) {
            t->start();
        }
        for (QThread *t : std::as_const(threads)) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        QCOMPARE(failures.load(), 0);
        MoxConfig result(path, MoxConfig::SimpleConfig);
        // Three writers with ten keys each and the Start key from the beginning make 31. A lost
        // update would show as a smaller number.
        QCOMPARE(result.group(QStringLiteral("G")).keyList().size(), writers * keysEach + 1);
    }

    void staleLockDoesNotBlock()
    {
        const QString path = scratchPath();
        // A lock left by a process that no longer runs.
        QVERIFY(MoxTest::writeFile(path + QStringLiteral(".lock"),
                                   "2147483646\ngone\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        config.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), QStringLiteral("v"));
        QVERIFY(config.sync());
        QCOMPARE(readFile(path), QByteArray("[G]\nK=v\n"));
    }

    // A file that only its owner may read must not become readable by others through a save,
    // whatever way the new content gets there.
    void writeKeepsPermissions()
    {
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nK=1\n"));
        const auto privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(path, privateMode));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        config.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), QStringLiteral("2"));
        QVERIFY(config.sync());
        QCOMPARE(readFile(path), QByteArray("[G]\nK=2\n"));
        // On Unix, Qt reports the rights of the current user in addition to those of the owner.
        // These extra bits are masked out, after which exactly the two owner bits may remain, with
        // none for group or others.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), privateMode);
    }

    // A file above the size limit is treated as empty for reading, but must not be treated as
    // empty for writing, or a save would replace it with one key.
    void oversizedFileIsRefused()
    {
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nK=1\n"));
        // Sparse: costs no disk space.
        QVERIFY(QFile::resize(path, 65 * 1024 * 1024));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("File too large")));
        MoxConfig config(path, MoxConfig::SimpleConfig);
        QVERIFY(config.groupList().isEmpty());
        config.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), QStringLiteral("2"));
        // Saving reads the file again, so the size warning comes once more, followed by the
        // refusal to write. The file keeps its 65 MiB.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("File too large")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not writing")));
        QVERIFY(!config.sync());
        QCOMPARE(QFileInfo(path).size(), 65 * 1024 * 1024);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("File too large")));
        // Drops the pending change. Otherwise the destructor would try to save it and give further
        // warnings. Reading again meets the large file a third time, hence the message announced
        // before it.
        config.reparseConfiguration();
        QFile::remove(path);
    }

    void groupsBeyondTheLimitAreSkipped()
    {
        // A file within the size limit may hold millions of groups, each a table of its own.
        QByteArray text;
        for (int i = 0; i < 10005; ++i) {
            text += "[G" + QByteArray::number(i) + "]\nK=" + QByteArray::number(i) + "\n";
        }
        // G1 was seen before the limit was reached, New was not. They tell "no new groups" apart
        // from "stop reading".
        text += "[G1]\nLate=kept\n[New]\nK=lost\n";
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, text));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("More than 10000 groups in .* line 20001 and every later new group are skipped")));
        const MoxConfig config(path, MoxConfig::SimpleConfig);
        // The five numbered groups too many and New are left out, and a single warning covers them
        // all.
        QCOMPARE(config.groupList().size(), 10000);
        QCOMPARE(config.entryMap(QStringLiteral("G9999")).value(QStringLiteral("K")), QStringLiteral("9999"));
        QVERIFY(!config.hasGroup(QStringLiteral("G10000")));
        QVERIFY(!config.hasGroup(QStringLiteral("New")));
        // A group seen before the limit goes on taking keys.
        QCOMPARE(config.entryMap(QStringLiteral("G1")).value(QStringLiteral("Late")), QStringLiteral("kept"));
    }

    // The values are chosen to hurt if they were written as they are: each contains something that
    // has a meaning in the file format or would be trimmed.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain text") << QStringLiteral("hello world");
        QTest::newRow("newlines, tabs and carriage returns") << QStringLiteral("a\nb\tc\rd");
        // The text itself contains \s and \; as ordinary characters. Unless the backslashes are
        // escaped on writing, reading would turn the first into a space.
        QTest::newRow("backslashes") << QStringLiteral("C:\\dir\\ \\s \\;");
        QTest::newRow("leading and trailing spaces") << QStringLiteral("  padded  ");
        QTest::newRow("semicolons") << QStringLiteral("a;b;");
        QTest::newRow("a trailing backslash") << QStringLiteral("end\\");
        // If the line feed were written raw, the rest would be read as a new group with a key of
        // its own. The test for exactly one group G catches that.
        QTest::newRow("a line that looks like a group") << QStringLiteral("\n[Evil]\nK=v");
        QTest::newRow("non-ASCII text") << QStringLiteral("日本語 ünïcödé");
        QTest::newRow("the empty string") << QString();
    }

    // Writes each value as a single entry and as list items, then requires the same text from a
    // config that has never seen it.
    void roundTrip()
    {
        QFETCH(QString, value);
        const QString path = scratchPath();
        {
            MoxConfig config(path, MoxConfig::SimpleConfig);
            config.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), value);
            config.group(QStringLiteral("G")).writeXdgListEntry(QStringLiteral("L"), {value + QStringLiteral("x"), QStringLiteral("y;z"), value});
            QVERIFY(config.sync());
        }
        MoxConfig config(path, MoxConfig::SimpleConfig);
        QCOMPARE(config.groupList(), QStringList{"G"});
        const MoxConfigGroup group = config.group(QStringLiteral("G"));
        QCOMPARE(group.readEntry(QStringLiteral("K"), QStringLiteral("<absent>")), value);
        QStringList expected{value + QStringLiteral("x"), QStringLiteral("y;z")};
        // List reading drops empty items. For the row with the empty string the third item is
        // therefore not expected back, while the first is still "x".
        if (!value.isEmpty()) {
            expected.append(value);
        }
        QCOMPARE(group.readXdgListEntry(QStringLiteral("L")), expected);
        QCOMPARE(group.keyList(), (QStringList{"K", "L"}));
    }

    // Users keep such files elsewhere and link to them. A save has to change the file the link
    // points to and leave the link in place.
    void symlinkedUserFileStaysALink()
    {
        const QString target = MoxTest::rootPath() + QStringLiteral("/dotfiles/mimeapps.list");
        QVERIFY(MoxTest::writeFile(target, "[Default Applications]\n# mine\ntext/plain=old.desktop;\n"));
        const QString link = configHome() + QStringLiteral("/mimeapps.list");
        // QFile::link() does not replace an existing file, so a leftover from elsewhere has to go
        // first. The link is relative and resolved from its own directory, not from the working
        // directory.
        QFile::remove(link);
        QVERIFY(QFile::link(QStringLiteral("../dotfiles/mimeapps.list"), link));

        MoxSharedConfig::Ptr config = MoxSharedConfig::openConfig(QStringLiteral("mimeapps.list"), MoxConfig::CascadeConfig);
        config->group(QStringLiteral("Default Applications")).writeXdgListEntry(QStringLiteral("text/plain"), {QStringLiteral("new.desktop")}, MoxConfigBase::Persistent);
        QVERIFY(config->sync());

        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(target), QByteArray("[Default Applications]\n# mine\ntext/plain=new.desktop;\n"));
        // Removed because this name lies in the shared user directory and not among the numbered
        // scratch files, so it would stay visible to later tests.
        QVERIFY(QFile::remove(link));
    }

    // A link is followed only when it and its directory belong to the user alone: one
    // that somebody else could have put there would make the user write where it points.
    void linkThatIsNotTheUsersIsNotFollowed_data()
    {
        // The modes are octal, and 01777 is that of a directory like /tmp, where anybody may add
        // files but remove only their own. In the reasons %1 stands for the link and %2 for its
        // directory, filled in by the test.
        QTest::addColumn<int>("dirMode");
        QTest::addColumn<bool>("otherDirOwner");
        QTest::addColumn<bool>("otherLinkOwner");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another user's link in a shared directory") << 01777 << false << true << "it is a symbolic link of another user (uid 65534)";
        QTest::newRow("the user's link in a directory others may write")
            << 0777 << false << false << "the symbolic link %1 lies in %2, a directory that is not the user's alone";
        QTest::newRow("the user's link in another user's directory")
            << 0755 << true << false << "the symbolic link %1 lies in %2, a directory that is not the user's alone";
    }

    void linkThatIsNotTheUsersIsNotFollowed()
    {
        if (::geteuid() != 0) {
            QSKIP("files of another user are made with chown, which needs root");
        }
        QFETCH(int, dirMode);
        QFETCH(bool, otherDirOwner);
        QFETCH(bool, otherLinkOwner);
        QFETCH(QString, reason);
        // The mode goes into the name as a decimal number, followed by "o" for another owner or
        // "u" for the user. 0777 gives "511u" and 0755 gives "493o", so each row has a directory
        // of its own.
        const QString dir = MoxTest::rootPath() + QStringLiteral("/foreign-links/") + QString::number(dirMode) + (otherDirOwner ? "o" : "u");
        QVERIFY(QDir().mkpath(dir));
        // Set explicitly, because the mode of a newly made directory is reduced by the umask and
        // 0777 might not result.
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(dirMode)), 0);
        const QString target = MoxTest::rootPath() + QStringLiteral("/home/.profile");
        QVERIFY(MoxTest::writeFile(target, "export EDITOR=vi\n"));
        const QString link = dir + QStringLiteral("/mimeapps.list");
        QVERIFY(QFile::link(target, link));
        if (otherLinkOwner) {
            // lchown() changes the link itself. chown() would follow it and change the owner of
            // the target.
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
        }
        if (otherDirOwner) {
            QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        }

        MoxConfig config(link, MoxConfig::SimpleConfig);
        config.group(QStringLiteral("Default Applications")).writeEntry(QStringLiteral("text/plain"), QStringLiteral("evil.desktop"));
        // The reason of the first row has no placeholders. Replacing text leaves it as it is,
        // whereas arg() would print a warning about a missing place.
        reason.replace(QLatin1String("%1"), link).replace(QLatin1String("%2"), dir);
        // A plain string must match the whole message, so the refusal is checked along with the
        // exact reason and both paths.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Not writing %1 because %2").arg(link, reason)));
        QVERIFY(!config.sync());
        // The target must be untouched, and the link must still be a link. Replacing it with a
        // regular file would be another wrong way to save.
        QCOMPARE(readFile(target), QByteArray("export EDITOR=vi\n"));
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // Each of the two links points to the other, so there is no file at the end. Saving has to
    // notice this and give up, and not replace one link by a file.
    void linkLoopIsNotReplaced()
    {
        const QString a = scratchPath();
        const QString b = scratchPath();
        // Links are made before any file is written at this path, and QFile::link() does not
        // create directories.
        QVERIFY(QDir().mkpath(QFileInfo(a).absolutePath()));
        QVERIFY(QFile::link(b, a));
        QVERIFY(QFile::link(a, b));
        MoxConfig config(a, MoxConfig::SimpleConfig);
        config.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), QStringLiteral("v"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("loop")));
        QVERIFY(!config.sync());
        QVERIFY(QFileInfo(a).isSymLink());
        QVERIFY(QFileInfo(b).isSymLink());
        // Discards the pending entry so that the destructor has nothing left to save.
        config.reparseConfiguration();
    }

    // A default-constructed group belongs to no config. Reading from it is allowed and gives the
    // defaults or nothing, so callers need not check isValid() first.
    void groupsWithoutConfiguration()
    {
        const MoxConfigGroup group;
        QVERIFY(!group.isValid());
        QVERIFY(!group.exists());
        QCOMPARE(group.readEntry("K", "d"), QStringLiteral("d"));
        QCOMPARE(group.readEntry("K", true), true);
        QVERIFY(group.entryMap().isEmpty());
        QVERIFY(!group.hasKey("K"));
    }

    // A failed save must not lose the change. It stays readable and pending, and a later sync can
    // write it once the directory permits.
    void unwritableChangesAreKept()
    {
        const QString dir = MoxTest::rootPath() + QStringLiteral("/readonly");
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/rc");
        QVERIFY(MoxTest::writeFile(path, "[G]\nK=1\n"));
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Removing the write right has no effect for root, for example. The rights are then
        // restored before the skip, as the rest could not fail the way it must.
        if (QFileInfo(dir).isWritable()) {
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("running with permissions that ignore file modes");
        }
        MoxConfig config(path, MoxConfig::SimpleConfig);
        config.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), QStringLiteral("2"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot")));
        QVERIFY(!config.sync());
        QVERIFY(config.isDirty());
        QCOMPARE(config.group(QStringLiteral("G")).readEntry("K"), QStringLiteral("2"));
        QCOMPARE(readFile(path), QByteArray("[G]\nK=1\n"));
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Nothing has been written to the config again since the failure. The success therefore
        // shows that the old change was still waiting.
        QVERIFY(config.sync());
        QCOMPARE(readFile(path), QByteArray("[G]\nK=2\n"));
    }

    void unsafeKeysAreRefused()
    {
        const QString path = scratchPath();
        MoxConfig config(path, MoxConfig::SimpleConfig);
        MoxConfigGroup group = config.group(QStringLiteral("G"));
        // Each key would be read back as something else: a=b as key a, [G2] as a group header, #x
        // as a comment, the line feed as two lines, and the empty key as an invalid line. One
        // warning is expected for each, and nothing becomes pending.
        for (const QString &key : {QStringLiteral("a=b"), QStringLiteral("[G2]"), QStringLiteral("#x"), QStringLiteral("a\nb"), QString()}) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing to write")));
            group.writeEntry(key, QStringLiteral("v"));
        }
        QVERIFY(!config.isDirty());
    }

    void unsavedAndTransientChanges()
    {
        const QString path = scratchPath();
        QVERIFY(MoxTest::writeFile(path, "[G]\nK=1\n"));
        {
            MoxConfig config(path, MoxConfig::SimpleConfig);
            // Empty flags mean that the entry is kept in memory only. It can be read, but the
            // config does not count as changed and T never appears in the file.
            config.group(QStringLiteral("G")).writeEntry(QStringLiteral("T"), QStringLiteral("mem"), MoxConfigBase::WriteConfigFlags());
            QCOMPARE(config.group(QStringLiteral("G")).readEntry("T"), QStringLiteral("mem"));
            QVERIFY(!config.isDirty());
            config.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), QStringLiteral("2"));
            // Reading the file again throws away the unsaved K=2. This is also how other tests get
            // rid of changes before the destructor.
            config.reparseConfiguration();
            QCOMPARE(config.group(QStringLiteral("G")).readEntry("K"), QStringLiteral("1"));
            config.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), QStringLiteral("3"));
        }
        // Destroying a configuration with pending writes saves them.
        QCOMPARE(readFile(path), QByteArray("[G]\nK=3\n"));
    }

    // The rows gather text of one to four bytes per character, broken sequences, and the values at
    // each border of what UTF-8 permits. No result is given, since the test compares two readings
    // with each other.
    void bytesAreReadAsTheirDecodedText_data()
    {
        QTest::addColumn<QByteArray>("contents");

        const QByteArray pad("[G]\nKey=0123456789abc");
        QTest::newRow("two-, three- and four-byte sequences")
            << QByteArray("[G]\nA=\xc3\xa4\xce\xb1 \xe4\xb8\xad\xed\x9e\xa3\xef\xbc\x8c \xf0\x9f\x98\x80\n");
        QTest::newRow("a sequence across sixteen bytes") << pad + "\xe4\xb8\xad\xe4\xb8\xad\n";
        QTest::newRow("a key and a translation beyond ASCII")
            << QByteArray("[G]\nN\xce\xb1me[de]=x\nName[d\xc3\xa4]=y\nName[de]=\xc3\xa4\n");
        QTest::newRow("a group name beyond ASCII") << QByteArray("[Gr\xc3\xbc\xc3\x9f]\nA=1\n");
        QTest::newRow("a byte order mark stays a character") << QByteArray("\xef\xbb\xbf[G]\nA=1\n");
        QTest::newRow("a warning about a line beyond ASCII") << QByteArray("[G]\nbroken \xc3\xa4\n[H\xc3\xa4\nA=1\n");
        // The length keeps the NUL inside the array: 4 bytes for the header, 7 for the line with
        // the NUL and 4 for the last line.
        QTest::newRow("a NUL and a sequence in one line") << QByteArray("[G]\nA=\xc3\xa4\0b\nB=2\n", 15);
        QTest::newRow("a NUL in the next line") << QByteArray("[G]\nA=1\nB=x\0y and more text\n", 28);
        QTest::newRow("a last line without a line break") << QByteArray("[G]\nA=\xe4\xb8\xad");
        // The first two bytes of a sequence end one line and a matching last byte begins the next
        // value. The two parts must not be joined across the line break.
        QTest::newRow("a sequence cut by the line break") << QByteArray("[G]\nA=\xe4\xb8\nB=\xad\n");
        QTest::newRow("a sequence cut by the end") << QByteArray("[G]\nA=x\xf0\x9f\x98");
        QTest::newRow("a sequence cut at sixteen bytes") << pad + "\xe4\xb8\n";
        QTest::newRow("a continuation byte alone") << QByteArray("[G]\nA=\x80\n");
        QTest::newRow("a lead byte before ASCII") << QByteArray("[G]\nA=\xc3x\n");
        // C0 AF would spell a slash and C1 BF the character U+007F, both of which need only one
        // byte. UTF-8 forbids such longer forms.
        QTest::newRow("an overlong two-byte form") << QByteArray("[G]\nA=\xc0\xaf\nB=\xc1\xbf\n");
        // E0 9F BF would be U+07FF, which fits in two bytes. The next row has its neighbour E0 A0
        // 80, U+0800, the first character that really needs three.
        QTest::newRow("an overlong three-byte form") << QByteArray("[G]\nA=\xe0\x9f\xbf\n");
        QTest::newRow("the first three-byte form") << QByteArray("[G]\nA=\xe0\xa0\x80\n");
        QTest::newRow("a surrogate") << QByteArray("[G]\nA=ok\nB=\xed\xa0\x80\n");
        // ED 9F BF is U+D7FF and valid, while ED A0 80 in the row above is U+D800 and not. The two
        // differ only in the continuation bytes.
        QTest::newRow("the last character before the surrogates") << QByteArray("[G]\nA=\xed\x9f\xbf\n");
        QTest::newRow("noncharacters") << QByteArray("[G]\nA=\xef\xb7\x90\nB=\xef\xbf\xbe\nC=\xf0\x9f\xbf\xbf\n");
        // U+FDCF and U+FDF0 lie just outside a range of noncharacters. The third is U+FFFD itself,
        // written properly in the file, which must not be taken for a sign of broken bytes.
        QTest::newRow("characters beside the noncharacters") << QByteArray("[G]\nA=\xef\xb7\x8f\xef\xb7\xb0\xef\xbf\xbd\n");
        QTest::newRow("an overlong four-byte form") << QByteArray("[G]\nA=\xf0\x8f\xbf\xbf\n");
        // F4 8F BF BD is U+10FFFD, still within Unicode. F4 90 80 80 would be U+110000, one past
        // the last code point, and F5 can begin no sequence at all.
        QTest::newRow("beyond the last code point") << QByteArray("[G]\nA=\xf4\x8f\xbf\xbd\nB=\xf4\x90\x80\x80\nC=\xf5\x80\n");
        QTest::newRow("bytes that never stand in UTF-8") << QByteArray("[G]\nA=\xfe\xff\n");
        QTest::newRow("Thai and Devanagari letters over sixteen bytes")
            << QByteArray("[G]\nA=\xe0\xb8\x81\xe0\xb8\x82\xe0\xa4\x95\xe0\xa4\x96 \xe0\xb8\x81\xe0\xa4\x95\xed\x9f\xbf\xef\xbc\x8c\n");
        // "Key=" and eleven characters make 15 bytes, so the lead byte is the sixteenth of its
        // line and the rest falls behind it. A reader working in steps of sixteen has to carry the
        // check over.
        QTest::newRow("an overlong form whose lead ends sixteen bytes") << QByteArray("[G]\nKey=0123456789a\xe0\x9f\xbf\n");
        QTest::newRow("a surrogate whose lead ends sixteen bytes") << QByteArray("[G]\nKey=0123456789a\xed\xa0\x80\n");
        QTest::newRow("a noncharacter whose lead ends sixteen bytes") << QByteArray("[G]\nKey=0123456789a\xef\xbf\xbf\n");
        QTest::newRow("a three-byte lead as the last byte") << QByteArray("[G]\nA=\xe0");
    }

    // A file is read from its bytes where they are UTF-8 text, decoding only what is kept;
    // what comes out must be what decoding the whole file and then parsing it gives.
    void bytesAreReadAsTheirDecodedText()
    {
        QFETCH(QByteArray, contents);
        const QStringList suffixes{QStringLiteral("de")};
        // The filter holds the address of the list, so the list has to be declared first and
        // outlive it.
        const MoxKeyFile::TranslationFilter filter{u"G", &suffixes};
        // Compared once with no filter and once with one. The filter decides what is kept, so it
        // can lead the direct route through different code.
        QCOMPARE(readingOf(contents, true, nullptr), readingOf(contents, false, nullptr));
        QCOMPARE(readingOf(contents, true, &filter), readingOf(contents, false, &filter));
    }

    void randomBytesAreReadAsTheirDecodedText()
    {
        // Pieces that make sequences wherever they fall in sixteen bytes, then pieces that
        // break them; most files are made of the first kind only, to be read from bytes.
        const QList<QByteArray> pieces{"\n", "=", "[", "]", " ", "\r", "#", "a", "Name", "[de]", "[el]", QByteArray("\0", 1),
                                       "\xc3\xa4", "\xe4\xb8\xad", "\xed\x9e\xa3", "\xef\xbc\x8c", "\xe0\xa0\x80", "\xc2\x80",
                                       "\xf0\x9f\x98\x80", "0123456789abcdef",
                                       "\xce", "\xb1", "\xe4\xb8", "\xed\xa0\x80", "\xef\xbf\xbe", "\xef\xb7\x90", "\xe0\x9f\xbf",
                                       "\xc0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\xbf\xbe", "\x80", "\xff"};
        // The number of pieces at the front of the list that are valid by themselves, from the
        // line feed to the sixteen ASCII characters. It must be changed with the list, as a wrong
        // count would mix the two kinds.
        const int wellFormed = 20;
        const QStringList suffixes{QStringLiteral("de")};
        const MoxKeyFile::TranslationFilter filter{u"G", &suffixes};
        // The seed is fixed, so each run builds the same files and a failure can be repeated.
        QRandomGenerator random(16);
        for (int round = 0; round < 3000; ++round) {
            QByteArray contents("[G]\n");
            const int count = int(random.bounded(1, 40));
            // Every fourth round draws from all 32 pieces, the others from the first 20. A file
            // joins 1 to 39 pieces, since the upper bound is not included.
            const int choices = round % 4 == 0 ? int(pieces.size()) : wellFormed;
            for (int n = 0; n < count; ++n) {
                contents += pieces.at(random.bounded(choices));
            }
            // Odd rounds use the filter and even rounds do not. Both routes get the same choice,
            // as their results would differ otherwise.
            const QStringList direct = readingOf(contents, true, round % 2 ? &filter : nullptr);
            const QStringList decoded = readingOf(contents, false, round % 2 ? &filter : nullptr);
            if (direct != decoded) {
                // Reached only when the lists differ. Joining them puts the readings into the
                // failure message as a whole, and not for each of the 3000 rounds.
                QCOMPARE(direct.join(u'\n'), decoded.join(u'\n'));
            }
        }
    }

    // The suffix becomes the end of the file name, so here the path is the part under test and not
    // the contents.
    void fileNamesBeyondAsciiAreRead_data()
    {
        QTest::addColumn<QString>("suffix");

        QTest::newRow("letters beyond ASCII") << QStringLiteral("-Gr\u00fc\u00dfe.conf");
        QTest::newRow("a character beyond the basic plane") << QStringLiteral("-\U0001F600.conf");
    }

    // The file is written and opened by the same path. The value "absent" would mean that the
    // config looked for a file under another name.
    void fileNamesBeyondAsciiAreRead()
    {
        QFETCH(QString, suffix);
        const QString path = scratchPath(suffix);
        QVERIFY(MoxTest::writeFile(path, "[G]\nK=v\n"));
        const MoxConfig config(path, MoxConfig::SimpleConfig);
        QCOMPARE(config.group(QStringLiteral("G")).readEntry("K", "absent"), QStringLiteral("v"));
    }

    void missingAndUnreadableFiles()
    {
        // Neither the file nor its directories exist. This counts as an empty config and not as an
        // error the caller has to handle.
        MoxConfig missing(MoxTest::rootPath() + QStringLiteral("/does/not/exist"), MoxConfig::SimpleConfig);
        QVERIFY(missing.groupList().isEmpty());
        QVERIFY(!missing.group(QStringLiteral("G")).exists());
        QCOMPARE(missing.group(QStringLiteral("G")).readEntry("K", "d"), QStringLiteral("d"));

        const QString dirPath = MoxTest::rootPath() + QStringLiteral("/a-directory");
        QVERIFY(QDir().mkpath(dirPath));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not a regular file")));
        MoxConfig directory(dirPath, MoxConfig::SimpleConfig);
        QVERIFY(directory.groupList().isEmpty());
        directory.group(QStringLiteral("G")).writeEntry(QStringLiteral("K"), QStringLiteral("v"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not a regular file")));
        // Saving looks at the path again, warns that it is no regular file, and then refuses to
        // write. The directory must not be replaced by a file.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not writing")));
        QVERIFY(!directory.sync());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not a regular file")));
        // Clears the pending entry before the destructor runs. It reads the path once more, which
        // explains the third announcement of the same message.
        directory.reparseConfiguration();
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it has to be included after the class, as the last line does.
MOX_TEST_MAIN(MoxConfigTest)
#include "tst_moxconfig.moc"
