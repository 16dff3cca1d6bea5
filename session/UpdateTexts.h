#pragma once
#include <QString>

// The dialog's wording of what the engine reports, in one table: the status
// line and the message boxes, each byte for byte as the dialog shows it
// (padding blanks and line ends included). The engine puts these into its
// events so that the dialog shows them unchanged; other faces may reword.
namespace UpdateTexts {

QString Rebooting(const QString &model);      // "Rebooting %s..."
QString PressKey(const QString &model);       // "Press any key on the %s to start update"
QString InProgress();                         // "Update in progress..."
QString Success();                            // "Update successful       "
QString TimedOut();                           // the LAN stall
QString NoRequest();                          // the serial push failed
QString FileNotFound();                       // a package file is missing
QString Unexpected();                         // an exception that is not a link failure
QString SerialConfirmation();                 // asked before a serial Start
QString Connection(const QString &model);     // the instrument did not answer as it should
QString TimePrefix();                         // "Remaining time: "
QString LoginRefused();                       // the file server refused the followed instrument
QString Incompatible(const QString &model);   // a record of the incompatibility dialog
QString HistoryFailed(const QString &reason); // the update history could not be written
QString Verifying();                          // waiting for the instrument to come back after its update

} // namespace UpdateTexts
