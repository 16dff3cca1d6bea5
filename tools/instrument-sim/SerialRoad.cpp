/*
 * Plays the receiving side of a serial update: it requests one file at a time, collects its
 * records, acknowledges full ones and compares the result with the package. RequestNext(),
 * OnLine(), AfterRecord() and EndFile() form the loop, which Finish() leaves when the list is used
 * up. The state says which silence is being timed, and OnSilence() acts on it. Abandon() leaves
 * the loop early and reaches Finish() once the line is quiet.
 */
#include "tools/instrument-sim/SerialRoad.h"

#include "tools/instrument-sim/ExpectedPackage.h"
#include "tools/instrument-sim/PtyLine.h"

namespace {
// Empty records acknowledged before a block size of 0 is given up.
constexpr int kEmptyRecordLimit = 3;
}

SerialRoad::SerialRoad(const SimConfig& config, PtyLine& line, const ExpectedPackage& package, const QStringList& files,
                       TransferReport& report, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_line(line)
    , m_package(package)
    , m_files(files)
    , m_report(report)
{
    m_silence.setSingleShot(true);
    m_delay.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &SerialRoad::OnSilence);
    connect(&m_line, &PtyLine::lineReceived, this, &SerialRoad::OnLine);
}

void SerialRoad::Start()
{
    m_report.SetExpectedFiles(int(m_files.size()));
    emit transcript(QStringLiteral("waiting %1 ms for the key press").arg(m_config.keyDelayMs));
    m_delay.callOnTimeout(this, [this] {
        // The stall fault reuses this timer; a connection left here would make its timeout request
        // another file as well.
        m_delay.disconnect();
        m_clock.start();
        RequestNext();
    });
    m_delay.start(m_config.keyDelayMs);
}

void SerialRoad::RequestNext()
{
    ++m_index;
    if (m_index >= m_files.size()) {
        Finish();
        return;
    }
    // Only per-file values are reset; m_records runs on across files because faultAt counts over
    // the whole transfer.
    m_data.clear();
    m_problem.clear();
    m_fileRecords = 0;
    m_emptyRecords = 0;
    const QByteArray request = HexRecord::RequestLine(m_files[m_index], m_config.blockSize);
    emit transcript(QStringLiteral("> ") + QString::fromLatin1(request));
    m_line.WriteLine(request);
    ExpectWithin(State::FirstRecord, m_config.idleTimeoutMs);
}

// Restarts the single-shot timer, so the time allowed runs from this call.
void SerialRoad::ExpectWithin(State state, int ms)
{
    m_state = state;
    m_silence.start(ms);
}

void SerialRoad::OnLine(const QByteArray& line)
{
    // Each further line restarts the wait, so Finish() comes only after a full idle timeout
    // without any line.
    if (m_state == State::Abandoned) {
        m_silence.start(m_config.idleTimeoutMs);
        return;
    }
    if (m_state != State::FirstRecord && m_state != State::AfterFullBlock) {
        emit transcript(QStringLiteral("< (unexpected) ") + QString::fromLatin1(line.left(60)));
        return;
    }
    // Stopped before the record is handled, so that a stall cannot be cut short by the silence
    // timeout.
    m_silence.stop();
    ++m_records;
    ++m_fileRecords;
    const HexRecord::Parsed record = HexRecord::Parse(line);
    // Only the first problem is kept. A bad record does not end the transfer by itself; EndFile()
    // reports it.
    if (!record.ok && m_problem.isEmpty())
        m_problem = QStringLiteral("record %1: %2").arg(m_fileRecords).arg(record.error);
    if (record.count > m_config.blockSize && m_problem.isEmpty())
        m_problem = QStringLiteral("record %1 holds %2 bytes, block size is %3")
                        .arg(m_fileRecords)
                        .arg(record.count)
                        .arg(m_config.blockSize);
    m_data += record.data;
    // Any other count ends the file: with block size 512, a record of 100 bytes is the normal end,
    // and one of 600 ends it with the problem noted above.
    const bool full = record.count == m_config.blockSize;

    if (m_records == m_config.faultAt) {
        switch (m_config.fault) {
        case SimFault::Drop:
            emit transcript(QStringLiteral("fault: line dropped after record %1").arg(m_records));
            m_report.Fail(QStringLiteral("line dropped after record %1 (fault)").arg(m_records));
            // This runs inside the line's own lineReceived signal; PtyLine::Take() sees the closed
            // master on return and stops splitting. Finish() is bypassed, so no success line is
            // attempted.
            m_line.Close();
            m_state = State::Done;
            emit finished();
            return;
        case SimFault::NoAck:
            // Only full records are acknowledged, so on a short one this fault has nothing to
            // withhold and the file ends normally.
            if (full) {
                Abandon(QStringLiteral("block %1 not acknowledged (fault)").arg(m_records));
                return;
            }
            break;
        case SimFault::Stall:
            emit transcript(QStringLiteral("fault: stalling %1 s after record %2").arg(m_config.stallSeconds).arg(m_records));
            // The acknowledgement or the next request is what gets delayed. Lines that arrive
            // meanwhile are logged as unexpected and dropped.
            m_state = State::Stalled;
            m_delay.callOnTimeout(this, [this, full] {
                m_delay.disconnect();
                AfterRecord(full);
            });
            m_delay.start(m_config.stallSeconds * 1000);
            return;
        default:
            break;
        }
    }
    AfterRecord(full);
}

