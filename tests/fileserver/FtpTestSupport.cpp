/*
 * Gives the file server tests a folder of reproducible files, a server to talk to and a small FTP
 * client that blocks its caller. The waits process Qt events while they poll, so objects on the
 * test's own thread go on working. Control bytes gather in m_buffer: replies are cut off its front
 * one at a time, and what is left serves the next call. A test connects, logs in and then sends
 * commands.
 */
#include "tests/fileserver/FtpTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

FtpFixture::FtpFixture()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("Update/fpga"));
    for (const char *name : {"gui.znc", "app_sw.bin", "newvers", "fpga/digi_zf.hex", "fpga/frac_n.hex"})
        WriteFile(QLatin1String(name), Content(QLatin1String(name)));
    QFile secret(m_dir.path() + QStringLiteral("/secret.txt"));
    if (secret.open(QIODevice::WriteOnly))
        secret.write("top secret\n");
}

// Within a run the bytes depend on the name alone, so a test can compute what it expects to
// receive. In 4096-byte blocks, 12305 is three full ones and 17 bytes, 70000 is seventeen and 368,
// 5000 is one and 904, and 21 does not fill the first.
QByteArray FtpFixture::Content(const QString &name)
{
    // Sizes that cross the 4096-byte block in different ways.
    const int size = name.contains(QLatin1String("digi")) ? 3 * 4096 + 17
        : name.contains(QLatin1String("app"))            ? 70000
        : name.contains(QLatin1String("newvers"))        ? 21
                                                         : 5000;
    QByteArray bytes(size, Qt::Uninitialized);
    uint32_t x = uint32_t(qHash(name)) | 1u;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

void FtpFixture::WriteFile(const QString &relativePath, const QByteArray &bytes) const
{
    QFile file(Home() + QLatin1Char('/') + relativePath);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

CServerTimings FastTimings()
{
    CServerTimings timings;
    timings.retrPauseMs = 1;
    timings.dataWaitMs = 2000;
    return timings;
}

std::unique_ptr<CFileServer> StartTestServer(const QString &home, CServerTimings timings)
{
    auto server = std::make_unique<CFileServer>();
    server->SetPort(0);
    server->SetHomeFolder(home);
    server->SetTimings(timings);
    server->SetReceiveErrorHandler([](const QString &) {});
    if (!server->Start())
        return nullptr;
    return server;
}

bool FtpTestClient::Connect(int port)
{
    // A server that refuses at once (421) may close before this loop looks at
    // the state again; having connected is what counts, the reply stays readable.
    bool connected = false;
    const QMetaObject::Connection watch
        = QObject::connect(&m_socket, &QTcpSocket::connected, [&connected] { connected = true; });
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QDeadlineTimer deadline(10000);
    while (!connected && m_socket.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_socket.waitForConnected(5);
    }
    // The lambda writes to a local variable, so it must not outlive this call.
    QObject::disconnect(watch);
    return connected || m_socket.state() == QAbstractSocket::ConnectedState;
}

// Takes one whole reply off the buffer, or leaves the buffer as it is and returns false. With
// "230-a\r\n230 b\r\n" the first line ends at 5, the line at 7 starts with "230 " and ends at 12,
// so 12 bytes become the reply and 14 are removed.
bool FtpTestClient::ReplyComplete(QString &reply)
{
    // A reply ends with its first line, or, when that is "ddd-...", with a line "ddd ...".
    const qsizetype firstEnd = m_buffer.indexOf("\r\n");
    if (firstEnd < 0)
        return false;
    qsizetype end = firstEnd;
    if (firstEnd >= 4 && m_buffer.at(3) == '-') {
        const QByteArray terminator = m_buffer.left(3) + ' ';
        qsizetype start = firstEnd + 2;
        for (;;) {
            end = m_buffer.indexOf("\r\n", start);
            if (end < 0)
                return false;
            if (m_buffer.mid(start, 4) == terminator)
                break;
            start = end + 2;
        }
    }
    reply = QString::fromUtf8(m_buffer.left(end));
    m_buffer.remove(0, end + 2);
    return true;
}

// Looks in the buffer before it waits, so a reply that arrived together with an earlier one is
// returned at once.
QString FtpTestClient::ReadReply(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QString reply;
    while (!deadline.hasExpired()) {
        m_buffer += m_socket.readAll();
        if (ReplyComplete(reply))
            return reply;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_socket.waitForReadyRead(5);
    }
    return QStringLiteral("<timeout>");
}

void FtpTestClient::Send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

QString FtpTestClient::Command(const QString &line, int timeoutMs)
{
    Send(line.toUtf8() + "\r\n");
    return ReadReply(timeoutMs);
}

// Needs the greeting still unread, so it comes straight after Connect; the first unexpected reply
// ends it.
bool FtpTestClient::Login()
{
    return ReadReply().startsWith(QLatin1String("220 ")) && Command(QStringLiteral("USER vqx")).startsWith(QLatin1String("331"))
        && Command(QStringLiteral("PASS vqx")) == QLatin1String("230 User successfully logged in.");
}

bool FtpTestClient::WaitClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        m_buffer += m_socket.readAll();
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_socket.waitForReadyRead(5);
    }
    return false;
}

// Waits the full time even when bytes are already there, then hands over all of them, unread
// replies included.
QByteArray FtpTestClient::ReadAvailable(int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_socket.waitForReadyRead(5);
    }
    m_buffer += m_socket.readAll();
    QByteArray all = m_buffer;
    m_buffer.clear();
    return all;
}

QByteArray RunProcess(const QString &program, const QStringList &arguments, int *exitCode, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    // A program that crashed or was killed at the time limit reports -1; its output up to then is
    // still returned.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

int CountOpenFds()
{
    // The listing itself opens a descriptor, so compare two calls rather than rely on one number.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// Appends two replies when the transfer starts, but one when PASV or the command is refused.
QByteArray FtpTestClient::FetchPassive(const QString &command, QStringList *replies, QString *pasvReply)
{
    const QString pasv = Command(QStringLiteral("PASV"));
    if (pasvReply)
        *pasvReply = pasv;
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)")).match(pasv);
    if (!match.hasMatch()) {
        replies->append(pasv);
        return {};
    }
    QTcpSocket data;
    // From the control connection's own address: the server takes data connections only from there.
    data.bind(m_socket.localAddress(), 0);
    // The last two numbers are the port's high and low byte: 195,80 gives 195 * 256 + 80 = 50000.
    // The connection is only begun here; the events processed in ReadReply complete it.
    data.connectToHost(QStringLiteral("127.0.0.1"), quint16(match.captured(5).toInt() * 256 + match.captured(6).toInt()));
    Send(command.toUtf8() + "\r\n");
    QByteArray received;
    const QString first = ReadReply();
    replies->append(first);
    if (!first.startsWith(QLatin1String("150")))
        return {};
    QDeadlineTimer deadline(30000);
    // The server closing the data connection marks the end of the file; bytes that came just
    // before are picked up after the loop.
    while (!deadline.hasExpired() && data.state() != QAbstractSocket::UnconnectedState) {
        received += data.readAll();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        data.waitForReadyRead(5);
    }
    received += data.readAll();
    replies->append(ReadReply());
    return received;
}
