// The exported playback functions through libwzdecode.so as a client links it: argument
// checks, handle lookup and monitor reports per function, the port table's limits and the
// monitor's debug request.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dll_monitor.h"
#include "loaded_monitor.h"
#include "wzdecode/wzdec.h"

namespace {

// Drives the exported dec_ functions and checks each call twice: by its return value and by how
// the monitor's counters for the reporting functions changed. Monitor reads those counters, Api
// opens instances and closes what a test leaves open, and CallCases lists the calls that one test
// runs between two snapshots. A second path sends raw DebugRequest records through the monitor to
// see which instance sits in which port. The tests that open instances share one process-wide
// Monitor and one port table, so each must give its ports back.
constexpr int kFunctions = 7;  // reported: open, close, write, start, stop, reset, ctrl
using Counts = std::array<std::array<uint32_t, 4>, kFunctions>;
// Matches no function index from 0 to 6, so a row with this value expects all 28 counters to stay
// as they were.
constexpr int kNone = -1;

// Gives dec_open the non-null callback it insists on; the tests look at return values and
// counters, not at decoded output.
void WZDEC_CALLBACK IgnoreOutput(uintptr_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// The monitor the library registered with at load: the same loaded file, found by name.
class Monitor {
public:
    // Tries the handles from 1 upwards and stops at the first one whose module name is "wzdecode".
    // Each try overwrites info_. When the monitor is not found, get_info_ is null, the loop does
    // not run and handle_ stays 0.
    Monitor() {
        const wz::api_test::LoadedMonitor monitor = wz::api_test::FindLoadedMonitor(WZ_TEST_MONITOR);
        get_info_ = monitor.get_info;
        debug_ioctl_ = monitor.debug_ioctl;
        for (uintptr_t handle = 1; handle <= DLLMONITOR_MAX_HANDLES && get_info_ != nullptr; ++handle) {
            if (Info(handle) && std::strcmp(info_.module_name, "wzdecode") == 0) {
                handle_ = handle;
                break;
            }
        }
    }
    bool found() const { return handle_ != 0; }
    // Refreshes info_ and returns a reference to it, so a later Info or Snapshot call changes what
    // the caller sees through that reference. Use Snapshot to compare two moments.
    const DllMonitorInfo& Info() {
        Info(handle_);
        return info_;
    }
    // Returns a copy of the counters, indexed by function and then by state, which stays fixed
    // while later calls refresh info_.
    Counts Snapshot() {
        Info(handle_);
        Counts counts{};
        for (int f = 0; f < kFunctions; ++f) {
            for (int s = 0; s < 4; ++s) counts[f][s] = info_.functions[f].state_counts[s];
        }
        return counts;
    }
    uint32_t DebugRequest(void* record) { return debug_ioctl_(handle_, record); }

private:
    bool Info(uintptr_t handle) {
        return get_info_(handle, &info_, sizeof info_) == 0;
    }
    // Both pointer types are taken from LoadedMonitor, so a changed signature there is followed
    // here.
    decltype(wz::api_test::LoadedMonitor::get_info) get_info_ = nullptr;
    decltype(wz::api_test::LoadedMonitor::debug_ioctl) debug_ioctl_ = nullptr;
    // 0 stands for not found, which works because the search starts at 1.
    uintptr_t handle_ = 0;
    DllMonitorInfo info_{};
};

// The search runs once, on first use, and its result then serves every test of the process.
Monitor& TheMonitor() {
    static Monitor monitor;
    return monitor;
}

class Api : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests of this fixture can
    // use the monitor without checking it again.
    void SetUp() override { ASSERT_TRUE(TheMonitor().found()); }
    // Runs after a failed assertion too, so that leftover instances don't occupy ports the next
    // test counts on.
    void TearDown() override {
        for (void* handle : open_) dec_close(handle);
    }
    // Returns null when dec_open refuses, and then records nothing to close. The handle variable
    // has to start as null, since dec_open rejects one that already holds a value.
    void* Open(uintptr_t user = 0) {
        DecOpenParam param{};
        param.user = user;
        param.callback = IgnoreOutput;
        param.picture_buffers = 4;
        void* handle = nullptr;
        if (dec_open(&param, &handle) != 0) return nullptr;
        open_.push_back(handle);
        return handle;
    }
    void Close(void* handle) {
        dec_close(handle);
        // Forgets the handle so that TearDown does not close it again; by then its address could
        // belong to a newer instance.
        std::erase(open_, handle);
    }
    std::vector<void*> open_;
};

// Everything a row's call may use.
struct Handles {
    void* open;    // an open instance
    void* closed;  // an instance opened and closed again
    void* forged;  // an address that was never a handle
};

// One call with its expected outcome. The result and the counter changes are checked separately,
// so a call that returns the right value but reports the wrong state still fails.
struct CallCase {
    const char* name;
    std::function<int(const Handles&)> call;
    // What the lambda returns. Rows that also check an output value return 99 when it is wrong,
    // which then shows up as a wrong result.
    int result;
    int function;                 // monitor index that reports, or kNone
    std::array<uint32_t, 4> delta;  // reports per state: entered, succeeded, bad argument, failed
};

uint8_t g_bytes[16] = {0, 0, 1, 0xF0};
// A valid target for the dec_ctrl rows with a bad handle or command, so that a null pointer can't
// be the reason for their rejection.
uint32_t g_word = 1;

// The rows run in order on the same open instance, so state carries over from one to the next:
// "start" comes before "stop", and "ctrl frame rate" expects 25 ahead of the "rate" row that
// passes 50. Put a new row where the state it needs still holds.
const std::vector<CallCase>& CallCases() {
    static const std::vector<CallCase> cases = {
        // dec_open: every rejected argument, then an instance the engine refuses.
        {"open null record", [](const Handles&) { void* h = nullptr; return dec_open(nullptr, &h); }, -1, 0, {1, 0, 1, 0}},
        {"open null variable", [](const Handles&) { DecOpenParam p{0, IgnoreOutput, 4, 0, 0, 0}; return dec_open(&p, nullptr); }, -1, 0, {1, 0, 1, 0}},
        {"open variable not null", [](const Handles& h) { DecOpenParam p{0, IgnoreOutput, 4, 0, 0, 0}; void* v = h.forged; return dec_open(&p, &v); }, -1, 0, {1, 0, 1, 0}},
        {"open null callback", [](const Handles&) { DecOpenParam p{0, nullptr, 4, 0, 0, 0}; void* v = nullptr; return dec_open(&p, &v); }, -1, 0, {1, 0, 1, 0}},
        {"open one picture buffer", [](const Handles&) { DecOpenParam p{0, IgnoreOutput, 1, 0, 0, 0}; void* v = nullptr; return dec_open(&p, &v); }, -1, 0, {1, 0, 0, 1}},
        // dec_close never fails.
        {"close null", [](const Handles&) { return dec_close(nullptr); }, 0, 1, {1, 1, 0, 0}},
        {"close closed", [](const Handles& h) { return dec_close(h.closed); }, 0, 1, {1, 1, 0, 0}},
        {"close forged", [](const Handles& h) { return dec_close(h.forged); }, 0, 1, {1, 1, 0, 0}},
        // dec_write
        {"write null handle", [](const Handles&) { return dec_write(nullptr, g_bytes, 4); }, -1, 2, {1, 0, 1, 0}},
        {"write closed", [](const Handles& h) { return dec_write(h.closed, g_bytes, 4); }, -1, 2, {1, 0, 1, 0}},
        {"write forged", [](const Handles& h) { return dec_write(h.forged, g_bytes, 4); }, -1, 2, {1, 0, 1, 0}},
        {"write null data", [](const Handles& h) { return dec_write(h.open, nullptr, 4); }, -1, 2, {1, 0, 1, 0}},
        {"write no bytes", [](const Handles& h) { return dec_write(h.open, g_bytes, 0); }, -1, 2, {1, 0, 1, 0}},
        {"write", [](const Handles& h) { return dec_write(h.open, g_bytes, 4); }, 0, 2, {1, 1, 0, 0}},
        // dec_start, dec_stop, dec_reset
        {"start null", [](const Handles&) { return dec_start(nullptr); }, -1, 3, {1, 0, 1, 0}},
        {"start closed", [](const Handles& h) { return dec_start(h.closed); }, -1, 3, {1, 0, 1, 0}},
        {"start", [](const Handles& h) { return dec_start(h.open); }, 0, 3, {1, 1, 0, 0}},
        {"stop null", [](const Handles&) { return dec_stop(nullptr); }, -1, 4, {1, 0, 1, 0}},
        {"stop forged", [](const Handles& h) { return dec_stop(h.forged); }, -1, 4, {1, 0, 1, 0}},
        {"stop", [](const Handles& h) { return dec_stop(h.open); }, 0, 4, {1, 1, 0, 0}},
        {"reset null", [](const Handles&) { return dec_reset(nullptr, 0); }, -1, 5, {1, 0, 1, 0}},
        {"reset closed", [](const Handles& h) { return dec_reset(h.closed, 0); }, -1, 5, {1, 0, 1, 0}},
        {"reset unknown mode", [](const Handles& h) { return dec_reset(h.open, 9); }, 0, 5, {1, 1, 0, 0}},
        // dec_ctrl
        {"ctrl null handle", [](const Handles&) { return dec_ctrl(nullptr, 1, &g_word); }, -1, 6, {1, 0, 1, 0}},
        {"ctrl forged", [](const Handles& h) { return dec_ctrl(h.forged, 1, &g_word); }, -1, 6, {1, 0, 1, 0}},
        {"ctrl command 0", [](const Handles& h) { return dec_ctrl(h.open, 0, &g_word); }, -1, 6, {1, 0, 1, 0}},
        {"ctrl command 17", [](const Handles& h) { return dec_ctrl(h.open, 17, &g_word); }, -1, 6, {1, 0, 1, 0}},
        {"ctrl frame rate, null", [](const Handles& h) { return dec_ctrl(h.open, DEC_CTRL_GET_FRAME_RATE, nullptr); }, -1, 6, {1, 0, 1, 0}},
        {"ctrl frame rate", [](const Handles& h) { uint32_t r = 0; return dec_ctrl(h.open, DEC_CTRL_GET_FRAME_RATE, &r) == 0 && r == 25 ? 0 : 99; }, 0, 6, {1, 1, 0, 0}},
        {"ctrl queued, null", [](const Handles& h) { return dec_ctrl(h.open, DEC_CTRL_GET_PICTURE_QUEUED, nullptr); }, 0, 6, {1, 1, 0, 0}},
        {"ctrl play time", [](const Handles& h) { return dec_ctrl(h.open, DEC_CTRL_GET_PLAY_TIME_MS, nullptr); }, 0, 6, {1, 1, 0, 0}},
        {"ctrl snapshot, null", [](const Handles& h) { return dec_ctrl(h.open, DEC_CTRL_SNAPSHOT_NEWEST, nullptr); }, 0, 6, {1, 1, 0, 0}},
        {"ctrl snapshot, no picture yet", [](const Handles& h) { uint32_t r[2] = {7, 7}; return dec_ctrl(h.open, DEC_CTRL_SNAPSHOT_SHOWN, r) == 0 && r[0] == 0 && r[1] == 0 ? 0 : 99; }, 0, 6, {1, 1, 0, 0}},
        {"ctrl date, null", [](const Handles& h) { return dec_ctrl(h.open, DEC_CTRL_GET_DATE, nullptr); }, 0, 6, {1, 1, 0, 0}},
        {"ctrl time base, null", [](const Handles& h) { return dec_ctrl(h.open, DEC_CTRL_SET_TIME_BASE, nullptr); }, -1, 6, {1, 0, 1, 0}},
        // Functions without reports.
        {"pause null", [](const Handles&) { return dec_pause(nullptr); }, -1, kNone, {}},
        {"pause closed", [](const Handles& h) { return dec_pause(h.closed); }, -1, kNone, {}},
        {"pause", [](const Handles& h) { return dec_pause(h.open); }, 0, kNone, {}},
        {"step mode forged", [](const Handles& h) { return dec_step_mode(h.forged, 1); }, -1, kNone, {}},
        {"step mode", [](const Handles& h) { return dec_step_mode(h.open, 1); }, 0, kNone, {}},
        {"step closed", [](const Handles& h) { return dec_step_go(h.closed); }, -1, kNone, {}},
        {"rate null", [](const Handles&) { return dec_change_rate(nullptr, 25); }, -1, kNone, {}},
        {"rate closed", [](const Handles& h) { return dec_change_rate(h.closed, 25); }, -1, kNone, {}},
        {"rate", [](const Handles& h) { return dec_change_rate(h.open, 50); }, 0, kNone, {}},
        {"rate 0", [](const Handles& h) { return dec_change_rate(h.open, 0); }, -1, kNone, {}},
        {"frame info null", [](const Handles&) { WZ_FRAME_INFO* f = nullptr; return dec_GetFrameInfo(nullptr, &f); }, -1, kNone, {}},
        {"frame info closed", [](const Handles& h) { WZ_FRAME_INFO* f = nullptr; return dec_GetFrameInfo(h.closed, &f); }, -1, kNone, {}},
        {"frame info null out", [](const Handles& h) { return dec_GetFrameInfo(h.open, nullptr); }, -1, kNone, {}},
        {"frame info, no frame yet", [](const Handles& h) { WZ_FRAME_INFO* f = nullptr; return dec_GetFrameInfo(h.open, &f); }, -1, kNone, {}},
        {"status null", [](const Handles&) { return dec_status(nullptr); }, -1, kNone, {}},
        {"status closed", [](const Handles& h) { return dec_status(h.closed); }, -1, kNone, {}},
        {"status", [](const Handles& h) { return dec_status(h.open, 1, 2); }, 0, kNone, {}},
        {"adjust color forged", [](const Handles& h) { return dec_adjust_color(h.forged); }, -1, kNone, {}},
        {"adjust color", [](const Handles& h) { return dec_adjust_color(h.open, 3); }, 0, kNone, {}},
        {"enable filter null", [](const Handles&) { return dec_enable_filter(nullptr); }, -1, kNone, {}},
        {"enable filter", [](const Handles& h) { return dec_enable_filter(h.open, 1); }, 0, kNone, {}},
        {"print msg", [](const Handles&) { return dec_print_msg(); }, 0, kNone, {}},
        {"parse file", [](const Handles&) { return dec_parse_file(); }, 0, kNone, {}},
    };
    return cases;
}

TEST_F(Api, ChecksResultsAndReportsPerFunction) {
    // Opened first and closed while the other stays open, so the two never share an address.
    void* closed = Open();
    void* open = Open();
    ASSERT_NE(closed, nullptr);
    ASSERT_NE(open, nullptr);
    Close(closed);
    // The address of a local variable is non-null and readable but was never returned by dec_open,
    // so only a handle lookup can tell it from a real instance.
    int forged_object = 0;
    const Handles handles{open, closed, &forged_object};
    for (const CallCase& c : CallCases()) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, which keeps the reports of the setup calls and of earlier rows
        // out of the difference.
        const Counts before = TheMonitor().Snapshot();
        EXPECT_EQ(c.call(handles), c.result);
        const Counts after = TheMonitor().Snapshot();
        // Goes through all functions, not just the row's own, so a report filed under the wrong
        // index fails as well.
        for (int f = 0; f < kFunctions; ++f) {
            for (int s = 0; s < 4; ++s) {
                // For "write null data" the function is 2 and the delta {1, 0, 1, 0}: dec_write
                // must gain one entered and one bad argument report, and the other six functions
                // nothing.
                const uint32_t expected = f == c.function ? c.delta[size_t(s)] : 0;
                EXPECT_EQ(after[f][s] - before[f][s], expected) << "function " << f << " state " << s;
            }
        }
    }
}

