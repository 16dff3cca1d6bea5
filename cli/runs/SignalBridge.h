#pragma once
#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the thread that owns the
// bridge: the handler only writes the signal number into a pipe, and a socket
// notifier reads it in the event loop, where stopping the update is safe.
// One bridge at a time; the previous handlers come back when it is destroyed.
class SignalBridge : public QObject
{
    Q_OBJECT
public:
    explicit SignalBridge(QObject *parent = nullptr);
    ~SignalBridge() override;

    bool IsActive() const { return m_notifier != nullptr; }
    int LastSignal() const { return m_lastSignal; } // 0 until one came

signals:
    void Received(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier *m_notifier = nullptr; // child
    int m_lastSignal = 0;
};
