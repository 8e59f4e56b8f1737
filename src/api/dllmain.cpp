// Attach and detach: what happens when the library is loaded into a process and unloaded.
#include "api/dllmain.h"

#include <cstdlib>

#include "api/monitor_reports.h"
#include "api/port_table.h"
#include "diagnostics/monitor_library.h"
#include "diagnostics/run_log.h"
#include "api/library_info.h"
#include "platform/paths.h"

namespace wz::dllmain {
namespace {

constexpr char kRunLogName[] = "DecodeLog";
// A failed attach ends the host process with a failure status: 0 would tell whatever
// started the process that it succeeded.
constexpr int kAttachFailedExitStatus = 1;

// Any object of this library: its address names the library's own file.
const char g_self_anchor = 0;

// Written by attach, read by detach; the loader serialises the two.
MonitorHandle g_monitor_handle = 0;

void DLLMONITOR_CALL DebugCallback(void* debug_info) {
    try {
        api::MonitorDebugRequest(debug_info);
    } catch (...) {
        // Nothing may unwind into the monitor.
    }
}

bool LoadMonitorLibrary(const std::string& folder) {
    return Monitor().Load(folder) == MonitorLibrary::LoadResult::kLoaded;
}

void RegisterWithMonitor() {
    const MonitorEntryPoints& monitor = Monitor().EntryPoints();
    g_monitor_handle = monitor.init(LibraryName());
    for (uint32_t index = 0; index < kMonitorFunctionCount; ++index) {
        monitor.set_func_name(g_monitor_handle, index, kMonitorFunctionNames[index]);
    }
    monitor.register_debug_cb(g_monitor_handle, &DebugCallback);
    api::AttachMonitorReports(&Monitor(), g_monitor_handle);
}

}  // namespace

// Constructed by attach before the detach guard, so destroyed after detach has run.
MonitorLibrary& Monitor() {
    static MonitorLibrary monitor;
    return monitor;
}

void Attach() {
    RunLogInit(kRunLogName, nullptr);
    const std::string folder = platform::ModuleFolder(&g_self_anchor);
    if (!LoadH264Library(folder)) std::exit(kAttachFailedExitStatus);
    if (!LoadMonitorLibrary(folder)) std::exit(kAttachFailedExitStatus);
    RegisterWithMonitor();
}

void Detach() {
    // Instances still open close while the outside libraries and the run log are there.
    api::Ports().ReleaseAll();
    api::DetachMonitorReports();
    if (Monitor().IsComplete()) Monitor().EntryPoints().deinit(g_monitor_handle);
    g_monitor_handle = 0;
    FreeH264Library();
    Monitor().Release();
    RunLogClose();
}

}  // namespace wz::dllmain

#if !defined(_WIN32)
namespace {

// Detach runs from the destructor of a static created at the end of attach: static
// destructors run in the reverse order of construction, at exit and at unload alike, so it
// runs before those of the objects attach used (the H.264 binding among them).
struct DetachAtUnload {
    ~DetachAtUnload() {
        try {
            wz::dllmain::Detach();
        } catch (...) {
        }
    }
};

__attribute__((constructor)) void LibraryAttach() {
    wz::dllmain::Attach();
    static DetachAtUnload detach_at_unload;
}

}  // namespace
#endif
