// The engine's result of one control command.
#pragma once

#include <cstdint>

namespace wz {

// How a control command went: carried out (its value in the result), or refused for a
// missing argument, an unknown command or a closed instance (result -1).
enum class ControlStatus : uint32_t { Done, BadArgument };

// Result of one control command: the value dec_ctrl returns and how the command went.
struct ControlOutcome {
    int32_t result = -1;
    ControlStatus status = ControlStatus::BadArgument;

    static constexpr ControlOutcome Done(int32_t value) { return {value, ControlStatus::Done}; }
    static constexpr ControlOutcome BadArgument() { return {-1, ControlStatus::BadArgument}; }
};

}  // namespace wz
