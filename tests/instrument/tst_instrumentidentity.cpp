/*
 * Checks how an instrument's comma-separated identity reply is split into four text fields, how a
 * field is escaped for display, and when two version texts count as equal. A test slot that has a
 * twin ending in _data runs once for each row of the twin's table. QFETCH and QTEST look a column
 * up by name and expect its declared type, so a renamed or retyped column must change in both
 * slots. The tests share no state, so rows can be added or moved freely.
 */
#include <QtTest>

#include "instrument/InstrumentDialogue.h"
#include "instrument/InstrumentIdentity.h"

namespace {

// No field may carry anything a one-line display or a stored row must not hold.
bool Clean(const QString &field)
{
    for (const QChar c : field) {
        const ushort u = c.unicode();
        // Covers 0x00 to 0x1f, 0x7f and 0x80 to 0x9f: 0x9b fails, while 0xa0 and the letter 0xf6
        // pass. An empty field passes because the loop has nothing to reject.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            return false;
    }
    return true;
}

} // namespace

class TestInstrumentIdentity : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("firmware");

        QTest::newRow("blank after each comma") << QByteArray("Tavrin Instruments, Tavrin, 100042, 1.40\n")
                                                << "Tavrin Instruments" << "Tavrin" << "100042" << "1.40";
        QTest::newRow("as the instrument sends it") << QByteArray("Tavrin Instruments, Tavrin,100042,1.40\n")
                                                    << "Tavrin Instruments" << "Tavrin" << "100042" << "1.40";
        QTest::newRow("no blanks") << QByteArray("Tavrin,Morvex,7,V2.0") << "Tavrin" << "Morvex" << "7" << "V2.0";
        QTest::newRow("CR LF") << QByteArray("Tavrin, Tavrin,100042,1.40\r\n")
                               << "Tavrin" << "Tavrin" << "100042" << "1.40";
        QTest::newRow("quoted fields") << QByteArray("\"Tavrin\",\"Tavrin\",\"100042\",\"1.40\"\n")
                                       << "Tavrin" << "Tavrin" << "100042" << "1.40";
        // Missing trailing fields come back empty; the fields that did arrive are kept.
        QTest::newRow("three fields") << QByteArray("Tavrin, Tavrin,100042\n")
                                      << "Tavrin" << "Tavrin" << "100042" << "";
        QTest::newRow("two fields") << QByteArray("Tavrin, Tavrin") << "Tavrin" << "Tavrin" << "" << "";
        QTest::newRow("one field") << QByteArray("Tavrin\n") << "Tavrin" << "" << "" << "";
        QTest::newRow("empty") << QByteArray() << "" << "" << "" << "";
        QTest::newRow("only a line end") << QByteArray("\r\n") << "" << "" << "" << "";
        QTest::newRow("only commas") << QByteArray(",,,,,") << "" << "" << "" << "";
        // An empty field keeps its place: 1.40 is the fourth field and must stay the firmware, not
        // move up to model.
        QTest::newRow("empty fields between") << QByteArray("Tavrin,,,1.40") << "Tavrin" << "" << "" << "1.40";
        // Text after the fourth comma is dropped, not joined to the firmware.
        QTest::newRow("five fields") << QByteArray("Tavrin, Tavrin,100042,1.40,extra\n")
                                     << "Tavrin" << "Tavrin" << "100042" << "1.40";
        QTest::newRow("10 fields") << QByteArray("a,b,c,d,e,f,g,h,i,j") << "a" << "b" << "c" << "d";
        QTest::newRow("blanks around every field") << QByteArray("  Tavrin  ,  Tavrin  ,  1  ,  1.40  ")
                                                   << "Tavrin" << "Tavrin" << "1" << "1.40";
        // The lone byte 0xf6 is not valid UTF-8, so this row passes only if each byte is taken as
        // one Latin-1 character.
        QTest::newRow("Latin-1 byte") << QByteArray("Tavrin,M\xf6rvex,1,1.0") << "Tavrin"
                                      << QString::fromLatin1("M\xf6rvex") << "1" << "1.0";
    }

    void parse()
    {
        QFETCH(QByteArray, reply);
        const InstrumentIdentity identity = InstrumentIdentity::Parse(reply);
        QTEST(identity.maker, "maker");
        QTEST(identity.model, "model");
        QTEST(identity.serial, "serial");
        QTEST(identity.firmware, "firmware");
    }

    // The model field follows the model check's own rule wherever that rule finds one.
    void modelAgreesWithTheModelCheck_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("blank after first comma") << QByteArray("Tavrin Instruments, Tavrin,100042,1.40\n");
        QTest::newRow("no blank") << QByteArray("Tavrin,Morvex,7,V2.0");
        QTest::newRow("extra fields") << QByteArray("Tavrin, Tavrin,1,2,3,4,5");
    }

    void modelAgreesWithTheModelCheck()
    {
        QFETCH(QByteArray, reply);
        // Compares the two functions with each other, so a mistake common to both would pass here;
        // the expected model texts are pinned in parse().
        QCOMPARE(InstrumentIdentity::Parse(reply).model, InstrumentDialogue::ModelField(reply));
    }

    void hostileRepliesAreBoundedAndClean_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("16 KiB without commas") << QByteArray(16 * 1024, 'x');
        QTest::newRow("16 KiB of commas") << QByteArray(16 * 1024, ',');
        // Four long fields put the length limit to the test in every position, whereas a reply
        // without commas fills only the first.
        QTest::newRow("64 KiB fields") << (QByteArray(20000, 'a') + ',' + QByteArray(20000, 'b') + ','
                                            + QByteArray(20000, 'c') + ',' + QByteArray(20000, 'd'));
        // The explicit length is needed because a QByteArray built from a plain C string ends at
        // the first NUL. The 24 bytes are 23 written ones plus the literal's terminator, so the
        // last field ends in two NULs.
        QByteArray nul("Tav\0rin,Tav\0rin,1\0,1.4\0", 24);
        QTest::newRow("NUL characters") << nul;
        QByteArray controls;
        for (int c = 0; c < 0x20; ++c)
            controls += char(c);
        // The first two fields hold 0x00 to 0x1f, including CR and LF, and the second adds 0x7f.
        // The last holds two bytes from the 0x80 to 0x9f range.
        QTest::newRow("every control character") << (controls + ',' + controls + "\x7f,\x1b[2J,\x9b\x85");
        QTest::newRow("escape sequences") << QByteArray("\x1b]0;title\x07,\x1b[31mred,\x1b[0m,\x08\x08");
    }

    void hostileRepliesAreBoundedAndClean()
    {
        QFETCH(QByteArray, reply);
        const InstrumentIdentity identity = InstrumentIdentity::Parse(reply);
        for (const QString &field : {identity.maker, identity.model, identity.serial, identity.firmware}) {
            QVERIFY(field.size() <= InstrumentIdentity::kMaxFieldChars);
            // Only the printable form has to be free of control characters; the parsed field may
            // still hold them, as the NUL test below shows.
            const QString printable = InstrumentIdentity::Printable(field);
            QVERIFY2(Clean(printable), qPrintable(printable));
            // Every escape takes at most four characters.
            QVERIFY(printable.size() <= 4 * InstrumentIdentity::kMaxFieldChars);
        }
    }

    void nulKeepsTheRestOfTheField()
    {
        // A NUL is shown, not taken as the end of the field.
        const InstrumentIdentity identity = InstrumentIdentity::Parse(QByteArray("Tav\0rin,X,1,2", 13));
        QCOMPARE(InstrumentIdentity::Printable(identity.maker), QStringLiteral("Tav\\x00rin"));
    }

    void printable_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("printable");
        QTest::newRow("plain") << "Tavrin 1.40" << "Tavrin 1.40";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("backslash") << "a\\b" << "a\\\\b";
        // Doubling the backslash keeps output unambiguous: a real ESC prints as \x1b, but the four
        // typed characters \x1b print as \\x1b.
        QTest::newRow("escape-like text stays apart") << "\\x1b" << "\\\\x1b";
        // An escape has two hex digits, zero-padded, so the b after the tab's \x09 reads as a
        // letter and not as a third digit.
        QTest::newRow("tab and ESC") << "a\tb\x1b" << "a\\x09b\\x1b";
        QTest::newRow("DEL") << "\x7f" << "\\x7f";
        // Built from a QChar because a lone 0x9b in a narrow literal would be decoded as invalid
        // UTF-8.
        QTest::newRow("C1") << QString(QChar(0x9b)) << "\\x9b";
        QTest::newRow("Latin-1 letter kept") << QString::fromLatin1("M\xf6rvex") << QString::fromLatin1("M\xf6rvex");
        QTest::newRow("quote and comma kept") << "a\"b,c'" << "a\"b,c'";
    }

    void printable()
    {
        QFETCH(QString, field);
        QTEST(InstrumentIdentity::Printable(field), "printable");
    }

    void sameVersion_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << "1.50" << "1.50" << true;
        QTest::newRow("leading V on the instrument") << "V1.50" << "1.50" << true;
        QTest::newRow("leading v on the release") << "1.50" << "v1.50" << true;
        QTest::newRow("V and blank") << "V 1.50" << "1.50" << true;
        QTest::newRow("both with V") << "V1.50" << "v1.50" << true;
        QTest::newRow("case") << "1.50B" << "1.50b" << true;
        QTest::newRow("blanks around") << "  1.50 " << "\t1.50\r" << true;
        QTest::newRow("different") << "1.40" << "1.50" << false;
        // Versions are compared as text, not as numbers, so 1.5 and 1.50 differ.
        QTest::newRow("prefix only") << "1.5" << "1.50" << false;
        QTest::newRow("inner blank differs") << "1. 50" << "1.50" << false;
        // Ignoring case alone would make these equal; once the prefix is gone both are empty, and
        // an empty version matches nothing, not even another empty one.
        QTest::newRow("V only") << "V" << "v" << false;
        QTest::newRow("both empty") << "" << "" << false;
        QTest::newRow("empty firmware") << "" << "1.50" << false;
        QTest::newRow("empty release") << "1.50" << "" << false;
        // One leading V at most is ignored: VV1.50 becomes V1.50, which still differs from 1.50.
        QTest::newRow("double V") << "VV1.50" << "1.50" << false;
        QTest::newRow("V inside") << "1.50V" << "1.50" << false;
    }

    void sameVersion()
    {
        QFETCH(QString, firmware);
        QFETCH(QString, release);
        QTEST(InstrumentIdentity::SameVersion(firmware, release), "same");
    }
};

// Runs without an application object, so tests added here must not need an event loop. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestInstrumentIdentity)
#include "tst_instrumentidentity.moc"
