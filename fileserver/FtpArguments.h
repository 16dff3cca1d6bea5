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

// REST marker: decimal digits only, blanks around them allowed; -1 for
// anything else (a sign, other characters, no digits, a value past the range).
long long ParseRestMarker(const QString &argument);

// "227 Entering Passive Mode (a0,a1,a2,a3,p0,p1)." for the control connection's
// local address (host byte order) and the passive socket's port.
QString PassiveModeReply(uint32_t localAddress, int port);