TEST_F(Api, RegistersItsSevenFunctionsAndItsDebugCallback) {
    const DllMonitorInfo& info = TheMonitor().Info();
    // The order matters: a name's position here is the index used by the rows of CallCases and by
    // the counters.
    const char* names[kFunctions] = {"dec_open", "dec_close", "dec_write", "dec_start",
                                     "dec_stop", "dec_reset", "dec_ctrl"};
    for (int f = 0; f < kFunctions; ++f) EXPECT_STREQ(info.functions[f].name, names[f]);
    // An empty name right after the seventh shows that no eighth function follows.
    EXPECT_STREQ(info.functions[kFunctions].name, "");
    EXPECT_EQ(info.debug_callback_registered, 1u);
}

// A debug request: the monitor's header, then the data area.
struct DebugRequest {
    std::vector<uint8_t> bytes;
    // Lays out the 1036-byte header by hand: size word at 0, requested bytes at 4, returned bytes
    // at 8, port at 14, command at 15. Everything else, the data area included, is filled with
    // 0xEE so that stray writes can be noticed.
    DebugRequest(uint32_t size_word, uint32_t requested, uint8_t port, uint8_t command)
        : bytes(1036 + requested, 0xEE) {
        std::memcpy(&bytes[0], &size_word, 4);
        std::memcpy(&bytes[4], &requested, 4);
        // Prefills the returned count, so that a request left untouched can be told from one
        // answered with 0 bytes.
        const uint32_t sentinel = 0xDEADBEEF;
        std::memcpy(&bytes[8], &sentinel, 4);
        bytes[14] = port;
        bytes[15] = command;
    }
    uint32_t returned() const {
        uint32_t n;
        std::memcpy(&n, &bytes[8], 4);
        return n;
    }
    // Looks at every byte offset, so the test need not know where in the record the value lies.
    // With an 8-byte value and 16 bytes to search, it tries offsets 1036 to 1044. The range must
    // not exceed the requested size, or the comparison would leave the buffer.
    bool DataHolds(uintptr_t value, uint32_t within) const {
        for (size_t at = 1036; at + sizeof value <= 1036 + size_t(within); ++at) {
            if (std::memcmp(&bytes[at], &value, sizeof value) == 0) return true;
        }
        return false;
    }
};

