// The lock on Windows: a slim reader/writer lock used in exclusive mode only.
#include "platform/lock.h"

#include <windows.h>

namespace wz::platform {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "the lock's word holds an SRWLOCK");

PSRWLOCK AsSrwLock(void** word) {
    return reinterpret_cast<PSRWLOCK>(word);
}

}  // namespace

void Lock::lock() {
    AcquireSRWLockExclusive(AsSrwLock(&srw_lock_));
}

void Lock::unlock() {
    ReleaseSRWLockExclusive(AsSrwLock(&srw_lock_));
}

bool Lock::try_lock() {
    return TryAcquireSRWLockExclusive(AsSrwLock(&srw_lock_)) != 0;
}

}  // namespace wz::platform
