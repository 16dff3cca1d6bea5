#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>

// The instrument simulator as a child process on its own pseudo-terminal.
class SimProcess
{
public:
    ~SimProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts it and waits for the "PTY <path>" line; false when it does not come.
    bool Start(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(qEnvironmentVariable("TAVRIN_SIM_LOG", QProcess::nullDevice()), QIODevice::Append);
        m_process.start(QStringLiteral(TAVRIN_SIM), QStringList{QStringLiteral("--listen"), QStringLiteral("none")} + arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        while (m_pty.isEmpty() && m_process.waitForReadyRead(10000)) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_output += line + QLatin1Char('\n');
                if (line.startsWith(QLatin1String("PTY ")))
                    m_pty = line.mid(4);
            }
        }
        return !m_pty.isEmpty();
    }

    // LAN only: no pseudo-terminal, the command port on listen (default: a
    // free loopback port); waits for the "TCP <address>:<port>" line.
    bool StartTcp(const QStringList &arguments, const QString &listen = QStringLiteral("127.0.0.1:0"))
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(qEnvironmentVariable("TAVRIN_SIM_LOG", QProcess::nullDevice()), QIODevice::Append);
        m_process.start(QStringLiteral(TAVRIN_SIM),
                        QStringList{QStringLiteral("--no-pty"), QStringLiteral("--listen"), listen} + arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        while (m_tcpPort == 0 && m_process.waitForReadyRead(10000)) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_output += line + QLatin1Char('\n');
                if (line.startsWith(QLatin1String("TCP ")))
                    m_tcpPort = line.section(QLatin1Char(':'), -1).toInt();
            }
        }
        return m_tcpPort > 0;
    }

    QString Pty() const { return m_pty; }
    int TcpPort() const { return m_tcpPort; }

    // Waits for the end of the simulated update; its summary line and exit code.
    bool WaitForResult(int timeoutMs = 60000)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
            return false;
        return HasFinished();
    }
    // Polled by QTRY_*: true once the simulator has ended (its output read).
    bool HasFinished()
    {
        if (m_process.state() != QProcess::NotRunning)
            return false;
        if (!m_collected) {
            m_output += QString::fromUtf8(m_process.readAllStandardOutput());
            m_collected = true;
        }
        return true;
    }
    int ExitCode() const { return m_process.exitCode(); }
    QString Output() const { return m_output; }
    void Terminate() { m_process.terminate(); m_process.waitForFinished(5000); }

    static bool MakeSample(const QString &folder, int size)
    {
        return QProcess::execute(QStringLiteral(TAVRIN_SIM),
                                 {QStringLiteral("--make-sample"), folder, QStringLiteral("--size"), QString::number(size)}) == 0;
    }

private:
    QProcess m_process;
    QString m_pty;
    int m_tcpPort = 0;
    QString m_output;
    bool m_collected = false;
};
