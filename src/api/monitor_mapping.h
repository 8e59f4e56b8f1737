// How the engine's results are told to the monitor: the state reported for a control
// command's outcome, and which commands report before their work.
#pragma once

#include "diagnostics/monitor_state.h"
#include "engine/playback_instance.h"

namespace wz::api {

// The commands whose success is reported before their work: they read times or copy
// pictures, and succeed whatever they find.
bool ControlReportedBeforeWork(int command);

MonitorState MonitorStateOf(ControlStatus status);

// The monitor's view of one control command: the state reported, and whether that report
// went out before the command's work.
struct ControlReport {
    MonitorState state = MonitorState::BadArgument;
    bool before_work = false;
};
ControlReport ReportOf(int command, const ControlOutcome& outcome);

}  // namespace wz::api
