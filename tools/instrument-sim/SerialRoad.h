#pragma once
#include "tools/instrument-sim/HexRecord.h"
#include "tools/instrument-sim/SimConfig.h"
#include "tools/instrument-sim/TransferReport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

class ExpectedPackage;
class PtyLine;

// The instrument's side of the serial road after REBOOT: requests each file,
// reads the PC's records, acknowledges full blocks, rebuilds and checks each
// file and ends with "##SUCCESSFUL##" when all arrived intact.
class SerialRoad : public QObject
{
    Q_OBJECT
public:
    SerialRoad(const SimConfig& config, PtyLine& line, const ExpectedPackage& package, const QStringList& files,
               TransferReport& report, QObject* parent = nullptr);

    // Waits the key-press delay, then asks for the first file.
    void Start();
    qint64 ElapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }

signals:
    void transcript(const QString& text);
    void finished();

private:
    enum class State { Idle, FirstRecord, AfterFullBlock, Stalled, Abandoned, Done };

    void RequestNext();
    void OnLine(const QByteArray& line);
    void AfterRecord(bool full);
    void OnSilence();
    void EndFile();
    void Abandon(const QString& problem);
    void Finish();
    void ExpectWithin(State state, int ms);

    const SimConfig& m_config;
    PtyLine& m_line;
    const ExpectedPackage& m_package;
    QStringList m_files;
    TransferReport& m_report;

    State m_state = State::Idle;
    int m_index = -1;
    int m_records = 0;     // all records of this update, for the fault position
    int m_fileRecords = 0; // records of the current file
    int m_emptyRecords = 0;
    QByteArray m_data;
    QString m_problem;
    QTimer m_silence;
    QTimer m_delay; // key press and stall
    QElapsedTimer m_clock;
};
