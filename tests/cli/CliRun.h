#pragma once
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>

// Running the real tavrin-update (TAVRIN_CLI_BINARY) from a test.
namespace CliTest {

// A TCP port nobody listens on right now (the kernel's pick, released again).
inline int FreePort(const QHostAddress &address = QHostAddress::LocalHost)
{
    QTcpServer probe;
    return probe.listen(address, 0) ? probe.serverPort() : 0;
}

// Starts tavrin-update with its transcripts under stateFolder.
inline void StartCli(QProcess &cli, const QStringList &arguments, const QString &stateFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateFolder);
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(TAVRIN_CLI_BINARY), arguments);
}

// Waits for a started tavrin-update to end: its exit code, or -1 for a crash
// or a run that outlived boundMs (it is then killed).
inline int RunToEnd(QProcess &cli, int boundMs, QByteArray &out, QByteArray &err)
{
    const bool ended = cli.waitForFinished(boundMs);
    out = cli.readAllStandardOutput();
    err = cli.readAllStandardError();
    if (!ended)
        cli.kill();
    return ended && cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
}

// The objects of a JSON Lines stream; none when any line is not one.
inline QList<QJsonObject> JsonEvents(const QByteArray &out)
{
    QList<QJsonObject> events;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        events.append(document.object());
    }
    return events;
}

inline QString Slurp(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace CliTest
