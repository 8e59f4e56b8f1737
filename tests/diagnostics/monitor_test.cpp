// The monitor library through the library's binding: lookup of the fourteen entry points,
// counts per function and state under concurrent reports, the debug request path.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "diagnostics/monitor_library.h"
#include "dll_monitor.h"

namespace wz {
namespace {

// Drives a monitor library through MonitorLibrary's table of entry points, after checking at
// compile time that the library's declarations and the table's pointers have the same types, so
// that a changed signature fails the build. One test covers the ways a load can fail. The others
// share a fixture that loads the library, takes a handle and names the functions; they make
// reports or settings through the table and read the outcome back with Info(). The handle is taken
// after the load and given back before the release.
constexpr uint32_t kEntered = static_cast<uint32_t>(MonitorState::Entered);

// The monitor's declarations and the binding's function types are one ABI.
static_assert(std::is_same_v<decltype(&dllMonitor_Init), decltype(MonitorEntryPoints::init)>);
static_assert(std::is_same_v<decltype(&dllMonitor_SetFuncName), decltype(MonitorEntryPoints::set_func_name)>);
static_assert(std::is_same_v<decltype(&dllMonitor_RegisterDebugCB), decltype(MonitorEntryPoints::register_debug_cb)>);
static_assert(std::is_same_v<decltype(&dllMonitor_SetFuncTime), decltype(MonitorEntryPoints::set_func_time)>);
static_assert(std::is_same_v<decltype(&dllMonitor_DeInit), decltype(MonitorEntryPoints::deinit)>);
static_assert(std::is_same_v<decltype(&dllMonitor_SetVariaName), decltype(MonitorEntryPoints::set_varia_name)>);
static_assert(std::is_same_v<decltype(&dllMonitor_SetVariaValue), decltype(MonitorEntryPoints::set_varia_value)>);
static_assert(std::is_same_v<decltype(&dllMonitor_GetMonitorInfo), decltype(MonitorEntryPoints::get_monitor_info)>);
static_assert(std::is_same_v<decltype(&dllMonitor_SetShowSwitch), decltype(MonitorEntryPoints::set_show_switch)>);
static_assert(std::is_same_v<decltype(&dllMonitor_SetFuncShowSwitch), decltype(MonitorEntryPoints::set_func_show_switch)>);
static_assert(std::is_same_v<decltype(&dllMonitor_SetMutexSwitch), decltype(MonitorEntryPoints::set_mutex_switch)>);
static_assert(std::is_same_v<decltype(&dllMonitor_SetThreadSwitch), decltype(MonitorEntryPoints::set_thread_switch)>);
static_assert(std::is_same_v<decltype(&dllMonitor_DebugIOCtl), decltype(MonitorEntryPoints::debug_ioctl)>);
static_assert(std::is_same_v<decltype(&dllMonitor_OutputDebugString), decltype(MonitorEntryPoints::output_debug_string)>);

TEST(MonitorLibraryBinding, LoadResults) {
    MonitorLibrary missing;
    EXPECT_EQ(missing.Load("/nonexistent/"), MonitorLibrary::LoadResult::kLibraryMissing);
    EXPECT_FALSE(missing.IsLoaded());

    MonitorLibrary too_long;
    // The folder alone is 252 characters long here, before a library name is added to it.
    EXPECT_EQ(too_long.Load("/" + std::string(250, 'p') + "/"), MonitorLibrary::LoadResult::kPathTooLong);

    MonitorLibrary partial;
    EXPECT_EQ(partial.Load(WZ_TEST_PARTIAL_MONITOR_DIR), MonitorLibrary::LoadResult::kEntryPointMissing);
    // The partial library exports the first three names, indices 0 to 2, so the lookup stops at
    // index 3.
    EXPECT_STREQ(partial.MissingEntryPoint(), kMonitorEntryPointNames[3]) << "the first missing, in lookup order";
    EXPECT_TRUE(partial.IsLoaded()) << "the library stays loaded";
    EXPECT_FALSE(partial.IsComplete());
    // The partial library does export init, yet the table does not offer it: an incomplete load
    // must not look usable to a caller that checks a single pointer.
    EXPECT_EQ(partial.EntryPoints().init, nullptr);
    EXPECT_TRUE(partial.Release());
}

// Gives each test a loaded library and a fresh handle with its functions named by index. The
// indices have to match kMonitorFunctionNames, because the tests look up functions[f] and compare
// its name with entry f of that array.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(library_.Load(WZ_TEST_LIB_DIR), MonitorLibrary::LoadResult::kLoaded);
        ASSERT_TRUE(library_.IsComplete());
        EXPECT_EQ(library_.MissingEntryPoint(), nullptr);
        handle_ = Entry().init("wzdecode");
        ASSERT_NE(handle_, 0u);
        for (uint32_t i = 0; i < kMonitorFunctionCount; ++i) {
            ASSERT_EQ(Entry().set_func_name(handle_, i, kMonitorFunctionNames[i]), 0u);
        }
    }
    void TearDown() override {
        // The handle is still 0 when SetUp stopped before init, and the table may then be empty.
        // Deinit has to come before Release, since its code lies in the library being released.
        if (handle_ != 0) Entry().deinit(handle_);
        EXPECT_TRUE(library_.Release());
    }
    const MonitorEntryPoints& Entry() const { return library_.EntryPoints(); }
    DllMonitorInfo Info() {
        DllMonitorInfo info;
        // Filling the record with a non-zero pattern first keeps a field that the monitor leaves
        // unwritten from passing as a zero count or an empty name.
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(Entry().get_monitor_info(handle_, &info, sizeof info), 0u);
        return info;
    }

