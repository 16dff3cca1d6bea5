#pragma once

#include <QString>
#include <QStringList>

// One row of the command interpreter's table.
struct CommandSpec {
    const char *name;
    bool takesArgument;
    const char *help;
};

enum CommandId {
    CmdAbor, CmdAppe, CmdBye, CmdCdup, CmdCwd, CmdDele, CmdHelp, CmdList, CmdMkd, CmdNlst, CmdNoop,
    CmdPass, CmdPasv, CmdPasw, CmdPort, CmdPwd, CmdQuit, CmdRest, CmdRetr, CmdRmd, CmdRnfr, CmdRnto,
    CmdSize, CmdStor, CmdSyst, CmdType, CmdUser, CmdXcwd, CmdXmkd, CmdXpwd, CmdXrmd, CmdCount
};

extern const CommandSpec g_commands[CmdCount];

// Row whose name equals the command exactly, or -1.
int FindCommand(const QString &command);

// Row whose name equals the text without regard to letter case, or -1 (HELP).
int FindCommandNoCase(const QString &text);

// The multi-line reply of HELP without an argument.
QString HelpListing();

// Cuts text at every separator; appends each piece trimmed (empty ones too).
// Returns the number of pieces plus 1.
int SplitList(const QString &text, QChar separator, QStringList &out);
