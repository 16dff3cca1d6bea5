#pragma once
#include "link/CPortException.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

// The one link to the instrument: an open serial tty or a connected TCP
// client socket. Every failure is thrown as a CPortException. Every blocking
// call waits on its descriptor together with an eventfd, so Interrupt() from
// another thread wakes it at once.
class CPort
{
public:
    enum ConnKind { ConnNone = -1, ConnSerial = 0, ConnTcp = 1 };

    struct Timeouts
    {
        int serialReadMs = 1000;   // per single-byte serial read
        int sendMs = 1000;         // socket writable
        int receiveMs = 7000;      // first piece of a TCP reply
        int continuationMs = 1000; // further piece after a full 2048-byte one
        int connectMs = 21000;     // TCP connect
        // Serial output: the bytes waiting to leave get their time on the
        // wire (10 bits each at the line's rate) plus this margin, or the
        // send fails ("Send timeout"): a line that never drains (output held,
        // a transmitter that never empties) cannot block a caller for ever.
        int outputMarginMs = 1000;
        // A reply that never ends (no LF on the serial line, a peer that
        // keeps sending on TCP) is cut after this time or kMaxReply bytes.
        int replyMs = 5000;
    };

    // Bytes written but not yet on the wire; SerialLine::PendingOutput by
    // default. Tests stand in a transmitter that never empties.
    using OutputProbe = std::function<int(int fd)>;

    CPort();
    ~CPort();
    CPort(const CPort &) = delete;
    CPort &operator=(const CPort &) = delete;

    int OpenSerial(int comPort, int baudRate, int dataBits, int parity, int stopBits);
    int OpenSerialDevice(const QString &devicePath, int baudRate, int dataBits, int parity, int stopBits);
    int ConnectTcp(QString host, int port);
    int Send(const QByteArray &text); // appends LF
    int Receive(QByteArray &reply);
    int Close();
    bool IsConnected() const;

    // Any thread: every blocking call in progress or started later throws
    // CPortException("Interrupted", EINTR) until ClearInterrupt().
    void Interrupt();
    void ClearInterrupt();
    bool IsInterrupted() const;

    // A pause that an Interrupt ends at once (it then throws).
    void Sleep(int ms);

    // Blocking waits begun so far (any call, any thread): a caller on another
    // thread can tell that a call has reached its wait.
    unsigned WaitCount() const { return m_waitCount.load(); }
    // The blocking wait in progress now (any thread): whether the link waits
    // for the peer's bytes, for room to send (or a connect), or pauses.
    enum class Wait { None, Input, Output, Pause };
    Wait CurrentWait() const { return m_currentWait.load(); }

    ConnKind Kind() const { return m_connFlag; }
    QString LocalAddress() const; // dotted IPv4 of the TCP connection's local end, "" if none
    QString PeerAddress() const;  // dotted IPv4 of the instrument's end of the TCP connection, "" if none
    // TAVRIN_COMn, else the n-th port of SerialPortList::Current(); empty when
    // there is none (opening "" then fails as a missing device does).
    static QString DeviceForComPort(int comPort);

    void SetTimeouts(const Timeouts &t) { m_timeouts = t; }
    // The "address:port" line on stdout at each TCP connect (on by default);
    // off where stdout carries something else (the command line's events).
    void SetConnectTrace(bool on) { m_traceConnect = on; }
    const Timeouts &GetTimeouts() const { return m_timeouts; }

    void SetOutputProbe(OutputProbe probe) { m_outputProbe = std::move(probe); }

    static constexpr int kPieceSize = 2048;
    static constexpr int kMaxReply = 16 * 1024;

private:
    // m_hComm: kNoHandle when no device is open; kInvalidHandle after an open
    // that failed, which still counts as connected until Close().
    static constexpr int kNoHandle = -1;
    static constexpr int kInvalidHandle = -2;

    enum WaitResult { Ready, TimedOut };

    WaitResult WaitFor(int fd, short events, int timeoutMs) const; // -1: no time-out
    WaitResult WaitFor(int fd, short events, std::chrono::microseconds timeout) const; // < 0: no time-out
    void ThrowIfInterrupted() const;
    std::chrono::microseconds OutputBound(int pendingBytes) const;

    int SendSerial(const QByteArray &text);
    int SendAll(const QByteArray &text);
    int ReceiveSerial(QByteArray &reply);
    enum ReadResult { GotByte, NothingYet, Failed };
    ReadResult ReadSerialByte(char &byte); // throws when the device has gone
    int ReceiveSocket(QByteArray &reply);
    void WriteSerialByte(char byte);
    void CloseTty(int fd);
    void DrainSerial();
    int CloseSerial();
    int CloseSocket();

    int m_hComm = kNoHandle;
    int m_socket = -1;
    ConnKind m_connFlag = ConnNone;
    int m_wakeFd = -1; // eventfd signalled by Interrupt()
    std::atomic<bool> m_interrupted{false};
    mutable std::atomic<unsigned> m_waitCount{0};
    mutable std::atomic<Wait> m_currentWait{Wait::None};
    int m_nBaudRate = 57600; // of the open serial line, for the output bound
    bool m_bLineStatus = true; // the open tty may report its transmitter state
    Timeouts m_timeouts;
    OutputProbe m_outputProbe;
    bool m_traceConnect = true;
};
