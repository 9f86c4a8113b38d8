#include "moxtesthelpers.h"

#include "moxoffertable_p.h"
#include "moxservice.h"
#include "moxserviceoffer.h"

#include <algorithm>

namespace
{
MoxServicePtr makeService(const QString &name)
{
    MoxServicePtr service(new MoxService(name, name.toLower(), QString()));
    service->setMenuId(name.toLower() + QStringLiteral(".desktop"));
    return service;
}
}

class MoxServiceOfferTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaultOfferIsInvalid()
    {
        const MoxServiceOffer offer;
        QVERIFY(!offer.isValid());
        QCOMPARE(offer.preference(), -1);
        QCOMPARE(offer.mimeTypeInheritanceLevel(), 0);
        QVERIFY(!offer.service());
        QVERIFY(MoxServiceOffer(makeService(QStringLiteral("A")), 0, 0).isValid());
    }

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
        std::stable_sort(offers.begin(), offers.end());
        QCOMPARE(MoxTest::describe(offers, &MoxService::name).replace(QStringLiteral(", "), QStringLiteral(" > ")), expected);
        // Equal level and preference are neither less nor greater.
        const MoxServiceOffer x(makeService(QStringLiteral("X")), 3, 1);
        const MoxServiceOffer y(makeService(QStringLiteral("Y")), 3, 1);
        QVERIFY(!(x < y) && !(y < x));
    }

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
};

MOX_TEST_MAIN(MoxServiceOfferTest)
#include "tst_moxserviceoffer.moc"
