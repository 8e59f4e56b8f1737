// xvidcore is initialised once per process, also when the first decoders are constructed at
// the same time. The test program is linked with xvid_global wrapped, to count the calls.
#include <gtest/gtest.h>
#include <xvid.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "decoders/mpeg4_decoder.h"

namespace {
std::atomic<int> g_init_calls{0};
std::atomic<unsigned> g_init_cpu_flags{~0u};
}  // namespace

extern "C" int __real_xvid_global(void* handle, int opt, void* param1, void* param2);

extern "C" int __wrap_xvid_global(void* handle, int opt, void* param1, void* param2) {
    if (opt == XVID_GBL_INIT) {
        ++g_init_calls;
        g_init_cpu_flags = static_cast<xvid_gbl_init_t*>(param1)->cpu_flags;
        // Slow, so that decoders constructed at the same time overlap with the call.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return __real_xvid_global(handle, opt, param1, param2);
}

namespace wz::decoders {
namespace {

TEST(Mpeg4Initialisation, OncePerProcessUnderConcurrentConstruction) {
    ASSERT_EQ(g_init_calls.load(), 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&go] {
            while (!go.load()) std::this_thread::yield();
            Mpeg4Decoder decoder;
            EXPECT_EQ(decoder.Create(), 0);
            EXPECT_EQ(decoder.Destroy(), 0);
        });
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(g_init_calls.load(), 1);
    EXPECT_EQ(g_init_cpu_flags.load(), 0u);  // the library detects the CPU's features
    Mpeg4Decoder later;
    EXPECT_EQ(g_init_calls.load(), 1);
}

}  // namespace
}  // namespace wz::decoders
