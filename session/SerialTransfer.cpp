/*
 * Answers the instrument's file requests in a loop that the instrument drives. RunSerialUpdate
 * waits for a line, SendRequestedFile parses it and sends the file in records, and the next line
 * tells whether that file arrived. A full block waits for an acknowledgement; a shorter last block
 * does not, so the reply to it reaches the main wait. Failures pass through Fail, which stays
 * silent after a stop, and EndFailed, which finishes the engine state; a stopped run returns
 * without finishing it.
 */
#include "session/SerialTransfer.h"

#include "link/CPort.h"
#include "link/CPortException.h"
#include "release/PackageFiles.h"
#include "session/EngineState.h"
#include "session/RunReporter.h"
#include "session/UpdateTexts.h"
#include "common/WorkerStop.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace {

// Both marks are matched case-sensitively in the raw line by EndsWait.
const QString SuccessMark = QStringLiteral("##SUCCESSFUL##");
const QString RequestMark = QStringLiteral("req");

// Four characters read as hexadecimal the way the instrument's firmware
// expects it; fewer than four characters give no usable block size.
int ParseBlockSize(const QString &text)
{
    if (text.size() < 4)
        return 0;
    int size = 0;
    for (int k = 0; k < 4; ++k) {
        int c = text.at(k).unicode() & 0xFF;
        // Letters of either case lose 7 before the low four bits are taken: 'A' is 0x41, then
        // 0x3A, then 10. "0200" gives 512. Other characters are not rejected; 'g' counts as 0.
        int digit = ((c & 0x40) ? c - 7 : c) & 0x0F;
        size = size * 16 + digit;
    }
    return size;
}

QString ToText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

SerialTransfer::SerialTransfer(CPort &port, RunReporter &report, WorkerStop &stop, const Release &release,
                               const QString &image, EngineState &state)
    : m_port(port)
    , m_report(report)
    , m_stop(stop)
    , m_updateDir(release.UpdateDir())
    , m_sizes(release.SizesFor(image))
    , m_state(state)
{
}

SerialTransfer::Result SerialTransfer::RunSerialUpdate()
{
    m_state.Arm();
    m_bytesSent = 0;

    if (!WaitForQuietLine())
        return Result::Stopped;
    QString message;
    try {
        WaitForInstrument(message, m_firstRequestWait);
        if (m_stop.Requested())
            return Result::Stopped;
        // Not stopped and no mark in the message: the bound has run out.
        if (!EndsWait(message)) {
            Fail(FirstRequestMissingText(m_firstRequestWait));
            return EndFailed();
        }

        m_state.BeginTransfer();
        m_report.Status(UpdateStatus::InProgress, UpdateTexts::InProgress());
        m_report.TransferBegun(m_sizes.Sum());

        for (;;) {
            if (!SendRequestedFile(message)) {
                if (m_stop.Requested())
                    return Result::Stopped;
                return EndFailed();
            }
            message.clear();
            // No bound from here on: the wait ends with a mark, a stop or a lost device.
            WaitForInstrument(message);
            if (m_stop.Requested())
                return Result::Stopped;
            // The file sent last has arrived unless the instrument asks for it again.
            const bool success = message.contains(SuccessMark);
            // m_sentFile is empty when the last request led to nothing being sent, so there is
            // nothing to confirm.
            if (!m_sentFile.isEmpty() && (success || ParseRequest(message).relativePath != m_sentFile))
                m_report.FileDone(m_sentFile, m_sentFileSize);
            m_sentFile.clear();
            if (success)
                break;
        }
    } catch (const CPortException &e) {
        // The device has gone while the worker waited for the instrument.
        if (m_stop.Requested())
            return Result::Stopped;
        Fail(e.GetErrorMessage());
        return EndFailed();
    }

    m_report.ResetEstimate();
    // Both bars full: the last file is frac_n.hex.
    m_report.SetFilePos(m_sizes.fracN);
    m_report.SetTotalPos(m_sizes.Sum());
    // Blocks until the face answers or the run is stopped; the port stays open meanwhile.
    m_report.Ask(UpdateQuestion::Success, UpdateTexts::Success());
    if (m_stop.Requested())
        return Result::Stopped;
    try {
        if (m_port.IsConnected())
            m_port.Close();
    } catch (const CPortException &) {
        // The update is done; a failing close changes nothing for the user.
    }
    m_state.Finish();
    return Result::Succeeded;
}

