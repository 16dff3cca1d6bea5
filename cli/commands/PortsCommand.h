#pragma once
class QIODevice;

// `tavrin-update ports`: the serial ports present (SerialPortList), as a
// table on a terminal, tab-separated lines otherwise, or JSON Lines.
int RunPorts(bool json, bool stdoutIsTerminal, QIODevice &out);
