// The library's binding of the outside monitor library.
#include "diagnostics/monitor_library.h"

#include <cstring>

namespace wz {
namespace {

// Opens the monitor library and fills a table of function pointers from its exported names, all or
// nothing. Loading first releases what an earlier load left, and a failed lookup clears the table
// but keeps the library open, so being loaded and being complete are separate states.
constexpr size_t kPathChars = 260;

// Stores the address found for a name into the matching field of the table.
template <class Fn>
bool Resolve(const platform::DynamicLibrary& library, const char* name, Fn& field) {
    field = library.Function<Fn>(name);
    return field != nullptr;
}

}  // namespace

MonitorLibrary::LoadResult MonitorLibrary::Load(const std::string& folder) {
    Release();
    missing_ = nullptr;
    const std::string path = folder + kMonitorLibraryFileName;
    // 259 characters is the longest path accepted, which leaves room for the terminator.
    if (path.size() >= kPathChars) return LoadResult::kPathTooLong;
    if (!library_.Open(path.c_str())) return LoadResult::kLibraryMissing;

    MonitorEntryPoints& e = entry_points_;
    const char* const* names = kMonitorEntryPointNames;
    // The chain stops at the first failure, and Release has zeroed the table, so the fields after
    // it are still null.
    const bool found =
        Resolve(library_, names[0], e.init) && Resolve(library_, names[1], e.set_func_name) &&
        Resolve(library_, names[2], e.register_debug_cb) &&
        Resolve(library_, names[3], e.set_func_time) && Resolve(library_, names[4], e.deinit) &&
        Resolve(library_, names[5], e.set_varia_name) &&
        Resolve(library_, names[6], e.set_varia_value) &&
        Resolve(library_, names[7], e.get_monitor_info) &&
        Resolve(library_, names[8], e.set_show_switch) &&
        Resolve(library_, names[9], e.set_func_show_switch) &&
        Resolve(library_, names[10], e.set_mutex_switch) &&
        Resolve(library_, names[11], e.set_thread_switch) &&
        Resolve(library_, names[12], e.debug_ioctl) &&
        Resolve(library_, names[13], e.output_debug_string);
    if (!found) {
        // The first null field, in lookup order, names the missing entry point.
        void* fields[kMonitorEntryPointCount];
        static_assert(sizeof fields == sizeof e, "one pointer per entry point");
        // Index i must mean the same entry point in the struct and in the name list, so the order
        // of both has to change together.
        std::memcpy(fields, &e, sizeof fields);
        for (size_t i = 0; i < kMonitorEntryPointCount; ++i) {
            if (fields[i] == nullptr) {
                missing_ = names[i];
                break;
            }
        }
        // Cleared only after the scan above, which needs the partly filled table.
        entry_points_ = MonitorEntryPoints{};
        return LoadResult::kEntryPointMissing;
    }
    complete_ = true;
    return LoadResult::kLoaded;
}

bool MonitorLibrary::Release() {
    // The pointers go before the library closes, so the table never refers to unloaded code. The
    // missing name is kept until the next Load.
    entry_points_ = MonitorEntryPoints{};
    complete_ = false;
    return library_.Close();
}

}  // namespace wz
