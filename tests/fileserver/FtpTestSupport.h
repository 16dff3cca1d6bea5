#pragma once

#include "fileserver/CFileServer.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

// A package tree like the one the instrument fetches, in a temporary folder:
// <tmp>/Update/{gui.znc, app_sw.bin, newvers, fpga/digi_zf.hex, fpga/frac_n.hex},
// plus <tmp>/secret.txt beside the home to prove the fence.
class FtpFixture
{
public:
    FtpFixture();
    QString Home() const { return m_dir.path() + QStringLiteral("/Update"); }
    QString Root() const { return m_dir.path(); }
    static QByteArray Content(const QString &name);  // deterministic bytes per file
    void WriteFile(const QString &relativePath, const QByteArray &bytes) const;

private:
    QTemporaryDir m_dir;
};

// Starts a server on a free loopback port with short, test-friendly waits.
CServerTimings FastTimings();
std::unique_ptr<CFileServer> StartTestServer(const QString &home, CServerTimings timings = FastTimings());

// A raw control-connection client that keeps the GUI thread's events flowing
// while it waits (sessions call into that thread as they open and close).
class FtpTestClient
{
public:
    bool Connect(int port);
    // The next complete reply (a multi-line reply whole), without the final CR LF.
    QString ReadReply(int timeoutMs = 10000);
    void Send(const QByteArray &bytes);
    QString Command(const QString &line, int timeoutMs = 10000);
    bool Login();
    // True when the server has closed the connection within the time.
    bool WaitClosed(int timeoutMs = 10000);
    // Any bytes received within the time (for "no reply" checks).
    QByteArray ReadAvailable(int waitMs);
    QTcpSocket &Socket() { return m_socket; }
    // PASV, then the command; the data received and the replies ("150 ...", final).
    // The PASV reply goes to pasvReply when one is given.
    QByteArray FetchPassive(const QString &command, QStringList *replies, QString *pasvReply = nullptr);

private:
    bool ReplyComplete(QString &reply);
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// Runs a process while the GUI thread's events keep flowing; its standard output.
QByteArray RunProcess(const QString &program, const QStringList &arguments, int *exitCode, int timeoutMs = 60000);

// Open file descriptors of this process.
int CountOpenFds();
