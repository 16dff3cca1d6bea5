/*
 * Configures the file server and starts it, at once or when a single-shot timer runs out. Start,
 * Stop and CancelPause each disarm the timer and drop its callback, so a pending start cannot undo
 * a later decision. The server is held by reference and has to outlive this object, whose
 * destructor still calls it.
 */
#include "hosting/LanHost.h"

#include "fileserver/CFileServer.h"
#include "hosting/FileServerSource.h"
#include "release/UpdatePackage.h"

#include <algorithm>

LanHost::LanHost()
    : LanHost(TheFileServer())
{
}

LanHost::LanHost(CFileServer &server)
    : m_server(server)
{
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer); // a coarse timer may end the pause up to 5 % early
    QObject::connect(&m_pause, &QTimer::timeout, &m_pause, [this] {
        auto started = std::exchange(m_afterPause, {}); // Start drops a pending one
        // Only the folder is kept over the pause: the session limit becomes the one for a single
        // instrument, 10, and the port setting is left alone.
        const bool ok = Start(m_pauseFolder);
        if (started)
            started(ok);
    });
}

LanHost::~LanHost()
{
    Stop();
    m_server.SetReceiveErrorHandler({});
}

std::unique_ptr<FileServerSource> LanHost::NewSource() const
{
    return std::make_unique<FileServerSource>(m_server);
}

int LanHost::SessionLimit(int instruments)
{
    // 3 instruments would need 6 sessions and get the minimum of 10; 8 instruments get 16.
    return std::max(kMinSessions, 2 * instruments);
}

bool LanHost::Start(const QString &releaseFolder, int instruments, std::optional<int> port)
{
    m_pause.stop();
    m_afterPause = {};
    if (port)
        m_server.SetPort(*port);
    QString home = UpdatePackage(releaseFolder).UpdateDir();
    if (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    m_server.SetHomeFolder(home);
    m_server.SetMaxUsers(SessionLimit(instruments));
    if (m_server.IsActive())
        m_server.Stop();
    return m_server.Start();
}

void LanHost::StartAfter(std::chrono::milliseconds pause, const QString &releaseFolder,
                         std::function<void(bool ok)> started)
{
    m_pauseFolder = releaseFolder;
    // A second call during a pause replaces the folder and the callback and starts the time again;
    // the first callback then never runs.
    m_afterPause = std::move(started);
    m_pause.start(pause);
}

void LanHost::CancelPause()
{
    m_pause.stop();
    m_afterPause = {};
}

void LanHost::Stop(bool clearCounters)
{
    CancelPause();
    if (clearCounters) {
        m_server.ResetFilesSent();
        m_server.ResetBytesSent();
    }
    m_server.Stop();
}

bool LanHost::IsStarted() const
{
    return m_server.IsActive();
}

void LanHost::SetReceiveErrorHandler(std::function<void(const QString &)> handler)
{
    m_server.SetReceiveErrorHandler(std::move(handler));
}

QString LanHost::StartFailure() const
{
    QString reason = m_server.StartError();
    // The reason follows a colon in the message, hence the small letter; an empty text has no
    // first character to change.
    if (!reason.isEmpty())
        reason[0] = reason.at(0).toLower();
    return QStringLiteral("Can't start FTP Server on port %1: %2")
        .arg(m_server.GetPort())
        .arg(reason.isEmpty() ? QStringLiteral("unknown reason") : reason);
}
