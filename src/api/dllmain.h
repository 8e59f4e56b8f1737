// Load-time set-up and tear-down of the library: binding the two outside libraries from the
// library's own folder, registering with the monitor, and releasing it all at unload.
#pragma once

#include <string>

namespace wz {
class MonitorLibrary;
}

namespace wz::dllmain {

// Longest path, terminator included, that the outside libraries are loaded from. Longer
// ones count as a library that does not load.
inline constexpr size_t kPathChars = 260;

// Binds the outside H.264 library from folder (ending in the separator, or empty for a bare
// name) into the process-wide binding the decoders call through. On failure writes the one
// run-log line naming the path or the first missing entry point, and returns false.
bool LoadH264Library(const std::string& folder);
// Releases it; a failure is written to the run log.
void FreeH264Library();

// The monitor binding of the process.
MonitorLibrary& Monitor();

// Attach and detach steps, in order. Attach ends the process with exit status 1 when an
// outside library or one of its entry points is missing; it does not return then.
void Attach();
void Detach();

}  // namespace wz::dllmain
