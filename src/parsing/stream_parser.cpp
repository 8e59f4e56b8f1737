// The chunk algorithm shared by every format: buffering, search, frame assembly, queueing.
#include "parsing/stream_parser.h"

#include <algorithm>
#include <cstring>

#include "parsing/byte_load.h"

namespace wz::parsing {
namespace {

constexpr uint32_t kNoWindow = 0xFFFFFFFF;  // window at the start of a call: nothing scanned yet
constexpr uint32_t kMinSearch = 16;         // fewer unscanned bytes are kept for the next call
// Held bytes up to this many are scanned on their own before the chunk is scanned in place
// (see ScanHeldThenChunk); longer ones are joined with the chunk as a whole.
constexpr uint32_t kShortHeld = 64;

}  // namespace

StreamParser::StreamParser(uint8_t* input_buffer) : buffer(input_buffer), read_pos(input_buffer) {}

StreamParser::~StreamParser() = default;  // the frame list owns every record, current included

void StreamParser::SetAudioFormat(WZ_FRAME_INFO& record, uint32_t rate_code) {
    static constexpr uint32_t kRates[] = {8000,  4000,  8000,  11025, 16000,
                                          20000, 22050, 32000, 44100, 48000};
    record.sample_rate = rate_code < std::size(kRates) ? kRates[rate_code] : 8000;
    record.bits_per_sample = (record.encoding == 7 || record.encoding == 30) ? 8 : 16;
}

void StreamParser::DropEverything() {
    terminator_offset = 0;
    need = 0;
    held = 0;
    left = 0;
    read_pos = buffer;
    if (current != nullptr) {
        frames.ReleaseRecord(current);
        current = nullptr;
    }
}

int StreamParser::InputData(const uint8_t* chunk, uint32_t length) {
    if (chunk == nullptr || length == 0) return -1;
    // Records point into the chunk through the public struct's writable pointers; the
    // parser itself never writes through them (see PlaceTerminator).
    uint8_t* const data = const_cast<uint8_t*>(chunk);
    if (uint64_t{held} + length > kInputLimit) {
        DropEverything();
        return 0;
    }
    if (read_pos != buffer) {
        std::memmove(buffer, read_pos, held);
        read_pos = buffer;
    }
    frames.RecycleReady();
    window = kNoWindow;
    copies_end = 0;

    if (need == 0) {
        if (held != 0 && held <= kShortHeld && length >= kMinSearch && !byte_by_byte_search) {
            return ScanHeldThenChunk(data, length);
        }
        if (held != 0) {
            std::memcpy(buffer + held, data, length);
            held += length;
            read_pos = buffer;
            left = held;
            scan_begin = buffer;
        } else {
            read_pos = data;
            left = length;
            scan_begin = data;
        }
        return ScanAndQueue();
    }

    // A frame is in progress: its first part lies at the start of the buffer.
    if (length < need) {
        std::memcpy(buffer + held, data, length);
        held += length;
        need -= length;
        return 0;
    }
    if (current == nullptr) {
        need = 0;
        held = 0;
        return 0;
    }
    std::memcpy(buffer + held, data, need);
    held += need;
    read_pos = data + need;
    left = length - need;
    scan_begin = data;
    const bool accepted = CheckFrameEnd();
    if (!accepted) {
        current->payload_length = 0;
        held = 0;
        read_pos = data;
        left = length;
        // The end check's bytes lie behind the chunk's first byte: the search restarts with
        // nothing scanned, so that no frame start can be formed from bytes before the chunk.
        window = kNoWindow;
    }
    need = 0;
    QueueCurrent(accepted);
    return ScanAndQueue();
}

// Held bytes are joined with the chunk by copying the chunk behind them. When only a few
// bytes are held (the last four scanned, a short tail) and no frame starts before the
// chunk's own first four bytes fill the window, nothing of the chunk needs to move: the
// held bytes and those four are searched in the buffer, and the search goes on in the
// chunk where it lies. A frame start found earlier falls back to the joined copy. Either
// way every test, record and held byte is that of the joined scan.
int StreamParser::ScanHeldThenChunk(const uint8_t* chunk, uint32_t length) {
    uint8_t* const data = const_cast<uint8_t*>(chunk);  // read only, as in InputData
    const uint32_t held_before = held;
    std::memcpy(buffer + held_before, data, 4);
    read_pos = buffer;
    left = held_before + length;  // all of the data of this call, as in the joined scan
    scan_begin = buffer;
    const uint8_t* const chunk_takes_over = buffer + held_before + 4;
    while (read_pos < chunk_takes_over) {  // left stays above 11: no end of data in reach
        if (IsFrameStart(window)) {
            std::memcpy(buffer + held_before + 4, data + 4, length - 4);
            held = held_before + length;
            return ScanAndQueue(Resume::FoundStart);
        }
        window = window << 8 | *read_pos++;
        --left;
    }
    // The window now holds the chunk's first four bytes; nothing in the buffer is in use.
    held = 0;
    read_pos = data + 4;
    scan_begin = data;
    return ScanAndQueue(SearchFromAlignedWindow() ? Resume::FoundStart : Resume::NoStart);
}

int StreamParser::ScanAndQueue(Resume resume) {
    for (;;) {
        bool found;
        if (resume != Resume::Scan) {
            found = resume == Resume::FoundStart;
            resume = Resume::Scan;
        } else {
            if (left == 0) {
                KeepLastFour();
                return 0;
            }
            if (left < kMinSearch) {
                KeepWindowAndRest(window != kNoWindow);
                return 0;
            }
            found = byte_by_byte_search ? SearchByteByByte() : Search();
        }
        if (!found) {
            KeepLastFour();
            return 0;
        }
        if (!ParseHeader()) {
            if (current != nullptr) {
                frames.ReleaseRecord(current);
                current = nullptr;
            }
            KeepWindowAndRest(true);
            return 0;
        }
        if (need > left) {
            if (need >= kTooLargeMissing) {
                GiveUpTooLargeFrame();
            } else {
                KeepPartialFrame();
            }
            return 0;
        }
        read_pos += need;
        left -= need;
        const bool accepted = CheckFrameEnd();
        if (!accepted) {
            // Search on inside the rejected frame, behind its header and the bytes the end
            // check consumed.
            current->payload_length = 0;
            read_pos -= need;
            left += need;
        }
        need = 0;
        QueueCurrent(accepted);
    }
}

void StreamParser::QueueCurrent(bool accepted) {
    if (accepted) PlaceTerminator();
    terminator_offset = 0;
    frames.QueueReady(current);
    current = nullptr;
}

// The zero byte is never written into the caller's chunk: a host may hand in a read-only
// mapping, or the same chunk to several parsers. A frame that lies there is copied whole,
// so that frame_start, payload and the zero keep their places relative to each other.
void StreamParser::PlaceTerminator() {
    if (terminator_offset == 0 || terminator_offset >= current->frame_length) return;
    uint8_t* frame = current->frame_start;
    if (!InBuffer(frame)) {
        const size_t at = std::max(size_t{held}, copies_end);
        const size_t bytes = current->frame_length;
        if (at + bytes > kInputBufferCapacity) {  // excluded by the bound; kept as a guard
            current->payload_length = 0;
            return;
        }
        uint8_t* copy = buffer + at;
        std::memcpy(copy, frame, bytes);
        copies_end = at + bytes;
        current->payload = copy + (current->payload - frame);
        current->frame_start = copy;
        frame = copy;
    }
    frame[terminator_offset] = 0;
}

// The literal rule: the window is tested before each shift, so the window formed by the
// very last byte is not tested in this call.
bool StreamParser::SearchByteByByte() {
    do {
        if (IsFrameStart(window)) return true;
        window = window << 8 | *read_pos++;
        --left;
    } while (left != 0);
    return false;
}

// The same result as SearchByteByByte without a call per byte. The first four windows still
// hold bytes from before read_pos (or none), so they are tested one by one; from then on
// the window is exactly the four bytes before read_pos, and the format's scanner looks for
// the first of them that begins a frame.
bool StreamParser::Search() {
    for (int i = 0; i < 4; ++i) {  // left >= kMinSearch, so each of these tests happens
        if (IsFrameStart(window)) return true;
        window = window << 8 | *read_pos++;
        --left;
    }
    return SearchFromAlignedWindow();
}

// With the window equal to the four bytes before read_pos: the windows still to test start
// at q[0] .. q[left - 1]; the one ending on the last byte (starting at q[left]) is not tested.
bool StreamParser::SearchFromAlignedWindow() {
    const uint8_t* q = read_pos - 4;
    const size_t n = size_t{left} + 3;
    const size_t j = FindFrameStart(q, n);
    if (j + 4 <= n) {
        read_pos += j;
        left -= static_cast<uint32_t>(j);
        window = LoadBe32(read_pos - 4);
        return true;
    }
    read_pos += left;
    left = 0;
    window = LoadBe32(read_pos - 4);
    return false;
}

uint8_t* StreamParser::HoldOverSpace(size_t bytes) {
    const size_t at = std::max(size_t{held}, copies_end);
    if (at + bytes > kInputBufferCapacity) {  // excluded by the bound; kept as a guard
        DropEverything();
        return nullptr;
    }
    return buffer + at;
}

// Nothing more to scan: the last four bytes of the stream are scanned again next call.
void StreamParser::KeepLastFour() {
    uint8_t last[4];
    const size_t in_data = static_cast<size_t>(read_pos - scan_begin);
    if (in_data >= 4) {
        std::memcpy(last, read_pos - 4, 4);
    } else {
        // Only right after a frame completed in the buffer: its last bytes come first.
        const size_t from_buffer = 4 - in_data;
        if (held < from_buffer) {  // cannot happen: such a frame is at least 8 bytes long
            DropEverything();
            return;
        }
        std::memcpy(last, buffer + held - from_buffer, from_buffer);
        std::memcpy(last + from_buffer, scan_begin, in_data);
    }
    uint8_t* dst = HoldOverSpace(4);
    if (dst == nullptr) return;
    std::memcpy(dst, last, 4);
    read_pos = dst;
    held = 4;
    need = 0;
}

// Keeps the window's four bytes (when asked) and the unscanned bytes behind them.
void StreamParser::KeepWindowAndRest(bool with_window) {
    const size_t window_bytes = with_window ? 4 : 0;
    uint8_t* dst = HoldOverSpace(window_bytes + left);
    if (dst == nullptr) return;
    if (with_window) StoreBe32(dst, window);
    std::memmove(dst + window_bytes, read_pos, left);  // the source ends where dst begins at most
    read_pos = dst;
    held = static_cast<uint32_t>(window_bytes + left);
    need = 0;
}

// The frame continues in a later chunk: its bytes so far are kept, and the record's
// pointers already point where those bytes will lie after the next call's compaction.
void StreamParser::KeepPartialFrame() {
    const uint32_t before = current->frame_length - need;  // frame bytes before read_pos
    if (before > static_cast<size_t>(read_pos - scan_begin)) {
        // Every format keeps frame_length - need equal to the header bytes consumed whenever
        // a frame can outrun its chunk; a record breaking that is given up, not followed.
        GiveUpTooLargeFrame();
        return;
    }
    const size_t bytes = size_t{before} + left;
    uint8_t* dst = HoldOverSpace(bytes);
    if (dst == nullptr) return;
    std::memmove(dst, read_pos - before, bytes);
    const ptrdiff_t payload_offset = current->payload - current->frame_start;
    current->frame_start = buffer;
    current->payload = buffer + payload_offset;
    read_pos = dst;
    held = static_cast<uint32_t>(bytes);
    need -= left;
    left = 0;
}

void StreamParser::GiveUpTooLargeFrame() {
    current->payload_length = 0;
    QueueCurrent(false);
    held = 0;
    need = 0;
    left = 0;
    read_pos = buffer;
}

WZ_FRAME_INFO* StreamParser::GetNextFrame() {
    last_returned = frames.PopReady();
    if (last_returned != nullptr) frames.ReleaseRecord(last_returned);
    return last_returned;
}

WZ_FRAME_INFO* StreamParser::GetNextKeyFrame() {
    while (WZ_FRAME_INFO* record = frames.PopReady()) {
        last_returned = record;
        frames.ReleaseRecord(record);
        // Audio and data records may carry a subtype of 0 that no parse set.
        if (record->frame_type == WZ_FRAME_VIDEO && record->frame_subtype == WZ_VIDEO_KEY) {
            return record;
        }
    }
    return nullptr;
}

int StreamParser::Reset(int level) {
    if (level == 2) return 0;
    read_pos = buffer;
    need = 0;
    held = 0;
    left = 0;
    copies_end = 0;
    terminator_offset = 0;
    frames.RecycleReady();
    last_seq = 0;
    if (current != nullptr) {
        frames.ReleaseRecord(current);
        current = nullptr;
    }
    return 0;
}

}  // namespace wz::parsing
