/*
 * Checks how menu groups take their fields from a .directory file, how a group's record survives a
 * byte stream, and how groups come back from a whole database. The record tests stay in memory and
 * pass through recordBytes() and readRecord(). The database tests fill a MenuBuild, call
 * writeAndUse() and only then ask MoxServiceGroup or the factory. Several of them look through
 * d_func(), since stored child paths and loaded child objects are separate lists that the public
 * calls do not tell apart. The tests share the data tree on disk and the one MoxCadex::self(), so
 * init() resets the tree first.
 */
#include "moxmenutestdatabase.h"
#include "moxtesthelpers.h"

#include "moxcadexdict.h"
#include "moxcadexformat_p.h"
#include "moxservicegroup.h"
#include "moxservicegroup_p.h"
#include "moxservicegroupfactory_p.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTest>

using namespace MoxMenuTest;

namespace
{
// Gives the record exactly as save() writes it, with the type number in front, so the tests can
// count byte offsets from the start of the result.
QByteArray recordBytes(MoxServiceGroup &group)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    // The bytes of a QDataStream depend on its settings, so the writer here and the reader in
    // readRecord() must go through the same prepare(). Otherwise the fixed offsets in
    // corruptRecords_data() would not hold either.
    MoxCadexFormat::prepare(stream);
    group.save(stream);
    return buffer.data();
}

// Reads the record in @p bytes as the factory does: type first, then the group.
MoxServiceGroupPtr readRecord(const QByteArray &bytes, QDataStream::Status *status = nullptr)
{
    QBuffer buffer;
    // The bytes are set before the buffer is opened, because QBuffer refuses setData() while it is
    // open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    MoxCadexFormat::prepare(stream);
    qint32 type = 0;
    // The type is taken off the stream but not checked. Without this read the constructor would
    // take those four bytes for the length of the path.
    stream >> type;
    MoxServiceGroupPtr group(new MoxServiceGroup(stream, 0, false));
    // A broken record still yields an object, so the stream status is what tells the caller that
    // reading failed. It has to be fetched here, while the stream still exists.
    if (status) {
        *status = stream.status();
    }
    return group;
}
}

