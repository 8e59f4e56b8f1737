// The monitor states of the engine's results.
#include "api/monitor_mapping.h"

#include "wzdecode/wzdec.h"

namespace wz::api {

bool ControlReportedBeforeWork(int command) {
    switch (command) {
        case DEC_CTRL_SNAPSHOT_NEWEST:
        case DEC_CTRL_GET_ELAPSED_SECONDS:
        case DEC_CTRL_GET_PLAY_TIME_MS:
        case DEC_CTRL_SNAPSHOT_SHOWN:
        case DEC_CTRL_GET_DATE:
            return true;
        default:
            return false;
    }
}

// Any status but Done becomes BadArgument, so the monitor learns nothing finer about a refusal.
MonitorState MonitorStateOf(ControlStatus status) {
    return status == ControlStatus::Done ? MonitorState::Succeeded : MonitorState::BadArgument;
}

ControlReport ReportOf(int command, const ControlOutcome& outcome) {
    const MonitorState state = MonitorStateOf(outcome.status);
    // Both conditions are needed: a listed command that did not end in Done gives BadArgument with
    // before_work false, as an unlisted one does.
    return ControlReport{state,
                         state == MonitorState::Succeeded && ControlReportedBeforeWork(command)};
}

}  // namespace wz::api