void SerialRoad::AfterRecord(bool full)
{
    if (!full) {
        EndFile();
        return;
    }
    // With block size 0 an empty record counts as full, so the file would never end: three are
    // acknowledged, the fourth gives up.
    if (m_config.blockSize == 0 && ++m_emptyRecords > kEmptyRecordLimit) {
        Abandon(QStringLiteral("block size 0: the PC keeps sending empty records"));
        return;
    }
    // Sent before the completeness check, so the last full block is acknowledged ahead of the next
    // file's request.
    m_line.WriteLine(HexRecord::AcknowledgementLine());
    // A file whose size is a multiple of the block size has no short last
    // record: the package tells when it is complete, silence otherwise.
    const std::optional<QByteArray> expected = m_package.Expected(m_files[m_index]);
    // With 1024-byte blocks, a 2048-byte file ends at its second record, while one of 2500 bytes
    // goes on to a short third.
    if (expected && m_config.blockSize > 0 && m_data.size() >= expected->size()) {
        EndFile();
        return;
    }
    ExpectWithin(State::AfterFullBlock, m_config.eofWaitMs);
}

// After a full block silence is a normal end of file; before the first record it is a failure.
void SerialRoad::OnSilence()
{
    switch (m_state) {
    case State::AfterFullBlock:
        EndFile();
        break;
    case State::FirstRecord:
        Abandon(QStringLiteral("no data for %1 ms").arg(m_config.idleTimeoutMs));
        break;
    case State::Abandoned:
        Finish();
        break;
    default:
        break;
    }
}

void SerialRoad::EndFile()
{
    TransferReport::File file;
    file.name = m_files[m_index];
    file.bytes = m_data.size();
    file.problem = m_problem;
    const std::optional<QByteArray> expected = m_package.Expected(file.name);
    // A record problem takes precedence over the comparison, and without a loaded package
    // well-formed records are enough for the file to pass.
    if (file.problem.isEmpty() && m_package.IsLoaded()) {
        if (!expected)
            file.problem = QStringLiteral("not in the package");
        else if (*expected != m_data)
            file.problem = expected->size() != m_data.size()
                               ? QStringLiteral("%1 bytes, package has %2").arg(m_data.size()).arg(expected->size())
                               : QStringLiteral("content differs from the package");
    }
    file.ok = file.problem.isEmpty();
    m_report.AddFile(file);
    emit transcript(QStringLiteral("< %1 records, %2 bytes of %3: %4")
                        .arg(m_fileRecords)
                        .arg(file.bytes)
                        .arg(file.name, file.ok ? QStringLiteral("intact") : file.problem));
    // A file with a problem does not stop the run; the remaining ones are still requested.
    RequestNext();
}

void SerialRoad::Abandon(const QString& problem)
{
    // The transfer is over; wait for the line to fall quiet so the PC meets
    // the silence it has to handle, then report.
    emit transcript(QStringLiteral("giving up %1: %2").arg(m_files.value(m_index), problem));
    TransferReport::File file;
    file.name = m_files.value(m_index);
    file.bytes = m_data.size();
    file.problem = problem;
    m_report.AddFile(file);
    // No further file is requested from here on, as the state leads only to Finish().
    ExpectWithin(State::Abandoned, m_config.idleTimeoutMs);
}

void SerialRoad::Finish()
{
    m_silence.stop();
    m_state = State::Done;
    if (m_report.Success()) {
        emit transcript(QStringLiteral("> ##SUCCESSFUL##"));
        // This may only queue the text when the line rate is limited, so finished() can come
        // before the PC has read it; PtyLine::Delivered() tells when it has.
        m_line.WriteLine(QByteArrayLiteral("##SUCCESSFUL##"));
    }
    emit finished();
}
