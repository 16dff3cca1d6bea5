// The serial port list (which ports, in which order, under which names) and
// the --port selector, against the TAVRIN_PORTS_DIR stand-in, a fake sysfs
// tree and tables of descriptions.
#include "link/PortSelector.h"
#include "link/SerialPortList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Kind = SerialPortEntry::Kind;

// hardware defaults to true so that rows about order are not thinned out by Arrange, which drops a
// built-in port without hardware.
SerialPortEntry Port(const QString &device, Kind kind, const QString &byId = QString(), bool hardware = true)
{
    SerialPortEntry port;
    port.device = device;
    port.kind = kind;
    port.byId = byId;
    port.hardware = hardware;
    return port;
}

// Builds on Port and adds the ids. The product is derived from the serial number, "A1" giving
// "Adapter A1", and a selector row looks for that text in the error message.
SerialPortEntry Usb(const QString &device, quint16 vid, quint16 pid, const QString &serial, const QString &byId = QString())
{
    SerialPortEntry port = Port(device, Kind::UsbAdapter, byId);
    port.hasUsbIds = true;
    port.vendorId = vid;
    port.productId = pid;
    port.serialNumber = serial;
    port.product = QStringLiteral("Adapter ") + serial;
    return port;
}

// Reduces a list to its device paths in their order, so one comparison checks both which ports are
// present and how they are sorted.
QStringList Devices(const QList<SerialPortEntry> &ports)
{
    QStringList devices;
    for (const SerialPortEntry &port : ports)
        devices << port.device;
    return devices;
}

// A failed check in here marks the test as failed but returns only from this helper; the caller
// goes on. The file is closed on return, so the content is on disk before the code under test
// reads it.
void WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

// Lets the list travel in a QVariant, which the test table needs for its "ports" column. The macro
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<SerialPortEntry>)

class TestSerialPortList : public QObject
{
    Q_OBJECT

    QTemporaryDir m_nodes; // files standing in for device nodes

    // A node for a fake port: a file in m_nodes, as its canonical path.
    QString Node(const QString &name)
    {
        const QString path = m_nodes.filePath(name);
        // Created on first use, so repeated calls with one name give the same path. The file must
        // exist before the next step: canonicalFilePath returns an empty string for a missing one.
        if (!QFile::exists(path))
            WriteFile(path, QByteArray());
        return QFileInfo(path).canonicalFilePath();
    }

private slots:
    // A failure here keeps the other tests from running, since they could not create their nodes.
    void initTestCase() { QVERIFY(m_nodes.isValid()); }
    // Qt Test calls this after each test function and each data row, also after a failure. The
    // variables belong to the whole process, so values set by folderSeam would otherwise reach
    // later tests.
    void cleanup()
    {
        qunsetenv("TAVRIN_PORTS_DIR");
        for (int n = 1; n <= 4; ++n)
            qunsetenv(QStringLiteral("TAVRIN_COM%1").arg(n).toLatin1().constData());
    }

    // Built-in UARTs with hardware first (numbers by value), then USB ports
    // by by-id name, USB ports without one last; empty built-in nodes left out.
    void arrange_data()
    {
        QTest::addColumn<QList<SerialPortEntry>>("ports");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QList<SerialPortEntry>{} << QStringList{};
        QTest::newRow("built-in without hardware left out")
            << QList<SerialPortEntry>{Port("/dev/ttyS0", Kind::BuiltIn), Port("/dev/ttyS1", Kind::BuiltIn, {}, false),
                                      Port("/dev/ttyS2", Kind::BuiltIn, {}, false)}
            << QStringList{"/dev/ttyS0"};
        // Compared as text, ttyS10 would come before ttyS2; by number, 2 comes before 10. The name
        // in front of the number is compared first, which puts ttyAMA0 ahead of both.
        QTest::newRow("built-in numbers by value")
            << QList<SerialPortEntry>{Port("/dev/ttyS10", Kind::BuiltIn), Port("/dev/ttyS2", Kind::BuiltIn),
                                      Port("/dev/ttyAMA0", Kind::BuiltIn)}
            << QStringList{"/dev/ttyAMA0", "/dev/ttyS2", "/dev/ttyS10"};
        // By name the order is Alpha, Beta, Zeta, hence ttyACM0, ttyUSB1, ttyUSB0. Neither the
        // device number nor the kind of USB port has a say.
        QTest::newRow("built-in before USB, USB by by-id name")
            << QList<SerialPortEntry>{Port("/dev/ttyUSB0", Kind::UsbAdapter, "/dev/serial/by-id/usb-Zeta_Z9-if00-port0"),
                                      Port("/dev/ttyACM0", Kind::UsbCdc, "/dev/serial/by-id/usb-Alpha_A1-if00"),
                                      Port("/dev/ttyS1", Kind::BuiltIn),
                                      Port("/dev/ttyUSB1", Kind::UsbAdapter, "/dev/serial/by-id/usb-Beta_B2-if00-port0")}
            << QStringList{"/dev/ttyS1", "/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyUSB0"};
        // ttyUSB3 stands first in the input, so keeping the input order would fail this row.
        QTest::newRow("USB without by-id name after those with one")
            << QList<SerialPortEntry>{Port("/dev/ttyUSB3", Kind::UsbAdapter), Port("/dev/ttyUSB0", Kind::UsbAdapter, "/x/usb-Z")}
            << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB3"};
        QTest::newRow("a USB port's hardware flag does not matter")
            << QList<SerialPortEntry>{Port("/dev/ttyUSB0", Kind::UsbAdapter, {}, false)} << QStringList{"/dev/ttyUSB0"};
    }
    void arrange()
    {
        QFETCH(QList<SerialPortEntry>, ports);
        QFETCH(QStringList, expected);
        QCOMPARE(Devices(SerialPortList::Arrange(ports)), expected);
    }

