/*
 * Sets up the shared file server for one release and starts it. Start records in m_started whether
 * the server came up, and Stop, which the destructor also calls, touches the server only in that
 * case.
 */
#include "LanServer.h"

#include "CFileServer.h"
#include "CliOptions.h"
#include "UpdatePackage.h"

#include <algorithm>

LanServer::LanServer(const CliOptions &options)
    : m_options(options)
    , m_server(TheFileServer())
{
}

LanServer::~LanServer()
{
    Stop();
}

// Four instruments get max(10, 8) = 10 sessions, eight get 16.
int LanServer::SessionLimit(int instruments)
{
    return std::max(kMinSessions, 2 * instruments);
}

bool LanServer::Start(const QString &releaseFolder, int instruments, std::function<void(const QString &)> onError)
{
    m_server.SetReceiveErrorHandler(std::move(onError));
    if (m_options.ftpPort)
        m_server.SetPort(*m_options.ftpPort);
    QString home = UpdatePackage(releaseFolder).UpdateDir();
    if (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    m_server.SetHomeFolder(home);
    m_server.SetMaxUsers(SessionLimit(instruments));
    // A server that is already running is stopped first, so that it starts afresh with the
    // settings made above.
    if (m_server.IsActive())
        m_server.Stop();
    m_started = m_server.Start();
    return m_started;
}

QString LanServer::StartFailure() const
{
    QString reason = m_server.StartError();
    // The reason follows a colon, hence the small letter; an empty string has no character 0 to
    // change.
    if (!reason.isEmpty())
        reason[0] = reason.at(0).toLower();
    return QStringLiteral("Can't start FTP Server on port %1: %2")
        .arg(m_server.GetPort())
        .arg(reason.isEmpty() ? QStringLiteral("unknown reason") : reason);
}

void LanServer::Stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_server.ResetFilesSent();
    m_server.ResetBytesSent();
    m_server.Stop();
    m_server.SetReceiveErrorHandler({});
}
