#include "cli/output/PlanEvent.h"

#include "release/UpdatePackage.h"

CliEvent PlanEvent(const UpdatePackage &package, const QString &image, const QString &command)
{
    // In the order of UpdatePackage::FileNames().
    const qint32 sizes[] = {package.SizeGui(), package.SizeApp(), package.SizeDigiZf(), package.SizeFracN(),
                            package.SizeNewVers()};
    const QStringList names = UpdatePackage::FileNames(image);
    QList<CliFile> files;
    for (qsizetype i = 0; i < names.size(); ++i)
        files.append(CliFile{names.at(i), sizes[i], QString(), true});
    return CliEvent::Plan(package.Model(), image, files, command);
}
