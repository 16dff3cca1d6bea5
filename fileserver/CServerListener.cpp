#include "CServerListener.h"

#include "CFileServer.h"

#include <unistd.h>

void CServerListener::incomingConnection(qintptr socketDescriptor)
{
    if (m_server)
        m_server->OnAccept(socketDescriptor);
    else
        ::close(int(socketDescriptor));
}
