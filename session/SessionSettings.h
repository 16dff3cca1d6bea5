#pragma once
#include "records/UpdateTranscript.h"
#include "release/ReleaseVerification.h"
#include "session/LanMonitor.h"
#include "session/SerialTransfer.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct InstrumentIdentity;
class LanMonitorSource;
class UpdateHistory;

// The waits of a run (UpdateSession::Timings).
struct SessionTimings
{
    std::chrono::milliseconds rebootWait{6000}; // after "REBOOT"
    std::chrono::milliseconds serialPoll = SerialTransfer::PollInterval;
    std::chrono::milliseconds serialQuietAfterCancel = SerialTransfer::QuietAfterCancel;
    LanMonitor::Timing lanMonitor{};
    // Serial: how long the instrument may take to ask for its first file
    // after "Press any key" (the key press); then the update fails. 0: for ever.
    std::chrono::milliseconds keyWait{0};
};

// The serial road of one Start or arming (UpdateSession::SerialSettings).
struct SerialRoadSettings
{
    int comPort = 1; // COMn, 1-based
    int baudRate = 57600;
    // The device COMn stands for, resolved once when the road is started
    // or armed (the port list may change while the run goes on); empty
    // when no port is behind COMn.
    std::optional<QString> device = std::nullopt;
};

// The LAN road of one Start (UpdateSession::LanSettings).
struct LanRoadSettings
{
    QString address;     // the instrument's IPv4 address, dotted
    int tcpPort = 49200; // its command port
};

// How an engine runs its updates (UpdateSession::Settings). Each run keeps a
// copy of the settings it began with.
struct SessionSettings
{
    SessionTimings timings;
    // Where the LAN monitor reads the file server's counters; must outlive the runs.
    LanMonitorSource *lanSource = nullptr;
    // A device path that the serial road opens instead of COMn (the command
    // line names devices); empty: COMn.
    QString serialDevice;
    // What a Start demands of the release.
    ReleasePolicy releasePolicy = ReleasePolicy::FromEnvironment();
    // A Start whose instrument already runs the release's version (its
    // firmware field against version.txt, InstrumentIdentity::SameVersion)
    // ends after the package check with AlreadyCurrent: no update command,
    // no REBOOT.
    bool skipCurrent = false;
    // With skip-current, an instrument this names by its identity is left
    // alone in the same way, whatever its firmware field says (a station
    // knows the serial numbers it has updated). Called on the run's thread.
    std::function<bool(const InstrumentIdentity &)> leaveAlone;
    // After a Start's update succeeds, prove it: wait up to verifyTimeout for
    // the instrument to come back and compare its firmware with the release's
    // version (the command line's --verify). 0: no proof, the ending the
    // dialog keeps. verifyPoll: how often it looks.
    std::chrono::milliseconds verifyTimeout{0};
    std::chrono::milliseconds verifyPoll{5000};
    // Transcripts: every update writes one, whichever face runs it: a Start
    // from its beginning, an armed road once its worker begins a transfer.
    // Each is a new file in transcriptFolder (the newest
    // UpdateTranscript::kKeep are kept), or the one transcriptPath (the
    // command line's --log) when it is not empty.
    QString transcriptFolder = UpdateTranscript::DefaultFolder();
    QString transcriptPath;
    // Told once per transcript when writing it fails during an update (a full
    // disk), on the thread that wrote; the update goes on. Must not block.
    UpdateTranscript::FailureHandler onTranscriptFailure;
    // Every update that reaches the instrument is recorded in this history,
    // as done by this face ("dialog" or "cli"); none: not recorded.
    std::shared_ptr<UpdateHistory> history;
    QString face;

    // The device a serial road opens: the one resolved for it, else
    // serialDevice, else the device behind COMn.
    QString SerialDeviceFor(const SerialRoadSettings &road) const;
};
