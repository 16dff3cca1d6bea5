#pragma once

#include <QTcpServer>

class CFileServer;

// The listening socket: hands every accepted connection to the server as a raw descriptor.
class CServerListener : public QTcpServer
{
    Q_OBJECT

public:
    explicit CServerListener(QObject *parent = nullptr) : QTcpServer(parent) {}

    CFileServer *m_server = nullptr;

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};
