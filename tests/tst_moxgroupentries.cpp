/*
 * Checks how a service group turns its stored children and its layout list into the entries a menu
 * shows: their order, hidden entries, separators, inline options, and the narrower lists of
 * sub-groups or services. Most rows build a group in memory with menuGroup() and compare a short
 * text of the result with the expected text. initTestCase() has to run first: it writes the
 * desktop and directory files those groups are made from, and puts a small database in use.
 * groupWithoutChildrenIsReadAgain() depends on that database, since it starts from the root group
 * and lets a sub-group fetch its children by path.
 */
#include "moxmenutestdatabase.h"
#include "moxtesthelpers.h"

#include "moxservicegroup.h"
#include "moxservicegroup_p.h"

#include <QTest>

using namespace MoxMenuTest;

namespace
{
QString dirsDir()
{
    return dataDir(1) + QStringLiteral("/desktop-directories");
}

// @p keys follow a common head, so a caller gives just the lines that differ, each ended by a
// newline. A failed write is recorded by QVERIFY, which returns from this helper and not from its
// caller.
void writeService(const QString &id, const QByteArray &keys)
{
    QVERIFY(MoxTest::writeFile(MoxTest::applicationsDir() + QLatin1Char('/') + id, "[Desktop Entry]\nType=Application\nExec=true\n" + keys));
}

MoxServicePtr service(const QString &id)
{
    MoxServicePtr s(new MoxService(MoxTest::applicationsDir() + QLatin1Char('/') + id));
    // The service comes straight from its file, not from a database, so the menu id is set by
    // hand. It is the plain file name, the form in which the layouts below name a service.
    s->setMenuId(id);
    return s;
}

MoxServiceGroupPtr subGroup(const QString &name)
{
    // initTestCase() writes such a .directory file for Secret and Kiwi. For Games, Zoo and Apps it
    // writes none, and the expected texts show the last part of the path as their caption.
    return MoxServiceGroupPtr(new MoxServiceGroup(dirsDir() + QLatin1Char('/') + name + QStringLiteral(".directory"), QStringLiteral("Menu/") + name + QLatin1Char('/')));
}

/// The group "Menu/" whose children, as stored, are named by @p children: "Name" for a
/// sub-group Menu/Name/, "x.desktop" for a service; it counts as read with its children.
MoxServiceGroupPtr menuGroup(const QStringList &children, const QStringList &layout)
{
    MoxServiceGroupPtr group(new MoxServiceGroup(QStringLiteral("Menu/")));
    for (const QString &child : children) {
        if (child.endsWith(QLatin1String(".desktop"))) {
            // The temporary pointer from service() lives until the end of the full expression, so
            // the object still exists while addEntry() takes the second pointer made from it.
            group->addEntry(MoxCadexEntryPtr(service(child).data()));
        } else {
            group->addEntry(MoxCadexEntryPtr(subGroup(child).data()));
        }
    }
    group->setLayoutInfo(layout);
    // Menu/ is not in the database that initTestCase() builds. Without this mark entries() could
    // try to read the group again by its path instead of using the children added above.
    group->d_func()->childrenLoaded = true;
    return group;
}

// The stored children of most rows: sub-groups Games, Zoo, Apps and the hidden Secret;
// services Apple (a), Banana "Fruit" (b), Zebra "Animal" (z) and the hidden h.
const QStringList standardChildren{QStringLiteral("Games"),     QStringLiteral("a.desktop"), QStringLiteral("Zoo"),
                                   QStringLiteral("b.desktop"), QStringLiteral("Secret"),    QStringLiteral("z.desktop"),
                                   QStringLiteral("Apps"),      QStringLiteral("h.desktop")};

// Gives four letters, each "-" when the option is off, and then the inline limit: "E-HA -1" means
// empty menus shown, no inlining, inline header, alias, limit -1. The cast is unchecked, so @p
// entry must be a group.
QString flagsOf(const MoxCadexEntryPtr &entry)
{
    const auto *g = static_cast<const MoxServiceGroup *>(entry.data());
    // The first arg() call fills %1 to %4 in one pass. That overload takes strings, so the number
    // goes into the remaining %5 by a call of its own.
    return QStringLiteral("%1%2%3%4 %5")
        .arg(g->showEmptyMenu() ? QStringLiteral("E") : QStringLiteral("-"), g->allowInline() ? QStringLiteral("I") : QStringLiteral("-"),
             g->showInlineHeader() ? QStringLiteral("H") : QStringLiteral("-"), g->inlineAlias() ? QStringLiteral("A") : QStringLiteral("-"))
        .arg(g->inlineValue());
}

/// "caption=flags" of every group in @p entries.
QString groupFlags(const QList<MoxCadexEntryPtr> &entries)
{
    QStringList parts;
    for (const MoxCadexEntryPtr &entry : entries) {
        // Both tests guard the unchecked casts here and in flagsOf(); separators and services are
        // passed over.
        if (!entry->isSeparator() && entry->isType(TypeServiceGroup)) {
            parts.append(static_cast<MoxServiceGroup *>(entry.data())->caption() + QLatin1Char('=') + flagsOf(entry));
        }
    }
    return parts.join(QLatin1Char(' '));
}
}

