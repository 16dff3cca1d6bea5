#pragma once
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <algorithm>

// Starts a private message bus (dbus-daemon) that listens in folder, so a test
// can register fake system services on it. Returns the bus address, or an
// empty string when dbus-daemon is missing or did not come up.
inline QString StartPrivateBus(QProcess &daemon, const QString &folder)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        return {};
    QFile config(folder + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return {};
    config.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                     .arg(folder)
                     .toUtf8());
    config.close();
    daemon.start(program, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted())
        return {};
    const QDeadlineTimer deadline(10000);
    while (!daemon.canReadLine() && !deadline.hasExpired())
        daemon.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    return daemon.canReadLine() ? QString::fromUtf8(daemon.readLine()).trimmed() : QString();
}
