#pragma once
#include <QString>

// The firmware version a release installs: the first line of its
// version.txt, read by the package's own rules (ReleaseDescriptor), blanks around
// it removed. "" when the folder holds no readable version.txt or the line is
// empty. Compare it with an instrument's firmware field through
// InstrumentIdentity::SameVersion.
QString ReleaseVersion(const QString &releaseFolder);
