/*
 * Takes a snapshot of a descriptor's tty settings with a single kernel call.
 */
#include "tests/link/LineProbe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

LineProbe ProbeLine(int fd)
{
    LineProbe probe;
    struct termios2 tio {};
    // On failure the caller gets the zeroed probe with ok still false.
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return probe;
    probe.iflag = tio.c_iflag;
    probe.oflag = tio.c_oflag;
    probe.cflag = tio.c_cflag;
    probe.lflag = tio.c_lflag;
    probe.ospeed = tio.c_ospeed;
    probe.otherRate = (tio.c_cflag & CBAUD) == BOTHER;
    probe.ok = true;
    return probe;
}