// Qt Test runs the private slots one by one and repeats a slot for each row of the _data slot with
// the matching name. A failing QVERIFY or QCOMPARE returns from the slot at once, so anything a
// test must undo has to be undone before its checks.
class TestMoxServiceGroup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. The rows of
    // directoryFiles() need that: the first one writes x.directory, and the next one expects the
    // same file to be absent.
    void init()
    {
        QVERIFY(resetTree());
    }

    // Rows with empty contents write no file at all. Where no Name is given, the caption comes
    // from the path: the trailing slash goes, then all up to the last remaining slash, so
    // "Games/Arcade/" becomes "Games/Arcade" and then "Arcade". The icon falls back to "folder".
    void directoryFiles_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("noDisplay");
        QTest::addColumn<bool>("deleted");

        QTest::newRow("a file without Name takes the last component of the path") << QByteArray("[Desktop Entry]\nIcon=games\n")
                                                                                  << QStringLiteral("Games/Arcade/") << QStringLiteral("Arcade")
                                                                                  << QStringLiteral("games") << false << false;
        QTest::newRow("a missing file gives the defaults") << QByteArray() << QStringLiteral("Games/") << QStringLiteral("Games")
                                                           << QStringLiteral("folder") << false << false;
        QTest::newRow("the root path gives an empty caption")
            << QByteArray() << QStringLiteral("/") << QString() << QStringLiteral("folder") << false << false;
        // After the trailing slash is dropped, "/x" has its only slash at index 0. That slash does
        // not count as a separator, so the caption keeps it and is "/x", not "x".
        QTest::newRow("a slash at index 0 does not shorten the caption")
            << QByteArray() << QStringLiteral("/x/") << QStringLiteral("/x") << QStringLiteral("folder") << false << false;
        QTest::newRow("Name and Icon are taken as written") << QByteArray("[Desktop Entry]\nName=Spiele\nIcon=applications-games\n")
                                                            << QStringLiteral("Games/") << QStringLiteral("Spiele")
                                                            << QStringLiteral("applications-games") << false << false;
        QTest::newRow("NoDisplay hides the group") << QByteArray("[Desktop Entry]\nName=G\nNoDisplay=true\n") << QStringLiteral("G/")
                                                   << QStringLiteral("G") << QStringLiteral("folder") << true << false;
        // The file has no NoDisplay key here; the leading dot of the caption alone sets
        // noDisplay().
        QTest::newRow("a caption that begins with a dot hides the group")
            << QByteArray("[Desktop Entry]\nName=.hidden\n") << QStringLiteral("G/") << QStringLiteral(".hidden") << QStringLiteral("folder") << true
            << false;
        // Hidden and NoDisplay are kept apart: Hidden=true sets isDeleted() and leaves noDisplay()
        // false, and the NoDisplay row above shows the reverse.
        QTest::newRow("Hidden marks the group deleted") << QByteArray("[Desktop Entry]\nName=G\nHidden=true\n") << QStringLiteral("G/")
                                                        << QStringLiteral("G") << QStringLiteral("folder") << false << true;
        // Neither the control bytes nor the line with an empty key may make the group invalid. It
        // ends up with the same defaults as a group whose file is missing.
        QTest::newRow("a file that is no desktop file gives the defaults")
            << QByteArray("\x01\x02 binary [[[ \n=\n") << QStringLiteral("Bin/") << QStringLiteral("Bin") << QStringLiteral("folder") << false << false;
    }

    void directoryFiles()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, relPath);
        QFETCH(QString, caption);
        QFETCH(QString, icon);
        QFETCH(bool, noDisplay);
        QFETCH(bool, deleted);

        const QString file = dataDir(1) + QStringLiteral("/dirs/x.directory");
        // Skipping the write leaves the path pointing at a file that does not exist. The group
        // must still be valid and must still report that path from directoryEntryPath().
        if (!contents.isEmpty()) {
            QVERIFY(MoxTest::writeFile(file, contents));
        }
        MoxServiceGroup group(file, relPath);
        QVERIFY(group.isValid());
        QCOMPARE(group.relPath(), relPath);
        // The name of a group is its full relative path with the trailing slash; the text meant
        // for display is the caption.
        QCOMPARE(group.name(), relPath);
        QCOMPARE(group.caption(), caption);
        QCOMPARE(group.icon(), icon);
        QCOMPARE(group.noDisplay(), noDisplay);
        QCOMPARE(group.isDeleted(), deleted);
        QCOMPARE(group.directoryEntryPath(), file);
        // 4 is the inline value a group has until setInlineValue() is called, whatever the
        // .directory file holds.
        QCOMPARE(group.inlineValue(), 4);
        // A group answers to its own type and to the general TypeEntry, so code that walks mixed
        // entries can test for either.
        QVERIFY(group.isType(TypeServiceGroup));
        QVERIFY(group.isType(TypeEntry));
        QVERIFY(!group.isSeparator());
    }

    // Covers the keys that directoryFiles() leaves out. The generic names are split at commas
    // only, so "Word Processor" stays one item in spite of its space.
    void directoryFileKeys()
    {
        const QString file = dataDir(1) + QStringLiteral("/dirs/office.directory");
        QVERIFY(MoxTest::writeFile(file, "[Desktop Entry]\nType=Directory\nName=Office\nComment=Work\nX-MOX-BaseGroup=office\n"
                                         "X-MOX-SuppressGenericNames=Word Processor,Spreadsheet\n"));
        MoxServiceGroup group(file, QStringLiteral("Office/"));
        QCOMPARE(group.comment(), QStringLiteral("Work"));
        QCOMPARE(group.baseGroupName(), QStringLiteral("office"));
        QCOMPARE(group.suppressGenericNames(), (QStringList{QStringLiteral("Word Processor"), QStringLiteral("Spreadsheet")}));

        // Without a file name, the path followed by ".directory" is read.
        MoxServiceGroup byPath(QString(), QStringLiteral("Office/"));
        QCOMPARE(byPath.directoryEntryPath(), QStringLiteral("Office/.directory"));
        QCOMPARE(byPath.caption(), QStringLiteral("Office"));
    }

    // Saves a group with distinct values in its fields and reads it again, which would show two
    // fields written and read in different order. It also pins down what the record leaves out on
    // purpose: the inline limit, separators and the child objects themselves.
    void recordRoundTrip()
    {
        const QString file = dataDir(1) + QStringLiteral("/dirs/games.directory");
        QVERIFY(MoxTest::writeFile(file, "[Desktop Entry]\nName=Games\nIcon=games\nComment=Play\nNoDisplay=true\nX-MOX-BaseGroup=games\n"
                                         "X-MOX-SuppressGenericNames=Game\n"));
        MoxServiceGroup group(file, QStringLiteral("Games/"));
        group.setLayoutInfo({QStringLiteral(":M"), QStringLiteral(":S"), QStringLiteral(":F")});
        // Only two of the four display flags are set, giving the pattern on, off, on, off in
        // record order. A swap of two neighbouring flags would therefore show in the checks below.
        group.setShowEmptyMenu(true);
        group.setInlineAlias(true);
        // 9 differs from the default of 4, so the later comparison with 4 proves that the value
        // was dropped and not merely equal by chance.
        group.setInlineValue(9);
        // The service is held in a local because its entryPath() is compared with the stored child
        // path after reading.
        const MoxServicePtr service = makeService(QStringLiteral("a.desktop"));
        group.addEntry(MoxCadexEntryPtr(service.data()));
        group.addEntry(MoxCadexEntryPtr(new MoxServiceSeparator));
        group.addEntry(MoxCadexEntryPtr(new MoxServiceGroup(QStringLiteral("Games/Arcade/"))));

        const QByteArray bytes = recordBytes(group);
        QDataStream::Status status = QDataStream::Ok;
        const MoxServiceGroupPtr read = readRecord(bytes, &status);
        QCOMPARE(status, QDataStream::Ok);
        QCOMPARE(read->relPath(), QStringLiteral("Games/"));
        QCOMPARE(read->caption(), QStringLiteral("Games"));
        QCOMPARE(read->icon(), QStringLiteral("games"));
        QCOMPARE(read->comment(), QStringLiteral("Play"));
        QCOMPARE(read->baseGroupName(), QStringLiteral("games"));
        QCOMPARE(read->suppressGenericNames(), QStringList{QStringLiteral("Game")});
        QCOMPARE(read->directoryEntryPath(), file);
        QCOMPARE(read->layoutInfo(), group.layoutInfo());
        QVERIFY(read->noDisplay());
        QVERIFY(read->showEmptyMenu());
        QVERIFY(read->inlineAlias());
        QVERIFY(!read->showInlineHeader());
        QVERIFY(!read->allowInline());
        // The inline limit is not stored.
        QCOMPARE(read->inlineValue(), 4);
        // Separators are not stored; the child count was computed before writing.
        QCOMPARE(read->d_func()->childPaths, (QStringList{service->entryPath(), QStringLiteral("Games/Arcade/")}));
        // The count of 1 is a.desktop alone: the separator is no service, and the Arcade group has
        // nothing below it.
        QCOMPARE(read->childCount(), 1);
        // Reading a record restores the paths of the children and creates no objects for them.
        QVERIFY(read->d_func()->children.isEmpty());
    }

    // Patches flag bytes by hand to show that a flag is on for any value but zero, not just for 1.
    void recordFlagsAcceptAnyNonZeroByte()
    {
        MoxServiceGroup group(QStringLiteral("G/"));
        // The offsets count from the end because the flags are the last four bytes, whatever the
        // lengths of the strings before them. The byte at size - 3 is left alone: the fresh group
        // saved it as 0, and it must read back as showInlineHeader() false.
        QByteArray bytes = recordBytes(group);
        // The record ends with the four display flags; store 7, 0, 255 and 1 there.
        bytes[bytes.size() - 4] = 7;
        bytes[bytes.size() - 2] = char(255);
        bytes[bytes.size() - 1] = 1;
        const MoxServiceGroupPtr read = readRecord(bytes);
        QVERIFY(read->showEmptyMenu());
        QVERIFY(!read->showInlineHeader());
        QVERIFY(read->inlineAlias());
        QVERIFY(read->allowInline());
    }

    // The columns describe one damage each. A positive cut is the length to keep, a negative one
    // the number of bytes to drop at the end, and 0 leaves the length alone. A patchAt of -1 means
    // no patch; otherwise four bytes from there are overwritten. Rows without a patch give 1 as
    // the value, since 0 has a meaning of its own.
    void corruptRecords_data()
    {
        QTest::addColumn<int>("cut");
        QTest::addColumn<int>("patchAt");
        QTest::addColumn<quint32>("patchValue");

        // The record of group "G/" with caption "G", icon "folder" and no comment: type at
        // 0, path at 4, caption at 12, icon at 18, comment at 34, child-path count at 38.
        // A patch value of 0 stands for one string more than the remaining bytes can hold.
        QTest::newRow("a record cut inside the caption") << 16 << -1 << 1u;
        // Dropping three bytes leaves one of the four flags, so the strings are complete and
        // reading fails only at the very end.
        QTest::newRow("a record cut before the flags") << -3 << -1 << 1u;
        QTest::newRow("a child-path count of two billion") << 0 << 38 << 0x7fffffffu;
        QTest::newRow("a child-path count one beyond the remaining bytes") << 0 << 38 << 0u;
        // 0xffffffff is how QDataStream marks a null string and would be no error, so the value
        // just below it is used as the length.
        QTest::newRow("a caption length of four gigabytes minus two") << 0 << 12 << 0xfffffffeu;
    }

    // Damages a good record and expects a failed stream status together with an empty child list.
    // The empty list matters because a huge count must not leave half-filled or preallocated paths
    // behind.
    void corruptRecords()
    {
        QFETCH(int, cut);
        QFETCH(int, patchAt);
        QFETCH(quint32, patchValue);

        MoxServiceGroup group(QString(), QStringLiteral("G/"));
        QByteArray bytes = recordBytes(group);
        // Guards the offsets in the data table: if the layout before the child-path count changed,
        // the patches would hit other fields, and this check would fail first.
        QCOMPARE(bytes.mid(38, 4), QByteArray(4, '\0'));
        if (patchValue == 0) {
            // A string takes at least the four bytes of its length, so the bytes after the count,
            // which ends at 42, hold at most a quarter as many strings. With 20 bytes left that is
            // 5 strings, and the patch asks for 6.
            patchValue = quint32((bytes.size() - 42) / 4 + 1);
        }
        if (cut > 0) {
            bytes.truncate(cut);
        } else if (cut < 0) {
            bytes.chop(-cut);
        }
        if (patchAt >= 0) {
            // QDataStream writes big-endian by default, so the highest byte goes first: 0x7fffffff
            // is stored as 7f ff ff ff.
            for (int i = 0; i < 4; ++i) {
                bytes[patchAt + i] = char((patchValue >> (24 - 8 * i)) & 0xff);
            }
        }
        QDataStream::Status status = QDataStream::Ok;
        const MoxServiceGroupPtr read = readRecord(bytes, &status);
        QVERIFY(status != QDataStream::Ok);
        QVERIFY(read->d_func()->childPaths.isEmpty());
    }

    // The count goes down through sub-groups. The root gets 1 from shown.desktop, 0 from
    // hidden.desktop, 0 from the separator, 2 from Sub/ and 1 from Hidden/, which makes 4.
    void childCountCountsDisplayableServicesBelow()
    {
        MoxServiceGroupPtr group(new MoxServiceGroup(QStringLiteral("/")));
        MoxServiceGroupPtr sub(new MoxServiceGroup(QStringLiteral("Sub/")));
        MoxServiceGroupPtr hiddenSub(new MoxServiceGroup(QStringLiteral("Hidden/")));
        hiddenSub->d_func()->setFlag(MoxServiceGroupPrivate::NoDisplayFlag, true);
        group->addEntry(MoxCadexEntryPtr(makeService(QStringLiteral("shown.desktop")).data()));
        group->addEntry(MoxCadexEntryPtr(makeService(QStringLiteral("hidden.desktop"), "NoDisplay=true\n").data()));
        group->addEntry(MoxCadexEntryPtr(new MoxServiceSeparator));
        group->addEntry(MoxCadexEntryPtr(sub.data()));
        group->addEntry(MoxCadexEntryPtr(hiddenSub.data()));
        // Sub/ is filled after it was added to the root. The root holds the same object, so these
        // services count too, provided they are added before the first childCount() call.
        sub->addEntry(MoxCadexEntryPtr(makeService(QStringLiteral("s1.desktop")).data()));
        sub->addEntry(MoxCadexEntryPtr(makeService(QStringLiteral("s2.desktop")).data()));
        // A hidden sub-group's services count all the same.
        hiddenSub->addEntry(MoxCadexEntryPtr(makeService(QStringLiteral("s3.desktop")).data()));
        QCOMPARE(group->childCount(), 4);
        QCOMPARE(sub->childCount(), 2);
        // The count is cached.
        sub->addEntry(MoxCadexEntryPtr(makeService(QStringLiteral("s4.desktop")).data()));
        QCOMPARE(sub->childCount(), 2);
    }

    // The listed service sits in a sub-group next to one plain service in the root. A count of 2
    // means that both are shown, and 1 means that the desktop keys left the listed one out.
    void childCountLeavesOutServicesNotShownInThisDesktop_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("count");
        QTest::newRow("only shown in another desktop") << QByteArray("OnlyShowIn=Other;\n") << 1;
        QTest::newRow("only shown in this desktop") << QByteArray("OnlyShowIn=Other;Here;\n") << 2;
        QTest::newRow("not shown in this desktop") << QByteArray("NotShowIn=Here;\n") << 1;
        QTest::newRow("not shown in another desktop") << QByteArray("NotShowIn=Other;\n") << 2;
    }

    void childCountLeavesOutServicesNotShownInThisDesktop()
    {
        QFETCH(QByteArray, keys);
        QFETCH(int, count);
        // The variable must be set before childCount() runs, because the result is cached in the
        // group.
        qputenv("XDG_CURRENT_DESKTOP", "Here");
        MoxServiceGroupPtr group(new MoxServiceGroup(QStringLiteral("/")));
        MoxServiceGroupPtr sub(new MoxServiceGroup(QStringLiteral("Sub/")));
        group->addEntry(MoxCadexEntryPtr(makeService(QStringLiteral("shown.desktop")).data()));
        group->addEntry(MoxCadexEntryPtr(sub.data()));
        sub->addEntry(MoxCadexEntryPtr(makeService(QStringLiteral("listed.desktop"), keys).data()));
        const int counted = group->childCount();
        // Unset before the comparison: a failing QCOMPARE leaves the function, and the variable
        // would then stay set for the tests that follow.
        qunsetenv("XDG_CURRENT_DESKTOP");
        QCOMPARE(counted, count);
    }

    // A separator has no data of its own, so its name and its entry path are the same fixed word.
    void separatorEntry()
    {
        MoxServiceSeparator separator;
        QVERIFY(separator.isSeparator());
        QVERIFY(separator.isType(TypeSeparator));
        QVERIFY(separator.isType(TypeEntry));
        QVERIFY(!separator.isType(TypeServiceGroup));
        QCOMPARE(separator.cadexType(), TypeSeparator);
        QCOMPARE(separator.name(), QStringLiteral("separator"));
        QCOMPARE(separator.entryPath(), QStringLiteral("separator"));
    }

    // Writes a small menu to a database and follows it back by root, by path, by child and by base
    // name.
    void groupsReadBackFromTheDatabase()
    {
        MenuBuild build;
        const QString gamesFile = dataDir(1) + QStringLiteral("/desktop-directories/Games.directory");
        QVERIFY(MoxTest::writeFile(gamesFile, "[Desktop Entry]\nName=Games\nX-MOX-BaseGroup=games\n"));
        const MoxServicePtr a = makeService(QStringLiteral("a.desktop"));
        const MoxServicePtr b = makeService(QStringLiteral("b.desktop"));
        build.services->addEntry(MoxCadexEntryPtr(a.data()));
        build.services->addEntry(MoxCadexEntryPtr(b.data()));
        // The root is given no .directory file. Games/ is not added to it by hand, yet addGroup()
        // makes it a child of the root, as the three stored child paths further down show.
        const MoxServiceGroupPtr rootGroup = build.groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false);
        rootGroup->setLayoutInfo({QStringLiteral(":F"), QStringLiteral(":M")});
        const MoxServiceGroupPtr games = build.groups->addGroup(QStringLiteral("Games/"), gamesFile, MoxServiceGroupPtr(), false);
        games->setAllowInline(true);
        build.groups->addServiceTo(QStringLiteral("/"), a);
        build.groups->addServiceTo(QStringLiteral("Games/"), b);
        // A child path that names no stored group is left out when reading.
        rootGroup->addEntry(MoxCadexEntryPtr(new MoxServiceGroup(QStringLiteral("Gone/"))));
        // Lookups go to the database in use, so the groups built above can be found only after
        // this call.
        QVERIFY(build.writeAndUse());

        const MoxServiceGroupPtr read = MoxServiceGroup::root();
        QVERIFY(read);
        QCOMPARE(read->relPath(), QStringLiteral("/"));
        QCOMPARE(read->layoutInfo(), (QStringList{QStringLiteral(":F"), QStringLiteral(":M")}));
        // The three stored paths are a.desktop, Games/ and Gone/. Only two of them lead to
        // entries, because Gone/ was never given to the group factory and has no record.
        QCOMPARE(read->d_func()->childPaths.size(), 3);
        QCOMPARE(entryLabels(read->entries(false)), QStringLiteral("/Games a.desktop"));
        // The two services are a.desktop in the root and b.desktop in Games/. The count is right
        // although the children of Games/ are not loaded, as the next checks show.
        QCOMPARE(read->childCount(), 2);

        // A child group is read without its own children.
        const MoxCadexEntryPtr child = read->entries(false).first();
        QVERIFY(!static_cast<MoxServiceGroup *>(child.data())->d_func()->childrenLoaded);
        QVERIFY(static_cast<MoxServiceGroup *>(child.data())->d_func()->children.isEmpty());

        // An empty path is taken as the root path.
        QCOMPARE(MoxServiceGroup::group(QString())->relPath(), QStringLiteral("/"));
        const MoxServiceGroupPtr readGames = MoxServiceGroup::group(QStringLiteral("Games/"));
        QVERIFY(readGames);
        QCOMPARE(readGames->caption(), QStringLiteral("Games"));
        QVERIFY(readGames->allowInline());
        QCOMPARE(readGames->inlineValue(), 4);
        QCOMPARE(entryLabels(readGames->entries(false)), QStringLiteral("b.desktop"));
        // Two lookups give two independent objects.
        QVERIFY(MoxServiceGroup::group(QStringLiteral("Games/")).data() != readGames.data());

        // Paths must match with their trailing slash, so "Games" finds nothing although "Games/"
        // is stored. For childGroup() the path of a stored group is no valid answer either.
        QVERIFY(!MoxServiceGroup::group(QStringLiteral("Games")));
        QVERIFY(!MoxServiceGroup::group(QStringLiteral("Nope/")));
        QVERIFY(!MoxServiceGroup::childGroup(QStringLiteral("Games/")));

        // The base-name dictionary follows the factory's header fields.
        QDataStream *str = MoxCadex::self()->findFactory(FactoryServiceGroup);
        QVERIFY(str);
        qint32 dictOffset = 0, begin = 0, end = 0, baseNameOffset = 0;
        *str >> dictOffset >> begin >> end >> baseNameOffset;
        QVERIFY(baseNameOffset > end);
        MoxCadexDict baseNames(str, baseNameOffset);
        QCOMPARE(baseNames.find_string(QStringLiteral("games")), readGames->recordOffset());
    }

    // The dictionary and the offsets are only hints; the factory has to verify what it finds
    // there. One part of the test looks up a path with a false hit, the other reads a service's
    // offset as if it were a group.
    void lookupsCheckTheEntryTheyFind()
    {
        MenuBuild build;
        const MoxServicePtr a = makeService(QStringLiteral("a.desktop"));
        build.services->addEntry(MoxCadexEntryPtr(a.data()));
        build.groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false);
        build.groups->addGroup(QStringLiteral("Games/"), QString(), MoxServiceGroupPtr(), false);
        build.groups->addServiceTo(QStringLiteral("/"), a);
        QVERIFY(build.writeAndUse());

        MoxServiceGroupFactory *factory = MoxCadex::self()->d->serviceGroupFactory();
        // A path that was never stored but hashes to a used slot is not answered.
        QString collision;
        // Tries made-up paths until the dictionary returns an offset for one. The keys contain
        // digits, so none can equal "/" or "Games/"; for i = 27 the key is "B27b/". A match here
        // is therefore a collision, and the check after the loop makes sure that one was found.
        for (int i = 0; i < 5000 && collision.isEmpty(); ++i) {
            const QString key = QChar(u'A' + i % 26) + QString::number(i) + QChar(u'a' + (i / 26) % 26) + QLatin1Char('/');
            if (factory->cadexDict()->find_string(key) != 0) {
                collision = key;
            }
        }
        QVERIFY(!collision.isEmpty());
        QVERIFY(!factory->groupByPath(collision, true));

        // A record of another kind at a group offset gives null and a warning.
        const MoxServicePtr service = MoxCadex::self()->d->serviceFactory()->findServiceByMenuId(QStringLiteral("a.desktop"));
        QVERIFY(service);
        // The expected warning is announced before the call that causes it. Qt Test fails the test
        // if it does not appear.
        QTest::ignoreMessage(QtWarningMsg, "MoxServiceGroupFactory: unexpected object entry in MoxCadex database (type =  1 )");
        QVERIFY(!factory->readGroup(service->recordOffset(), true));
        // The stream still reads afterwards.
        QVERIFY(factory->groupByPath(QStringLiteral("Games/"), true));
    }

    // Overwrites the path inside a written database and expects the factory to refuse the record
    // with a warning instead of returning a group without a path.
    void emptyPathRecordIsCorrupt()
    {
        MenuBuild build;
        build.groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false);
        QVERIFY(build.writeAndUse());
        const MoxServiceGroupPtr rootGroup = MoxServiceGroup::root();
        QVERIFY(rootGroup);
        // The offset is kept as a number because the record is read again from the patched file,
        // by offset and not by path.
        const int offset = rootGroup->recordOffset();
        MoxCadex::clearCaches();

        // Store an empty path in place of "/".
        const QString path = MoxTest::databasePath(QStringLiteral("menu.db"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // The path starts after the four bytes of the type: a length of 2 bytes, then "/" as one
        // UTF-16 character. The size is passed to QByteArray since the literal contains zero bytes
        // and would otherwise end at the first one.
        QCOMPARE(bytes.mid(offset + 4, 6), QByteArray("\0\0\0\x02\0/", 6));
        // Six bytes replace six, so the offsets of everything behind this record stay valid.
        bytes.replace(offset + 4, 6, QByteArray("\0\0\0\0\0\0", 6));
        // readAll() has moved to the end of the file, so without the seek the patched bytes would
        // be appended after the old ones.
        file.seek(0);
        file.write(bytes);
        // Closing flushes the bytes to disk before useDatabase() turns to the file.
        file.close();
        MoxTest::useDatabase(path);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("MoxServiceGroupFactory: corrupt object in MoxCadex database!")));
        QVERIFY(!MoxCadex::self()->d->serviceGroupFactory()->readGroup(offset, true));
    }
};

// The test class is declared in a source file, so its moc output is included right below; without
// it the class would lack its meta-object and the slots could not be run.
MOX_TEST_MAIN(TestMoxServiceGroup)
#include "tst_moxservicegroup.moc"