SerialTransfer::Result SerialTransfer::EndFailed()
{
    m_state.Finish();
    m_report.ResetEstimate();
    return Result::Failed;
}

QString SerialTransfer::FirstRequestMissingText(std::chrono::milliseconds bound)
{
    // Whole seconds print without decimals: 90000 ms reads "90", 1500 ms reads "1.5".
    return QStringLiteral("No request from the instrument within %1 seconds of \"Press any key\"\nUpdate failed")
        .arg(QString::number(double(bound.count()) / 1000.0));
}

int SerialTransfer::WaitForInstrument(QString &message, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    QString text;
    int result = 0;
    while (!EndsWait(text)) {
        // Tested between reads, so the wait can overrun the bound by one poll interval and one
        // read.
        if (bound.count() > 0 && Clock::now() >= deadline)
            break;
        if (!m_stop.SleepFor(m_pollInterval))
            break;
        // Emptied first, so an interrupted read does not leave the previous line to be judged
        // again.
        text.clear();
        try {
            QByteArray reply;
            result = m_port.Receive(reply);
            text = ToText(reply);
        } catch (const CPortException &) {
            // A stop interrupts the read and ends the wait above. Anything
            // else is a device that has gone: nothing will ever come.
            if (!m_port.IsInterrupted())
                throw;
        }
    }
    message = text;
    return result;
}

bool SerialTransfer::WaitForQuietLine()
{
    using Clock = std::chrono::steady_clock;
    auto lastHeard = Clock::now();
    for (;;) {
        const auto quietFor = Clock::now() - lastHeard;
        // With a quiet time of 0 this holds on the first pass, and nothing is read from the port.
        if (quietFor >= m_quietStart)
            return true;
        QByteArray heard;
        try {
            m_port.Receive(heard); // each read ends at a line or a second of silence
        } catch (const CPortException &) {
            heard.clear(); // a closed or failing port is a silent one; a stop is seen below
        }
        if (m_stop.Requested())
            return false;
        if (!heard.isEmpty()) {
            // Whatever is heard starts the silence over from zero.
            lastHeard = Clock::now();
            continue;
        }
        // A port that answers at once (not open) must not spin.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_quietStart - (Clock::now() - lastHeard));
        // Sleeps no longer than the silence still needed: with 200 ms left it waits 200, not a
        // whole poll interval.
        if (left.count() > 0 && !m_stop.SleepFor(std::min(m_pollInterval, left)))
            return false;
    }
}

void SerialTransfer::Fail(const QString &text)
{
    // A stop can make port calls fail too; that is not an error to show, and ShowError would ask
    // the face a question.
    if (!m_stop.Requested())
        m_report.ShowError(text);
}

bool SerialTransfer::SendRequestedFile(QString request)
{
    m_report.SetFilePos(0);
    m_report.PeerRequest(request.trimmed());

    const FileRequest parsed = ParseRequest(std::move(request));
    if (!parsed.hasRequest) {
        Fail(UpdateTexts::NoRequest());
        return false;
    }

    QString path;
    if (!parsed.relativePath.isEmpty()) {
        path = FindFileNoCase(m_updateDir, parsed.relativePath);
        const QString label = parsed.relativePath.section(QLatin1Char('/'), -1);
        // Noted whether or not the file was found, because it records what the instrument asked
        // for.
        if (label.startsWith(QLatin1String("app_")))
            m_servedImage = label;
    }

    const int blockSize = parsed.blockSize;

    QFile file(path);
    qint64 size = 0;
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
        size = qint32(file.size()); // the low 32 bits, as the instrument counts
    // A size of -1 tells the face that the file was not found; 0 is an empty or unreadable one.
    if (!parsed.relativePath.isEmpty())
        m_report.FileStarted(parsed.relativePath, path.isEmpty() ? -1 : size);
    m_report.SetFileBar(m_report.Progress().fileBytes, std::max<qint64>(size, 1));
    // Nothing is sent for a missing or empty file, yet the update goes on: the caller waits for
    // the next request.
    if (size <= 0)
        return true;
    if (blockSize == 0) {
        // A block size of 0 would send empty records for ever.
        Fail(UpdateTexts::NoRequest());
        return false;
    }

    try {
        qint64 sent = 0;
        while (sent < size) {
            // With 1300 bytes and blocks of 512 the records carry 512, 512 and 276 bytes, and the
            // first two wait for an acknowledgement.
            QByteArray data = file.read(std::min<qint64>(blockSize, size - sent));
            if (data.isEmpty())
                break; // the file shrank since it was measured
            m_port.Send(FormatRecord(data));
            sent += data.size();
            // Runs on across files, and a file sent again counts again.
            m_bytesSent += int(data.size());
            m_report.SetFilePos(std::max<qint64>(sent, 1));
            m_report.SetTotalPos(m_bytesSent);
            if (m_stop.Requested())
                return false;
            // The reply to a short block is the next request or the success mark. WaitForAck would
            // consume it, and the main loop would never see it.
            if (data.size() == blockSize) {
                m_report.BytesMoved(blockSize);
                if (!WaitForAck()) {
                    Fail(UpdateTexts::NoRequest());
                    return false;
                }
            }
        }
    } catch (const CPortException &e) {
        Fail(e.GetErrorMessage());
        return false;
    }
    // Set after the whole file has gone out; the caller reports FileDone once the next line
    // confirms it.
    m_sentFile = parsed.relativePath;
    m_sentFileSize = size;
    return true;
}

