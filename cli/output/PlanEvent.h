#pragma once
#include "cli/output/CliEvent.h"

#include <QString>

class UpdatePackage;

// A dry run's plan after a successful package check: the package's model,
// the chosen image, the five files with the sizes the check measured, and
// the update command that would be sent.
CliEvent PlanEvent(const UpdatePackage &package, const QString &image, const QString &command);
