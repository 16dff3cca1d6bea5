/*
 * Passes each accepted descriptor to the server; without one it closes it, as nothing else would.
 */
#include "fileserver/CServerListener.h"

#include "fileserver/CFileServer.h"

#include <unistd.h>

void CServerListener::incomingConnection(qintptr socketDescriptor)
{
    if (m_server)
        m_server->OnAccept(socketDescriptor);
    else
        ::close(int(socketDescriptor));
}
