/*
 * Plays an instrument's side of the serial update against a SerialTransfer and checks the records
 * sent, the result and the events reported. init() builds a new terminal, port, package and
 * transfer for every data row, and cleanup() drops the transfer, the port and the terminal in that
 * order. Calls that wait for the instrument run through std::async while the test thread reads
 * records and writes requests. The future's destructor joins that thread, so a check that fails
 * early still waits for the worker before cleanup() destroys what it uses. Expected records come
 * from Record(), computed apart from SerialTransfer's own formatting.
 */
#include <QtTest>

#include "tests/support/TestPackage.h"
#include "link/CPort.h"
#include "release/PackageFiles.h"
#include "tests/support/PtyInstrument.h"
#include "tests/support/RecordingReporter.h"
#include "session/EngineState.h"
#include "session/SerialTransfer.h"
#include "common/WorkerStop.h"

#include <QTemporaryDir>

#include <future>

using namespace std::chrono_literals;

namespace {

// Builds the record expected on the line: the byte count as four hex digits, the data in hex, then
// the sum of the bytes modulo 256 as two hex digits. The bytes 01 02 03 give 0003, 010203 and 06.
QByteArray Record(const QByteArray &data)
{
    unsigned sum = 0;
    // The cast keeps bytes from 0x80 up positive where char is signed; without it 0xff would add
    // -1 instead of 255.
    for (char c : data)
        sum += quint8(c);
    return QByteArray::number(data.size(), 16).rightJustified(4, '0') + data.toHex()
           + QByteArray::number(sum & 0xFF, 16).rightJustified(2, '0');
}

} // namespace

