#pragma once
#include <QString>

class EventSink;

// `tavrin-update seal DIR`: writes DIR/SHA256SUMS for the files of the
// release as an update finds them (letter case ignored; each listed with its
// path and letter case as on disk, forward slashes), replacing the file
// whole. Reports each file with its digest; a signature beside it no longer
// matches and is named. Exit 0, or 2 when the folder holds no release file
// or SHA256SUMS cannot be written. Ends the sink's run.
int RunSeal(const QString &releaseFolder, EventSink &sink);
