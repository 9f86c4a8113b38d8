/*
 * Tests the entry base class through a minimal derived kind that adds one name to the record.
 * NamedEntry passes its private object to MoxCadexEntry, and save() runs through d_ptr into the
 * override, so the base part is written first and the name after it. The round trip writes two
 * records into one buffer, compares the raw bytes, then reads the type separately before a
 * constructor takes the rest.
 */
#include "moxtesthelpers.h"

#include "moxcadexentry.h"
#include "moxcadexentry_p.h"

#include "moxcadexformat_p.h"

#include <QBuffer>

namespace
{
class NamedEntryPrivate : public MoxCadexEntryPrivate
{
public:
    NamedEntryPrivate(const QString &path, const QString &name)
        : MoxCadexEntryPrivate(path)
        , m_name(name)
    {
    }
    // The base constructor takes the path from the stream, so the name can be read only after it.
    // The caller must already have consumed the type; recordOffset() later returns the offset
    // given here.
    NamedEntryPrivate(QDataStream &s, int offset)
        : MoxCadexEntryPrivate(s, offset)
    {
        s >> m_name;
    }
    void save(QDataStream &s) override
    {
        // The base goes first because the reading constructor expects the path ahead of the name.
        MoxCadexEntryPrivate::save(s);
        s << m_name;
    }
    bool isType(MoxCadexType t) const override { return t == TypeService || t == TypeEntry; }
    MoxCadexType cadexType() const override { return TypeService; }
    QString name() const override { return m_name; }
    QString m_name;
};

class NamedEntry : public MoxCadexEntry
{
public:
    NamedEntry(const QString &path, const QString &name)
        : MoxCadexEntry(new NamedEntryPrivate(path, name))
    {
    }
    NamedEntry(QDataStream &s, int offset)
        : MoxCadexEntry(new NamedEntryPrivate(s, offset))
    {
    }
    void save(QDataStream &s) { d_ptr->save(s); }
};
}

class MoxCadexEntryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bareEntry()
    {
        MoxCadexEntryPtr e(new MoxCadexEntry);
        QVERIFY(!e->isValid());
        QVERIFY(e->isSeparator());
        QVERIFY(e->entryPath().isEmpty());
        QVERIFY(e->name().isEmpty());
        QVERIFY(e->storageId().isEmpty());
    }

    void emptyNameIsInvalid()
    {
        NamedEntry e(QStringLiteral("a/b"), QString());
        // An empty name is enough to make the entry invalid, but unlike a bare entry it is not a
        // separator.
        QVERIFY(!e.isValid());
        QVERIFY(!e.isSeparator());
    }

    void framingRoundTrip()
    {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::ReadWrite);
        QDataStream out(&buf);
        MoxCadexFormat::prepare(out);
        out << qint32(42); // something before the record
        NamedEntry e(QStringLiteral("apps/viewer.desktop"), QStringLiteral("Viewer"));
        e.save(out);
        QCOMPARE(e.recordOffset(), 4);
        const qint64 second = buf.pos();
        e.save(out); // saving again moves the offset to the second record
        QCOMPARE(qint64(e.recordOffset()), second);

        // The framing: the most derived type as qint32, then the path; the kind's own fields follow.
        QByteArray framing;
        {
            QDataStream expected(&framing, QIODevice::WriteOnly);
            MoxCadexFormat::prepare(expected);
            expected << qint32(TypeService) << QStringLiteral("apps/viewer.desktop") << QStringLiteral("Viewer");
        }
        // The record takes 62 bytes: 4 for the type, 4 + 38 for the 19 UTF-16 characters of the
        // path, 4 + 12 for the six of the name. It starts at 4, so second is 66.
        QCOMPARE(bytes.mid(4, second - 4).toHex(), framing.toHex());
        // The same bytes spelt out, so that neither the type's number nor the stream's
        // encoding can drift along with the code that writes them.
        QCOMPARE(framing.toHex(), QByteArray("00000001000000260061007000700073002f007600690065007700650072002e006400650073006b0074006f00700000000c005600690065007700650072"));
        QCOMPARE(bytes.mid(second).toHex(), framing.toHex());

        QDataStream in(&buf);
        MoxCadexFormat::prepare(in);
        // Writing left the buffer at its end, so it has to be moved back. The second record is
        // read, since the offset now points there.
        buf.seek(e.recordOffset());
        qint32 type;
        in >> type;
        QCOMPARE(type, qint32(TypeService));
        NamedEntry back(in, e.recordOffset());
        QCOMPARE(back.recordOffset(), e.recordOffset());
        QCOMPARE(back.entryPath(), QStringLiteral("apps/viewer.desktop"));
        QCOMPARE(back.name(), QStringLiteral("Viewer"));
        QVERIFY(back.isType(TypeEntry));
        QVERIFY(back.isType(TypeService));
        QVERIFY(!back.isType(TypeMimeType));
    }

    void deletedFlag()
    {
        NamedEntry e(QStringLiteral("p"), QStringLiteral("n"));
        QVERIFY(!e.isDeleted());
        e.setDeleted(true);
        QVERIFY(e.isDeleted());
    }
};

MOX_TEST_MAIN(MoxCadexEntryTest)
#include "tst_moxcadexentry.moc"
