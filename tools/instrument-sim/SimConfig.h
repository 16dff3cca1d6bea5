#pragma once
#include <QString>

// Faults the simulated instrument can play on request.
enum class SimFault {
    None,
    NoAck,     // serial: no acknowledgement for record K
    Silent,    // no reply to any command
    Stall,     // a pause of N seconds at record K (serial) or before file K (LAN)
    StallRestart, // LAN: a pause of N seconds before file K, then a new login from the first file
    Abort,     // LAN: ABOR and drop the data connection during file K
    FourFiles, // fetch or request only four files (NewVers is left out)
    Drop,      // the line goes dead at record K (serial) or during file K (LAN)
    KeepVersion, // after the reboot: still the old firmware
    NoReturn   // after the reboot: never answers again
};

// How the instrument answers the echo command.
enum class EchoMode { Upper, Lower, Never };

// Everything the simulator can be told; the defaults play a healthy Tavrin.
struct SimConfig
{
    // Identity
    QString maker = QStringLiteral("Tavrin Instruments");
    QString model = QStringLiteral("Tavrin");
    QString serialNumber = QStringLiteral("100042");
    QString firmware = QStringLiteral("1.40");
    QString idnReply; // when set, sent verbatim instead of the composed identity

    // Command replies
    EchoMode echo = EchoMode::Upper;
    int echoAfter = 1; // the echo command is first acknowledged at this send
    QString hwid = QStringLiteral("5");
    bool hwidQuoted = false;
    bool hwidCrLf = false;

    // Command links
    bool tcp = true;
    QString listenHost = QStringLiteral("127.0.0.1");
    quint16 listenPort = 49200;
    bool pty = true;
    QString ptyLink; // optional symlink to the pty slave
    // A folder standing in for /dev/serial/by-id (TAVRIN_PORTS_DIR): the pty
    // appears there as a USB port with a description of its USB ids.
    QString portsDir;
    QString usbIds = QStringLiteral("1209:7a51"); // VID:PID of that description
    int appearAfterSeconds = 0; // the links and the TCP listener appear this late
    int lineRate = 0; // baud the pty is held to (10 bits per byte); 0: as fast as it goes

    // File transfer
    int blockSize = 0x400;
    int keyDelayMs = 7000;     // REBOOT to first file request or FTP login
    int eofWaitMs = 1500;      // silence after a full block that ends a file
    int idleTimeoutMs = 30000; // silence that fails a transfer
    QString ftpHost;           // empty: the PC that sent the update command
    quint16 ftpPort = 21;
    QString ftpSource;         // local address of the FTP client's sockets; empty: any
    bool ftpActive = false;
    QString ftpUser = QStringLiteral("vqx");
    QString ftpPassword = QStringLiteral("vqx");
    QString packageDir;

    // Faults
    SimFault fault = SimFault::None;
    int faultAt = 2;
    int stallSeconds = 10;

    // Reboot after a successful update: silent for this long, then answering
    // again with the package's version. -1: the simulator ends with the update.
    int rebootSeconds = -1;
};
