/*
 * Builds a dry run's plan event from a release's file names and sizes.
 */
#include "cli/output/PlanEvent.h"

#include "release/Release.h"

CliEvent PlanEvent(const Release &release, const QString &image, const QString &command)
{
    // In the order of Release::FileNames().
    const Release::Sizes sizes = release.SizesFor(image);
    // Sizes and names are paired by index, so both orders must match and names may not exceed
    // five.
    const qint32 counted[] = {sizes.gui, sizes.app, sizes.digiZf, sizes.fracN, sizes.newVers};
    const QStringList names = Release::FileNames(image);
    QList<CliFile> files;
    for (qsizetype i = 0; i < names.size(); ++i)
        files.append(CliFile{names.at(i), counted[i], QString(), true});
    return CliEvent::Plan(release.Model(), image, files, command);
}
