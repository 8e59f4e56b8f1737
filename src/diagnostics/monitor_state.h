// How a reported playback call went, as the monitor counts it.
#pragma once

#include <cstdint>

namespace wz {

enum class MonitorState : uint32_t { Entered = 0, Succeeded = 1, BadArgument = 2, Failed = 3 };

}  // namespace wz
