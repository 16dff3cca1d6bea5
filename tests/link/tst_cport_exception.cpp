// CPortException: the texts it carries and how it renders them.
#include "link/CPort.h"

#include <QTest>

#include <cerrno>
#include <cstring>

// Pins down what a CPortException stores and how it turns its text and number into a message, then
// which of these exceptions CPort throws on a port that was never opened. The rendering rows run
// through the buffer form, the string form and what(), which must agree while the message is
// short. The later cases cover the limits: small buffers, long texts, and a number taken from
// errno.
class TestCPortException : public QObject
{
    Q_OBJECT

private slots:
    void rendering_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");

        // Number 0 leaves out the number part, giving text + " ERROR"; other numbers, negative
        // ones included, add " #" and the value, so -2 ends in "ERROR #-2".
        QTest::newRow("number 0") << "Receive timeout" << 0 << "Receive timeout ERROR";
        QTest::newRow("number 5") << "Connect" << 5 << "Connect ERROR #5";
        QTest::newRow("negative number") << "GetHostByName" << -2 << "GetHostByName ERROR #-2";
        QTest::newRow("line break kept") << "Error: invalid_handle_value\n" << 2
                                         << "Error: invalid_handle_value\n ERROR #2";
        QTest::newRow("getcommstate") << "Error: no getcommstate\n" << 25 << "Error: no getcommstate\n ERROR #25";
        QTest::newRow("setcommstate") << "Error: no setcommstate\n" << 0 << "Error: no setcommstate\n ERROR";
        QTest::newRow("conn flag") << "ConnFlag wrong - maybe object instance was not connected properly" << 0
                                   << "ConnFlag wrong - maybe object instance was not connected properly ERROR";
    }

    void rendering()
    {
        QFETCH(QString, text);
        QFETCH(int, error);
        QFETCH(QString, message);

        const CPortException e(text, error);
        QCOMPARE(e.m_strText, text);
        QCOMPARE(e.m_nError, error);

        char buffer[100];
        // The fill makes a missing terminator show up: the comparison would run on into x bytes
        // instead of stopping at a zero that happened to be there.
        std::memset(buffer, 'x', sizeof buffer);
        unsigned help = 77;
        QVERIFY(e.GetErrorMessage(buffer, sizeof buffer, &help));
        QCOMPARE(QString::fromLatin1(buffer), message);
        QCOMPARE(help, 77u); // left untouched
        QCOMPARE(e.GetErrorMessage(), message);
        QCOMPARE(QString::fromLatin1(e.what()), message);
    }

    void truncatesToTheCallersBuffer()
    {
        const CPortException e(QStringLiteral("ConnFlag wrong - maybe object instance was not connected properly"), 123456);
        char small[8];
        std::memset(small, 'x', sizeof small);
        // Eight bytes hold seven characters and the terminator, so "ConnFlag" is cut to "ConnFla";
        // a cut message still counts as success.
        QVERIFY(e.GetErrorMessage(small, sizeof small));
        QCOMPARE(QByteArray(small), QByteArray("ConnFla"));

        char one[1] = {'x'};
        QVERIFY(e.GetErrorMessage(one, 1));
        QCOMPARE(one[0], '\0');
        QVERIFY(e.GetErrorMessage(nullptr, 0));

        // The string form is the 100-character buffer form: at most 99 characters.
        const CPortException longer(QString(120, QLatin1Char('a')), 7);
        // The whole message would be 120 + 9 characters with " ERROR #7", so the cut at 99 removes
        // the number as well; what() keeps more than that.
        QCOMPARE(longer.GetErrorMessage(), QString(99, QLatin1Char('a')));
        QVERIFY(QByteArray(longer.what()).size() > 99);
    }

    void errnoAtConstruction()
    {
        errno = EPIPE;
        const CPortException e(QStringLiteral("Send"));
        // Clearing errno shows that the number was stored by the constructor: reading it later,
        // while rendering, would give 0.
        errno = 0;
        QCOMPARE(e.m_nError, EPIPE);
        QCOMPARE(e.GetErrorMessage(), QStringLiteral("Send ERROR #%1").arg(EPIPE));
    }

    void thrownByValueCaughtAsStdException()
    {
        try {
            throw CPortException(QStringLiteral("Close"), 9);
        } catch (const std::exception &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("Close ERROR #9"));
        }
    }

    void unopenedPort()
    {
        CPort port;
        QVERIFY(!port.IsConnected());
        QCOMPARE(port.Kind(), CPort::ConnNone);
        QByteArray reply;
        const QString wrong = QStringLiteral("ConnFlag wrong - maybe object instance was not connected properly");
        try {
            port.Send("X");
            QFAIL("no exception");
        } catch (const CPortException &e) {
            QCOMPARE(e.m_strText, wrong);
        }
        try {
            port.Receive(reply);
            QFAIL("no exception");
        } catch (const CPortException &e) {
            QCOMPARE(e.m_strText, wrong);
        }
        try {
            // Close has its own text here, unlike Send and Receive, and carries number 0, so no
            // "#" follows ERROR.
            port.Close();
            QFAIL("no exception");
        } catch (const CPortException &e) {
            QCOMPARE(e.m_strText, QStringLiteral("Port could not be closed"));
            QCOMPARE(e.GetErrorMessage(), QStringLiteral("Port could not be closed ERROR"));
        }
    }

    void defaultTimeouts()
    {
        const CPort port;
        const CPort::Timeouts &t = port.GetTimeouts();
        QCOMPARE(t.serialReadMs, 1000);
        QCOMPARE(t.sendMs, 1000);
        QCOMPARE(t.receiveMs, 7000);
        QCOMPARE(t.continuationMs, 1000);
        QCOMPARE(t.connectMs, 21000);
        QCOMPARE(CPort::kPieceSize, 2048);
    }
};

QTEST_GUILESS_MAIN(TestCPortException)
#include "tst_cport_exception.moc"
