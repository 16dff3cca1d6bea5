#pragma once

// Reads a tty's settings through the kernel's termios2 interface, which also
// reports rates that have no Bxxx constant.
struct LineProbe
{
    unsigned iflag = 0;
    unsigned oflag = 0;
    unsigned cflag = 0;
    unsigned lflag = 0;
    unsigned ospeed = 0;
    bool otherRate = false; // rate given as a number (BOTHER), not a Bxxx code
    bool ok = false;
};

LineProbe ProbeLine(int fd);
