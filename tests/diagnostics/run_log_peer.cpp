// Another process of the run log's tests, built for each target so that a 32-bit and a
// 64-bit process can share one log and one write lock.
//
//   run_log_peer FOLDER LOCK hold               takes the write lock of the log in FOLDER,
//                                               prints "held BITS" and sleeps until killed
//   run_log_peer FOLDER LOCK write LABEL COUNT  appends COUNT entries "LABEL BITS n" to the
//                                               log "DecodeLog" in FOLDER
// FOLDER ends in '/'; BITS is this program's pointer width. Exit status 0 on success.


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/run_log.h"
#include "platform/clock.h"
#include "platform/named_semaphore.h"

namespace {

constexpr unsigned kBits = sizeof(void*) * 8;

int Hold(const char* folder, const char* lock_name) {
    wz::platform::NamedSemaphore lock;
    if (!lock.Open(folder, lock_name) || !lock.WaitFor(10000)) return 1;
    std::printf("held %u\n", kBits);
    std::fflush(stdout);
    // Holds until killed.
    for (;;) wz::platform::SleepMs(1000);
}

int Write(const char* folder, const char* lock_name, const char* label, int count) {
    wz::testing::SetRunLogLockName(lock_name);
    wz::RunLogInit("DecodeLog", folder);
    for (int n = 0; n < count; ++n) {
        wz::RunLogWrite("peer", "Write", kBits, wz::kRunLogInfo, "%s %u %d", label, kBits, n);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[3], "hold") == 0) return Hold(argv[1], argv[2]);
    if (argc == 6 && std::strcmp(argv[3], "write") == 0)
        return Write(argv[1], argv[2], argv[4], std::atoi(argv[5]));
    std::fprintf(stderr, "usage: run_log_peer FOLDER LOCK hold | write LABEL COUNT\n");
    return 2;
}
