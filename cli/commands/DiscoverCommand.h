#pragma once
#include "cli/CliOptions.h"

class QIODevice;

// `tavrin-update discover`: asks every address of the subnets (the PC's own
// unless given) for its identity and lists those that answer: address, maker,
// model, serial number, firmware and whether the release fits it. With
// --hosts-file the compatible addresses go to a file that `lan --hosts` reads.
// Exit 0 when an instrument answered, 3 when none did, 2 for bad input.
int RunDiscover(const CliOptions &options, const QString &release, bool stdoutIsTerminal, QIODevice &out,
                QIODevice &err);

// Whether an instrument of this model takes the release: a Tavrin, or the
// release's own model.
bool IsCompatibleModel(const QString &model, const QString &releaseModel);
