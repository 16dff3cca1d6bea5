/*
 * Builds the dialog's texts afresh on each call and keeps no state, so the functions can be called
 * in any order and from any thread.
 */
#include "session/UpdateTexts.h"

namespace UpdateTexts {

QString Rebooting(const QString &model) { return QStringLiteral("Rebooting %1...").arg(model); }
QString PressKey(const QString &model) { return QStringLiteral("Press any key on the %1 to start update").arg(model); }
QString InProgress() { return QStringLiteral("Update in progress..."); }
QString Success() { return QStringLiteral("Update successful       "); }
QString TimedOut() { return QStringLiteral("Connection timed out, aborting transfer"); }
QString NoRequest() { return QStringLiteral("No request!     \nUpdate failed"); }
QString FileNotFound() { return QStringLiteral("File not found!\nCan't start update"); }
QString Unexpected() { return QStringLiteral("Unexpected exception"); }
QString SerialConfirmation()
{
    // Line ends are \r\n here and in Connection(), but a bare \n in NoRequest() and
    // FileNotFound(); code that compares texts must match the exact kind.
    return QStringLiteral("The serial update can take up to 40 minutes.     \r\nDo you wish to continue?\r\n");
}
QString Connection(const QString &model)
{
    return QStringLiteral("Can't start update!\r\nMake sure your %1 is connected    ").arg(model);
}
QString TimePrefix() { return QStringLiteral("Remaining time: "); }
QString LoginRefused()
{
    return QStringLiteral("The file server refused the instrument's login");
}

QString Incompatible(const QString &model)
{
    return QStringLiteral("Incompatible package: the instrument is a %1, the package is for another model").arg(model);
}

QString HistoryFailed(const QString &reason)
{
    // A single arg() does not scan what it inserts, so a "%1" within reason, from a file name say,
    // stays as it is.
    return QStringLiteral("The update history could not be written (the update goes on): %1").arg(reason);
}

QString Verifying()
{
    return QStringLiteral("Waiting for the instrument to come back with the new firmware");
}

} // namespace UpdateTexts
