// The terminal width moxapps measures its columns with: a few characters of each kind
// against the widths terminals give them.

#include "moxappstextwidth.h"
#include "moxtesthelpers.h"

class TestMoxAppsTextWidth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before displayWidth() and then calls that slot once per row. The column
    // names and types have to match its QFETCH lines.
    void displayWidth_data()
    {
        QTest::addColumn<QString>("text");
        // QTest checks a value against its column type at run time, so the widths are cast to
        // qsizetype instead of being left as int.
        QTest::addColumn<qsizetype>("width");
        QTest::newRow("nothing takes no column") << QString() << qsizetype(0);
        QTest::newRow("ASCII and Latin letters take one column each") << QStringLiteral("Caf\u00e9 x") << qsizetype(6);
        QTest::newRow("CJK ideographs take two") << QStringLiteral("\u5199\u5b57\u677f") << qsizetype(6);
        QTest::newRow("kana and Hangul syllables take two") << QStringLiteral("\u304b\u30ab\ud55c") << qsizetype(6);
        QTest::newRow("the ideographic space and full stop take two") << QStringLiteral("\u3000\u3002") << qsizetype(4);
        QTest::newRow("fullwidth Latin takes two") << QStringLiteral("\uff26\uff55\uff4c\uff4c") << qsizetype(8);
        QTest::newRow("halfwidth katakana takes one") << QStringLiteral("\uff76\uff80") << qsizetype(2);
        // QString stores this character as a surrogate pair, so both units have to be measured
        // together: 2 columns in all, not 2 for each half.
        QTest::newRow("an ideograph beyond the first plane takes two") << QStringLiteral("\U00020BB7") << qsizetype(2);
        QTest::newRow("an emoji shown as a picture takes two") << QStringLiteral("\U0001F3AE") << qsizetype(2);
        QTest::newRow("a combining accent takes none") << QStringLiteral("e\u0301") << qsizetype(1);
        QTest::newRow("a kana voicing mark takes none") << QStringLiteral("\u304b\u3099") << qsizetype(2);
        QTest::newRow("a zero width space takes none") << QStringLiteral("a\u200bb") << qsizetype(2);
        QTest::newRow("a soft hyphen takes one") << QStringLiteral("a\u00adb") << qsizetype(3);
        // The leading consonant brings 2 columns, and the vowel and final consonant that join it
        // bring 0: 2 + 0 + 0.
        QTest::newRow("Hangul jamo make one syllable of two columns") << QStringLiteral("\u1100\u1161\u11a8") << qsizetype(2);
        QTest::newRow("control characters take none") << QStringLiteral("a\tb\u001b") << qsizetype(2);
        // Built from a QChar because C++ does not allow a lone surrogate as an escape in a
        // literal. The surrogate counts 1 and the letter 1.
        QTest::newRow("an unpaired surrogate takes one") << QString(QChar(0xd800)) + QLatin1Char('a') << qsizetype(2);
        QTest::newRow("ambiguous Greek and box drawing take one") << QStringLiteral("\u03b1\u2500") << qsizetype(2);
        QTest::newRow("Yi syllables take two") << QStringLiteral("\ua000") << qsizetype(2);
    }

    void displayWidth()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, width);
        QCOMPARE(MoxApps::displayWidth(text), width);
    }
};

MOX_TEST_MAIN(TestMoxAppsTextWidth)

#include "tst_moxappstextwidth.moc"