class TestMoxGroupEntries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(resetTree());
        writeService(QStringLiteral("a.desktop"), "Name=Apple\n");
        writeService(QStringLiteral("b.desktop"), "Name=Banana\nGenericName=Fruit\n");
        writeService(QStringLiteral("z.desktop"), "Name=Zebra\nGenericName=Animal\n");
        writeService(QStringLiteral("h.desktop"), "Name=Hidden\nNoDisplay=true\n");
        // Name and generic name together must give the same sort key as the caption "Kiwi Green"
        // written for Kiwi.directory below; equalSortKeys() rests on that match.
        writeService(QStringLiteral("k.desktop"), "Name=Kiwi\nGenericName=Green\n");
        // These two differ in their file name alone, so their sort keys collide whichever of the
        // two names comes first in the key.
        writeService(QStringLiteral("same1.desktop"), "Name=Same\nGenericName=Name\n");
        writeService(QStringLiteral("same2.desktop"), "Name=Same\nGenericName=Name\n");
        QVERIFY(MoxTest::writeFile(dirsDir() + QStringLiteral("/Secret.directory"), "[Desktop Entry]\nName=Secret\nNoDisplay=true\n"));
        QVERIFY(MoxTest::writeFile(dirsDir() + QStringLiteral("/Kiwi.directory"), "[Desktop Entry]\nName=Kiwi Green\n"));

        // A database whose root lists a sub-group with services, so that lookups find an
        // open database and a group read without children can be read again.
        MenuBuild build;
        const MoxServicePtr a = service(QStringLiteral("a.desktop"));
        const MoxServicePtr b = service(QStringLiteral("b.desktop"));
        build.services->addEntry(MoxCadexEntryPtr(a.data()));
        build.services->addEntry(MoxCadexEntryPtr(b.data()));
        build.groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false)->setLayoutInfo({QStringLiteral(":M"), QStringLiteral(":F")});
        build.groups->addGroup(QStringLiteral("Games/"), QString(), MoxServiceGroupPtr(), false)
            ->setLayoutInfo({QStringLiteral("b.desktop"), QStringLiteral(":F")});
        // b goes in before a, against the order by name. Both the stored order and the layout,
        // which names b first, therefore give "b.desktop a.desktop", and a result sorted by name
        // would stand out.
        build.groups->addServiceTo(QStringLiteral("Games/"), b);
        build.groups->addServiceTo(QStringLiteral("Games/"), a);
        QVERIFY(build.writeAndUse(QStringLiteral("entries.db")));
    }

    void ordering_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<int>("options");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<QString>("expected");

        const int hide = MoxServiceGroup::EntriesHideNoDisplay;
        const int seps = MoxServiceGroup::EntriesWithSeparators;
        const int generic = MoxServiceGroup::EntriesByGenericName;
        const QStringList mf{QStringLiteral(":M"), QStringLiteral(":F")};

        // The row asks for hiding, yet /Secret and h.desktop are expected, and :M does not bring
        // the groups to the front: unsorted, neither the option nor the layout has an effect.
        QTest::newRow("unsorted lists the children as stored, hidden ones and all")
            << mf << hide << false << QStringLiteral("/Games a.desktop /Zoo b.desktop /Secret z.desktop /Apps h.desktop");
        // An empty layout is replaced by a default that begins with :M and :F, which is why groups
        // come before services; optionsReachTheSubGroups() checks the full default.
        QTest::newRow("an empty layout lists the sub-groups by caption, then the services by name")
            << QStringList() << hide << true << QStringLiteral("/Apps /Games /Zoo a.desktop b.desktop z.desktop");
        QTest::newRow("hidden entries stay unless they are to be hidden")
            << mf << 0 << true << QStringLiteral("/Apps /Games /Secret /Zoo a.desktop b.desktop h.desktop z.desktop");
        QTest::newRow("a named sub-group comes where it is named and is not repeated by :M")
            << QStringList{QStringLiteral("/Games"), QStringLiteral(":M"), QStringLiteral(":F")} << hide << true
            << QStringLiteral("/Games /Apps /Zoo a.desktop b.desktop z.desktop");
        QTest::newRow("a named service comes where it is named and is not repeated by :F")
            << QStringList{QStringLiteral("z.desktop"), QStringLiteral(":F"), QStringLiteral(":M")} << hide << true
            << QStringLiteral("z.desktop a.desktop b.desktop /Apps /Games /Zoo");
        QTest::newRow("a named hidden service is left out")
            << QStringList{QStringLiteral("h.desktop"), QStringLiteral(":F")} << hide << true << QStringLiteral("a.desktop b.desktop z.desktop");
        // There is no :F here, so z.desktop, which the layout does not name, is missing from the
        // result.
        QTest::newRow("separators: none first, one for several, none last")
            << QStringList{QStringLiteral(":S"), QStringLiteral("a.desktop"), QStringLiteral(":S"), QStringLiteral(":S"), QStringLiteral("b.desktop"),
                           QStringLiteral(":S")}
            << (hide | seps) << true << QStringLiteral("a.desktop -- b.desktop");
        QTest::newRow("separators only when asked for")
            << QStringList{QStringLiteral("a.desktop"), QStringLiteral(":S"), QStringLiteral("b.desktop")} << hide << true
            << QStringLiteral("a.desktop b.desktop");
        // Captions and names are compared in one sequence: Apple, Apps, Banana, Games, Zebra, Zoo.
        // Apple precedes Apps because "l" sorts before "s".
        QTest::newRow(":A merges sub-groups and services by sort key")
            << QStringList{QStringLiteral(":A")} << hide << true << QStringLiteral("a.desktop /Apps b.desktop /Games z.desktop /Zoo");
        // Apple has no generic name and comes first, ahead of Animal (z) and Fruit (b). If its
        // name stood in for the missing generic name, z.desktop would lead, since "Animal" sorts
        // before "Apple".
        QTest::newRow("services sort by generic name first when asked to")
            << QStringList{QStringLiteral(":F")} << (hide | generic) << true << QStringLiteral("a.desktop z.desktop b.desktop");
        QTest::newRow(":M named twice lists the sub-groups twice")
            << QStringList{QStringLiteral(":M"), QStringLiteral(":M")} << hide << true << QStringLiteral("/Apps /Games /Zoo /Apps /Games /Zoo");
        // Each :A that counts lists five entries, as Games is named in front and two entries are
        // hidden. Eight of them after /Games make 41 entries in all.
        QStringList manyMerges(100000, QStringLiteral(":A"));
        manyMerges.prepend(QStringLiteral("/Games"));
        QTest::newRow("merge entries after the eighth are ignored: 100,000 would list everything 100,000 times")
            << manyMerges << hide << true << QStringLiteral("/Games") + QStringLiteral(" a.desktop /Apps b.desktop z.desktop /Zoo").repeated(8);
        QTest::newRow("names of missing entries, empty and unknown entries are ignored")
            << QStringList{QStringLiteral("/Nope"), QStringLiteral("nope.desktop"), QString(), QStringLiteral(":X"), QStringLiteral(":F")} << hide << true
            << QStringLiteral("a.desktop b.desktop z.desktop");
        QTest::newRow("a hidden named sub-group leaves its options to the other sub-groups")
            << QStringList{QStringLiteral("/Secret"), QStringLiteral(":OI "), QStringLiteral(":M")} << hide << true << QStringLiteral("/Apps /Games /Zoo");
    }

    void ordering()
    {
        QFETCH(QStringList, layout);
        QFETCH(int, options);
        QFETCH(bool, sorted);
        QFETCH(QString, expected);
        const MoxServiceGroupPtr group = menuGroup(standardChildren, layout);
        // entries() takes its choices as separate arguments, so each flag is masked out of the
        // row's options; a non-zero result counts as true.
        const QList<MoxCadexEntryPtr> entries = group->entries(sorted, options & MoxServiceGroup::EntriesHideNoDisplay,
                                                               options & MoxServiceGroup::EntriesWithSeparators, options & MoxServiceGroup::EntriesByGenericName);
        QCOMPARE(entryLabels(entries), expected);
    }

    void optionsReachTheSubGroups_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("flags");

        // The default entry ":OIH IL[4]" reads as ":O" followed by the tokens IH and IL[4], which
        // gives the H and the 4.
        QTest::newRow("an empty layout shows inline headers with a limit of 4")
            << QStringList() << QStringLiteral("Apps=--H- 4 Games=--H- 4 Zoo=--H- 4");
        // Apps and Zoo get no options at all here and show a limit of 4, whereas options without
        // an IL token lead to -1 in the rows below.
        QTest::newRow("options after a named sub-group are that group's alone")
            << QStringList{QStringLiteral("/Games"), QStringLiteral(":OI IL[2] "), QStringLiteral(":M")} << QStringLiteral("Games=-I-- 2 Apps=---- 4 Zoo=---- 4");
        // The tokens ME, IH and IA appear as E, H and A. Games is named but no options follow it,
        // so it shows none of them and keeps the limit 4.
        QTest::newRow("options elsewhere apply to the sub-groups not named")
            << QStringList{QStringLiteral(":OME IH IA"), QStringLiteral("/Games"), QStringLiteral(":M")}
            << QStringLiteral("Games=---- 4 Apps=E-HA -1 Zoo=E-HA -1");
        QTest::newRow("a hidden named sub-group does not take the options that follow it")
            << QStringList{QStringLiteral("/Secret"), QStringLiteral(":OI "), QStringLiteral(":M")} << QStringLiteral("Apps=-I-- -1 Games=-I-- -1 Zoo=-I-- -1");
        QTest::newRow("an inline limit that is no number gives -1")
            << QStringList{QStringLiteral(":OIL[x]"), QStringLiteral(":M")} << QStringLiteral("Apps=---- -1 Games=---- -1 Zoo=---- -1");
        QTest::newRow("later options replace earlier ones, unknown tokens change nothing")
            << QStringList{QStringLiteral(":OI"), QStringLiteral(":ONI ME XX IL[7]"), QStringLiteral(":M")} << QStringLiteral("Apps=E--- 7 Games=E--- 7 Zoo=E--- 7");
    }

    void optionsReachTheSubGroups()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, flags);
        const MoxServiceGroupPtr group = menuGroup(standardChildren, layout);
        // The second argument hides entries marked NoDisplay, so Secret does not appear in the
        // expected flags.
        const QList<MoxCadexEntryPtr> entries = group->entries(true, true);
        QCOMPARE(groupFlags(entries), flags);
        if (layout.isEmpty()) {
            // The default layout is kept on the group.
            QCOMPARE(group->layoutInfo(), (QStringList{QStringLiteral(":M"), QStringLiteral(":F"), QStringLiteral(":OIH IL[4]")}));
        }
    }

    // Equal sort keys are treated differently by kind: one service takes the place of another,
    // while a group and a service are both kept.
    void equalSortKeys()
    {
        // Of two services with the same name and generic name only the later is listed.
        const MoxServiceGroupPtr dup = menuGroup({QStringLiteral("same1.desktop"), QStringLiteral("same2.desktop")}, {QStringLiteral(":F")});
        QCOMPARE(entryLabels(dup->entries(true)), QStringLiteral("same2.desktop"));
        // A group and a service with identical keys: the service first.
        const MoxServiceGroupPtr tie = menuGroup({QStringLiteral("Kiwi"), QStringLiteral("k.desktop")}, {QStringLiteral(":A")});
        // The group is stored first, so the order found here comes from the tie rule. Its label is
        // the caption from Kiwi.directory, not the "Kiwi" of its path.
        QCOMPARE(entryLabels(tie->entries(true)), QStringLiteral("k.desktop /Kiwi Green"));
    }

    void groupAndServiceEntries()
    {
        // The walk for sub-groups ends at the first service of the layout.
        const MoxServiceGroupPtr group = menuGroup({QStringLiteral("a.desktop"), QStringLiteral("Games")}, {QStringLiteral("a.desktop"), QStringLiteral(":M")});
        QCOMPARE(entryLabels(group->groupEntries(MoxServiceGroup::EntriesSorted)), QString());
        // Unsorted, services are skipped instead.
        QCOMPARE(entryLabels(group->groupEntries()), QStringLiteral("/Games"));

        const MoxServiceGroupPtr mixed = menuGroup(standardChildren, {QStringLiteral(":M"), QStringLiteral(":S"), QStringLiteral(":F")});
        // EntriesSorted is not among the flags, yet the layout is followed. Asking for separators
        // is enough for that, as the calls further down with that flag alone show too.
        QCOMPARE(entryLabels(mixed->serviceEntries(MoxServiceGroup::EntriesWithSeparators | MoxServiceGroup::EntriesHideNoDisplay)),
                 QStringLiteral("a.desktop b.desktop z.desktop"));
        const QList<MoxServiceGroupPtr> groups =
            mixed->groupEntries(MoxServiceGroup::EntriesWithSeparators | MoxServiceGroup::EntriesHideNoDisplay);
        // The walk takes three groups and the separator, then stops at a.desktop, so this list can
        // end in a separator, unlike the one from entries() in ordering().
        QCOMPARE(entryLabels(groups), QStringLiteral("/Apps /Games /Zoo --"));
        QVERIFY(groups.last()->isSeparator());
        // A separator in a list of groups is not a valid group, so a caller has to ask
        // isSeparator() before using an element as one.
        QVERIFY(!groups.last()->isValid());

        // Separators that stood between sub-groups follow one another in the service list.
        const MoxServiceGroupPtr separated =
            menuGroup(standardChildren, {QStringLiteral("/Apps"), QStringLiteral(":S"), QStringLiteral("a.desktop"), QStringLiteral(":S"), QStringLiteral("/Zoo"),
                                         QStringLiteral(":S"), QStringLiteral("/Games"), QStringLiteral(":S"), QStringLiteral("b.desktop")});
        const QList<MoxServicePtr> services = separated->serviceEntries(MoxServiceGroup::EntriesWithSeparators);
        // Without its groups the layout reads :S a :S :S :S b. The first separator goes because no
        // service stands before it; the other three stay, as runs are not joined again after the
        // groups are taken out.
        QCOMPARE(entryLabels(services), QStringLiteral("a.desktop -- -- -- b.desktop"));
        QVERIFY(services.at(1)->isSeparator());
        // a.desktop ends the walk after /Apps and its separator, so /Zoo and /Games are not
        // reached although they are named later.
        QCOMPARE(entryLabels(separated->groupEntries(MoxServiceGroup::EntriesWithSeparators)), QStringLiteral("/Apps --"));
    }

    void serviceListNeverStartsWithASeparator()
    {
        // The full list would be /Games, a separator, a.desktop. With the group taken out the
        // separator would lead the list, so it is dropped.
        const MoxServiceGroupPtr group = menuGroup({QStringLiteral("Games"), QStringLiteral("a.desktop")}, {QStringLiteral(":M"), QStringLiteral(":S"), QStringLiteral(":F")});
        QCOMPARE(entryLabels(group->serviceEntries(MoxServiceGroup::EntriesWithSeparators)), QStringLiteral("a.desktop"));
    }

    void groupWithoutChildrenIsReadAgain()
    {
        const MoxServiceGroupPtr rootGroup = MoxServiceGroup::root();
        QVERIFY(rootGroup);
        // Both services were added to Games/ and not to the root, so :F in the root's layout adds
        // nothing.
        QCOMPARE(entryLabels(rootGroup->entries(true)), QStringLiteral("/Games"));
        // The child comes without its children; listing it reads it again by its path.
        const MoxCadexEntryPtr child = rootGroup->entries(false).first();
        // A plain pointer into the object that child holds, so child has to stay in scope for as
        // long as games is used.
        auto *games = static_cast<MoxServiceGroup *>(child.data());
        // The private data is looked at directly because a call to entries() would itself load the
        // children.
        QVERIFY(games->d_func()->children.isEmpty());
        QCOMPARE(entryLabels(games->entries(false)), QStringLiteral("b.desktop a.desktop"));
        QCOMPARE(entryLabels(games->entries(true)), QStringLiteral("b.desktop a.desktop"));
        QCOMPARE(entryLabels(games->serviceEntries(MoxServiceGroup::EntriesSorted)), QStringLiteral("b.desktop a.desktop"));

        // A group that is not in the database has no entries.
        MoxServiceGroup stray(QStringLiteral("Stray/"));
        QVERIFY(stray.entries(true).isEmpty());
    }
};

MOX_TEST_MAIN(TestMoxGroupEntries)
#include "tst_moxgroupentries.moc"