// The serial push through a real pseudo-terminal: the test plays the
// instrument on the master side, SerialTransfer runs on a worker thread.
class TestSerialTransfer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PtyInstrument> m_instrument;
    std::unique_ptr<CPort> m_port;
    std::unique_ptr<RecordingReporter> m_recorder;
    std::unique_ptr<WorkerStop> m_stopper;
    std::unique_ptr<EngineState> m_state;
    // Declared last and so destroyed first, before the port, recorder, stopper and state it was
    // built on.
    std::unique_ptr<SerialTransfer> m_transfer;

    void WritePackage(const QList<int> &sizes)
    {
        // Clears the previous row's package first, so that a file it left behind cannot be served
        // in place of one the new package lacks.
        QDir(m_dir.path()).removeRecursively();
        TestPackage::Write(m_dir.path(), "1.0\nx\nTavrin\n", QStringLiteral("app_H3.bin"), sizes);
    }

    // Reads a file of the package as the transfer should send it. A file that cannot be opened
    // gives an empty array, so a comparison with a record that carries data fails.
    QByteArray FileContent(const QString &relative)
    {
        QFile file(m_dir.path() + "/Update/" + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        m_instrument = std::make_unique<PtyInstrument>();
        QVERIFY(m_instrument->IsOpen());
        // Number 1 is tied to the pseudo-terminal before the port opens number 1.
        m_instrument->BindComPort(1);
        m_port = std::make_unique<CPort>();
        m_port->OpenSerial(1, 57600, 8, 0, 0);
        m_recorder = std::make_unique<RecordingReporter>();
        m_stopper = std::make_unique<WorkerStop>();
        // Among the files these sizes give are gui.znc with 10 bytes, app_H3.bin with 8, newvers
        // with 30 and fpga/frac_n.hex with 50; all five add up to 138, the total that
        // wholeUpdate() expects.
        WritePackage({10, 8, 30, 40, 50});
        const Release release = Release::Read(m_dir.path());
        // FileContent() reads from this same folder, so expected and served bytes have one source.
        QCOMPARE(release.UpdateDir(), m_dir.path() + "/Update/");
        m_state = std::make_unique<EngineState>();
        m_transfer = std::make_unique<SerialTransfer>(*m_port, m_recorder->report, *m_stopper, release,
                                                      QStringLiteral("app_H3.bin"), *m_state);
        m_transfer->SetPollInterval(10ms);
    }
    void cleanup()
    {
        // The transfer goes before the port it works on, and the port before the terminal it has
        // open. The recorder, stopper and state stay until the next init() replaces them.
        m_transfer.reset();
        m_port.reset();
        m_instrument.reset();
    }

    void checksum_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("sum");
        // 0xff + 0x02 is 257, which leaves 01 after the wrap.
        QTest::newRow("wraps at 256") << "ff02" << "01";
        QTest::newRow("three bytes") << "010203" << "06";
        QTest::newRow("upper case") << "FF02" << "01";
        QTest::newRow("empty") << "" << "00";
        // The checksum is taken over hex text in pairs of digits: "ff" counts and the single "0"
        // after it does not.
        QTest::newRow("odd trailing character ignored") << "ff0" << "ff";
    }
    void checksum()
    {
        QFETCH(QString, field);
        QFETCH(QString, sum);
        QCOMPARE(SerialTransfer::RecordChecksum(field), sum);
    }

    void recordFormat()
    {
        QCOMPARE(SerialTransfer::FormatRecord(QByteArray("\x01\x02\x03", 3)), QByteArray("000301020306"));
        QCOMPARE(SerialTransfer::FormatRecord(QByteArray("\xff\x02", 2)), QByteArray("0002ff0201"));
        // The count is in bytes, not hex digits: 300 is 0x012c, and the data begins right behind
        // it.
        QCOMPARE(SerialTransfer::FormatRecord(QByteArray(300, '\xAB')).left(6), QByteArray("012cab"));
    }

    void tenBytesInBlocksOfFour()
    {
        // The block size in a request is hex. Ten bytes in blocks of four make records of 4, 4 and
        // 2 bytes, with an acknowledgement awaited after each full one, so the call has to run
        // beside the test thread.
        auto done = std::async(std::launch::async, [&] { return m_transfer->SendRequestedFile("req gui.znc 0004\n"); });
        const QByteArray content = FileContent("gui.znc");
        QCOMPARE(m_instrument->ReadLine(), Record(content.mid(0, 4)));
        m_instrument->Write("req\n");
        QCOMPARE(m_instrument->ReadLine(), Record(content.mid(4, 4)));
        m_instrument->Write("req\n");
        QCOMPARE(m_instrument->ReadLine(), Record(content.mid(8, 2)));
        // No acknowledgement is waited for after the short last record.
        QCOMPARE(done.wait_for(5s), std::future_status::ready);
        QVERIFY(done.get());
        // Both bars start at 0 and then move by the data bytes of each record.
        QCOMPARE(m_recorder->face.FilePositions(), QList<qint64>({0, 4, 8, 10}));
        QCOMPARE(m_recorder->face.TotalPositions(), QList<qint64>({0, 4, 8, 10}));
        QCOMPARE(m_recorder->face.Matching("FileStarted"), QStringList{"FileStarted gui.znc 10"});
        QCOMPARE(m_recorder->face.Current().fileUpper, 10);
        // Served is not arrived: the instrument has not asked for another file yet.
        QVERIFY(m_recorder->face.Matching("FileDone").isEmpty());
        // Counts the file's bytes, not the characters on the line, where a record of four bytes
        // takes 14.
        QCOMPARE(m_transfer->BytesSent(), 10);
    }

    void eightBytesGiveTwoFullRecords()
    {
        // The request is recognised with other characters in front of it and without a line end.
        auto done = std::async(std::launch::async, [&] { return m_transfer->SendRequestedFile("xxreq app_H3.bin 0004"); });
        const QByteArray content = FileContent("app_H3.bin");
        QCOMPARE(m_instrument->ReadLine(), Record(content.mid(0, 4)));
        m_instrument->Write("req\n");
        // Eight bytes divide evenly by four, so the last record is a full one and, unlike a short
        // one, has to be acknowledged before the call returns.
        QCOMPARE(m_instrument->ReadLine(), Record(content.mid(4, 4)));
        QVERIFY(done.wait_for(300ms) == std::future_status::timeout); // waits for the second ack
        // Acknowledgement and success arrive in one write. The transfer must take just the first
        // line and leave the second for the next wait.
        m_instrument->Write("req\n##SUCCESSFUL##\n");
        QCOMPARE(done.wait_for(5s), std::future_status::ready);
        QVERIFY(done.get());
        // The second acknowledgement was consumed: the next message is the success.
        QString message;
        m_transfer->WaitForInstrument(message);
        QVERIFY(message.contains("##SUCCESSFUL##"));
        QCOMPARE(m_transfer->ServedImage(), QStringLiteral("app_H3.bin"));
        QVERIFY(m_recorder->face.Has("FileStarted app_H3.bin 8"));
    }

    void acknowledgementAttempts_data()
    {
        QTest::addColumn<int>("junkLines");
        QTest::addColumn<bool>("ok");
        // Five replies are looked at for each acknowledgement: four junk lines still leave room
        // for the req, a fifth uses up the last attempt.
        QTest::newRow("ack in the fifth reply") << 4 << true;
        QTest::newRow("five replies without req") << 5 << false;
    }
    void acknowledgementAttempts()
    {
        QFETCH(int, junkLines);
        QFETCH(bool, ok);
        // 000a is 10, the exact size of gui.znc, so the single record is full and an
        // acknowledgement is awaited.
        auto done = std::async(std::launch::async, [&] { return m_transfer->SendRequestedFile("req gui.znc 000a"); });
        QCOMPARE(m_instrument->ReadLine().left(4), QByteArray("000a"));
        QByteArray replies;
        for (int k = 0; k < junkLines; ++k)
            replies += "busy\n";
        if (ok)
            replies += "req\n";
        m_instrument->Write(replies);
        QCOMPARE(done.wait_for(10s), std::future_status::ready);
        QCOMPARE(done.get(), ok);
        QCOMPARE(m_recorder->face.Has("Asked Error No request!     \nUpdate failed"), !ok);
    }

    void requests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("label");    // the file as the package spells it; empty: none started
        QTest::addColumn<QString>("relative"); // empty: nothing sent
        // 0100 allows 256 bytes, more than the files served here hold, so each goes out as one
        // short record and the call returns without an acknowledgement.
        QTest::newRow("fpga path") << "req fpga/digi_zf.hex 0100" << "fpga/digi_zf.hex" << "fpga/digi_zf.hex";
        QTest::newRow("capitals") << "REQ FPGA/FRAC_N.HEX 0100" << "fpga/frac_n.hex" << "fpga/frac_n.hex";
        QTest::newRow("NewVers") << "req NewVers 0100" << "newvers" << "newvers";
        QTest::newRow("unknown file") << "req other.bin 0004" << "" << "";
        // The name is a known one, but the package was written with app_H3.bin as its image. The
        // file is therefore announced though no record follows, while an unknown name is not even
        // announced.
        QTest::newRow("image missing from the package") << "req app_32.bin 0004" << "app_32.bin" << "";
    }
    void requests()
    {
        QFETCH(QString, request);
        QFETCH(QString, label);
        QFETCH(QString, relative);
        auto done = std::async(std::launch::async, [&] { return m_transfer->SendRequestedFile(request); });
        if (!relative.isEmpty())
            QCOMPARE(m_instrument->ReadLine(), Record(FileContent(relative)));
        QCOMPARE(done.wait_for(5s), std::future_status::ready);
        // A request that cannot be served still counts as handled; false is kept for a message
        // that is no valid request and for a missing acknowledgement.
        QVERIFY(done.get());
        QVERIFY(m_instrument->StaysSilent(100ms));
        // A file the package lacks is named all the same, with its size unknown.
        const QString size = relative.isEmpty() ? QStringLiteral("-1") : QString::number(FileContent(relative).size());
        QCOMPARE(m_recorder->face.Matching("FileStarted"), label.isEmpty() ? QStringList() : QStringList{"FileStarted " + label + " " + size});
        // With nothing to send, the file bar ends at 1, not at the unknown size of -1.
        if (relative.isEmpty())
            QCOMPARE(m_recorder->face.Current().fileUpper, 1);
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("no req") << "##SUCCESSFUL##";
        // Blocks of no bytes would never get through the file.
        QTest::newRow("block size 0") << "req gui.znc 0000";
        // The size must have its four digits; "04" is refused, not read as 4.
        QTest::newRow("block size cut short") << "req gui.znc 04";
    }
    void refusedRequests()
    {
        QFETCH(QString, request);
        // Runs on the test thread, since a refused request returns without waiting for the
        // instrument.
        QVERIFY(!m_transfer->SendRequestedFile(request));
        QVERIFY(m_recorder->face.Has("Asked Error No request!     \nUpdate failed"));
        QVERIFY(m_instrument->StaysSilent(100ms));
    }

    void successfulAsFirstMessageFailsTheUpdate()
    {
        // Written before the update starts; the terminal holds the line until the transfer reads
        // it. A success report counts only after a request has been taken up.
        m_instrument->Write("##SUCCESSFUL##\n");
        QCOMPARE(m_transfer->RunSerialUpdate(), SerialTransfer::Result::Failed);
        QCOMPARE(m_recorder->face.QuestionTexts(), QStringList{"No request!     \nUpdate failed"});
        QVERIFY(m_recorder->face.FileEvents().isEmpty());
        QVERIFY(m_recorder->face.Current().timeLeft.isEmpty());
        QVERIFY(!m_state->IsBusy());
    }

    void wholeUpdate()
    {
        auto done = std::async(std::launch::async, [&] { return m_transfer->RunSerialUpdate(); });
        // The worker sets the busy state itself, so the test has to wait for it before it speaks
        // as the instrument.
        QTRY_VERIFY(m_state->IsBusy());
        // 0010 is 16 and 0400 is 1024, each more than the file asked for holds. One short record
        // carries the whole file, and the next line is read as a new request, not as an
        // acknowledgement.
        m_instrument->Write("req gui.znc 0010\n");
        QCOMPARE(m_instrument->ReadLine(), Record(FileContent("gui.znc")));
        // The name comes without its folder, and the file is still found and reported under fpga/.
        m_instrument->Write("req frac_n.hex 0400\n");
        QCOMPARE(m_instrument->ReadLine(), Record(FileContent("fpga/frac_n.hex")));
        m_instrument->Write("##SUCCESSFUL##\n");
        QCOMPARE(done.wait_for(10s), std::future_status::ready);
        QCOMPARE(done.get(), SerialTransfer::Result::Succeeded);
        const QStringList calls = m_recorder->face.Calls();
        QCOMPARE(calls.mid(0, 2), QStringList({"Status Update in progress...", "TransferBegun 138"}));
        // Each file is done once the instrument asks for the next or reports success.
        QCOMPARE(m_recorder->face.FileEvents(), QStringList({"FileStarted gui.znc 10", "FileDone gui.znc 10",
                                                             "FileStarted fpga/frac_n.hex 50", "FileDone fpga/frac_n.hex 50"}));
        // The success question comes last, with both bars full.
        QCOMPARE(calls.last(), QStringLiteral("Asked Success Update successful       "));
        const RecordingFace::Question success = m_recorder->face.Questions().last();
        QCOMPARE(success.filePos, 50);
        QCOMPARE(success.fileUpper, 50);
        // The total bar is filled on success although just two of the five files were asked for:
        // 10 + 50 = 60 bytes were sent out of 138.
        QCOMPARE(success.totalPos, 138);
        QVERIFY(m_recorder->face.Current().timeLeft.isEmpty());
        QVERIFY(!m_port->IsConnected());
        QVERIFY(!m_state->IsBusy());
        QCOMPARE(m_transfer->BytesSent(), 60);
    }

    // A file asked for again has not arrived yet; it has once the instrument
    // asks for another one.
    void fileAskedAgainIsNotDone()
    {
        auto done = std::async(std::launch::async, [&] { return m_transfer->RunSerialUpdate(); });
        // The block is larger than the file, so the second request is not taken for an
        // acknowledgement. The file starts twice but is done once, when newvers is asked for.
        for (const QByteArray request : {"req gui.znc 0010\n", "req gui.znc 0010\n"}) {
            m_instrument->Write(request);
            QCOMPARE(m_instrument->ReadLine(), Record(FileContent("gui.znc")));
        }
        m_instrument->Write("req NewVers 0100\n");
        QCOMPARE(m_instrument->ReadLine(), Record(FileContent("newvers")));
        m_instrument->Write("##SUCCESSFUL##\n");
        QCOMPARE(done.wait_for(10s), std::future_status::ready);
        QCOMPARE(done.get(), SerialTransfer::Result::Succeeded);
        QCOMPARE(m_recorder->face.FileEvents(),
                 QStringList({"FileStarted gui.znc 10", "FileStarted gui.znc 10", "FileDone gui.znc 10",
                              "FileStarted newvers 30", "FileDone newvers 30"}));
    }

    // The line goes away while the worker waits for the instrument: the
    // update fails at once with the line's error instead of waiting for ever.
    void deviceGoneWhileWaiting_data()
    {
        QTest::addColumn<bool>("servedAFile");
        QTest::newRow("waiting for the first request") << false;
        QTest::newRow("waiting for the next request") << true;
    }
    void deviceGoneWhileWaiting()
    {
        QFETCH(bool, servedAFile);
        auto done = std::async(std::launch::async, [&] { return m_transfer->RunSerialUpdate(); });
        if (servedAFile) {
            m_instrument->Write("req gui.znc 0010\n");
            QCOMPARE(m_instrument->ReadLine(), Record(FileContent("gui.znc")));
        }
        QTRY_VERIFY(m_state->IsBusy());
        // Inside the wait: its reads have begun and nothing has ended it.
        const unsigned waits = m_port->WaitCount();
        QTRY_VERIFY(m_port->WaitCount() > waits);
        QVERIFY(done.wait_for(0s) == std::future_status::timeout);
        m_instrument->CloseMaster();
        QCOMPARE(done.wait_for(5s), std::future_status::ready);
        QCOMPARE(done.get(), SerialTransfer::Result::Failed);
        QCOMPARE(m_recorder->face.Matching("Asked"), QStringList{"Asked Error Receive ERROR #5"});
        // The transfer is announced with the first request, so the row without one must not show
        // it.
        QCOMPARE(!m_recorder->face.Matching("TransferBegun").isEmpty(), servedAFile);
        // The file served last never arrived: nobody asked for the next one.
        QVERIFY(m_recorder->face.Matching("FileDone").isEmpty());
        QVERIFY(!m_state->IsBusy());
    }

    // A bound for the first request (the key press on the instrument).
    void firstRequestBound()
    {
        m_transfer->SetFirstRequestWait(300ms);
        // The instrument writes nothing here, so only the bound of 300 ms can end the wait. The
        // message gives it in seconds, as 0.3, while 600 s below appears without decimals.
        auto done = std::async(std::launch::async, [&] { return m_transfer->RunSerialUpdate(); });
        QCOMPARE(done.wait_for(10s), std::future_status::ready);
        QCOMPARE(done.get(), SerialTransfer::Result::Failed);
        QCOMPARE(m_recorder->face.Matching("Asked"),
                 QStringList{"Asked Error No request from the instrument within 0.3 seconds of \"Press any key\"\nUpdate failed"});
        QVERIFY(m_recorder->face.Matching("TransferBegun").isEmpty());
        QVERIFY(!m_state->IsBusy());
        QCOMPARE(SerialTransfer::FirstRequestMissingText(600s),
                 QStringLiteral("No request from the instrument within 600 seconds of \"Press any key\"\nUpdate failed"));
    }

    // A request that comes in time is served; the bound no longer counts.
    void firstRequestInTime()
    {
        m_transfer->SetFirstRequestWait(60s);
        auto done = std::async(std::launch::async, [&] { return m_transfer->RunSerialUpdate(); });
        m_instrument->Write("req gui.znc 0010\n");
        QCOMPARE(m_instrument->ReadLine(), Record(FileContent("gui.znc")));
        m_instrument->Write("##SUCCESSFUL##\n");
        QCOMPARE(done.wait_for(10s), std::future_status::ready);
        QCOMPARE(done.get(), SerialTransfer::Result::Succeeded);
        QVERIFY(m_recorder->face.Matching("Asked Error").isEmpty());
    }

    void stopWhileWaitingForAnAcknowledgement()
    {
        auto done = std::async(std::launch::async, [&] { return m_transfer->RunSerialUpdate(); });
        m_instrument->Write("req gui.znc 0004\n");
        // Gui.znc has 10 bytes, so this first record of 4 is full and the worker goes on to wait
        // for its acknowledgement. Reading the record shows that it has got that far.
        QVERIFY(!m_instrument->ReadLine().isEmpty());
        const auto asked = std::chrono::steady_clock::now();
        // The request comes before the interrupt, so that the wait finds the stop already set when
        // it wakes; woken first, it could see no reason to end.
        m_stopper->Request();
        m_port->Interrupt();
        QCOMPARE(done.wait_for(5s), std::future_status::ready);
        QCOMPARE(done.get(), SerialTransfer::Result::Stopped);
        QVERIFY(std::chrono::steady_clock::now() - asked < 2s);
        QVERIFY(m_recorder->face.Questions().isEmpty()); // a stopped worker shows nothing
        QVERIFY(m_recorder->face.Matching("FileDone").isEmpty());
    }

    void quietStartAfterCancel_data()
    {
        QTest::addColumn<QByteArray>("asking");
        QTest::newRow("asks for its file again") << QByteArray("req app_H3.bin 0004\n");
        QTest::newRow("repeats its acknowledgement") << QByteArray("req\n");
        QTest::newRow("asks for the next file") << QByteArray("req NewVers 0004\n");
    }
    void quietStartAfterCancel()
    {
        QFETCH(QByteArray, asking);
        // The line must be quiet for 500 ms before a request is taken up.
        m_transfer->SetQuietStart(500ms);
        auto done = std::async(std::launch::async, [&] { return m_transfer->RunSerialUpdate(); });

        // The instrument, still in the middle of its file, keeps asking for
        // longer than the quiet time: it is answered nothing.
        for (int i = 0; i < 6; ++i) {
            m_instrument->Write(asking);
            // Six rounds of 200 ms ask for about 1.2 s, with gaps well below 500 ms. A quiet time
            // counted from the start of the update, not from the last message, would let an answer
            // out about the third round.
            QVERIFY2(m_instrument->StaysSilent(200ms), "a record went out to an instrument in mid-file");
        }
        QVERIFY(m_recorder->face.Matching("TransferBegun").isEmpty()); // no update was taken up

        // It gives up and starts over, asking until it is served.
        QByteArray line;
        // The first request can come too soon after the asking above and go unanswered. The 2000
        // ms spent waiting for a line then give the quiet time, so a later attempt is served.
        for (int attempt = 0; attempt < 10 && line.isNull(); ++attempt) {
            m_instrument->Write("req gui.znc 0010\n");
            line = m_instrument->ReadLine(2000ms);
        }
        QCOMPARE(line, Record(FileContent("gui.znc")));
        m_instrument->Write("##SUCCESSFUL##\n");
        QCOMPARE(done.wait_for(10s), std::future_status::ready);
        QCOMPARE(done.get(), SerialTransfer::Result::Succeeded);
        QCOMPARE(m_recorder->face.QuestionsOf(UpdateQuestion::Success), 1);
        // Ten bytes are gui.znc alone: nothing was sent for the requests made in mid-file.
        QCOMPARE(m_transfer->BytesSent(), 10);
    }

    void stopDuringQuietStart()
    {
        // At 60 s the quiet time cannot run out by itself within the test, so only the stop can
        // end the update.
        m_transfer->SetQuietStart(60s);
        auto done = std::async(std::launch::async, [&] { return m_transfer->RunSerialUpdate(); });
        m_instrument->Write("req app_H3.bin 0004\n");
        QVERIFY(m_instrument->StaysSilent(300ms));
        const auto asked = std::chrono::steady_clock::now();
        m_stopper->Request();
        m_port->Interrupt();
        QCOMPARE(done.wait_for(5s), std::future_status::ready);
        QCOMPARE(done.get(), SerialTransfer::Result::Stopped);
        QVERIFY(std::chrono::steady_clock::now() - asked < 2s);
        // Not even the progress status has been shown: nothing is reported before the quiet time
        // is over.
        QVERIFY(m_recorder->face.Calls().isEmpty());
    }
};

// Runs the tests on a QCoreApplication, so they need no display. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSerialTransfer)
#include "tst_serialtransfer.moc"
