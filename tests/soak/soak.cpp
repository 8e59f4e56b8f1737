// Soak of the playback API: M instances fed by writer threads with good, damaged, random and
// size-changing streams while four control threads call random controls and a keeper
// restarts stalled instances. Every callback is checked; a watchdog turns a call that does
// not return into a failed run with a report of what every thread is inside.
//
// Usage: wz_soak [seconds] [instances]. WZ_SOAK_SECONDS and WZ_SOAK_INSTANCES override the
// arguments, WZ_SOAK_SEED fixes the random seed, WZ_SOAK_WATCHDOG_S the watchdog limit,
// WZ_SOAK_LIST=1 lists the streams.
// Exit status 0 when the run is clean, 1 on a finding, 2 on a watchdog report.
//
// Every stream is fed from one read-only mapping that all writers share, as a host plays a
// recording it mapped read-only: a write into a chunk faults, and two instances reading the
// same bytes at once meet there.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "../guarded_bytes.h"
#include "soak_corpus.h"
#include "wzdecode/wzdec.h"

namespace {

using wz::soak::SoakStream;
using Clock = std::chrono::steady_clock;

// Builds the streams, their read-only copies, the instance slots and the thread records first,
// then starts the threads, which index those tables without a lock. One writer owns each slot: it
// opens, feeds and closes the instance, while control threads and the keeper borrow the handle
// under a shared lock. The callback finds its slot and the instance's generation in the user value
// and checks the output against what that slot was fed. At the end main sets a stop flag, halts
// instances whose writers are held, joins the threads and turns the count of findings into the
// exit status.
constexpr int kControlThreads = 4;
constexpr uint32_t kMaxSoundBlockBytes = 4096;
// Longer than the library's 10 s wait for a thread to stop, with room for sanitizers.
constexpr uint32_t kDefaultWatchdogSeconds = 45;
// Both limits lie far below the default watchdog limit, so a writer held by a stopped or paused
// instance gets several attempts at release before its call counts as stuck.
constexpr int64_t kKeeperStartAfterMs = 1000;  // a write held this long: start
constexpr int64_t kKeeperResetAfterMs = 3000;  // still held: reset and start
constexpr int kReopenOneIn = 12;               // streams between reopenings, on average

// A steady clock, so the ages computed from two readings do not jump when the system time is set.
// Compare these values only with each other; they are not dates.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// An unset or empty variable gives the fallback. Text that does not start with a number gives 0,
// not the fallback: WZ_SOAK_LIST=yes reads as 0 and lists nothing.
uint32_t EnvOr(const char* name, uint32_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

// ---- Findings -------------------------------------------------------------------------

std::atomic<uint64_t> g_findings{0};
// Keeps one message whole: a finding is written in three pieces, and the watchdog's report in many
// more.
std::mutex g_print_lock;

// mingw's printf checks follow msvcrt unless told that its C99 stdio is in use.
#if defined(__MINGW32__)
void Finding(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
void Finding(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
// Callable from any thread. fetch_add returns the count before this call, so counts 0 to 19 are
// printed and the twenty-first finding only raises the counter, which still decides the exit
// status.
void Finding(const char* format, ...) {
    // The first findings are printed; all are counted.
    if (g_findings.fetch_add(1) >= 20) return;
    std::lock_guard<std::mutex> guard(g_print_lock);
    std::fputs("soak finding: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// ---- Watchdog records: what each thread is inside -------------------------------------

struct ThreadRecord {
    std::string name;
    // Null means idle. The watchdog reads the pointer without a lock and may print it after the
    // call has ended, so it must point to a string literal or other text that lives as long as the
    // program.
    std::atomic<const char*> call{nullptr};
    std::atomic<int> slot{-1};
    std::atomic<int64_t> since_ms{0};
};

// One per thread, all created before any thread starts.
std::vector<std::unique_ptr<ThreadRecord>> g_records;
// Counts InCall scopes, not single library calls: the scope around switching audio on and starting
// adds one.
std::atomic<uint64_t> g_calls{0};

// Marks the thread inside an API call for the watchdog.
class InCall {
  public:
    // The call name is stored last because the watchdog tests it first. Were it visible before the
    // new start time, the watchdog could pair it with the time of a much earlier call and report a
    // deadlock that is none.
    InCall(ThreadRecord& record, const char* call, int slot) : record_(record) {
        record_.slot.store(slot);
        record_.since_ms.store(NowMs());
        record_.call.store(call);
        g_calls.fetch_add(1, std::memory_order_relaxed);
    }
    // Clears the mark instead of restoring an earlier one, so scopes on the same record must not
    // nest: the end of the inner one would show the thread as idle while the outer call still
    // runs.
    ~InCall() { record_.call.store(nullptr); }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

  private:
    ThreadRecord& record_;
};

// ---- Instances ------------------------------------------------------------------------

struct Slot {
    // Exclusive while the writer closes or opens; shared by a control or the keeper for one
    // call (taken with try_lock, so they never wait).
    std::shared_mutex lifetime;
    // Null while no instance is open. The slot's writer alone changes it, under the exclusive
    // lock, and can therefore read it without one; other threads need the shared lock for as long
    // as they use the handle.
    std::atomic<void*> handle{nullptr};
    // Generation of the open instance, in the callback's user value. Generations up to
    // closed_through have returned from dec_close: a callback of theirs is a fault.
    std::atomic<uint32_t> generation{0};
    std::atomic<uint32_t> closed_through{0};
    // Holds the kind of the callback now running, 0 for none, and is not a count; the watchdog
    // report prints the same value.
    std::atomic<int> pictures_inside{0};
    std::atomic<int> sound_inside{0};
    // Bit i: size i of the corpus was fed since the instance opened; random bytes turn the
    // size check off until the next opening.
    std::atomic<uint32_t> sizes_fed{0};
    std::atomic<bool> random_fed{false};
    std::atomic<int64_t> write_since_ms{0};  // 0: not inside dec_write
    std::atomic<int64_t> last_callback_ms{0};
};

// The low bits of the user value carry the slot index, the rest the generation. Slot 5 in
// generation 3 gives 3 * 256 + 5 = 773; the callback gets back 773 & 255 = 5 and 773 >> 8 = 3.
// Eight bits hold 256 slots, above the 128 that main allows.
constexpr uint32_t kSlotBits = 8;
std::vector<std::unique_ptr<Slot>> g_slots;
// The position of a size here is its bit in Slot::sizes_fed, so the order must not change once
// threads run, and the 32-bit mask has room for 32 different sizes.
std::vector<wz::soak::PictureSize> g_sizes;  // every size of the corpus, constant

std::atomic<uint64_t> g_callbacks{0};
std::atomic<uint64_t> g_pictures{0};
std::atomic<uint64_t> g_null_pictures{0};
std::atomic<uint64_t> g_sound_blocks{0};
std::atomic<uint64_t> g_snapshots{0};
std::atomic<uint64_t> g_opens{0};
std::atomic<uint64_t> g_bytes_read{0};  // keeps the callbacks' reads of the output

int SizeIndex(uint32_t width, uint32_t height) {
    for (size_t i = 0; i < g_sizes.size(); ++i) {
        if (g_sizes[i].width == width && g_sizes[i].height == height) return static_cast<int>(i);
    }
    return -1;
}

// A short stand-in for the client's work on a picture: read it all.
uint32_t Checksum(const uint8_t* data, uint32_t bytes) {
    // Samples one byte in 61, at offsets 0, 61, 122 and so on. The step is far smaller than a
    // memory page, so each page before the last is touched and an unmapped one faults here. A
    // 176x144 picture of 38016 bytes costs 624 reads.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < bytes; i += 61) sum += data[i];
    return sum;
}

void WZDEC_CALLBACK OnOutput(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                             uint32_t a, uint32_t b, uint32_t zero) {
    g_callbacks.fetch_add(1, std::memory_order_relaxed);
    const size_t index = user & ((1u << kSlotBits) - 1);
    const uint32_t generation = static_cast<uint32_t>(user >> kSlotBits);
    if (index >= g_slots.size()) {
        // Without a slot there is nothing to account the callback to, so this is the one early
        // return; the other faults are recorded and the checks go on.
        Finding("callback with an unknown user value %" PRIuPTR, user);
        return;
    }
    Slot& slot = *g_slots[index];
    slot.last_callback_ms.store(NowMs(), std::memory_order_relaxed);
    // closed_through rises only after dec_close has returned, so callbacks during the close are
    // accepted. Once generation 3 is closed, a callback carrying 3 is a finding, while one
    // carrying 4 from the reopened slot passes.
    if (generation <= slot.closed_through.load()) {
        Finding("instance %zu generation %u: callback type %u after dec_close returned", index,
                generation, type);
    }
    if (zero != 0) Finding("instance %zu: last callback argument %u", index, zero);
    // What each callback is: 1 picture, 2 null picture, 3 sound; pictures and null pictures
    // share one delivery path, sound has its own.
    const int kind = type == DEC_CALLBACK_SOUND ? 3 : data == nullptr ? 2 : 1;
    std::atomic<int>& inside = kind == 3 ? slot.sound_inside : slot.pictures_inside;
    // The exchange marks the path busy and tells in the same step what was there before. If a null
    // picture arrives while a picture callback runs, it gets back 1 and both kinds are named. A
    // separate load and store could let two callbacks both see 0.
    if (const int other = inside.exchange(kind); other != 0) {
        static const char* const kKinds[] = {"", "picture", "null picture", "sound"};
        Finding("instance %zu: a %s callback while a %s callback runs", index, kKinds[kind],
                kKinds[other]);
    }
    if (type == DEC_CALLBACK_PICTURE && data == nullptr) {
        g_null_pictures.fetch_add(1, std::memory_order_relaxed);
        if (bytes != 0 || a != 0 || b != 0)
            Finding("instance %zu: null picture with %u bytes %ux%u", index, bytes, a, b);
    } else if (type == DEC_CALLBACK_PICTURE) {
        g_pictures.fetch_add(1, std::memory_order_relaxed);
        // I420 takes one and a half bytes per pixel: 176 * 144 * 3 / 2 = 38016. The product is
        // formed in 64 bits, so huge dimensions cannot wrap round to a matching byte count.
        if (uint64_t{a} * b * 3 / 2 != bytes)
            Finding("instance %zu: picture %ux%u with %u bytes", index, a, b, bytes);
        const int size = SizeIndex(a, b);
        // Sizes are held against all streams fed since the opening, not just the current one,
        // because pictures of the previous stream may still be on their way. The test for a
        // negative index must come before the shift, which is undefined for a negative count.
        if (!slot.random_fed.load() &&
            (size < 0 || (slot.sizes_fed.load() & (1u << static_cast<unsigned>(size))) == 0)) {
            Finding("instance %zu: picture %ux%u of no stream fed to it", index, a, b);
        }
        g_bytes_read.fetch_add(Checksum(data, bytes), std::memory_order_relaxed);
    } else if (type == DEC_CALLBACK_SOUND) {
        g_sound_blocks.fetch_add(1, std::memory_order_relaxed);
        if (data == nullptr || bytes == 0 || bytes > kMaxSoundBlockBytes)
            Finding("instance %zu: sound block of %u bytes", index, bytes);
        if (a != 8 && a != 16) Finding("instance %zu: sound of %u bits per sample", index, a);
        // A null or oversized block has been reported above and is not read, since its length
        // cannot be relied on.
        if (data != nullptr && bytes <= kMaxSoundBlockBytes) {
            g_bytes_read.fetch_add(Checksum(data, bytes), std::memory_order_relaxed);
        }
    } else {
        Finding("instance %zu: callback type %u", index, type);
    }
    // Must be reached on every path after the exchange. An early return in between would leave the
    // path marked busy, and the next callback would be reported as an overlap.
    inside.store(0);
}

// ---- Writer threads: open, feed, close ---------------------------------------------------

struct Run {
    std::atomic<bool> stopping{false};
    // Also counts writers that gave up after a failed opening, since main waits until it equals
    // the number of instances.
    std::atomic<uint32_t> writers_done{0};
    // Same order as read_only below: one index picks a stream and its mapped bytes.
    const std::vector<SoakStream>* corpus = nullptr;
    // The bytes of each stream of the corpus on read-only pages, shared by every writer.
    const std::vector<std::unique_ptr<wz::test::GuardedBytes>>* read_only = nullptr;
    uint32_t seed = 0;
};

bool OpenSlot(Slot& slot, size_t index, ThreadRecord& record, std::mt19937& random) {
    // The generation is chosen before dec_open because the user value has to carry it. The first
    // one is 1, so the initial closed_through of 0 covers no instance.
    const uint32_t generation = slot.generation.load() + 1;
    DecOpenParam param{};
    param.user = (uintptr_t{generation} << kSlotBits) | index;
    param.callback = OnOutput;
    // Two to eight buffers, with one instance in five using direct delivery.
    param.picture_buffers = static_cast<int32_t>(2 + random() % 7);
    param.play_mode = static_cast<uint32_t>(random() % 4);  // 3: paced without adjustment
    param.direct_delivery = random() % 5 == 0 ? 1 : 0;
    void* handle = nullptr;
    // Held until the function returns, so no control gets in before the audio setting and the
    // start have been made. Controls that try meanwhile fail to get the lock and move on.
    std::unique_lock<std::shared_mutex> guard(slot.lifetime);
    {
        InCall call(record, "dec_open", static_cast<int>(index));
        if (dec_open(&param, &handle) != 0) {
            Finding("instance %zu: dec_open failed", index);
            return false;
        }
    }
    g_opens.fetch_add(1, std::memory_order_relaxed);
    // The new instance has been fed nothing yet, so what its predecessor was fed must not excuse a
    // picture of the wrong size.
    slot.sizes_fed.store(0);
    slot.random_fed.store(false);
    slot.generation.store(generation);
    slot.handle.store(handle);
    InCall call(record, "dec_ctrl(audio on), dec_start", static_cast<int>(index));
    uint32_t on = 1;
    dec_ctrl(handle, DEC_CTRL_SET_AUDIO, &on);
    // One opening in four is left stopped. If its writer is then held in dec_write, a random
    // control or the keeper starts the instance.
    if (random() % 4 != 0) dec_start(handle);
    return true;
}

void CloseSlot(Slot& slot, size_t index, ThreadRecord& record) {
    // Waiting for the lock counts as a call for the watchdog: a control that never returns keeps
    // its shared lock, and this writer would otherwise look idle.
    record.call.store("waiting for controls to leave the instance");
    record.since_ms.store(NowMs());
    std::unique_lock<std::shared_mutex> guard(slot.lifetime);
    // With the exclusive lock held no borrowed handle is in use, and whoever gets the lock
    // afterwards finds null until the next opening.
    void* handle = slot.handle.exchange(nullptr);
    if (handle == nullptr) return;
    {
        InCall call(record, "dec_close", static_cast<int>(index));
        dec_close(handle);
    }
    // Set after dec_close returns and before the next opening raises the generation. Any earlier,
    // and callbacks that still run during the close would be reported as late.
    slot.closed_through.store(slot.generation.load());
}

void Feed(Slot& slot, size_t index, ThreadRecord& record, const SoakStream& stream,
          const uint8_t* read_only, std::mt19937& random, const Run& run) {
    // The random flag and the size bits are set before the first write, because the first pictures
    // may be delivered while that write is still running.
    if (stream.random) slot.random_fed.store(true);
    for (const auto& size : stream.sizes) {
        const int i = SizeIndex(size.width, size.height);
        if (i >= 0) slot.sizes_fed.fetch_or(1u << static_cast<unsigned>(i));
    }
    // The library only reads the chunks: the bytes are the read-only mapping every writer
    // shares. dec_write's pointer is writable for its old signature.
    uint8_t* const bytes = const_cast<uint8_t*>(read_only);
    const size_t size = stream.bytes.size();
    // One read is enough for the whole stream: the only thread that closes this instance is the
    // one running this loop.
    void* handle = slot.handle.load();
    size_t at = 0;
    while (at < size && !run.stopping.load()) {
        // One chunk in three has 1 to 64 bytes, which splits headers across writes; the others
        // have up to 65536. The rest of the stream caps the draw: with 100 bytes left, a draw of
        // 5000 becomes 100. A chunk is never empty, so the loop always advances.
        const size_t chunk = std::min<size_t>(size - at,
                                              random() % 3 == 0 ? 1 + random() % 64
                                                                : 1 + random() % 65536);
        // Kept in the slot besides the thread record because the keeper and the end of main look
        // for held writers by instance.
        slot.write_since_ms.store(NowMs());
        {
            InCall call(record, "dec_write", static_cast<int>(index));
            dec_write(handle, bytes + at, static_cast<uint32_t>(chunk));
        }
        slot.write_since_ms.store(0);
        at += chunk;
    }
}

void WriterLoop(size_t index, ThreadRecord& record, const Run& run) {
    // Each writer has its own sequence, derived from the seed and its index, so a fixed seed
    // repeats its draws. How the threads interleave still differs from run to run.
    std::mt19937 random(run.seed * 7919u + static_cast<uint32_t>(index));
    Slot& slot = *g_slots[index];
    if (!OpenSlot(slot, index, record, random)) return;
    while (!run.stopping.load()) {
        const size_t pick = random() % run.corpus->size();
        // The next stream usually goes into the same open instance, right behind the last one, so
        // changes of size and recovery after damage happen without a reopening.
        Feed(slot, index, record, (*run.corpus)[pick], (*run.read_only)[pick]->data(), random, run);
        if (random() % kReopenOneIn == 0) {
            CloseSlot(slot, index, record);
            if (!OpenSlot(slot, index, record, random)) return;
        }
    }
    CloseSlot(slot, index, record);
}

void WriterThread(size_t index, ThreadRecord& record, Run& run) {
    WriterLoop(index, record, run);
    // Stands outside WriterLoop so that each of its returns is counted; a missed one would keep
    // main waiting at the end of the run.
    run.writers_done.fetch_add(1);
}

// ---- Control threads and keeper ----------------------------------------------------------

void CheckSnapshot(const uint8_t* record, int result, int command, size_t index) {
    // The snapshot starts with width and height, four bytes each. memcpy reads them without asking
    // for any alignment of the buffer.
    uint32_t width, height;
    std::memcpy(&width, record, 4);
    std::memcpy(&height, record + 4, 4);
    if (result == 1) {
        g_snapshots.fetch_add(1, std::memory_order_relaxed);
        // The eight header bytes count towards the limit: 176x144 needs 8 + 38016 = 38024 bytes.
        if (width == 0 || height == 0 || 8 + uint64_t{width} * height * 3 / 2 > DEC_SNAPSHOT_MAX_BYTES)
            Finding("instance %zu: snapshot %d gave %ux%u", index, command, width, height);
    } else if (result == 0 && (width != 0 || height != 0)) {
        // The caller fills these eight bytes with a nonzero pattern beforehand, so zeros here show
        // that the library wrote them.
        Finding("instance %zu: snapshot %d gave 0 with %ux%u", index, command, width, height);
    } else if (result != 0 && result != 1) {
        Finding("instance %zu: snapshot %d gave %d", index, command, result);
    }
}

uint32_t RandomRate(std::mt19937& random) {
    static const uint32_t kCommon[] = {25, 25, 25, 50, 12, 100, 0, 250, 300};
    // Half the draws come from the table, where 25 has three of nine entries; the other half are
    // spread evenly over 0 to 300.
    return random() % 2 ? kCommon[random() % std::size(kCommon)] : random() % 301;
}

// The caller holds the slot's shared lock throughout, which keeps the handle open for the one call
// made here.
void OneControl(void* handle, size_t index, ThreadRecord& record, std::mt19937& random,
                std::vector<uint8_t>& snapshot) {
    // Values 0 to 6 pick one function each; the remaining five of twelve go to dec_ctrl, which has
    // many commands to cover.
    const int op = static_cast<int>(random() % 12);
    switch (op) {
        case 0: {
            InCall call(record, "dec_start", static_cast<int>(index));
            dec_start(handle);
            break;
        }
        case 1: {
            InCall call(record, "dec_stop", static_cast<int>(index));
            dec_stop(handle);
            break;
        }
        case 2: {
            InCall call(record, "dec_pause", static_cast<int>(index));
            dec_pause(handle);
            break;
        }
        case 3: {
            InCall call(record, "dec_step_go", static_cast<int>(index));
            dec_step_go(handle);
            break;
        }
        case 4: {
            InCall call(record, "dec_change_rate", static_cast<int>(index));
            dec_change_rate(handle, RandomRate(random));
            break;
        }
        case 5: {
            InCall call(record, "dec_reset", static_cast<int>(index));
            dec_reset(handle, static_cast<uint32_t>(random() % 6));
            break;
        }
        case 6: {
            InCall call(record, "dec_step_mode", static_cast<int>(index));
            dec_step_mode(handle, static_cast<uint32_t>(random()));
            break;
        }
        default: {
            const int command = static_cast<int>(random() % 18);  // 0 and 17 are unknown
            uint32_t words[2] = {static_cast<uint32_t>(random()), static_cast<uint32_t>(random())};
            void* argument = words;
            switch (command) {
                case DEC_CTRL_SNAPSHOT_NEWEST:
                case DEC_CTRL_SNAPSHOT_SHOWN:
                    std::memset(snapshot.data(), 0xA5, 8);
                    argument = snapshot.data();
                    break;
                case DEC_CTRL_SET_DISPLAY:
                case DEC_CTRL_SET_VIDEO:
                    words[0] = random() % 4 != 0;  // mostly on
                    break;
                case DEC_CTRL_SET_AUDIO:
                case DEC_CTRL_SET_TIMER_DELIVERY:
                    words[0] &= 1;
                    break;
                case DEC_CTRL_SET_SEEK_TARGET:
                    // Two times in three the target is 0, otherwise it lies between 0 and 3999.
                    words[0] = random() % 3 == 0 ? words[0] % 4000 : 0;
                    break;
                default:
                    break;
            }
            // Comes after the switch so that any command can meet a null argument. A snapshot
            // command then no longer points at the buffer, and the comparison below skips its
            // check.
            if (random() % 16 == 0) argument = nullptr;
            InCall call(record, "dec_ctrl", static_cast<int>(index));
            const int result = dec_ctrl(handle, command, argument);
            if (argument == snapshot.data()) CheckSnapshot(snapshot.data(), result, command, index);
            if (command == 0 || command == 17) {
                // Unknown commands must give -1 whatever the argument, null included.
                if (result != -1) Finding("instance %zu: dec_ctrl %d gave %d", index, command, result);
            }
            break;
        }
    }
}

void ControlThread(int id, ThreadRecord& record, const Run& run) {
    std::mt19937 random(run.seed * 104729u + 1000u + static_cast<uint32_t>(id));
    std::vector<uint8_t> snapshot(DEC_SNAPSHOT_MAX_BYTES);
    while (!run.stopping.load()) {
        const size_t index = random() % g_slots.size();
        Slot& slot = *g_slots[index];
        // Never waits: if the writer is opening or closing this instance, the round is skipped and
        // another slot is drawn after the pause.
        std::shared_lock<std::shared_mutex> guard(slot.lifetime, std::try_to_lock);
        void* handle = guard.owns_lock() ? slot.handle.load() : nullptr;
        if (handle != nullptr) OneControl(handle, index, record, random, snapshot);
        // Releases the lock before the sleep; kept through it, the lock would hold up a writer
        // that wants to close.
        guard = {};
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 2000));
    }
}

// Restarts instances whose writer has been held for long, so that stops, pauses and halts
// from the control threads never hold a writer for good.
void KeeperThread(ThreadRecord& record, const Run& run) {
    while (!run.stopping.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (size_t index = 0; index < g_slots.size(); ++index) {
            Slot& slot = *g_slots[index];
            // Read without the lock, so the write may have ended by the time the calls below are
            // made; an instance that is running again then gets an extra start.
            const int64_t since = slot.write_since_ms.load();
            if (since == 0 || NowMs() - since < kKeeperStartAfterMs) continue;
            std::shared_lock<std::shared_mutex> guard(slot.lifetime, std::try_to_lock);
            void* handle = guard.owns_lock() ? slot.handle.load() : nullptr;
            if (handle == nullptr) continue;
            InCall call(record, "keeper: dec_start", static_cast<int>(index));
            // A write held for 1.5 s gets only the start, one held for 3.2 s is reset first. The
            // reset has to come before the start, which sets the emptied instance going.
            if (NowMs() - since >= kKeeperResetAfterMs) dec_reset(handle, DEC_RESET_ALL);
            uint32_t on = 1;
            // Random controls may have switched display or video off, so both are put back on
            // before the start.
            dec_ctrl(handle, DEC_CTRL_SET_DISPLAY, &on);
            dec_ctrl(handle, DEC_CTRL_SET_VIDEO, &on);
            dec_start(handle);
        }
    }
}

// ---- Watchdog ----------------------------------------------------------------------------

void DeadlockReport(const ThreadRecord& stuck, int64_t now) {
    std::lock_guard<std::mutex> guard(g_print_lock);
    std::fprintf(stderr, "\nsoak watchdog: %s has been inside %s on instance %d for %" PRId64
                         " ms\ndeadlock report, every thread:\n",
                 stuck.name.c_str(), stuck.call.load() ? stuck.call.load() : "?",
                 stuck.slot.load(), now - stuck.since_ms.load());
    // The other threads keep running, so each line is a momentary reading. No slot lock is taken
    // here, because the stuck thread may be holding it.
    for (const auto& record : g_records) {
        const char* call = record->call.load();
        if (call == nullptr) {
            std::fprintf(stderr, "  %-12s idle\n", record->name.c_str());
        } else {
            std::fprintf(stderr, "  %-12s inside %s on instance %d for %" PRId64 " ms\n",
                         record->name.c_str(), call, record->slot.load(),
                         now - record->since_ms.load());
        }
    }
    std::fprintf(stderr, "instances:\n");
    for (size_t i = 0; i < g_slots.size(); ++i) {
        const Slot& slot = *g_slots[i];
        const int64_t write = slot.write_since_ms.load();
        std::fprintf(stderr,
                     "  %2zu handle %p generation %u, picture callbacks inside %d, sound %d, "
                     "writing for %" PRId64 " ms, last callback %" PRId64 " ms ago\n",
                     i, slot.handle.load(), slot.generation.load(), slot.pictures_inside.load(),
                     slot.sound_inside.load(), write ? now - write : 0,
                     now - slot.last_callback_ms.load());
    }
    // Needed before std::_Exit in the caller, which does not promise to flush the streams.
    std::fflush(stderr);
}

void WatchdogThread(uint32_t limit_ms, const std::atomic<bool>& done) {
    while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const int64_t now = NowMs();
        for (const auto& record : g_records) {
            // A call that began after now was read gives a negative age, which stays below the
            // limit because the comparison is made in 64 bits.
            if (record->call.load() != nullptr && now - record->since_ms.load() > limit_ms) {
                DeadlockReport(*record, now);
                // Ends the process without destructors or joins, since joining the stuck thread
                // would never return.
                std::_Exit(2);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t seconds = EnvOr("WZ_SOAK_SECONDS", argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 3);
    uint32_t instances = EnvOr("WZ_SOAK_INSTANCES", argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16);
    // At least one instance, and at most 128 so that each index fits the slot bits of the user
    // value.
    instances = std::max(1u, std::min(instances, 128u));
    const uint32_t seed = EnvOr("WZ_SOAK_SEED", static_cast<uint32_t>(std::random_device{}()));
    const uint32_t watchdog_ms = EnvOr("WZ_SOAK_WATCHDOG_S", kDefaultWatchdogSeconds) * 1000u;

    std::vector<SoakStream> corpus;
    std::string error;
    if (!wz::soak::BuildCorpus(seed, &corpus, &error)) {
        std::fprintf(stderr, "soak: cannot build the streams: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<wz::test::GuardedBytes>> read_only;
    for (const SoakStream& stream : corpus) {
        for (const auto& size : stream.sizes) {
            // Adds each size once. The table must be complete before the first thread starts,
            // because callbacks search it without a lock.
            if (SizeIndex(size.width, size.height) < 0) g_sizes.push_back(size);
        }
        auto mapped = std::make_unique<wz::test::GuardedBytes>(stream.bytes.size());
        if (mapped->data() == nullptr) {
            std::fprintf(stderr, "soak: cannot map %zu bytes\n", stream.bytes.size());
            return 1;
        }
        std::memcpy(mapped->data(), stream.bytes.data(), stream.bytes.size());
        // The copy has to come first: after this call a write to the pages faults.
        if (!mapped->MakeReadOnly()) {
            std::fprintf(stderr, "soak: cannot make the stream bytes read-only\n");
            return 1;
        }
        read_only.push_back(std::move(mapped));
    }
    std::printf("soak: %u s, %u instances, %zu streams, seed %u\n", seconds, instances,
                corpus.size(), seed);
    if (EnvOr("WZ_SOAK_LIST", 0) != 0) {
        for (const SoakStream& stream : corpus)
            std::printf("  %-22s %8zu bytes\n", stream.name.c_str(), stream.bytes.size());
    }
    std::fflush(stdout);

    for (uint32_t i = 0; i < instances; ++i) g_slots.push_back(std::make_unique<Slot>());
    const auto add_record = [](std::string name) -> ThreadRecord& {
        g_records.push_back(std::make_unique<ThreadRecord>());
        g_records.back()->name = std::move(name);
        // The reference stays valid while the vector grows, because each record has its own
        // allocation.
        return *g_records.back();
    };
    std::vector<ThreadRecord*> writer_records, control_records;
    for (uint32_t i = 0; i < instances; ++i)
        writer_records.push_back(&add_record("writer " + std::to_string(i)));
    for (int i = 0; i < kControlThreads; ++i)
        control_records.push_back(&add_record("control " + std::to_string(i)));
    ThreadRecord& keeper_record = add_record("keeper");
    ThreadRecord& main_record = add_record("main");

    Run run;
    run.corpus = &corpus;
    run.read_only = &read_only;
    run.seed = seed;
    std::atomic<bool> watchdog_done{false};
    // Started before the writers so that their first dec_open is already watched, and kept out of
    // the thread list because it must also watch the joins.
    std::thread watchdog(WatchdogThread, watchdog_ms, std::cref(watchdog_done));

    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < instances; ++i)
        threads.emplace_back(WriterThread, size_t{i}, std::ref(*writer_records[i]), std::ref(run));
    for (int i = 0; i < kControlThreads; ++i)
        threads.emplace_back(ControlThread, i, std::ref(*control_records[i]), std::cref(run));
    threads.emplace_back(KeeperThread, std::ref(keeper_record), std::cref(run));

    const int64_t started = NowMs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    run.stopping.store(true);
    // Writers held by a stopped or paused instance are released by a halt.
    while (run.writers_done.load() < instances) {
        // Repeated every 50 ms: a control or keeper call already under way can start an instance
        // again after its halt, and a writer may enter another write just after this check.
        for (const auto& slot : g_slots) {
            std::shared_lock<std::shared_mutex> guard(slot->lifetime, std::try_to_lock);
            void* handle = guard.owns_lock() ? slot->handle.load() : nullptr;
            if (handle != nullptr && slot->write_since_ms.load() != 0) {
                InCall call(main_record, "dec_reset(halt) to end the run", -1);
                dec_reset(handle, DEC_RESET_HALT);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Lets the watchdog end the run if one of the joins never returns.
    main_record.call.store("joining the threads");
    main_record.since_ms.store(NowMs());
    for (std::thread& thread : threads) thread.join();
    main_record.call.store(nullptr);
    // Late callbacks of closed instances would show up here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watchdog_done.store(true);
    watchdog.join();

    // Includes the shutdown and the wait for late callbacks, so a run of 3 s reports at least 3.2
    // s.
    const double elapsed = static_cast<double>(NowMs() - started) / 1000.0;
    std::printf("soak: %.1f s, %" PRIu64 " calls, %" PRIu64 " opens, %" PRIu64
                " callbacks: %" PRIu64 " pictures, %" PRIu64 " null pictures, %" PRIu64
                " sound blocks; %" PRIu64 " snapshots; %" PRIu64 " findings\n",
                elapsed, g_calls.load(), g_opens.load(), g_callbacks.load(), g_pictures.load(),
                g_null_pictures.load(), g_sound_blocks.load(), g_snapshots.load(),
                g_findings.load());
    return g_findings.load() == 0 ? 0 : 1;
}
