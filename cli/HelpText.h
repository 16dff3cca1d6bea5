#pragma once
#include <QString>

// The text of --help: every command's usage, every option, the exit codes.
QString HelpText();
// The text of `tavrin-update COMMAND --help`: its usage and its options.
QString CommandHelpText(const QString &command);
QString VersionText();
