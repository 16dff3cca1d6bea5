/*
 * Holds the command table and the lookups over it, plus the HELP text built from it and a list
 * splitter. Both lookups return the row index, which doubles as the CommandId, so a caller can go
 * from received text to table row and enum value with one number.
 */
#include "fileserver/CommandTable.h"

// Rows must stand in the order of CommandId, because the index is the id. A row too many does not
// compile, but a missing one leaves a trailing entry with a null name.
const CommandSpec g_commands[CmdCount] = {
    {"ABOR", false, "Abort transfer: ABOR"},
    {"APPE", true, "Append file to existing file: APPE file-name"},
    {"BYE", false, "Logout or break the connection: BYE"},
    {"CDUP", false, "Change to parent directory: CDUP"},
    {"CWD", true, "Change working directory: CWD [directory-name]"},
    {"DELE", true, "Delete file: DELE file-name"},
    {"HELP", false, "Show help: HELP [command]"},
    {"LIST", false, "Get directory listing: LIST [path-name]"},
    {"MKD", true, "Make directory: MKD path-name"},
    {"NLST", false, "List filenames only: NLST [path-name]"},
    {"NOOP", false, "Do nothing: NOOP"},
    {"PASS", true, "Supply a user password: PASS password"},
    {"PASV", false, "Set server in passive mode: PASV"},
    {"P@SW", false, "Set server in passive mode: P@SW"},
    {"PORT", true, "Specify the client port number: PORT a0,a1,a2,a3,a4,a5"},
    {"PWD", false, "Get current directory: PWD"},
    {"QUIT", false, "Logout or break the connection: QUIT"},
    {"REST", true, "Set restart transfer marker: REST marker"},
    {"RETR", true, "Get file: RETR file-name"},
    {"RMD", true, "Remove directory: RMD path-name"},
    {"RNFR", true, "Specify old path name of file to be renamed: RNFR file-name"},
    {"RNTO", true, "Specify new path name of file to be renamed: RNTO file-name"},
    {"SIZE", true, "Get filesize: SIZE file-name"},
    {"STOR", true, "Store file: STOR file-name"},
    {"SYST", false, "Get operating system type: SYST"},
    {"TYPE", true, "Set filetype: TYPE [A | I]"},
    {"USER", true, "Supply a username: USER username"},
    {"XCWD", true, "Change working directory: XCWD [directory-name]"},
    {"XMKD", true, "Make directory: XMKD path-name"},
    {"XPWD", false, "Get current directory: XPWD"},
    {"XRMD", true, "Remove directory: XRMD path-name"},
};

// The match is case-sensitive and the names are upper case, so "retr" gives -1 while "RETR" gives
// CmdRetr.
int FindCommand(const QString &command)
{
    for (int i = 0; i < CmdCount; ++i) {
        if (command == QLatin1String(g_commands[i].name))
            return i;
    }
    return -1;
}

int FindCommandNoCase(const QString &text)
{
    for (int i = 0; i < CmdCount; ++i) {
        if (text.compare(QLatin1String(g_commands[i].name), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString HelpListing()
{
    QString text = QStringLiteral("214-The following commands are recognized:\r\n");
    for (int i = 0; i < CmdCount; ++i) {
        text += QLatin1String(g_commands[i].name);
        // Four names to a line: i = 3 ends the first. With 31 commands the last line holds three,
        // so the line break added below ends it.
        text += (i + 1) % 4 == 0 ? QStringLiteral("\r\n") : QStringLiteral("\t");
    }
    text += QStringLiteral("\r\n214 HELP command successful.");
    return text;
}

// The list is appended to, not cleared, so a caller that counts pieces must pass an empty one.
// "a,,b" appends "a", "" and "b" and returns 4; empty text still appends one empty piece and
// returns 2.
int SplitList(const QString &text, QChar separator, QStringList &out)
{
    const QStringList pieces = text.split(separator);
    for (const QString &piece : pieces)
        out.append(piece.trimmed());
    return int(pieces.size()) + 1;
}
