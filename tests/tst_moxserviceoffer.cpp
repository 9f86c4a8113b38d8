/*
 * Checks the offers that tie a service to a MIME type, and the table that collects, inherits,
 * withdraws and sorts them. The first tests fix single rules with a few hand-made offers. The
 * later ones run the table's quicker paths against a plain reference: std::stable_sort for
 * sorting, and PlainSlot lists for mixed operations. Their random steps come from fixed seeds, so
 * a failing row repeats exactly. Offers are compared as text or as index, preference and level, in
 * order, because the order among equal offers is part of the result.
 */
#include "moxtesthelpers.h"

#include "moxoffertable_p.h"
#include "moxservice.h"
#include "moxserviceoffer.h"

#include <QRandomGenerator>

#include <algorithm>
#include <vector>

namespace
{
// Builds a service in memory without a desktop file. The menu id comes from the name, so "S0" gets
// "s0.desktop", and two calls with one name give two objects that count as the same file.
MoxServicePtr makeService(const QString &name)
{
    MoxServicePtr service(new MoxService(name, name.toLower(), QString()));
    service->setMenuId(name.toLower() + QStringLiteral(".desktop"));
    return service;
}

/// Services S0, S1, ... for the tables filled at random.
QList<MoxServicePtr> numberedServices(int count)
{
    QList<MoxServicePtr> services;
    for (int i = 0; i < count; ++i) {
        services.append(makeService(QStringLiteral("S%1").arg(i)));
    }
    return services;
}

QString numberedType(int i)
{
    return QStringLiteral("x-test/t%1").arg(i);
}

// The offers of one type as plain lists, changed one offer at a time: what the table
// must agree with whatever it does to be quick.
struct PlainSlot {
    struct Offer {
        int service;
        int preference;
        int level;
    };
    QList<Offer> offers;
    QSet<int> withdrawn;

    // A service has at most one offer here. A second one can only raise the preference; the level
    // and the position of the first stay. The withdrawn set is not consulted, because that rule
    // applies to inheritance alone and the caller checks it.
    void insert(int service, int preference, int level)
    {
        for (Offer &offer : offers) {
            if (offer.service == service) {
                offer.preference = std::max(offer.preference, preference);
                return;
            }
        }
        offers.append({service, preference, level});
    }
};
}

class MoxServiceOfferTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A preference of 0 is valid, so an offer without a service needs -1 to stand apart from it.
    void defaultOfferIsInvalid()
    {
        const MoxServiceOffer offer;
        QVERIFY(!offer.isValid());
        QCOMPARE(offer.preference(), -1);
        QCOMPARE(offer.mimeTypeInheritanceLevel(), 0);
        QVERIFY(!offer.service());
        QVERIFY(MoxServiceOffer(makeService(QStringLiteral("A")), 0, 0).isValid());
    }

    // The original is changed after both copies are made, so data shared without a detach would
    // show up as 9 and 3 in them. The self-assignment must leave the offer intact as well.
    void copiesOwnTheirData()
    {
        const MoxServicePtr a = makeService(QStringLiteral("A"));
        MoxServiceOffer original(a, 5, 1);
        MoxServiceOffer copy(original);
        MoxServiceOffer assigned;
        assigned = original;
        original.setPreference(9);
        original.setMimeTypeInheritanceLevel(3);
        QCOMPARE(copy.preference(), 5);
        QCOMPARE(copy.mimeTypeInheritanceLevel(), 1);
        QCOMPARE(assigned.preference(), 5);
        QCOMPARE(assigned.service(), a);
        assigned = assigned;
        QCOMPARE(assigned.preference(), 5);
    }

    // The numbers come in pairs, level first and then preference, and the services are named A, B,
    // C by position. The expected text has them the other way round, as preference/level. In the
    // first row A is 1000/1, B 1/0 and C 1025/0, so C and B come before A in spite of A's high
    // preference.
    void ordering_data()
    {
        QTest::addColumn<QList<int>>("levelsAndPreferences");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower level first, then higher preference")
            << QList<int>{1, 1000, 0, 1, 0, 1025} << QStringLiteral("C 1025/0 > B 1/0 > A 1000/1");
        QTest::newRow("ties keep their insertion order")
            << QList<int>{0, 1, 0, 1, 0, 1} << QStringLiteral("A 1/0 > B 1/0 > C 1/0");
        QTest::newRow("level beats preference")
            << QList<int>{2, 5000, 1, 1, 1, 3000} << QStringLiteral("C 3000/1 > B 1/1 > A 5000/2");
    }
    void ordering()
    {
        QFETCH(QList<int>, levelsAndPreferences);
        QFETCH(QString, expected);
        QList<MoxServiceOffer> offers;
        for (int i = 0; i < levelsAndPreferences.size(); i += 2) {
            offers.append(MoxServiceOffer(makeService(QString(QChar(u'A' + i / 2))), levelsAndPreferences.at(i + 1), levelsAndPreferences.at(i)));
        }
        // The operator puts the better offer first, so an ascending sort yields the list from best
        // to worst. It has to be a stable sort, because equal offers compare as neither less nor
        // greater and would otherwise change places freely.
        std::stable_sort(offers.begin(), offers.end());
        QCOMPARE(MoxTest::describe(offers, &MoxService::name).replace(QStringLiteral(", "), QStringLiteral(" > ")), expected);
        // Equal level and preference are neither less nor greater.
        const MoxServiceOffer x(makeService(QStringLiteral("X")), 3, 1);
        const MoxServiceOffer y(makeService(QStringLiteral("Y")), 3, 1);
        QVERIFY(!(x < y) && !(y < x));
    }

    // A table holds one offer per service and type. A starts as 1/0 and becomes 1000/0 through the
    // offer 1000/2: the preference rises, the level stays. For B the offer 0/0 is ignored,
    // although its level is the better one.
    void insertMergesOffersOfOneService()
    {
        const MoxServicePtr a = makeService(QStringLiteral("A"));
        const MoxServicePtr b = makeService(QStringLiteral("B"));
        MoxOfferTable table;
        table.insertOffer(QStringLiteral("text/plain"), MoxServiceOffer(a, 1, 0));
        table.insertOffer(QStringLiteral("text/plain"), MoxServiceOffer(b, 1, 1));
        // A larger preference raises the existing offer and keeps its level.
        table.insertOffer(QStringLiteral("text/plain"), MoxServiceOffer(a, 1000, 2));
        // A smaller one changes nothing.
        table.insertOffer(QStringLiteral("text/plain"), MoxServiceOffer(b, 0, 0));
        QCOMPARE(MoxTest::describe(table.copyOffers(QStringLiteral("text/plain")), &MoxService::name), QStringLiteral("A 1000/0, B 1/1"));
    }

    // Withdrawing removes the present offer and leaves a mark for the service. A later
    // insertOffer() still works, but appends, so A ends up behind B.
    void withdrawRemovesAndMarks()
    {
        const MoxServicePtr a = makeService(QStringLiteral("A"));
        const MoxServicePtr b = makeService(QStringLiteral("B"));
        MoxOfferTable table;
        table.insertOffer(QStringLiteral("text/plain"), MoxServiceOffer(a, 1, 0));
        table.insertOffer(QStringLiteral("text/plain"), MoxServiceOffer(b, 1, 0));
        table.withdrawService(QStringLiteral("text/plain"), a);
        QCOMPARE(MoxTest::describe(table.copyOffers(QStringLiteral("text/plain")), &MoxService::name), QStringLiteral("B 1/0"));
        QVERIFY(table.isWithdrawn(QStringLiteral("text/plain"), a));
        QVERIFY(!table.isWithdrawn(QStringLiteral("text/plain"), b));
        // An explicit addition after a withdrawal brings the service back, at the end.
        table.insertOffer(QStringLiteral("text/plain"), MoxServiceOffer(a, 1050, 0));
        QCOMPARE(MoxTest::describe(table.copyOffers(QStringLiteral("text/plain")), &MoxService::name), QStringLiteral("B 1/0, A 1050/0"));
    }

    // Withdrawal goes by the file a service stands for and not by the object, so the second "Solo"
    // takes away the offer made with the first.
    void withdrawMatchesOtherObjectsOfTheSameFile()
    {
        // A desktop file outside the menu gives a new object on every lookup.
        const MoxServicePtr first = makeService(QStringLiteral("Solo"));
        const MoxServicePtr second = makeService(QStringLiteral("Solo"));
        MoxOfferTable table;
        table.insertOffer(QStringLiteral("text/plain"), MoxServiceOffer(first, 1000, 0));
        table.withdrawService(QStringLiteral("text/plain"), second);
        QVERIFY(table.copyOffers(QStringLiteral("text/plain")).isEmpty());
        // The removed object is no longer counted as offered: adding it again appends it.
        table.insertOffer(QStringLiteral("text/plain"), MoxServiceOffer(first, 1100, 0));
        QCOMPARE(MoxTest::describe(table.copyOffers(QStringLiteral("text/plain")), &MoxService::name), QStringLiteral("Solo 1100/0"));
    }

    // Asking about an unknown type must not create it, or empty types would appear in mimeTypes()
    // and in the iteration. Withdrawing is different: the mark has to be remembered, so image/png
    // gets a slot with no offers in it.
    void queriesCreateNoSlots()
    {
        MoxOfferTable table;
        QVERIFY(table.copyOffers(QStringLiteral("text/plain")).isEmpty());
        QVERIFY(!table.isWithdrawn(QStringLiteral("text/plain"), makeService(QStringLiteral("A"))));
        QVERIFY(table.isEmpty());
        table.withdrawService(QStringLiteral("image/png"), makeService(QStringLiteral("A")));
        QCOMPARE(table.count(), 1);
        QVERIFY(table.copyOffers(QStringLiteral("image/png")).isEmpty());
    }

    // The names are inserted out of order, so a table that merely kept insertion order would fail.
    // Both the iterator and mimeTypes() have to give the sorted order.
    void iteratesSortedByMimeTypeName()
    {
        const MoxServicePtr a = makeService(QStringLiteral("A"));
        MoxOfferTable table;
        const QStringList names{QStringLiteral("x-scheme-handler/http"), QStringLiteral("image/png"),
                                QStringLiteral("text/plain"), QStringLiteral("application/pdf")};
        for (const QString &name : names) {
            table.insertOffer(name, MoxServiceOffer(a, 1, 0));
        }
        QStringList visited;
        for (auto it = table.begin(); it != table.end(); ++it) {
            visited.append(it.key());
        }
        QStringList sorted = names;
        sorted.sort();
        QCOMPARE(visited, sorted);
        QCOMPARE(table.mimeTypes(), sorted);
    }

    // addServices() either numbers the whole list in order and returns the first number, or
    // returns -1 and adds nothing.
    void numbersInBulkOnlyServicesItDoesNotKnow()
    {
        const MoxServicePtr a = makeService(QStringLiteral("A"));
        const MoxServicePtr b = makeService(QStringLiteral("B"));
        MoxOfferTable table;
        // One object twice would get two numbers, and two offers for one type.
        QCOMPARE(table.addServices({a, b, a}), -1);
        QCOMPARE(table.serviceCount(), 0);
        // Asking for the number of an unknown service registers it, so b now has number 0. That is
        // why the list with a and b is refused next, and why a alone then gets 1.
        QCOMPARE(table.serviceNumber(b), 0);
        QCOMPARE(table.addServices({a, b}), -1);
        QCOMPARE(table.addServices({a}), 1);
        QCOMPARE(table.serviceNumber(a), 1);
        QCOMPARE(table.service(1), a);
    }

    // Each row is a list of level and preference pairs, chosen by its shape: how many sorted
    // stretches it has, how many distinct values, and where the ties lie.
    void sortsAsAStableSort_data()
    {
        QTest::addColumn<QList<int>>("levelsAndPreferences");
        QTest::newRow("nothing") << QList<int>{};
        // The offers have the preferences 1, 1, 1000, 1, 1025, 1000, 1 at one level. Sorted, they
        // must come by index as 4, 2, 5, 0, 1, 3, 6.
        QTest::newRow("listed offers with associations after them")
            << QList<int>{0, 1, 0, 1, 0, 1000, 0, 1, 0, 1025, 0, 1000, 0, 1};
        QTest::newRow("inherited levels between listed ones")
            << QList<int>{1, 1, 0, 1, 2, 1, 1, 1050, 0, 1, 2, 1, 1, 1, 0, 1000};
        QList<int> manyPairs;
        // Multiplying by 7 modulo 40 reaches each preference from 0 to 39 once, in scattered
        // order. Each pair is entered twice, which gives 80 offers with a tie for each value.
        for (int i = 0; i < 40; ++i) {
            manyPairs << i % 3 << (i * 7) % 40 << i % 3 << (i * 7) % 40;
        }
        QTest::newRow("more distinct levels and preferences than runs") << manyPairs;
        // The first four offers are sorted already; the last, 1000/0, has to move in front of them
        // all.
        QTest::newRow("one association offer after a sorted list") << QList<int>{0, 1, 0, 1, 1, 1, 1, 1, 0, 1000};
        QTest::newRow("three sorted runs, ties across them")
            << QList<int>{0, 1000, 0, 1, 1, 1, 0, 1000, 0, 1, 1, 1, 0, 1025, 1, 1000, 1, 1};
        QList<int> nineRuns;
        // Each pass adds one stretch that is sorted in itself, with levels 0, 1 and 2. The drop
        // back to level 0 starts the next, and equal offers recur in all nine.
        for (int i = 0; i < 9; ++i) {
            nineRuns << 0 << 1 << 1 << 1 << 2 << 1000;
        }
        QTest::newRow("more sorted runs than are merged") << nineRuns;
        // Preferences can be below zero, so the sort may not use them directly as an index or take
        // zero as the smallest.
        QTest::newRow("negative preferences of a long association line") << QList<int>{0, -2, 0, 1, 0, -1, 0, 1, 0, -2};
    }
    void sortsAsAStableSort()
    {
        QFETCH(QList<int>, levelsAndPreferences);
        std::vector<BuildOffer> offers;
        for (int i = 0; i < levelsAndPreferences.size(); i += 2) {
            // The service number is the position in the input, so comparing it afterwards reveals
            // two equal offers that changed places.
            offers.push_back({i / 2, levelsAndPreferences.at(i + 1), levelsAndPreferences.at(i)});
        }
        std::vector<BuildOffer> expected = offers;
        std::stable_sort(expected.begin(), expected.end());
        std::vector<BuildOffer> scratch;
        MoxOfferTable::sortOffers(offers, scratch);
        // The sizes are compared first because a failure returns here, before the loop could index
        // past the end of the shorter list.
        QCOMPARE(offers.size(), expected.size());
        for (size_t i = 0; i < offers.size(); ++i) {
            QCOMPARE(offers[i].service, expected[i].service);
            QCOMPARE(offers[i].preference, expected[i].preference);
            QCOMPARE(offers[i].mimeTypeInheritanceLevel, expected[i].mimeTypeInheritanceLevel);
        }
    }

    void sortedListsAreTheListsSorted_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("typeCount");
        QTest::newRow("few types, many steps into each") << 11u << 4;
        QTest::newRow("many types, chains and cycles") << 12u << 14;
        QTest::newRow("another mix of parents") << 13u << 8;
    }
    // Each round fills a table at random, applies a batch of inheritance steps, changes it a
    // little more, and compares the sorted lists with copies sorted by std::stable_sort.
    void sortedListsAreTheListsSorted()
    {
        // A type that inherits its parent's list whole is given the parent's sorted list;
        // a change to either, before or after the copy, must end that.
        QFETCH(quint32, seed);
        QFETCH(int, typeCount);
        QRandomGenerator random(seed);
        const QList<MoxServicePtr> services = numberedServices(12);
        const auto type = numberedType;
        int copiesSeen = 0;
        for (int round = 0; round < 40; ++round) {
            MoxOfferTable table;
            // About one change in eight is a withdrawal. The rest are offers with few distinct
            // preferences and levels, so that ties are frequent.
            const auto change = [&](int count) {
                for (int i = 0; i < count; ++i) {
                    const QString mimeType = type(random.bounded(typeCount));
                    const MoxServicePtr &service = services.at(random.bounded(int(services.size())));
                    if (random.bounded(8) == 0) {
                        table.withdrawService(mimeType, service);
                    } else {
                        // Equal preferences at one level, where the order among equals counts.
                        const int preference = random.bounded(3) ? 1 : 1000 + random.bounded(2) * 25;
                        table.insertOffer(mimeType, MoxServiceOffer(service, preference, random.bounded(4) ? 0 : 1));
                    }
                }
            };
            change(3 * typeCount);
            QList<MoxOfferTable::Inheritance> steps;
            // Child and parent are drawn independently, so chains, cycles and a type inheriting
            // from itself all can occur. With 4 filled types the draw covers t0 to t5.
            for (int i = 0; i < 2 * typeCount; ++i) {
                // Types beyond the filled ones have no slot until they inherit.
                steps.append({type(random.bounded(typeCount + 2)), type(random.bounded(typeCount + 2))});
            }
            table.inheritOffers(steps);
            // Up to two changes follow the inheritance, which sometimes alters a list after it was
            // taken over from a parent.
            change(random.bounded(3));

            // Built only now, after the last change to the table.
            MoxOfferTable::Sorted sorted(table);
            for (const int slot : table.sortedSlots()) {
                QList<MoxServiceOffer> expected = table.copyOffers(table.mimeTypeOf(slot));
                std::stable_sort(expected.begin(), expected.end());
                const MoxOfferTable::Sorted::List list = sorted.of(slot);
                // A list with deeper above 0 comes from an ancestor and is that many levels
                // further away. The same offers then serve both types, and the difference is added
                // to the level when they are read: an offer 1/0 with deeper 2 stands for 1/2.
                copiesSeen += list.deeper > 0;
                QList<MoxServiceOffer> offered;
                for (const BuildOffer &offer : *list.offers) {
                    offered.append(MoxServiceOffer(table.service(offer.service), offer.preference, offer.mimeTypeInheritanceLevel + list.deeper));
                }
                QCOMPARE(MoxTest::describe(offered, &MoxService::name), MoxTest::describe(expected, &MoxService::name));
            }
        }
        // Without a single taken-over list the comparisons above would pass and say nothing about
        // sharing, so the test insists that some were seen.
        QVERIFY(copiesSeen > 0);
    }

    void agreesWithPlainLists_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("typeCount");
        QTest::newRow("few types, long lists") << 1u << 3;
        QTest::newRow("many types, short lists") << 2u << 12;
        QTest::newRow("another mix of operations") << 3u << 6;
    }
    // Runs 600 random operations on the table and on plain lists side by side and compares the two
    // at the end. One step in ten withdraws, two inherit and seven insert.
    void agreesWithPlainLists()
    {
        QFETCH(quint32, seed);
        QFETCH(int, typeCount);
        QRandomGenerator random(seed);
        // The last two objects are other objects of the first two files.
        QList<MoxServicePtr> services = numberedServices(10);
        // Indices 10 and 11 share their storage id with 0 and 1 but are objects of their own.
        // Withdrawing 0 therefore drops the offers of 10 too, while only 0 is marked.
        services.append(makeService(QStringLiteral("S0")));
        services.append(makeService(QStringLiteral("S1")));
        const auto type = numberedType;

        MoxOfferTable table;
        QMap<QString, PlainSlot> plain;
        for (int step = 0; step < 600; ++step) {
            const QString mimeType = type(random.bounded(typeCount));
            const int service = random.bounded(int(services.size()));
            switch (random.bounded(10)) {
            case 0: {
                // Every object of the file loses its offer; the object given is marked.
                table.withdrawService(mimeType, services.at(service));
                // operator[] creates the slot if the type is new, as the table does for a
                // withdrawal.
                PlainSlot &slot = plain[mimeType];
                slot.withdrawn.insert(service);
                slot.offers.removeIf([&](const PlainSlot::Offer &offer) {
                    return services.at(offer.service)->storageId() == services.at(service)->storageId();
                });
                break;
            }
            case 1:
            case 2: {
                const QString parent = type(random.bounded(typeCount));
                // The single call and the list with one step must have the same effect, so the
                // draw picks either.
                if (random.bounded(2)) {
                    table.inheritOffers(mimeType, parent);
                } else {
                    table.inheritOffers(QList<MoxOfferTable::Inheritance>{{mimeType, parent}});
                }
                // constFind() is used so that an unknown parent does not get a slot. A parent
                // without offers leaves the child alone as well, and no slot is made for it.
                const auto from = plain.constFind(parent);
                if (from != plain.cend() && !from->offers.isEmpty()) {
                    // Child and parent can be the same type, so the offers are read from a copy
                    // and not from the list being changed.
                    const QList<PlainSlot::Offer> parentOffers = from->offers;
                    PlainSlot &slot = plain[mimeType];
                    for (const PlainSlot::Offer &offer : parentOffers) {
                        // A withdrawn service is not inherited. One that is allowed arrives one
                        // level deeper, so a parent's 1/0 becomes 1/1 unless the child already
                        // offers that service.
                        if (!slot.withdrawn.contains(offer.service)) {
                            slot.insert(offer.service, offer.preference, offer.level + 1);
                        }
                    }
                }
                break;
            }
            default: {
                const int preference = random.bounded(2) ? 1 : 1000 + random.bounded(100);
                const int level = random.bounded(3);
                table.insertOffer(mimeType, MoxServiceOffer(services.at(service), preference, level));
                plain[mimeType].insert(service, preference, level);
                break;
            }
            }
        }

        // Compares the slots before their contents. Types that hold nothing but a withdrawal mark
        // have to appear in both.
        QCOMPARE(table.mimeTypes(), plain.keys());
        for (auto it = plain.cbegin(); it != plain.cend(); ++it) {
            QStringList expected;
            for (const PlainSlot::Offer &offer : it->offers) {
                expected.append(QStringLiteral("%1 %2/%3").arg(offer.service).arg(offer.preference).arg(offer.level));
            }
            QStringList offered;
            for (const MoxServiceOffer &offer : table.copyOffers(it.key())) {
                // The index is found by object, so an offer of the second S0 prints as 10 and
                // cannot pass for the first one.
                offered.append(QStringLiteral("%1 %2/%3").arg(services.indexOf(offer.service())).arg(offer.preference()).arg(offer.mimeTypeInheritanceLevel()));
            }
            QCOMPARE(offered, expected);
            // The marks are checked for all twelve objects, including those without an offer for
            // the type.
            for (int service = 0; service < services.size(); ++service) {
                QCOMPARE(table.isWithdrawn(it.key(), services.at(service)), it->withdrawn.contains(service));
            }
        }
    }
};

MOX_TEST_MAIN(MoxServiceOfferTest)
#include "tst_moxserviceoffer.moc"