// Reads up to AckAttempts replies and discards those without the mark; a port exception passes on
// to SendRequestedFile.
bool SerialTransfer::WaitForAck()
{
    for (int attempt = 0; attempt < AckAttempts; ++attempt) {
        QByteArray reply;
        m_port.Receive(reply);
        if (IsAcknowledgement(reply))
            return true;
    }
    return false;
}

SerialTransfer::FileRequest SerialTransfer::ParseRequest(QString request)
{
    FileRequest parsed;
    request = request.toLower();
    int at = request.indexOf(RequestMark);
    if (at < 0)
        return parsed;
    parsed.hasRequest = true;
    // Drops the mark and the one character after it: "req 0200" leaves "0200". A bare "req" leaves
    // nothing, so the block size becomes 0.
    request.remove(0, at + RequestMark.size() + 1);

    // The first match in list order wins, wherever it stands in the line.
    for (const Release::RequestName &file : Release::RequestNames()) {
        int found = request.indexOf(file.lookFor);
        if (found < 0)
            continue;
        parsed.relativePath = file.name;
        // The block size must follow the name after exactly one character, since ParseBlockSize
        // reads the first four that are left.
        request.remove(0, found + file.lookFor.size() + 1);
        break;
    }

    parsed.blockSize = ParseBlockSize(request);
    return parsed;
}

bool SerialTransfer::IsAcknowledgement(const QByteArray &reply)
{
    return reply.contains("req");
}

bool SerialTransfer::EndsWait(const QString &text)
{
    return text.contains(RequestMark) || text.contains(SuccessMark);
}

QString SerialTransfer::RecordChecksum(QString dataField)
{
    auto nibble = [](QChar ch) {
        int c = ch.unicode();
        return c <= '9' ? c - '0' : (c | 0x20) - 0x57;
    };
    unsigned sum = 0;
    // Takes pairs of digits and leaves out an odd last one: "01ff" sums to 256, whose low byte
    // gives "00".
    for (qsizetype k = 0; k + 1 < dataField.size(); k += 2)
        sum += unsigned(nibble(dataField.at(k)) * 16 + nibble(dataField.at(k + 1)));
    return QStringLiteral("%1").arg(sum & 0xFF, 2, 16, QLatin1Char('0'));
}

QByteArray SerialTransfer::FormatRecord(const QByteArray &data)
{
    // The checksum is the low byte of the data bytes' sum, which is what
    // RecordChecksum reads back from the hexadecimal field; summing the bytes
    // spares two text copies of every record.
    quint8 sum = 0;
    for (const char byte : data)
        sum = quint8(sum + quint8(byte));
    // Bytes 01 ff become "0002", "01ff" and "00". Block sizes come from four hexadecimal digits,
    // at most 65535, so the count fits its four places.
    QByteArray record = QByteArray::number(qulonglong(data.size()), 16).rightJustified(4, '0');
    record.reserve(record.size() + 2 * data.size() + 2);
    record += data.toHex();
    record += QByteArray::number(sum, 16).rightJustified(2, '0');
    return record;
}
