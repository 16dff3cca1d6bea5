#pragma once
#include "tests/session/CountingSource.h"
#include "tests/support/RecordingFace.h"
#include "fileserver/CFileServer.h"
#include "link/CPort.h"
#include "hosting/FileServerSource.h"
#include "tests/e2e/LineRelay.h"
#include "tests/e2e/SimProcess.h"
#include "session/UpdateSession.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <netinet/in.h>

#include <cstdlib>
#include <memory>

// The engine with a test face, driven against the instrument simulator.
namespace EngineFixture {

inline QString ConnectionMessage(const QString &model)
{
    return QStringLiteral("Can't start update!\r\nMake sure your %1 is connected    ").arg(model);
}

// Hands this thread everything that other threads have queued for it so far
// (posted events and inbox notices): once a stopped engine's thread has ended,
// whatever it left behind has then arrived, so an absence can be checked.
inline void DeliverPending()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

inline int FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}

// Sizes of the sample package (--make-sample with this base) for each image.
inline int SampleTotal(int base, const QString &image)
{
    const int app = image == "app_H3.bin" ? base * 3 / 2 + 65 : image == "app_32.bin" ? base * 3 / 2 + 33 : base * 3 / 2 + 17;
    return base + app + 64 + std::max(1, base / 2 / 0x400) * 0x400 + (base / 4 + 3);
}

// A serial simulator behind a line that stays up, bound to COM1.
struct SerialSim
{
    SimProcess sim;
    std::unique_ptr<LineRelay> line;

    bool Start(const QStringList &arguments)
    {
        if (!sim.Start(arguments))
            return false;
        line = std::make_unique<LineRelay>(sim.Pty());
        setenv("TAVRIN_COM1", line->ProgramPty().toLocal8Bit().constData(), 1);
        return line->IsUp();
    }
};

// A TCP peer that takes connections and never says a word.
class SilentPeer
{
public:
    SilentPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_sockets.append(socket);
        });
    }
    int Port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets;
};

// A loopback port whose listen queue is full: a connect to it gets no answer
// (the SYN is dropped), as with a peer that is switched off.
class BlackholePeer
{
public:
    BlackholePeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 0) != 0)
            return;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Fill the queue; the kernel then drops further SYNs.
        for (int k = 0; k < 4; ++k) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), length);
            m_fillers.append(fd);
        }
    }
    ~BlackholePeer()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int Port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    QList<int> m_fillers;
};

// The engine over a package, with short waits unless given, and the
// program's file server on a free port for the LAN road.
struct Rig
{
    RecordingFace face;
    FileServerSource source;
    CountingSource counted{source}; // what the engine's monitor watches
    std::unique_ptr<UpdateSession> engine;
    int ftpPort = 0;

    explicit Rig(const QString &package, UpdateSession::Timings timings = Short())
    {
        UpdateSession::Settings settings;
        settings.timings = timings;
        settings.lanSource = &counted;
        engine = std::make_unique<UpdateSession>(face, package, QStringLiteral("Tavrin"), settings);
        ftpPort = FreePort();
        TheFileServer().SetPort(ftpPort);
        TheFileServer().SetHomeFolder(package + QStringLiteral("/Update"));
    }
    ~Rig()
    {
        engine.reset();
        TheFileServer().Stop();
    }

    static UpdateSession::Timings Short()
    {
        using namespace std::chrono_literals;
        UpdateSession::Timings timings;
        timings.rebootWait = 300ms;
        timings.serialPoll = 20ms;
        return timings;
    }

    QStringList LanSimArguments(const QString &package) const
    {
        return {"--package", package, "--ftp-host", "127.0.0.1", "--ftp-port", QString::number(ftpPort), "--key-delay", "1000"};
    }
};

} // namespace EngineFixture