// Each instance gets its own user value, so finding that value in a port's record tells which
// instance holds the port. The test needs an empty port table at the start, because it takes the
// position in the handle list as the port number.
TEST_F(Api, PortTableLimitLowestFreeSlotAndDebugRequests) {
    // Wider than 32 bits where the pointer is, so that the whole word is seen to be kept.
    constexpr uintptr_t kUserBase =
        UINTPTR_MAX > 0xFFFFFFFFu ? static_cast<uintptr_t>(0x5A5A000000ull) : uintptr_t{0x5A5A0000u};
    std::vector<void*> handles;
    for (uintptr_t i = 0; i < 128; ++i) {
        void* handle = Open(kUserBase + i);
        ASSERT_NE(handle, nullptr) << i;
        handles.push_back(handle);
    }
    const Counts before = TheMonitor().Snapshot();
    // All 128 ports are taken, so the 129th open must be refused.
    EXPECT_EQ(Open(), nullptr);
    // Index 0 is dec_open and state 3 is failed: a full table counts as a failure, not as a bad
    // argument.
    EXPECT_EQ(TheMonitor().Snapshot()[0][3] - before[0][3], 1u);  // failed

    // A request for more than the record holds returns the whole record, once.
    DebugRequest whole(4, 1 << 20, 5, 2);
    ASSERT_EQ(TheMonitor().DebugRequest(whole.bytes.data()), 0u);
    // The record's size is learned here and reused below, which keeps the test independent of its
    // exact value.
    const uint32_t record_bytes = whole.returned();
    EXPECT_GT(record_bytes, 64u);
    // A count below the requested 1 MiB shows that the record set the limit. It also keeps the
    // check of the byte behind the record inside the buffer.
    EXPECT_LT(record_bytes, 1u << 20);
    EXPECT_TRUE(whole.DataHolds(kUserBase + 5, record_bytes));
    EXPECT_EQ(whole.bytes[1036 + record_bytes], 0xEE) << "copied past the record";

    // Two ports are freed, with the lower one first, so that the next open has a choice and taking
    // the lowest can be told from taking the last freed.
    Close(handles[5]);
    Close(handles[9]);
    DebugRequest freed(4, 64, 5, 2);
    TheMonitor().DebugRequest(freed.bytes.data());
    EXPECT_EQ(freed.returned(), 0u);

    // The next open takes port 5, the lowest free one.
    ASSERT_NE(Open(kUserBase + 1000), nullptr);
    DebugRequest reused(4, record_bytes, 5, 2);
    TheMonitor().DebugRequest(reused.bytes.data());
    EXPECT_EQ(reused.returned(), record_bytes);
    EXPECT_TRUE(reused.DataHolds(kUserBase + 1000, record_bytes));
    // Port 9 must still be empty, which confirms that the new instance took one port and that it
    // was the lower one.
    DebugRequest other(4, record_bytes, 9, 2);
    TheMonitor().DebugRequest(other.bytes.data());
    EXPECT_EQ(other.returned(), 0u);

    // One request with the returned count expected in its header afterwards; the sentinel as the
    // expected value means that the header must not be written.
    struct RequestCase {
        const char* name;
        uint32_t size_word, requested;
        uint8_t port, command;
        uint32_t returned;
    };
    const RequestCase cases[] = {
        {"16 bytes", 4, 16, 0, 2, 16},
        {"nothing requested", 4, 0, 0, 2, 0},
        {"other command", 4, 16, 0, 1, 0},
        {"port beyond the table", 4, 16, 200, 2, 0},
        {"size word too small: untouched", 3, 16, 0, 2, 0xDEADBEEF},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        DebugRequest request(c.size_word, c.requested, c.port, c.command);
        TheMonitor().DebugRequest(request.bytes.data());
        EXPECT_EQ(request.returned(), c.returned);
    }
}

// Uses no fixture, since these two functions need neither an open instance nor the monitor.
TEST(ApiInfo, VersionAndDescription) {
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(dec_version(&a, &b, &c), 0);
    EXPECT_EQ(a, 528u);
    EXPECT_EQ(b, 1284u);
    EXPECT_EQ(c, 6u);
    // Null is accepted for all three outputs.
    EXPECT_EQ(dec_version(nullptr, nullptr, nullptr), 0);
    const std::string text = dec_description();
    // The first result was copied into a string, so this compares it with the text of a second
    // call.
    EXPECT_EQ(text, dec_description());
    const size_t first = text.find('\n');
    // If there is no newline at all, first is npos and adding 1 wraps to 0; the search then fails
    // again, so the assertion on second covers both.
    const size_t second = text.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    // Two newlines and no third: the description has exactly three lines.
    EXPECT_EQ(text.find('\n', second + 1), std::string::npos);
    const std::string title = text.substr(0, first);
    EXPECT_NE(title.find("wzdecode"), std::string::npos);
    EXPECT_NE(title.find("3.0.6"), std::string::npos);
    EXPECT_EQ(text.substr(second + 1), "release date: 20060608 (with 3 stream parser, auto scan)");
}

}  // namespace
