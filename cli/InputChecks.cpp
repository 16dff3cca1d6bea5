/*
 * Checks the command line's input against the machine and answers with the first problem found, or
 * nullopt when there is none. The checks only look: an InputProblem carries the text and exit
 * status, and printing and exiting are left to the caller. ResolvePortSelectors is the one that
 * changes its argument, and it has to run before CheckSerialDevices, which would take a "usb:"
 * selector for a path that does not exist.
 */
#include "cli/InputChecks.h"

#include "cli/ExitCodes.h"
#include "link/PortSelector.h"
#include "link/SerialPortList.h"
#include "release/PackageFiles.h"

#include <QFileInfo>
#include <QList>
#include <QPair>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString GroupName(gid_t gid)
{
    // getgrgid returns storage that a later call may overwrite, so the name is copied at once. A
    // group without an entry is shown by its number.
    const struct group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

} // namespace

// Goes from the cheapest test to the open, so that each failure gets its own text and status. stat
// follows symlinks, so a link to a device passes as the device itself.
std::optional<InputProblem> CheckSerialDevice(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (::stat(native.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return InputProblem{ExitUnreachable,
                                QStringLiteral("%1 does not exist (is the serial adapter plugged in?)").arg(path)};
        return InputProblem{ExitUnreachable,
                            QStringLiteral("cannot use %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    // Terminals are character devices, so a plain file or folder is turned away here without being
    // opened.
    if (!S_ISCHR(info.st_mode))
        return InputProblem{ExitUsage, QStringLiteral("%1 is not a terminal device").arg(path)};
    if (::access(native.constData(), R_OK | W_OK) != 0) {
        if (errno == EACCES) {
            // The group comes from the stat above, and arg() fills in both places where %2 stands.
            const QString group = GroupName(info.st_gid);
            return InputProblem{
                ExitUsage, QStringLiteral("no permission to open %1: it belongs to the group %2; add yourself "
                                          "with 'sudo usermod -aG %2 $USER' and log in again")
                               .arg(path, group)};
        }
        return InputProblem{ExitUsage, QStringLiteral("cannot open %1: %2")
                                           .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    // Non-blocking, so that a line without carrier cannot hold the open.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return InputProblem{ExitUnreachable, QStringLiteral("cannot open %1: %2")
                                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    // Asked before the close, since the descriptor means nothing afterwards. Other character
    // devices, such as /dev/null, get this far and are refused here.
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal)
        return InputProblem{ExitUsage, QStringLiteral("%1 is not a terminal device").arg(path)};
    return std::nullopt;
}

std::optional<InputProblem> CheckSerialDevices(const QStringList &paths)
{
    QList<QPair<dev_t, QString>> seen;
    for (const QString &path : paths) {
        if (std::optional<InputProblem> problem = CheckSerialDevice(path))
            return problem;
        // Looked up again because CheckSerialDevice does not hand out its stat result; an adapter
        // pulled out in between ends up in this error.
        struct stat info = {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return InputProblem{ExitUnreachable, QStringLiteral("cannot use %1: %2")
                                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
        // Compares device numbers, not paths: /dev/ttyUSB0 and a symlink to it have the same
        // st_rdev. When the texts are equal too, the message says the port is listed twice.
        for (const auto &[device, earlier] : std::as_const(seen)) {
            if (device == info.st_rdev)
                return InputProblem{ExitUsage, earlier == path
                                                   ? QStringLiteral("the serial port %1 is listed twice").arg(path)
                                                   : QStringLiteral("%1 and %2 are the same serial port").arg(earlier, path)};
        }
        seen.append({info.st_rdev, path});
    }
    return std::nullopt;
}

std::optional<InputProblem> CheckReleaseFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return InputProblem{ExitUsage, QStringLiteral("no release at %1: the folder does not exist").arg(folder)};
    if (!info.isDir())
        return InputProblem{ExitUsage, QStringLiteral("no release at %1: not a folder").arg(folder)};
    const QString update = FindFileNoCase(folder, QStringLiteral("Update"));
    if (update.isEmpty() || !QFileInfo(update).isDir())
        return InputProblem{ExitUsage, QStringLiteral("no release at %1: it holds no Update folder").arg(folder)};
    // On a folder, read permission allows listing and execute permission allows reaching the files
    // inside; loading a release takes both.
    if (!QFileInfo(update).isReadable() || !QFileInfo(update).isExecutable())
        return InputProblem{ExitUsage, QStringLiteral("cannot read the release at %1: no permission").arg(folder)};
    return std::nullopt;
}

std::optional<InputProblem> CheckQuestionAnswerable(bool stdinIsTerminal, bool yes, bool dryRun)
{
    // The road is not looked at here, so the check is meant for serial runs only. A dry run passes
    // without --yes and without a terminal.
    if (yes || dryRun || stdinIsTerminal)
        return std::nullopt;
    return InputProblem{ExitUsage, QStringLiteral("the serial update asks for confirmation (it can take up to "
                                                  "40 minutes), but stdin is not a terminal: add --yes")};
}

// Replaces selectors in place and leaves other values as they are. After an error, the entries
// before the failing one have already been replaced.
std::optional<InputProblem> ResolvePortSelectors(QStringList &ports)
{
    std::optional<QList<SerialPortEntry>> present; // read once, only when a selector needs it
    for (QString &port : ports) {
        if (!port.startsWith(QLatin1String("usb:")))
            continue;
        // All selectors are matched against the same list. Two that pick the same device are not
        // noticed here but by CheckSerialDevices.
        if (!present)
            present = SerialPortList::Current();
        const PortSelection selection = SelectPort(port, *present);
        if (!selection.Ok())
            return InputProblem{ExitUsage, selection.error};
        port = selection.device;
    }
    return std::nullopt;
}
