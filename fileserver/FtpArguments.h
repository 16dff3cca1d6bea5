#pragma once

#include <QString>

#include <cstdint>

// Readers of the command arguments that carry numbers (PORT, REST) and the
// writer of the PASV reply: free functions, so that the command interpreter
// and the fuzz targets share them.

// "a0,a1,a2,a3,p0,p1": exactly six pieces (blanks around a piece allowed),
// each of decimal digits with a value 0..255. Sets the address (host byte
// order) and the port only when the whole argument is valid.
bool ParsePortArgument(const QString &argument, uint32_t &address, int &port);

// REST marker, read like atol: leading blanks and a sign, then digits up to
// the first other character; no number gives 0. Saturates instead of overflowing.
long long ParseRestMarker(const QString &argument);

// "227 Entering Passive Mode (a0,a1,a2,a3,p0,p1)." for the control connection's
// local address (host byte order) and the passive socket's port.
QString PassiveModeReply(uint32_t localAddress, int port);
