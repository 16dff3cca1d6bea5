#pragma once
#include "tools/instrument-sim/LineBudget.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QSocketNotifier;

// The instrument's serial port: the master side of a pseudo-terminal whose
// slave the program under test opens as its COM port. Lines end in LF.
class PtyLine : public QObject
{
    Q_OBJECT
public:
    explicit PtyLine(QObject* parent = nullptr);
    ~PtyLine() override;

    bool Open(QString* error);
    // Emulates a real line at this rate (0: off, as fast as the pty goes):
    // bytes are taken from the PC and sent to it no faster than the rate.
    void SetLineRate(int baud);
    QString SlavePath() const { return m_slavePath; }
    bool IsOpen() const { return m_master >= 0; }
    // Sends one line; LF is appended.
    void WriteLine(const QByteArray& line);
    // Hangs up: the PC's side sees the line go dead.
    void Close();
    // True once everything written has been read by the PC's side: a hang-up
    // would discard what is still queued for it.
    bool Delivered() const;

signals:
    // One received line without its LF (and without a CR before it).
    void lineReceived(const QByteArray& line);

private:
    void OnReadable();
    void OnWritable();
    void Flush();
    // Splits received bytes into lines; false once a receiver closed the line.
    bool Take(QByteArrayView bytes);
    // The read notifier waits while the input budget is spent.
    void PauseInput();

    int m_master = -1;
    int m_slave = -1; // held open so the master never reads a hang-up
    QString m_slavePath;
    QByteArray m_input;
    QByteArray m_output;
    bool m_discarding = false;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    LineBudget m_inputBudget;
    LineBudget m_outputBudget;
    QTimer m_inputTimer;
    QTimer m_outputTimer;
};
