// The port table under concurrent opens, closes and monitor debug requests: no two open
// instances share a handle, every close frees its slot, and a debug request never reads an
// instance that is being freed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dll_monitor.h"
#include "loaded_monitor.h"
#include "wzdecode/wzdec.h"

namespace {

void WZDEC_CALLBACK IgnoreOutput(uintptr_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

wz::api_test::WzdecodeMonitor g_monitor;

bool FindMonitor() {
    return g_monitor.Find(WZ_TEST_MONITOR);
}

// Bytes the debug request copies from a port: 0 when it holds no instance.
uint32_t CopyPort(uint8_t port, std::vector<uint8_t>& request) {
    return g_monitor.CopyPort(port, 256, request);
}

TEST(ApiConcurrency, OpensClosesAndDebugRequestsFromManyThreads) {
    ASSERT_TRUE(FindMonitor());
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    std::mutex open_lock;
    std::set<void*> open_handles;  // guarded by open_lock
    std::atomic<int> duplicates{0}, failures{0};
    std::atomic<bool> opening{true};

    auto client = [&](int id) {
        for (int round = 0; round < kRounds; ++round) {
            DecOpenParam param{};
            param.user = uintptr_t(id);
            param.callback = IgnoreOutput;
            param.picture_buffers = 2;
            void* handle = nullptr;
            if (dec_open(&param, &handle) != 0) {
                failures.fetch_add(1);
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(open_lock);
                if (!open_handles.insert(handle).second) duplicates.fetch_add(1);
            }
            if (dec_status(handle) != 0) failures.fetch_add(1);
            {
                std::lock_guard<std::mutex> guard(open_lock);
                open_handles.erase(handle);
            }
            // Once closed, the address may come back from another thread's open at once.
            dec_close(handle);
        }
    };
    auto monitor = [&] {
        std::vector<uint8_t> request;
        while (opening.load()) {
            for (uint8_t port = 0; port < kThreads; ++port) CopyPort(port, request);
        }
    };

    std::vector<std::future<void>> done;
    std::thread requests(monitor);
    for (int id = 0; id < kThreads; ++id) done.push_back(std::async(std::launch::async, client, id));
    bool all_ended = true;
    for (auto& d : done) all_ended &= d.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    opening.store(false);
    requests.join();
    if (!all_ended) {
        ADD_FAILURE() << "an open or close did not end";
        std::_Exit(1);  // the stuck threads cannot be joined
    }
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    std::vector<uint8_t> request;
    for (int port = 0; port < 128; ++port) EXPECT_EQ(CopyPort(uint8_t(port), request), 0u) << port;
}

}  // namespace