    // The kernel's port type decides whether a UART is behind a built-in node.
    void builtInHardware_data()
    {
        QTest::addColumn<QByteArray>("type"); // "-": no type file
        QTest::addColumn<bool>("hardware");
        QTest::newRow("16550A") << QByteArray("4\n") << true;
        QTest::newRow("unknown: no UART") << QByteArray("0\n") << false;
        // Only a reported type of 0 rules the hardware out. Without a type file the port counts as
        // present, so it is not hidden for lack of information.
        QTest::newRow("no type file") << QByteArray("-") << true;
    }
    void builtInHardware()
    {
        QFETCH(QByteArray, type);
        QFETCH(bool, hardware);
        QTemporaryDir sys;
        // The folder stands for the port's entry in sysfs and exists in every row; only the type
        // file differs.
        QVERIFY(QDir(sys.path()).mkpath(QStringLiteral("ttyS3")));
        if (type != "-")
            WriteFile(sys.filePath(QStringLiteral("ttyS3/type")), type);
        QCOMPARE(SerialPortList::BuiltInHasHardware(QStringLiteral("ttyS3"), sys.path()), hardware);
    }

    void description_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("ids");
        QTest::newRow("empty: a USB adapter") << QByteArray() << true << "usb" << "";
        // The comment line is skipped, and the ids come back joined as vid:pid.
        QTest::newRow("full") << QByteArray("# comment\nkind=usb-cdc\nvid=0403\npid=6001\nserial=A1\nproduct=P\n")
                              << true << "usb-cdc" << "0403:6001";
        // Short ids are padded to four digits: 1 becomes 0001 and ab becomes 00ab.
        QTest::newRow("short hex ids") << QByteArray("vid=1\npid=ab") << true << "usb" << "0001:00ab";
        QTest::newRow("built-in") << QByteArray("kind=built-in\nhardware=no") << true << "built-in" << "";
        QTest::newRow("bad kind") << QByteArray("kind=bluetooth") << false << "" << "";
        QTest::newRow("vid too long") << QByteArray("vid=12345\npid=1") << false << "" << "";
        // The two ids go together; one alone is rejected.
        QTest::newRow("vid without pid") << QByteArray("vid=0403") << false << "" << "";
        QTest::newRow("not key=value") << QByteArray("vid") << false << "" << "";
        QTest::newRow("unknown key") << QByteArray("colour=blue") << false << "" << "";
    }
    void description()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        SerialPortEntry entry;
        // The entry starts as a USB adapter, and the rows without a kind line expect to find it as
        // "usb".
        entry.kind = Kind::UsbAdapter;
        QString error;
        QCOMPARE(SerialPortList::ReadDescription(text, entry, error), ok);
        // The error text is filled exactly when the description is rejected.
        QCOMPARE(error.isEmpty(), ok);
        // After a rejection the entry is not looked at, so the last two columns of those rows
        // carry no expectation.
        if (!ok)
            return;
        QTEST(SerialPortEntry::KindName(entry.kind), "kind");
        QTEST(entry.UsbIds(), "ids");
    }

    // The folder stand-in: links are ports (by-id names for USB kinds),
    // descriptions give ids and kinds, an unplugged link and an empty
    // built-in node are left out, and the COM buttons follow the order.
    void folderSeam()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString dir = folder.path();
        // The link's name plays the part of the by-id name and its target the part of the device.
        QVERIFY(QFile::link(Node("ttyUSB0"), dir + "/usb-Zeta_Cable_Z9-if00-port0"));
        // A description lies beside its link, under the link's full name plus ".port".
        WriteFile(dir + "/usb-Zeta_Cable_Z9-if00-port0.port",
                  "vid=0403\npid=6001\nserial=Z9\nmanufacturer=Zeta\nproduct=Zeta Cable\n");
        // Created after the Zeta link but expected before it, because "usb-Tavrin" sorts ahead of
        // "usb-Zeta".
        QVERIFY(QFile::link(Node("ttyACM0"), dir + "/usb-Tavrin_Meter_100042-if00"));
        WriteFile(dir + "/usb-Tavrin_Meter_100042-if00.port", "kind=usb-cdc\nvid=1209\npid=7a51\nserial=100042\n");
        QVERIFY(QFile::link(Node("ttyS0"), dir + "/ttyS0"));
        WriteFile(dir + "/ttyS0.port", "kind=built-in\n");
        QVERIFY(QFile::link(Node("ttyS1"), dir + "/ttyS1"));
        WriteFile(dir + "/ttyS1.port", "kind=built-in\nhardware=no\n");
        // Built with filePath and not with Node, so the target is never created and the link
        // dangles, as it would for an unplugged device.
        QVERIFY(QFile::link(m_nodes.filePath("gone"), dir + "/usb-Unplugged-if00-port0"));
        WriteFile(dir + "/not-a-link", "x"); // only links stand for ports
        qputenv("TAVRIN_PORTS_DIR", dir.toLocal8Bit());

        const QList<SerialPortEntry> ports = SerialPortList::Current();
        // ttyS0 leads as a built-in port. ttyS1 has a link too, but its hardware=no takes it out.
        QCOMPARE(Devices(ports), (QStringList{Node("ttyS0"), Node("ttyACM0"), Node("ttyUSB0")}));
        QCOMPARE(ports[0].kind, Kind::BuiltIn);
        // A built-in port gets no by-id name, although it was found through a link like the
        // others.
        QCOMPARE(ports[0].byId, QString());
        QCOMPARE(ports[1].kind, Kind::UsbCdc);
        QCOMPARE(ports[1].byId, dir + "/usb-Tavrin_Meter_100042-if00");
        QCOMPARE(ports[1].UsbIds(), QStringLiteral("1209:7a51"));
        QCOMPARE(ports[2].kind, Kind::UsbAdapter);
        QCOMPARE(ports[2].byId, dir + "/usb-Zeta_Cable_Z9-if00-port0");
        QCOMPARE(ports[2].UsbIds(), QStringLiteral("0403:6001"));
        QCOMPARE(ports[2].manufacturer, QStringLiteral("Zeta"));
        QCOMPARE(ports[2].product, QStringLiteral("Zeta Cable"));
        QCOMPARE(ports[2].serialNumber, QStringLiteral("Z9"));

        // With no TAVRIN_COMn set by this test yet, positions 0, 1 and 2 belong to COM1, COM2 and
        // COM3.
        for (int i = 0; i < ports.size(); ++i)
            QCOMPARE(SerialPortList::ComButtonFor(ports[i], ports), i + 1);
        // TAVRIN_COMn wins: COM1 names the last port, which COM3 then no longer opens.
        qputenv("TAVRIN_COM1", ports[2].byId.toLocal8Bit());
        QCOMPARE(SerialPortList::ComButtonFor(ports[2], ports), 1);
        // COM1 was this port's button by order. Now that it is taken, the port does not move to
        // another one; 0 means that no button opens it.
        QCOMPARE(SerialPortList::ComButtonFor(ports[0], ports), 0);
        qputenv("TAVRIN_COM3", "/dev/elsewhere");
        QCOMPARE(SerialPortList::ComButtonFor(ports[2], ports), 1);
        // The port in the middle keeps COM2: an override changes only the button it names and does
        // not shift the others.
        QCOMPARE(SerialPortList::ComButtonFor(ports[1], ports), 2);

        // The port disappears with its link.
        QVERIFY(QFile::remove(dir + "/usb-Tavrin_Meter_100042-if00"));
        // The .port file of the removed link is still in the folder, and it does not bring the
        // port back.
        QCOMPARE(Devices(SerialPortList::Current()), (QStringList{Node("ttyS0"), Node("ttyUSB0")}));
    }

    void selector_data()
    {
        QTest::addColumn<QString>("text");
        // Stored as int so that the enumeration needs no registration as a meta type.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("candidates");
        QTest::addColumn<QString>("errorPart");
        using S = PortSelection;
        // A path is taken as it stands: ttyUSB9 is not among the ports of the test, yet it is
        // accepted, with no candidates.
        QTest::newRow("device path") << "/dev/ttyUSB9" << int(S::Path) << "/dev/ttyUSB9" << 0 << "";
        QTest::newRow("by-id path") << "/dev/serial/by-id/usb-X" << int(S::Path) << "/dev/serial/by-id/usb-X" << 0 << "";
        // Two adapters share these ids, and the serial number B2 narrows them to one.
        QTest::newRow("ids and serial") << "usb:0403:6001:B2" << int(S::Matched) << "/dev/ttyUSB1" << 1 << "";
        // Hex digits match in either case: 7A51 finds the port with 0x7a51.
        QTest::newRow("upper case, short ids") << "usb:1209:7A51" << int(S::Matched) << "/dev/ttyACM0" << 1 << "";
        // Only the first two colons after the prefix's own separate fields; the rest, "S:1", is
        // the serial number as a whole.
        QTest::newRow("serial holding colons") << "usb:1209:7a51:S:1" << int(S::Matched) << "/dev/ttyACM0" << 1 << "";
        // Both adapters, A1 and B2, fit, so no device is chosen and both are returned as
        // candidates.
        QTest::newRow("ambiguous") << "usb:0403:6001" << int(S::Ambiguous) << "" << 2 << "add the serial number";
        // Without a match the candidates are the USB ports on offer, three here; the built-in
        // ttyS0 is not counted.
        QTest::newRow("no match lists the USB ports")
            << "usb:0403:6010" << int(S::NoMatch) << "" << 3 << "/dev/ttyUSB0 usb:0403:6001:A1 (Adapter A1)";
        QTest::newRow("wrong serial") << "usb:0403:6001:C3" << int(S::NoMatch) << "" << 3 << "no serial port matches";
        QTest::newRow("no pid") << "usb:0403" << int(S::BadSyntax) << "" << 0 << "VID and PID in hexadecimal";
        QTest::newRow("not hex") << "usb:04g3:6001" << int(S::BadSyntax) << "" << 0 << "not a selector";
        QTest::newRow("too many digits") << "usb:04030:6001" << int(S::BadSyntax) << "" << 0 << "not a selector";
        // A third colon announces a serial number, so leaving it empty is an error and not a match
        // on the ids alone.
        QTest::newRow("empty serial") << "usb:0403:6001:" << int(S::BadSyntax) << "" << 0 << "not a selector";
        QTest::newRow("nothing after usb:") << "usb:" << int(S::BadSyntax) << "" << 0 << "not a selector";
    }
    void selector()
    {
        QFETCH(QString, text);
        QFETCH(int, outcome);
        QFETCH(QString, device);
        QFETCH(int, candidates);
        QFETCH(QString, errorPart);
        SerialPortEntry cdc = Usb("/dev/ttyACM0", 0x1209, 0x7a51, "S:1");
        // Usb makes an adapter, so the kind is changed afterwards to have both USB kinds in the
        // list.
        cdc.kind = Kind::UsbCdc;
        const QList<SerialPortEntry> ports{Port("/dev/ttyS0", Kind::BuiltIn), cdc, Usb("/dev/ttyUSB0", 0x0403, 0x6001, "A1"),
                                           Usb("/dev/ttyUSB1", 0x0403, 0x6001, "B2")};
        const PortSelection selection = SelectPort(text, ports);
        QCOMPARE(int(selection.outcome), outcome);
        QCOMPARE(selection.device, device);
        QCOMPARE(selection.candidates.size(), candidates);
        QCOMPARE(selection.Ok(), errorPart.isEmpty());
        // Only a part of the message is compared, so the wording around it can change without
        // breaking a row.
        QVERIFY2(selection.error.contains(errorPart), qPrintable(selection.error));
    }

    void noUsbPortPresent()
    {
        // A built-in port alone offers nothing to list, so the outcome is still NoMatch but the
        // message says that no USB port is present.
        const PortSelection selection = SelectPort(QStringLiteral("usb:0403:6001"), {Port("/dev/ttyS0", Kind::BuiltIn)});
        QCOMPARE(selection.outcome, PortSelection::NoMatch);
        QVERIFY2(selection.error.contains(QLatin1String("no USB serial port is present")), qPrintable(selection.error));
    }
};

QTEST_GUILESS_MAIN(TestSerialPortList)
#include "tst_serialportlist.moc"
