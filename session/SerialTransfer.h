#pragma once
#include "release/Release.h"

#include <QByteArray>
#include <QString>

#include <chrono>

class CPort;
class EngineState;
class RunReporter;
class WorkerStop;

// The PC side of the serial file push: waits for the instrument's requests on
// the open port and answers each with the file as hexadecimal records, one
// acknowledgement per full block, until the instrument reports success.
// Runs on a worker thread; it reports what it sees through the run's reporter.
class SerialTransfer
{
public:
    enum class Result { Succeeded, Failed, Stopped };

    static constexpr std::chrono::milliseconds PollInterval{500};
    static constexpr int AckAttempts = 5;
    // After a Cancel: silence longer than the instrument waits for the next
    // record before it asks again.
    static constexpr std::chrono::milliseconds QuietAfterCancel{10000};

    // release: as the run read it; the files are served from its Update
    // folder, and the bars count with its sizes for image.
    // state: the engine's, moved as the worker begins, transfers and ends.
    SerialTransfer(CPort &port, RunReporter &report, WorkerStop &stop, const Release &release, const QString &image,
                   EngineState &state);

    void SetPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }
    // Before the first request, hear the line out until it has been silent
    // this long, answering nothing (0: no quiet start). After a Cancel the
    // instrument may still be in the middle of a file and ask again for the
    // block it misses; that must not be taken for a new request.
    void SetQuietStart(std::chrono::milliseconds quiet) { m_quietStart = quiet; }
    // How long the first request may take to come (0: for ever); after it
    // the update fails with FirstRequestMissingText.
    void SetFirstRequestWait(std::chrono::milliseconds bound) { m_firstRequestWait = bound; }
    static QString FirstRequestMissingText(std::chrono::milliseconds bound);

    // The whole worker: first request to "##SUCCESSFUL##" or failure.
    Result RunSerialUpdate();
    // Polls the port until a line holds "req" or "##SUCCESSFUL##", a stop,
    // or bound has passed (0: no bound; the message then holds neither).
    // A device that has gone throws its CPortException.
    int WaitForInstrument(QString &message, std::chrono::milliseconds bound = std::chrono::milliseconds(0));
    // Serves one request; false when the update failed (or was stopped).
    bool SendRequestedFile(QString request);

    // What a file request line asks for: the file of the Update folder (relative
    // path, empty when the line names no known file) and the block size.
    struct FileRequest
    {
        bool hasRequest = false; // the line holds "req"
        QString relativePath;
        int blockSize = 0;
    };
    static FileRequest ParseRequest(QString request);
    // A line that acknowledges a full block.
    static bool IsAcknowledgement(const QByteArray &reply);
    // A line that ends the wait for the instrument: a request or the success mark.
    static bool EndsWait(const QString &text);
    static QString RecordChecksum(QString dataField);
    // Count, data bytes and checksum of one record, without the line end.
    static QByteArray FormatRecord(const QByteArray &data);

    int BytesSent() const { return m_bytesSent; }
    // The application image the instrument last asked for ("" when it asked
    // for none); the engine takes it over once the push has ended.
    QString ServedImage() const { return m_servedImage; }

private:
    bool WaitForAck();
    Result EndFailed(); // the worker's failure ending: idle again
    bool WaitForQuietLine(); // false on a stop
    void Fail(const QString &text);

    CPort &m_port;
    RunReporter &m_report;
    WorkerStop &m_stop;
    QString m_updateDir;   // ends in "/"
    Release::Sizes m_sizes; // of the image the run chose
    EngineState &m_state;
    std::chrono::milliseconds m_pollInterval = PollInterval;
    std::chrono::milliseconds m_quietStart{0};
    std::chrono::milliseconds m_firstRequestWait{0};
    int m_bytesSent = 0;
    QString m_servedImage;
    // The file sent last: it has arrived once the instrument asks for another or reports success.
    QString m_sentFile;
    qint64 m_sentFileSize = 0;
};
