/*
 * Matches one command line at a time against a fixed list and returns the reply bytes; an empty
 * result means that nothing is to be sent. Host name, host address and the accepted update command
 * are remembered between calls, and REBOOT is signalled only once such a command is held.
 */
#include "tools/instrument-sim/ScpiResponder.h"

// The config is kept by reference: it must outlive the responder, and later changes to it show in
// the replies.
ScpiResponder::ScpiResponder(const SimConfig& config, QObject* parent)
    : QObject(parent)
    , m_config(config)
{
}

QByteArray ScpiResponder::Respond(const QByteArray& rawLine)
{
    if (m_config.fault == SimFault::Silent)
        return {};
    QByteArray line = rawLine;
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);

    if (line == "*IDN?")
        return Identity();
    if (line == "SYST:COMM:ECH ON") {
        ++m_echoSends;
        // With echoAfter 3 the first two requests go unanswered and the third gets the reply.
        if (m_config.echo == EchoMode::Never || m_echoSends < m_config.echoAfter)
            return {};
        return Ok();
    }
    if (line == "SYST:COMM:ECH OFF")
        return {}; // the PC does not read a reply to it
    if (line == "SERV:BOAR:PC:HWID?")
        return HardwareId();
    if (line.startsWith("SYST:COMM:ETH:HNAM ")) {
        // 19 is the length of the prefix with its trailing space.
        m_hostName = QString::fromLatin1(line.mid(19));
        m_hostName.remove(QLatin1Char('"'));
        return Ok();
    }
    if (line.startsWith("SYST:COMM:ETH:HIPA ")) {
        m_hostAddress = QString::fromLatin1(line.mid(19)).replace(QLatin1Char(','), QLatin1Char('.'));
        return Ok();
    }
    if (line.startsWith("SERVICE:UPDATE")) {
        UpdateCommand command;
        QString error;
        // A refusal here or below leaves an earlier accepted command in force for REBOOT.
        if (!command.Parse(line, &error)) {
            emit note(QStringLiteral("update command refused: ") + error);
            return "ERR\n";
        }
        const QString image = UpdateCommand::ImageForHardware(m_config.hwid);
        if (command.AppImage() != image) {
            emit note(QStringLiteral("update command refused: names %1, hardware %2 needs %3")
                          .arg(command.AppImage(), m_config.hwid, image));
            return "ERR\n";
        }
        m_command = command;
        m_hasCommand = true;
        return Ok();
    }
    if (line == "REBOOT") {
        if (m_hasCommand)
            emit rebootRequested();
        else
            emit note(QStringLiteral("REBOOT without an accepted update command: ignored"));
        return {}; // the PC reads nothing after REBOOT
    }
    emit note(QStringLiteral("unknown command: ") + QString::fromLatin1(line));
    return "ERR\n";
}

QByteArray ScpiResponder::Ok() const
{
    return m_config.echo == EchoMode::Lower ? "ok\n" : "OK\n";
}

QByteArray ScpiResponder::Identity() const
{
    if (!m_config.idnReply.isEmpty())
        return m_config.idnReply.toLatin1() + '\n';
    // The four-argument arg() substitutes in one pass, so a "%2" inside a configured value is not
    // expanded.
    return QStringLiteral("%1, %2,%3,%4\n")
        .arg(m_config.maker, m_config.model, m_config.serialNumber, m_config.firmware)
        .toLatin1();
}

QByteArray ScpiResponder::HardwareId() const
{
    QByteArray reply = m_config.hwid.toLatin1();
    if (m_config.hwidQuoted)
        reply = '"' + reply + '"';
    return reply + (m_config.hwidCrLf ? "\r\n" : "\n");
}
