/*
 * Returns the trimmed first descriptor line, or "" when none was read.
 */
#include "release/ReleaseVersion.h"

#include "release/ReleaseDescriptor.h"

QString ReleaseVersion(const QString &releaseFolder)
{
    return ReadDescriptorLines(releaseFolder).value(0).trimmed();
}
