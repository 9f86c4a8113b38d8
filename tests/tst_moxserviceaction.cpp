/*
 * Exercises an action value class through its constructors, getters, setData, property lookup and
 * QDataStream operators. Qt Test calls a slot ending in _data first to fill a table, then runs the
 * slot of the same name once per row, reading the columns by name with QFETCH, so column names and
 * types must agree between the two. The tests share no member state; they build their own actions
 * and byte arrays. Streams go through MoxCadexFormat::prepare before use, on the writing and the
 * reading side alike, so both ends use the same settings.
 */
#include "moxtesthelpers.h"

#include "moxcadexformat_p.h"
#include "moxservice.h"
#include "moxserviceaction.h"

#include <QBuffer>
#include <QRegularExpression>

// The desktop action value class and its record.

class MoxServiceActionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init before every test function and again before every data row. The
    // failOnWarning pattern lasts only until the current test function ends, so it has to be set
    // here and not once in initTestCase. The pattern matches any text, so one unexpected warning
    // fails the running test.
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void defaultAction()
    {
        const MoxServiceAction action;
        QVERIFY(!action.isSeparator());
        QVERIFY(!action.data().isValid());
        QVERIFY(!action.service());
        QVERIFY(action.name().isEmpty());
        QVERIFY(action.text().isEmpty());
        QVERIFY(action.icon().isEmpty());
        QVERIFY(action.exec().isEmpty());
        QVERIFY(!action.noDisplay());
        // Data is invalid on a default action, so a property lookup must return an invalid variant
        // instead of failing.
        QVERIFY(!action.property(QStringLiteral("X-Key"), QMetaType::QString).isValid());
    }

    void constructedFields()
    {
        const MoxServicePtr service(new MoxService(QStringLiteral("Owner"), QStringLiteral("owner"), QString()));
        const MoxServiceAction action(QStringLiteral("new-window"), QStringLiteral("New Window"), QStringLiteral("window-new"),
                                      QStringLiteral("owner --new-window"), true, service);
        QCOMPARE(action.name(), QStringLiteral("new-window"));
        QCOMPARE(action.text(), QStringLiteral("New Window"));
        QCOMPARE(action.icon(), QStringLiteral("window-new"));
        QCOMPARE(action.exec(), QStringLiteral("owner --new-window"));
        QVERIFY(action.noDisplay());
        // Compares raw addresses: the action must hand back the very same service object, not an
        // equal one.
        QCOMPARE(action.service().data(), service.data());
        // The constructor takes no data argument, so data stays invalid until setData is called.
        QVERIFY(!action.data().isValid());
    }

    // The rows pin down that a separator is recognised by an exact, case-sensitive match on the
    // whole name. Text plays no part, as the first row shows by pairing the separator name with
    // ordinary text and still expecting true.
    void separator_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("the separator name is a separator whatever the text")
            << QStringLiteral("_SEPARATOR_") << QStringLiteral("Looks like an action") << true;
        QTest::newRow("the separator name without text") << QStringLiteral("_SEPARATOR_") << QString() << true;
        QTest::newRow("the name is case-sensitive") << QStringLiteral("_separator_") << QString() << false;
        QTest::newRow("a name that only contains it") << QStringLiteral("_SEPARATOR_2") << QString() << false;
        QTest::newRow("an ordinary action") << QStringLiteral("open") << QStringLiteral("Open") << false;
    }

    void separator()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, expected);
        const MoxServiceAction action(name, text, QString(), QStringLiteral("x"), false, MoxServicePtr());
        QCOMPARE(action.isSeparator(), expected);
    }

    // Copies must behave as independent values: setData on one may not show through in another,
    // whichever side changes. The first half changes the copy, the second half changes the
    // original after an assignment.
    void copiesShareUntilChanged()
    {
        MoxServiceAction original(QStringLiteral("a"), QStringLiteral("A"), QString(), QStringLiteral("x"), false, MoxServicePtr());
        original.setData(QStringLiteral("first"));
        MoxServiceAction copy = original;
        QCOMPARE(copy.data(), QVariant(QStringLiteral("first")));
        copy.setData(QStringLiteral("second"));
        QCOMPARE(copy.data(), QVariant(QStringLiteral("second")));
        QCOMPARE(original.data(), QVariant(QStringLiteral("first")));

        MoxServiceAction assigned;
        assigned = original;
        // Self-assignment must leave the fields intact; the name check below would fail if the old
        // state were released before being taken over.
        assigned = assigned;
        QCOMPARE(assigned.name(), QStringLiteral("a"));
        // Clearing the original's data now tests the other direction: assigned took its value
        // earlier and must still hold "first".
        original.setData(QVariant());
        QCOMPARE(assigned.data(), QVariant(QStringLiteral("first")));
    }

    void property_data()
    {
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("expected");
        // Values are mostly strings, as text entries would be, so the typed rows depend on
        // conversion: "true" becomes a bool and "12" becomes the int 12. X-Invalid is present but
        // holds an invalid variant, which must look the same to the caller as an absent key.
        const QVariant map = QVariantMap{{QStringLiteral("X-Key"), QStringLiteral("true")},
                                         {QStringLiteral("X-Count"), QStringLiteral("12")},
                                         {QStringLiteral("X-Invalid"), QVariant()}};
        QTest::newRow("the string true asked for as a bool is true")
            << map << QStringLiteral("X-Key") << int(QMetaType::Bool) << QVariant(true);
        QTest::newRow("asked for as a string it is the stored string")
            << map << QStringLiteral("X-Key") << int(QMetaType::QString) << QVariant(QStringLiteral("true"));
        QTest::newRow("a number asked for as an int") << map << QStringLiteral("X-Count") << int(QMetaType::Int) << QVariant(12);
        QTest::newRow("an absent key is invalid") << map << QStringLiteral("X-Other") << int(QMetaType::Bool) << QVariant();
        QTest::newRow("a stored invalid value is invalid")
            << map << QStringLiteral("X-Invalid") << int(QMetaType::QString) << QVariant();
        QTest::newRow("keys are case-sensitive") << map << QStringLiteral("x-key") << int(QMetaType::Bool) << QVariant();
        // The stored string equals the requested key on purpose, so a lookup that looked at the
        // string itself instead of requiring a map would be caught.
        QTest::newRow("data that is not a map has no keys")
            << QVariant(QStringLiteral("X-Key")) << QStringLiteral("X-Key") << int(QMetaType::QString) << QVariant();
        // The requested type is not a guarantee about the result: a stored bool asked for as
        // QString comes back as the bool true, not as the string "true". Callers must be ready for
        // a type other than the one they asked for.
        QTest::newRow("a stored bool asked for as a string is returned unchanged")
            << QVariant(QVariantMap{{QStringLiteral("X-Flag"), true}}) << QStringLiteral("X-Flag") << int(QMetaType::QString)
            << QVariant(true);
    }

    void property()
    {
        QFETCH(QVariant, data);
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QVariant, expected);
        MoxServiceAction action(QStringLiteral("a"), QStringLiteral("A"), QString(), QStringLiteral("x"), false, MoxServicePtr());
        action.setData(data);
        // The type travels through the table as an int and is cast back to the enum here.
        const QVariant value = action.property(name, QMetaType::Type(type));
        QCOMPARE(value.isValid(), expected.isValid());
        // For rows expecting no value, validity is the whole check. Otherwise the type is compared
        // before the value, because QVariant equality can hold between different numeric types and
        // would hide a wrong type.
        if (expected.isValid()) {
            QCOMPARE(value.typeId(), expected.typeId());
            QCOMPARE(value, expected);
        }
    }

    void streamRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<bool>("noDisplay");
        QTest::newRow("an action with a data map of strings")
            << QStringLiteral("new-window") << QStringLiteral("Neues Fenster") << QStringLiteral("window-new")
            << QStringLiteral("\"/opt/tide wave/bin/tidewave\" --new-window")
            << QVariant(QVariantMap{{QStringLiteral("Name[de]"), QStringLiteral("Neues Fenster")},
                                    {QStringLiteral("X-Example-Shortcut"), QStringLiteral("Ctrl+N")}})
            << false;
        QTest::newRow("a hidden action without data") << QStringLiteral("hidden") << QStringLiteral("Hidden") << QString()
                                                      << QStringLiteral("x --hidden") << QVariant() << true;
        QTest::newRow("a separator") << QStringLiteral("_SEPARATOR_") << QString() << QString() << QString() << QVariant()
                                     << false;
        QTest::newRow("data of another type") << QStringLiteral("n") << QStringLiteral("N") << QString() << QStringLiteral("n")
                                              << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}) << false;
    }

    void streamRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(QString, exec);
        QFETCH(QVariant, data);
        QFETCH(bool, noDisplay);
        // The written action has an owner so that the last check can show the owner is not
        // restored from the stream.
        const MoxServicePtr owner(new MoxService(QStringLiteral("Owner"), QStringLiteral("owner"), QString()));
        MoxServiceAction action(name, text, icon, exec, noDisplay, owner);
        action.setData(data);

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            // The marker after the record proves that reading consumes exactly what was written.
            // If the reader took one byte too few or too many, the marker would not come back as
            // 0x7e57.
            out << action << qint32(0x7e57);
        }
        // The record is exactly its six fields.
        QByteArray expectedBytes;
        {
            QDataStream out(&expectedBytes, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            // Field order and types are part of the stored format: name, text, icon, exec, data,
            // then the bool. Reordering them in the operators breaks this comparison even if
            // writing and reading still agree with each other.
            out << name << text << icon << exec << data << noDisplay << qint32(0x7e57);
        }
        // Hex keeps a mismatch readable in the failure output, since the bytes are binary.
        QCOMPARE(bytes.toHex(), expectedBytes.toHex());

        QDataStream in(bytes);
        MoxCadexFormat::prepare(in);
        MoxServiceAction back;
        qint32 marker = 0;
        in >> back >> marker;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(marker, qint32(0x7e57));
        QCOMPARE(back.name(), name);
        QCOMPARE(back.text(), text);
        QCOMPARE(back.icon(), icon);
        QCOMPARE(back.exec(), exec);
        QCOMPARE(back.data(), data);
        QCOMPARE(back.noDisplay(), noDisplay);
        // The service pointer is not part of the record, so an action read into a default object
        // has none; whoever loads it must attach the owner separately.
        QVERIFY(!back.service());
    }

    // Reading into an action that was copied from another must replace only the target's fields.
    // The record differs from the original in name and in noDisplay, so a write into shared state
    // would show up in either check on the original.
    void readingDetachesFromCopies()
    {
        MoxServiceAction original(QStringLiteral("old"), QStringLiteral("Old"), QString(), QStringLiteral("x"), false, MoxServicePtr());
        MoxServiceAction target = original;
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            out << MoxServiceAction(QStringLiteral("new"), QStringLiteral("New"), QString(), QStringLiteral("y"), true,
                                    MoxServicePtr());
        }
        QDataStream in(bytes);
        MoxCadexFormat::prepare(in);
        in >> target;
        QCOMPARE(target.name(), QStringLiteral("new"));
        QCOMPARE(original.name(), QStringLiteral("old"));
        QVERIFY(!original.noDisplay());
    }

    void damagedRecordStopsSafely_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Builds a row's input by running the given writer on a prepared stream, so the damaged
        // bytes follow the same settings as the reader.
        const auto bytes = [](const std::function<void(QDataStream &)> &write) {
            QByteArray data;
            QDataStream out(&data, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(out);
            write(out);
            return data;
        };
        QTest::newRow("empty input") << QByteArray();
        // A QString is stored as a byte length followed by UTF-16 units. Length 20 promises ten
        // characters, but only one, two bytes long, follows.
        QTest::newRow("a name cut short") << bytes([](QDataStream &s) {
            s << quint32(20) << qint16(0x41);
        });
        // The four strings are intact, then a variant is written by hand: type id, null flag byte,
        // and the list's item count. The count claims 1000000000 items and the input ends there,
        // so a reader must not take the count as proof that the items exist.
        QTest::newRow("data holding a string list of a billion items") << bytes([](QDataStream &s) {
            s << QStringLiteral("a") << QStringLiteral("A") << QString() << QStringLiteral("x")
              << quint32(QMetaType::QStringList) << qint8(0) << quint32(1000000000);
        });
        QTest::newRow("data holding a map of a billion pairs") << bytes([](QDataStream &s) {
            s << QStringLiteral("a") << QStringLiteral("A") << QString() << QStringLiteral("x")
              << quint32(QMetaType::QVariantMap) << qint8(0) << quint32(1000000000);
        });
        // The first five fields are complete, so the failure comes only when the sixth, the bool,
        // is read past the end.
        QTest::newRow("the flag missing") << bytes([](QDataStream &s) {
            s << QStringLiteral("a") << QStringLiteral("A") << QString() << QStringLiteral("x") << QVariant();
        });
    }

    void damagedRecordStopsSafely()
    {
        QFETCH(QByteArray, bytes);
        QDataStream in(bytes);
        MoxCadexFormat::prepare(in);
        MoxServiceAction action;
        in >> action;
        // Any status other than Ok is accepted, because the rows break at different points and in
        // different ways.
        QVERIFY(in.status() != QDataStream::Ok);
        // Both conversions run for every row; data that is not of the asked kind converts to an
        // empty container. The bound of one leaves room for a partly read element while ruling out
        // a container grown to the claimed count.
        QVERIFY(action.data().toMap().size() <= 1);
        QVERIFY(action.data().toStringList().size() <= 1);
    }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
MOX_TEST_MAIN(MoxServiceActionTest)
#include "tst_moxserviceaction.moc"
