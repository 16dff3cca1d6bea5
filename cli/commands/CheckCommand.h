#pragma once
#include <QString>

#include "cli/output/CliEvent.h"
#include "release/ReleaseVerification.h"

class EventSink;

// `tavrin-update check`: reads the release as an update would (the package
// rules of UpdatePackage, letter case ignored) and reports its descriptor,
// every file with its size and SHA-256, and the image each hardware-id range
// selects. The release is complete when version.txt is readable text and the
// common files and at least one application image are there and readable:
// exit 0; otherwise 2, naming what is wrong. An empty (0-byte) file is a
// warning. Ends the sink's run.
// The manifest and its signature are checked as a Start would under policy:
// a damaged or (as required) unsigned release also gives exit 2.
int RunCheck(const QString &releaseFolder, EventSink &sink,
             const ReleasePolicy &policy = ReleasePolicy::FromEnvironment());