    MonitorLibrary library_;
    MonitorHandle handle_ = 0;
};

// Eight threads report at once while a ninth reads. The final counts must equal a single-threaded
// replay of the same reports, so one lost increment is enough to fail the test.
TEST_F(MonitorTest, CountsEveryStatePerFunctionUnderConcurrentReports) {
    constexpr int kThreads = 8;
    constexpr uint32_t kReports = 20000;
    std::atomic<bool> reporting{true};
    std::vector<std::thread> reporters;
    for (int t = 0; t < kThreads; ++t) {
        reporters.emplace_back([&, t] {
            for (uint32_t i = 0; i < kReports; ++i) {
                // Threads start at different functions but run through the same cycle, so they
                // keep meeting on the same counters. Thread 3 at i = 5 reports state 1 for
                // function 8 % kMonitorFunctionCount.
                Entry().set_func_time(handle_, (i + static_cast<uint32_t>(t)) % kMonitorFunctionCount, i % 4);
            }
        });
    }
    // Information requests while reports come in see counts that only grow.
    std::thread reader([&] {
        uint32_t last = 0;
        while (reporting.load()) {
            DllMonitorInfo info;
            if (Entry().get_monitor_info(handle_, &info, sizeof info) != 0) continue;
            uint32_t total = 0;
            for (uint32_t f = 0; f < kMonitorFunctionCount; ++f) {
                // The sum stays far below the 32-bit limit: 8 threads with 20000 reports each make
                // 160000.
                for (uint32_t count : info.functions[f].state_counts) total += count;
            }
            EXPECT_GE(total, last);
            last = total;
        }
    });
    for (auto& reporter : reporters) reporter.join();
    // The flag is cleared only after the reporters have finished, so the reader's requests can
    // overlap the whole run.
    reporting.store(false);
    reader.join();

    Entry().set_func_time(handle_, kMonitorDecCtrl, 9);  // a state the monitor does not know
    Entry().set_func_time(handle_, 40, kEntered);  // an index it does not keep

    // Expected counts, worked out the way the reporters chose index and state.
    uint32_t expected[kMonitorFunctionCount][4] = {};
    for (int t = 0; t < kThreads; ++t) {
        for (uint32_t i = 0; i < kReports; ++i) {
            ++expected[(i + static_cast<uint32_t>(t)) % kMonitorFunctionCount][i % 4];
        }
    }
    const DllMonitorInfo info = Info();
    EXPECT_EQ(info.record_bytes, sizeof(DllMonitorInfo));
    EXPECT_STREQ(info.module_name, "wzdecode");
    for (uint32_t f = 0; f < kMonitorFunctionCount; ++f) {
        SCOPED_TRACE(kMonitorFunctionNames[f]);
        EXPECT_STREQ(info.functions[f].name, kMonitorFunctionNames[f]);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(info.functions[f].state_counts[s], expected[f][s]);
    }
    // The two odd reports end up in different places: an unknown state is counted with its
    // function, while an unknown index has no function to belong to and counts as rejected for the
    // handle.
    EXPECT_EQ(info.functions[kMonitorDecCtrl].other_state_count, 1u);
    EXPECT_EQ(info.rejected_reports, 1u);
    // The record has room for more functions than the fixture names, and the first slot after the
    // named ones must read as empty.
    EXPECT_STREQ(info.functions[kMonitorFunctionCount].name, "") << "never named";
}

struct DebugCall {
    std::atomic<int> calls{0};
    // Starts at a value other than the 5 which the test sends, so a callback that did not run
    // cannot look like one that did.
    std::atomic<uint8_t> port{255};
};
// The callback is given the request and no pointer of the caller's choosing, so what it saw can
// only reach the test through a global.
DebugCall g_debug_call;

// Answers inside the request's own buffer: four bytes at the data offset and their count in the
// header, which the test then reads back from the memory it passed in.
void DLLMONITOR_CALL DebugCallback(void* request) {
    auto* info = static_cast<MonitorDebugInfo*>(request);
    g_debug_call.calls.fetch_add(1);
    g_debug_call.port.store(info->port_index);
    info->bytes_returned = 4;
    std::memcpy(MonitorDebugData(info), "port", 4);
}

