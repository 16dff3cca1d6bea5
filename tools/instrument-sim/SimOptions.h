#pragma once
#include "tools/instrument-sim/SimConfig.h"

#include <QCommandLineParser>
#include <QStringList>

// The simulator's command line: every option with its help text, and the
// translation of a parsed command line into a SimConfig.
class SimOptions
{
public:
    SimOptions();

    // Parses the arguments (argv[0] first). On a bad value returns false and
    // says why; --help and --version are left to the caller.
    bool Parse(const QStringList& arguments, QString* error);

    const SimConfig& Config() const { return m_config; }
    QCommandLineParser& Parser() { return m_parser; }
    QString MakeSampleDir() const { return m_sampleDir; }
    qint64 SampleSize() const { return m_sampleSize; }
    bool Quiet() const { return m_parser.isSet(QStringLiteral("quiet")); }

private:
    QCommandLineParser m_parser;
    SimConfig m_config;
    QString m_sampleDir;
    qint64 m_sampleSize = 20000;
};
