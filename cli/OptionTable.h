#pragma once
#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineOption;
class QCommandLineParser;

// A command of tavrin-update, as --help shows it.
struct CommandEntry
{
    QString name;
    QString operand;   // what follows the name ("DIR" for seal), else empty
    QStringList usage; // its forms after "tavrin-update NAME", each on one line
    QString summary;
};

// One meaning of an option. A name may have several rows when it means
// different things to different commands (--port DEV on serial, --port N on
// lan); no command takes two rows of one name.
struct OptionEntry
{
    QString name;         // without the dashes
    QString value;        // its placeholder; empty: a flag
    QStringList commands; // the commands that take it; empty: all of them
    QString help;         // one line; --help wraps it
    bool repeatable = false;

    bool Takes(const QString &command) const { return commands.isEmpty() || commands.contains(command); }
};

// The one list of the command line's commands and options: the parsers,
// --help, and the tests that hold the completion and the man page to it.
namespace OptionTable {

const QList<CommandEntry> &Commands();
const QList<OptionEntry> &Options();

const CommandEntry *FindCommand(const QString &name);
// The row that says what name means to command; nullptr when it does not take it.
const OptionEntry *Find(const QString &command, const QString &name);
// The names command takes, in the table's order, each once; every name with an empty command.
QStringList NamesFor(const QString &command);
// "check, seal, ... or discover".
QString CommandList();

// The options for a QCommandLineParser, all of them or those of command.
QList<QCommandLineOption> ParserOptions(const QString &command = QString());
// The name command takes that is nearest to typed, when one is near enough; else empty.
QString Nearest(const QString &command, const QString &typed);
// Why parser refused the line, with the nearest option for command when one was unknown.
QString ParseError(const QCommandLineParser &parser, const QString &command);

} // namespace OptionTable
