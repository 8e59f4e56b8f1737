// Reports to the monitor through the entry points bound at load time.
#include "api/monitor_reports.h"

#include <atomic>

#include "diagnostics/monitor_library.h"

namespace wz::api {
namespace {

static_assert(static_cast<uint32_t>(ReportedFunction::Ctrl) == kMonitorDecCtrl);

// Written at load and unload only; read by every reporting call.
std::atomic<const MonitorLibrary*> g_library{nullptr};
std::atomic<uintptr_t> g_handle{0};

}  // namespace

void Report(ReportedFunction function, ReportState state) {
    const MonitorLibrary* library = g_library.load(std::memory_order_acquire);
    if (library == nullptr) return;
    const auto set_func_time = library->EntryPoints().set_func_time;
    if (set_func_time == nullptr) return;
    set_func_time(g_handle.load(std::memory_order_relaxed), static_cast<uint32_t>(function),
                  static_cast<uint32_t>(state));
}

void AttachMonitorReports(const MonitorLibrary* library, uintptr_t handle) {
    g_handle.store(handle, std::memory_order_relaxed);
    g_library.store(library, std::memory_order_release);
}

void DetachMonitorReports() {
    g_library.store(nullptr, std::memory_order_release);
}

}  // namespace wz::api
