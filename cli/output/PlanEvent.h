#pragma once
#include "cli/output/CliEvent.h"

#include <QString>

class Release;

// A dry run's plan after a successful package check: the release's model,
// the chosen image, the five files with the sizes the check measured, and
// the update command that would be sent.
CliEvent PlanEvent(const Release &release, const QString &image, const QString &command);
