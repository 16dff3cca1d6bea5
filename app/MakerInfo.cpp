/*
 * Supplies the maker's link and notice from the environment, with defaults. WebText builds its
 * default from WebTarget, so a changed address also changes the text shown.
 */
#include "app/MakerInfo.h"

#include <QUrl>

namespace {

QString Setting(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? fallback : value;
}

} // namespace

namespace MakerInfo {

QString WebTarget()
{
    return Setting("TAVRIN_MAKER_URL", QStringLiteral("https://example.com/tavrin"));
}

QString WebText()
{
    // Shown without the scheme, as people write web addresses.
    const QString target = WebTarget();
    // Removing the scheme leaves "//example.com/tavrin"; the two slashes go next.
    QString shown = QUrl(target).toString(QUrl::RemoveScheme);
    if (shown.startsWith(QLatin1String("//")))
        shown.remove(0, 2);
    while (shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    // A target of "/" trims to nothing and is then shown whole.
    return Setting("TAVRIN_MAKER_LINK_TEXT", shown.isEmpty() ? target : shown);
}

QString NoticeLine()
{
    return Setting("TAVRIN_MAKER_NOTICE", QStringLiteral("Copyright (C) The TavrinUpdate authors"));
}

} // namespace MakerInfo
