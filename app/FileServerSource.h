#pragma once
#include "LanMonitorSource.h"

// The LAN monitor's view of the program's one file server: its download and
// byte counters (atomic) and the name of the file asked for last (copied
// under the server's lock).
class FileServerSource : public LanMonitorSource
{
public:
    int GetFilesSent() const override;
    int GetBytesSent() const override;
    void ResetFilesSent() override;
    void ResetBytesSent() override;
    QString GetRequestedFile() const override;
    void ClearRequestedFile() override;
};
