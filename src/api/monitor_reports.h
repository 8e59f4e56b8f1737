// The library's reports to the monitor: function index and state of each reported call.
#pragma once

#include <cstdint>

#include "diagnostics/monitor_state.h"

namespace wz::api {

// Function indices and states as the monitor knows them (the same numbers as the monitor
// binding's, kept here as plain numbers).
enum class ReportedFunction : uint32_t {
    Open = 0,
    Close = 1,
    Write = 2,
    Start = 3,
    Stop = 4,
    Reset = 5,
    Ctrl = 6
};
using ReportState = wz::MonitorState;

// One report. Does nothing while no monitor is attached. Any thread; never blocks.
void Report(ReportedFunction function, ReportState state);

}  // namespace wz::api

namespace wz {
class MonitorLibrary;
}

namespace wz::api {

// Set by load-time set-up once the monitor is registered (handle from its Init), cleared at
// unload before the monitor library is released. The library object must outlive the
// attachment.
void AttachMonitorReports(const MonitorLibrary* library, uintptr_t handle);
void DetachMonitorReports();

// The debug callback registered with the monitor: command 2 copies the start of the record
// of the instance in the request's port (see MonitorDebugInfo). Any thread.
void MonitorDebugRequest(void* debug_info);

}  // namespace wz::api
