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

bool LanServer::Start(const QString &releaseFolder, int sessions, std::function<void(const QString &)> onError)
{
    m_server.SetReceiveErrorHandler(std::move(onError));
    if (m_options.ftpPort)
        m_server.SetPort(*m_options.ftpPort);
    QString home = UpdatePackage(releaseFolder).UpdateDir();
    if (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    m_server.SetHomeFolder(home);
    m_server.SetMaxUsers(std::max(kDefaultSessions, sessions));
    if (m_server.IsActive())
        m_server.Stop();
    m_started = m_server.Start();
    return m_started;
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
