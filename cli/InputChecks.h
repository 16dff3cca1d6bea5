#pragma once
#include <QString>
#include <QStringList>

#include <optional>

// A problem with the command line's input that ends the run before anything
// is sent: one line for stderr and the exit status.
struct InputProblem
{
    int exitCode;
    QString text;
};

// The serial device: it must exist (else 3: nothing to reach, e.g. an adapter
// not plugged in), be a terminal (2) and be readable and writable by this
// user (2, naming the group that owns it).
std::optional<InputProblem> CheckSerialDevice(const QString &path);

// Several serial devices: each as CheckSerialDevice, and no two the same
// device (also when one is a symlink to the other).
std::optional<InputProblem> CheckSerialDevices(const QStringList &paths);

// The release folder: it must exist and hold an Update folder (letter case
// ignored). Which files it must hold depends on the instrument (the package check).
std::optional<InputProblem> CheckReleaseFolder(const QString &folder);

// The serial update asks before it starts; without a terminal on stdin only
// --yes can answer, and the run must not wait for input that never comes.
std::optional<InputProblem> CheckQuestionAnswerable(bool stdinIsTerminal, bool yes, bool dryRun);

// --port values that are usb:VID:PID[:SERIAL] selectors become the device
// they pick; one that picks no port or several is refused (2) with the candidates.
std::optional<InputProblem> ResolvePortSelectors(QStringList &ports);
