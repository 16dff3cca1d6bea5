#pragma once
#include <QString>

class EventSink;

// `tavrin-update check`: reads the release as an update would (the package
// rules of UpdatePackage, letter case ignored) and reports its descriptor,
// every file with its size and SHA-256, and the image each hardware-id range
// selects. The release is complete when the common files and at least one
// application image are there and readable: exit 0; otherwise 2, naming what
// is missing. Ends the sink's run.
int RunCheck(const QString &releaseFolder, EventSink &sink);

// SHA-256 of a file in lower-case hex; "" when it cannot be read.
QString Sha256OfFile(const QString &path);
