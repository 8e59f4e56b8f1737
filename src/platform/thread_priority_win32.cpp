// Scheduling priority of threads that keep time: Windows thread priorities.
#include "platform/thread_priority.h"

#include <windows.h>
#include <timeapi.h>

namespace wz::platform {

bool RaiseCurrentThreadToTimerPriority() {
    // The priority the system's multimedia timer thread runs at. Inside a normal-priority
    // process it needs no privilege.
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

void LowerCurrentThreadToNormalPriority() {
    HANDLE self = GetCurrentThread();
    if (GetThreadPriority(self) != THREAD_PRIORITY_NORMAL)
        SetThreadPriority(self, THREAD_PRIORITY_NORMAL);
}

namespace {
// The finest period the multimedia timer services allow, asked for by every timer thread.
constexpr UINT kFinePeriodMs = 1;
}  // namespace

// timeBeginPeriod calls are counted by the system and must be matched one for one.
FineTimerResolution::FineTimerResolution() : granted_(timeBeginPeriod(kFinePeriodMs) == TIMERR_NOERROR) {}

FineTimerResolution::~FineTimerResolution() {
    if (granted_) timeEndPeriod(kFinePeriodMs);
}

}  // namespace wz::platform
