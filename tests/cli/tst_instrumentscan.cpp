// The scan behind discover, in process: at most `concurrency` probes at
// once however many addresses, silent peers cost one time-out each, and a
// reply is its first line, cut at the cap.
#include "cli/runs/InstrumentScan.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>


class TestInstrumentScan : public QObject
{
    Q_OBJECT

private slots:
    // 40 probes to a peer that accepts and never answers: each address asked
    // once, no answer, and five waves of time-outs (all 40 at once would
    // take one).
    void concurrencyIsBounded()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        int accepted = 0;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection()) {
                ++accepted;
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        const QList<quint32> addresses(40, QHostAddress(QHostAddress::LocalHost).toIPv4Address());
        InstrumentScan scan(addresses, silent.serverPort(), 100, 8);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(scan.Run().isEmpty());
        QCOMPARE(scan.MostAtOnce(), 8);
        QTRY_COMPARE(accepted, 40);
        QVERIFY(clock.elapsed() >= 5 * 100); // five waves, each held for the whole time-out
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("CR LF") << QByteArray("Tavrin Instruments,Tavrin,1,1.40\r\n") << true
                               << QByteArray("Tavrin Instruments,Tavrin,1,1.40");
        QTest::newRow("first line only") << QByteArray("a,b\nmore\n") << true << QByteArray("a,b");
        QTest::newRow("line end just within the cap") << QByteArray(1023, 'x') + "\n" << true << QByteArray(1023, 'x');
        QTest::newRow("no line end within the cap") << QByteArray(1024, 'x') + "\n" << false << QByteArray();
        QTest::newRow("no line end at all") << QByteArray("Tavrin") << false << QByteArray();
    }
    void replies()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, answered);
        QFETCH(QByteArray, line);
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        QByteArray asked;
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = peer.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [&asked, socket, sent] {
                asked += socket->readAll();
                if (asked.endsWith('\n'))
                    socket->write(sent);
            });
        });
        InstrumentScan scan({QHostAddress(QHostAddress::LocalHost).toIPv4Address()}, peer.serverPort(), 2000);
        const QList<InstrumentScan::Answer> answers = scan.Run();
        QCOMPARE(asked, QByteArray("*IDN?\n"));
        QCOMPARE(answers.size(), answered ? 1 : 0);
        if (answered)
            QCOMPARE(answers.first().line, line);
    }

    // Start() returns at once; Finished() comes once, on the caller's loop,
    // with the answers in address order. An empty list finishes too.
    void startedOnTheRunningLoop()
    {
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::AnyIPv4, 0));
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = peer.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write(socket->localAddress().toString().toLatin1() + "\n");
                });
        });
        const quint32 two = QHostAddress(QStringLiteral("127.0.0.2")).toIPv4Address();
        const quint32 one = QHostAddress(QStringLiteral("127.0.0.1")).toIPv4Address();
        InstrumentScan scan({two, one}, peer.serverPort(), 5000);
        int finished = 0;
        connect(&scan, &InstrumentScan::Finished, this, [&] { ++finished; });
        scan.Start();
        QCOMPARE(finished, 0);
        QTRY_COMPARE(finished, 1);
        const QList<InstrumentScan::Answer> answers = scan.Answers();
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers[0].line, QByteArray("127.0.0.1"));
        QCOMPARE(answers[1].line, QByteArray("127.0.0.2"));

        InstrumentScan empty({}, peer.serverPort(), 100);
        int emptyFinished = 0;
        connect(&empty, &InstrumentScan::Finished, this, [&] { ++emptyFinished; });
        empty.Start();
        QTRY_COMPARE(emptyFinished, 1);
    }
};

QTEST_GUILESS_MAIN(TestInstrumentScan)
#include "tst_instrumentscan.moc"
