// Scheduling priority of threads that keep time.
#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace wz::platform {

bool RaiseCurrentThreadToTimerPriority() {
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // EPERM without the privilege (or a real-time budget): stay at normal priority.
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

void LowerCurrentThreadToNormalPriority() {
    int policy = SCHED_OTHER;
    sched_param parameters{};
    if (pthread_getschedparam(pthread_self(), &policy, &parameters) != 0 || policy == SCHED_OTHER)
        return;
    parameters.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
}

FineTimerResolution::FineTimerResolution() = default;
FineTimerResolution::~FineTimerResolution() = default;

}  // namespace wz::platform
