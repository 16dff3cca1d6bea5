/*
 * Tests an IPv4 entry control with four fields on three levels. The parse rows check text against
 * the field values without a widget. Most other tests build a Host, wait for Ready(), send key or
 * mouse events to the window, and then compare focus, raw field texts and the dotted text. The
 * last test calls the control directly, without showing it. Each Host is new, but the clipboard
 * belongs to the whole application, so each paste row sets it first.
 */
#include <QtTest>

#include <QClipboard>
#include <QLineEdit>
#include <QVBoxLayout>

#include "controls/CIPAddressCtrl.h"
#include "controls/Ipv4Fields.h"

// The address control as an operator uses it: keys and pastes go through its
// window to whichever field has the focus, and the text it gives the dialog is
// the dotted form of the four fields.
class TestIpAddressCtrl : public QObject
{
    Q_OBJECT

    // A window with the control and a line edit after it (the next tab stop).
    struct Host
    {
        // The window must be declared first, because the two widgets below take it as their parent
        // while the members are initialised. It also deletes them, so the pointers own nothing.
        // Tab order follows creation order by default, so address has to come before after.
        QWidget window;
        CIPAddressCtrl *address = new CIPAddressCtrl(&window);
        QLineEdit *after = new QLineEdit(&window);

        Host()
        {
            auto *column = new QVBoxLayout(&window);
            column->addWidget(address);
            column->addWidget(after);
            // windowHandle() is null until the native window exists, so the window is shown before
            // a key or click is sent.
            window.show();
            window.activateWindow();
        }
        // Keyboard focus takes effect only in an active window. The result is returned rather than
        // verified here, because a QVERIFY in a helper would leave only the helper and the test
        // would go on.
        bool Ready()
        {
            if (!QTest::qWaitForWindowActive(&window))
                return false;
            address->setFocus();
            // Focus is given to the control as a whole; this checks that it passes it on to its
            // first field.
            return address->Field(0)->hasFocus();
        }
        // One key after the other through the window, so each goes to the
        // field that has the focus at that moment.
        void Type(const QString &keys)
        {
            for (QChar c : keys)
                QTest::keyClick(window.windowHandle(), c.toLatin1());
        }
        void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
        {
            QTest::keyClick(window.windowHandle(), key, modifiers);
        }
        QStringList FieldTexts() const
        {
            // These are the texts as typed, so "001" stays "001" here while text() gives 1 for it.
            QStringList texts;
            for (int k = 0; k < Ipv4Fields::Count; ++k)
                texts << address->Field(k)->text();
            return texts;
        }
    };

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("dotted");
        // The zero-based index of the first field above 255, or -1 if there is none. For refused
        // texts neither this nor dotted is compared.
        QTest::addColumn<int>("firstInvalid");
        QTest::newRow("empty") << "" << true << "0.0.0.0" << -1;
        QTest::newRow("full") << "192.168.1.20" << true << "192.168.1.20" << -1;
        QTest::newRow("two fields") << "192.168" << true << "192.168.0.0" << -1;
        QTest::newRow("one field") << "10" << true << "10.0.0.0" << -1;
        QTest::newRow("blank middle") << "10..0.1" << true << "10.0.0.1" << -1;
        QTest::newRow("trailing dot") << "10.1." << true << "10.1.0.0" << -1;
        // A leading zero does not mean octal: "010" is 10, not 8.
        QTest::newRow("leading zeros are decimal") << "010.001.000.8" << true << "10.1.0.8" << -1;
        QTest::newRow("blanks around") << "  172.16.0.9\n" << true << "172.16.0.9" << -1;
        // Range is not a reason to refuse: up to three digits parse, and FirstInvalid() then
        // reports field 0. A fourth digit, as in "1921" below, is refused outright.
        QTest::newRow("above 255 kept for the check") << "999.1.1.1" << true << "999.1.1.1" << 0;
        QTest::newRow("256 in the last") << "1.2.3.256" << true << "1.2.3.256" << 3;
        QTest::newRow("255 everywhere") << "255.255.255.255" << true << "255.255.255.255" << -1;
        QTest::newRow("five fields") << "1.2.3.4.5" << false << "" << -1;
        QTest::newRow("four digits") << "1921.68.1.1" << false << "" << -1;
        QTest::newRow("letters") << "10.0.0.a" << false << "" << -1;
        QTest::newRow("host name") << "localhost" << false << "" << -1;
        QTest::newRow("sign") << "-1.0.0.0" << false << "" << -1;
        QTest::newRow("inner blank") << "10. 0.0.1" << false << "" << -1;
        QTest::newRow("port suffix") << "10.0.0.1:80" << false << "" << -1;
        // U+0661 is the Arabic-Indic digit one. Unicode counts it as a digit, so a check with
        // QChar::isDigit() would let it through.
        QTest::newRow("other digits") << QString::fromUtf8("\u0661.2.3.4") << false << "" << -1;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, dotted);
        QFETCH(int, firstInvalid);
        const std::optional<Ipv4Fields> fields = Ipv4Fields::Parse(text);
        QCOMPARE(fields.has_value(), accepted);
        if (accepted) {
            QCOMPARE(fields->Dotted(), dotted);
            QCOMPARE(fields->FirstInvalid(), firstInvalid);
        }
    }

    void typing_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << "" << QStringList{"", "", "", ""} << "0.0.0.0";
        QTest::newRow("dots move on") << "10.1.2.3" << QStringList{"10", "1", "2", "3"} << "10.1.2.3";
        QTest::newRow("partial") << "192.168" << QStringList{"192", "168", "", ""} << "192.168.0.0";
        // No dots are needed: 192, 168 and 001 each fill a field and move the focus on, and 002
        // lands in the last.
        QTest::newRow("third digit moves on") << "192168001002" << QStringList{"192", "168", "001", "002"} << "192.168.1.2";
        // After 192 the focus is already in the second field when the dot arrives. A dot in a
        // blank field must do nothing, or 168 would end up in the third.
        QTest::newRow("dot after three digits skips nothing") << "192.168.1.1" << QStringList{"192", "168", "1", "1"} << "192.168.1.1";
        QTest::newRow("above 255 stays as typed") << "999.1.1.1" << QStringList{"999", "1", "1", "1"} << "999.1.1.1";
        QTest::newRow("letters refused") << "1a0.b0.0.1x" << QStringList{"10", "0", "0", "1"} << "10.0.0.1";
        // The comma is dropped like the sign and the blank and does not act as a dot, so 1, 2 and
        // 3 gather in one field.
        QTest::newRow("signs and blanks refused") << "-1 +2,3" << QStringList{"123", "", "", ""} << "123.0.0.0";
        QTest::newRow("dot in a blank field stays") << "..7" << QStringList{"7", "", "", ""} << "7.0.0.0";
        // There is no field after the fourth, so the 7 is dropped.
        QTest::newRow("fourth field takes three digits") << "1.2.3.4567" << QStringList{"1", "2", "3", "456"} << "1.2.3.456";
    }
    void typing()
    {
        QFETCH(QString, keys);
        QFETCH(QStringList, fields);
        QFETCH(QString, text);
        Host host;
        QVERIFY(host.Ready());
        host.Type(keys);
        QCOMPARE(host.FieldTexts(), fields);
        QCOMPARE(host.address->text(), text);
        // The text must also be readable by name as a Qt property. An unknown property would give
        // an empty string, which no row expects.
        QCOMPARE(host.address->property("text").toString(), text);
    }

    void paste_data()
    {
        QTest::addColumn<QString>("typedFirst");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("text");
        QTest::newRow("address") << "" << "172.16.5.4" << QStringList{"172", "16", "5", "4"} << "172.16.5.4";
        QTest::newRow("address with newline") << "" << " 10.0.0.7\n" << QStringList{"10", "0", "0", "7"} << "10.0.0.7";
        QTest::newRow("partial address") << "" << "192.168" << QStringList{"192", "168", "", ""} << "192.168.0.0";
        // The focus is in the fourth field by now, yet a pasted address fills all four from the
        // first.
        QTest::newRow("replaces what was typed") << "1.2.3.4" << "5.6.7.8" << QStringList{"5", "6", "7", "8"} << "5.6.7.8";
        // Digits without a dot are no address here, although Parse() would accept "42" as a first
        // field. They go into the field with the focus, the third after "10.0.".
        QTest::newRow("digits into the field") << "10.0." << "42" << QStringList{"10", "0", "42", ""} << "10.0.42.0";
        // A refused paste leaves the fields as they were.
        QTest::newRow("host name refused") << "10.1" << "host.example" << QStringList{"10", "1", "", ""} << "10.1.0.0";
        QTest::newRow("five fields refused") << "" << "1.2.3.4.5" << QStringList{"", "", "", ""} << "0.0.0.0";
        QTest::newRow("letters refused") << "9" << "abc" << QStringList{"9", "", "", ""} << "9.0.0.0";
        QTest::newRow("too many digits refused") << "" << "12345" << QStringList{"", "", "", ""} << "0.0.0.0";
    }
    void paste()
    {
        QFETCH(QString, typedFirst);
        QFETCH(QString, clipboard);
        QFETCH(QStringList, fields);
        QFETCH(QString, text);
        Host host;
        QVERIFY(host.Ready());
        host.Type(typedFirst);
        QGuiApplication::clipboard()->setText(clipboard);
        host.Key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(host.FieldTexts(), fields);
        QCOMPARE(host.address->text(), text);
    }

    void editingKeysMoveBetweenFields()
    {
        Host host;
        QVERIFY(host.Ready());
        host.Type("12.34");
        // Backspace empties the second field, then steps back into the first.
        for (int k = 0; k < 3; ++k)
            host.Key(Qt::Key_Backspace);
        QVERIFY(host.address->Field(0)->hasFocus());
        // Two Backspaces removed 4 and 3, and the third only moved the focus. The first field
        // still holds 12, so the 5 makes it 125.
        host.Type("5");
        QCOMPARE(host.address->text(), QStringLiteral("125.0.0.0"));
        QVERIFY(host.address->Field(1)->hasFocus()); // three digits: on to the next
        host.Key(Qt::Key_Left);
        QVERIFY(host.address->Field(0)->hasFocus());
        // A single Right is enough to get back, so Left must have placed the cursor behind 125 and
        // not before it.
        host.Key(Qt::Key_Right);
        QVERIFY(host.address->Field(1)->hasFocus());
        QCOMPARE(host.address->Field(1)->cursorPosition(), 0);
    }

    void tabLeavesTheControlFromAnyField()
    {
        Host host;
        QVERIFY(host.Ready());
        host.Type("10.0.");
        QVERIFY(host.address->Field(2)->hasFocus());
        // The fourth field is still ahead, but Tab must skip it: the control is one tab stop.
        host.Key(Qt::Key_Tab);
        QVERIFY(host.after->hasFocus());
        host.Key(Qt::Key_Backtab);
        QVERIFY(host.address->Field(0)->hasFocus()); // back in at the first field
    }

    void clickBetweenFieldsFocusesTheNearest()
    {
        Host host;
        QVERIFY(host.Ready());
        // The address must not be blank, since a click into a blank one goes to the first field.
        host.Type("1.2");
        host.after->setFocus();
        // Just right of the first dot: the second field takes the click.
        const QRect field1 = host.address->Field(1)->geometry();
        // One pixel left of the second field, in the control's own coordinates; mapTo() converts
        // them for the window, which receives the click.
        const QPoint point(field1.left() - 1, field1.center().y());
        QWidget *hit = host.window.childAt(host.address->mapTo(&host.window, point));
        // The point may belong to the control itself or to a child of it, but it must not fall
        // outside.
        QVERIFY(hit == host.address || host.address->isAncestorOf(hit));
        QTest::mouseClick(host.window.windowHandle(), Qt::LeftButton, {}, host.address->mapTo(&host.window, point));
        QVERIFY(host.address->Field(1)->hasFocus());
    }

    void clickIntoAnEmptyAddressStartsAtTheFirstField_data()
    {
        QTest::addColumn<int>("field");
        QTest::newRow("second") << 1;
        QTest::newRow("last") << 3;
    }
    void clickIntoAnEmptyAddressStartsAtTheFirstField()
    {
        QFETCH(int, field);
        Host host;
        QVERIFY(host.Ready());
        // The focus is moved away first, so finding it in the first field proves that the click
        // put it there.
        host.after->setFocus();
        QLineEdit *target = host.address->Field(field);
        QTest::mouseClick(host.window.windowHandle(), Qt::LeftButton, {}, target->mapTo(&host.window, target->rect().center()));
        QVERIFY(host.address->Field(0)->hasFocus());
        host.Type("10.0.0.1");
        QCOMPARE(host.address->text(), QStringLiteral("10.0.0.1"));
        // With an address in it, a click goes to the field under the pointer.
        QTest::mouseClick(host.window.windowHandle(), Qt::LeftButton, {}, target->mapTo(&host.window, target->rect().center()));
        QVERIFY(target->hasFocus());
    }

    void setTextAndClear()
    {
        // No Host is needed, as setting and reading the text work without a visible window or
        // focus.
        CIPAddressCtrl address;
        QVERIFY(address.IsBlank());
        QVERIFY(address.setText("10.20.30.40"));
        QCOMPARE(address.text(), QStringLiteral("10.20.30.40"));
        QVERIFY(!address.setText("10.20.30.40.50"));
        QCOMPARE(address.text(), QStringLiteral("10.20.30.40")); // a refused text changes nothing
        address.clear();
        QVERIFY(address.IsBlank());
        QCOMPARE(address.text(), QStringLiteral("0.0.0.0"));
    }
};

// Unlike the guiless tests, this one needs a full application object for widgets, focus and the
// clipboard.
QTEST_MAIN(TestIpAddressCtrl)
#include "tst_ipaddressctrl.moc"