TEST_F(MonitorTest, DebugRequestsReachTheRegisteredCallback) {
    // Header and data share one block, with 16 bytes of room for the reply. The alignment is
    // needed because the byte array is accessed as a MonitorDebugInfo.
    alignas(MonitorDebugInfo) uint8_t request[kMonitorDebugDataOffset + 16] = {};
    auto* info = reinterpret_cast<MonitorDebugInfo*>(request);
    info->size_word = 4;
    info->bytes_requested = 16;
    info->port_index = 5;
    info->command = 2;
    EXPECT_EQ(Entry().debug_ioctl(handle_, request), DLLMONITOR_FAILED) << "no callback yet";
    EXPECT_EQ(Info().debug_callback_registered, 0u);

    ASSERT_EQ(Entry().register_debug_cb(handle_, DebugCallback), 0u);
    g_debug_call.calls.store(0);
    EXPECT_EQ(Entry().debug_ioctl(handle_, request), 0u);
    EXPECT_EQ(g_debug_call.calls.load(), 1);
    EXPECT_EQ(g_debug_call.port.load(), 5);
    EXPECT_EQ(info->bytes_returned, 4u);
    EXPECT_EQ(std::memcmp(request + kMonitorDebugDataOffset, "port", 4), 0);
    EXPECT_EQ(Entry().debug_ioctl(handle_, nullptr), DLLMONITOR_FAILED);
    const DllMonitorInfo after = Info();
    EXPECT_EQ(after.debug_callback_registered, 1u);
    // Three requests were made: one before registration, one served and one null. Only the served
    // one counts.
    EXPECT_EQ(after.debug_requests, 1u);
}

TEST_F(MonitorTest, TheOtherEntryPointsKeepWhatTheyAreGiven) {
    EXPECT_EQ(Entry().set_varia_name(handle_, 3, "queued"), 0u);
    EXPECT_EQ(Entry().set_varia_value(handle_, 3, 77), 0u);
    // Valid indices end at DLLMONITOR_MAX_VARIABLES - 1, so this is the first one outside.
    EXPECT_EQ(Entry().set_varia_value(handle_, DLLMONITOR_MAX_VARIABLES, 1), DLLMONITOR_FAILED);
    EXPECT_EQ(Entry().set_show_switch(handle_, 1), 0u);
    EXPECT_EQ(Entry().set_func_show_switch(handle_, 2, 1), 0u);
    EXPECT_EQ(Entry().set_mutex_switch(handle_, 1), 0u);
    EXPECT_EQ(Entry().set_thread_switch(handle_, 1), 0u);
    EXPECT_EQ(Entry().output_debug_string(handle_, "text"), 0u);
    const DllMonitorInfo info = Info();
    EXPECT_STREQ(info.variables[3].name, "queued");
    EXPECT_EQ(info.variables[3].value, 77u);
    EXPECT_EQ(info.show_switch, 1u);
    EXPECT_EQ(info.functions[2].show, 1u);
    EXPECT_EQ(info.mutex_switch, 1u);
    EXPECT_EQ(info.thread_switch, 1u);
    EXPECT_EQ(info.debug_strings, 1u);

    DllMonitorInfo small;
    // A record even one byte short is refused instead of being filled in part.
    EXPECT_EQ(Entry().get_monitor_info(handle_, &small, sizeof small - 1), DLLMONITOR_FAILED);
}

// Takes handles until init returns 0, gives them back, and then checks that a handle is refused
// after its own deinit.
TEST_F(MonitorTest, HandlesAreBoundedAndDeadAfterDeInit) {
    std::vector<MonitorHandle> more;
    for (;;) {
        const MonitorHandle handle = Entry().init("another");
        if (handle == 0) break;
        more.push_back(handle);
    }
    // One less than the maximum, because the fixture already holds a handle.
    EXPECT_EQ(more.size(), static_cast<size_t>(DLLMONITOR_MAX_HANDLES - 1));
    for (MonitorHandle handle : more) EXPECT_EQ(Entry().deinit(handle), 0u);

    // Leaves a non-zero count behind, without which the check for zero counts at the end would
    // prove nothing.
    Entry().set_func_time(handle_, kMonitorDecOpen, kEntered);
    ASSERT_EQ(Entry().deinit(handle_), 0u);
    EXPECT_EQ(Entry().set_func_time(handle_, kMonitorDecOpen, kEntered), DLLMONITOR_FAILED);
    EXPECT_EQ(Entry().deinit(handle_), DLLMONITOR_FAILED);
    EXPECT_EQ(Entry().set_func_time(0, 0, 0), DLLMONITOR_FAILED);
    EXPECT_EQ(Entry().set_func_time(1000, 0, 0), DLLMONITOR_FAILED);

    // A new registration starts from zero counts.
    handle_ = Entry().init("again");
    // The new handle now sits in handle_, so TearDown gives back this one and not the dead one.
    ASSERT_NE(handle_, 0u);
    EXPECT_EQ(Info().functions[kMonitorDecOpen].state_counts[kEntered], 0u);
}

}  // namespace
}  // namespace wz
