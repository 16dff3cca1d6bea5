#pragma once
#include "tools/instrument-sim/SimConfig.h"
#include "tools/instrument-sim/UpdateCommand.h"

#include <QByteArray>
#include <QObject>

// The instrument's command interpreter: one reply per command line, the
// same for the serial and the TCP link.
class ScpiResponder : public QObject
{
    Q_OBJECT
public:
    explicit ScpiResponder(const SimConfig& config, QObject* parent = nullptr);

    // The reply to one line (its line end included), or nothing when the
    // instrument stays quiet.
    QByteArray Respond(const QByteArray& line);

    bool HasUpdateCommand() const { return m_hasCommand; }
    const UpdateCommand& Command() const { return m_command; }
    QString HostName() const { return m_hostName; }
    QString HostAddress() const { return m_hostAddress; } // dotted form

signals:
    // REBOOT after an accepted update command.
    void rebootRequested();
    // A human-readable note on a refused command.
    void note(const QString& text);

private:
    QByteArray Ok() const;
    QByteArray Identity() const;
    QByteArray HardwareId() const;

    const SimConfig& m_config;
    int m_echoSends = 0;
    bool m_hasCommand = false;
    UpdateCommand m_command;
    QString m_hostName;
    QString m_hostAddress;
};
