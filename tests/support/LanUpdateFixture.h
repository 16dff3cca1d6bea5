#pragma once
// A whole LAN update between the program's pieces and the simulated
// instrument, in this process: the file server on port 0, the simulator on
// its own command port, the PC's side of the update command on a thread.
// Afterwards the simulator plays its reboot.
#include "fileserver/CFileServer.h"
#include "link/CPort.h"
#include "instrument/InstrumentDialogue.h"
#include "tools/instrument-sim/InstrumentSim.h"
#include "release/PackageFiles.h"
#include "tools/instrument-sim/SamplePackage.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

class LanUpdateFixture
{
public:
    // Starts the server and the simulator; false when either cannot start.
    bool Start(int rebootSeconds, SimFault fault = SimFault::None)
    {
        QString error;
        if (!m_package.isValid() || !SamplePackage::Write(m_package.path(), 2000, &error))
            return false;
        m_server.SetPort(0);
        m_server.SetHomeFolder(m_package.path() + QStringLiteral("/Update"));
        CServerTimings timings = m_server.GetTimings();
        timings.retrPauseMs = 1;
        m_server.SetTimings(timings);
        if (!m_server.Start())
            return false;
        SimConfig config;
        config.listenPort = 0;
        config.pty = false;
        config.keyDelayMs = 10;
        config.packageDir = m_package.path();
        config.ftpHost = QStringLiteral("127.0.0.1");
        config.ftpPort = quint16(m_server.GetListeningPort());
        config.rebootSeconds = rebootSeconds;
        config.fault = fault;
        m_sim = std::make_unique<InstrumentSim>(config);
        if (!m_sim->Start(&error))
            return false;
        m_port = m_sim->TcpPort(); // the port closes while the instrument reboots
        return true;
    }

    // Sends the update command as the engine does and waits until the
    // instrument has fetched everything and gone down for its reboot.
    bool Update()
    {
        QSignalSpy ended(m_sim.get(), &InstrumentSim::updateEnded);
        bool sent = false;
        std::thread pc([&] {
            try {
                CPort port;
                port.SetConnectTrace(false);
                InstrumentDialogue dialogue(port, [](int) {});
                port.ConnectTcp(QStringLiteral("127.0.0.1"), m_sim->TcpPort());
                QString image;
                const QString command = SelectAppImage(dialogue.QueryHardwareId(), UpdateRoad::Lan, image);
                dialogue.SendHostIdentity();
                const int sends = dialogue.SendUpdateCommand(command.toLatin1());
                sent = sends >= 1 && sends < 5;
            } catch (const CPortException &) {
            }
        });
        const bool down = ended.wait(60000);
        pc.join();
        return sent && down;
    }

    InstrumentSim &Sim() { return *m_sim; }
    quint16 CommandPort() const { return m_port; }

    ~LanUpdateFixture() { m_server.Stop(); }

private:
    QTemporaryDir m_package;
    CFileServer m_server;
    std::unique_ptr<InstrumentSim> m_sim;
    quint16 m_port = 0;
};
