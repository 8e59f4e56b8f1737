// Base of the format parsers: takes the stream in chunks of any size, finds frame starts,
// joins frames that straddle chunks and queues one record per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <wzdecode/wzsp.h>

#include "parsing/frame_list.h"

namespace wz::parsing {

// The most bytes one call may have in hand (held bytes plus the chunk); a chunk that would
// pass it makes the parser drop everything.
inline constexpr uint32_t kInputLimit = 7'372'800;
// A frame whose missing part is this long or longer is given up as invalid.
inline constexpr uint32_t kTooLargeMissing = 3'686'400;

// Bytes held over for the next call are written behind the data of the current call, so
// that every record queued during the call stays valid. How far behind the data can they
// reach? The data of a call is at most kInputLimit bytes: either the caller's chunk (then
// the buffer holds at most a frame completed from the previous call, and that frame plus
// the chunk are within kInputLimit), or the held bytes with the chunk appended in the
// buffer. What a call holds over is one of: the last four bytes, a tail of at most 19
// bytes, or the search window's four bytes (which replace bytes already scanned) and the
// unscanned rest, or a partial frame from its first byte to the end of the data; never more
// than the data itself plus 19 bytes. When the data is the caller's chunk, the frames that
// must be served from the parser's own memory (see PlaceTerminator) are copied whole behind
// the held frame first: accepted frames do not overlap, so these copies take at most the
// chunk's length, and the held frame, the copies and the chunk's hold-over still fit in
// 2 * kInputLimit + 19 bytes. Held-over bytes therefore end at most 2 * kInputLimit + 19
// bytes into the buffer; the slack rounds that up. A write that would still pass the end
// is refused by dropping everything, as for an oversized chunk.
inline constexpr size_t kInputBufferCapacity = 2 * size_t{kInputLimit} + 64;

// Not thread-safe: one caller drives a parser at a time (input, fetches and resets in
// turn); every member below is touched by that caller only.
class StreamParser {
  public:
    // buffer: kInputBufferCapacity bytes, owned by the caller and outliving the parser.
    explicit StreamParser(uint8_t* buffer);
    virtual ~StreamParser();
    StreamParser(const StreamParser&) = delete;
    StreamParser& operator=(const StreamParser&) = delete;

    // Returns -1 for null data or a zero length, 0 otherwise (also when bytes are dropped).
    // The chunk is only read, never written: a caller may hand in read-only memory, and
    // several parsers may read one chunk at the same time.
    int InputData(const uint8_t* data, uint32_t length);
    WZ_FRAME_INFO* GetNextFrame();
    // The next video key frame; every record before it is dropped.
    WZ_FRAME_INFO* GetNextKeyFrame();
    // Level 2 does nothing; any other level drops held bytes, queued records and the frame
    // in progress. Members of the concrete formats are kept.
    int Reset(int level);

    // For tests: the bytes kept for the next call, the bytes still missing for the frame in
    // progress, the pool, and a switch to the byte-by-byte search.
    std::span<const uint8_t> HeldBytes() const { return {read_pos, held}; }
    uint32_t MissingBytes() const { return need; }
    const FrameList<WZ_FRAME_INFO>& Frames() const { return frames; }
    const uint8_t* InputBuffer() const { return buffer; }
    void UseByteByByteSearch(bool on) { byte_by_byte_search = on; }

  protected:
    // Does the window (the four bytes just before read_pos, earliest in the top bits) begin
    // a frame?
    virtual bool IsFrameStart(uint32_t window_value) const = 0;
    // The same test over a run of bytes: the smallest j with j + 4 <= n for which
    // p[j..j+4) begins a frame, or n when there is none. Called once per search, never per
    // byte.
    virtual size_t FindFrameStart(const uint8_t* p, size_t n) const = 0;
    // With read_pos just after the four start bytes: false when too few bytes are at hand
    // for the header. On true: current holds a filled record, read_pos has moved past the
    // header bytes consumed (left lowered as much), and need counts the frame's bytes from
    // read_pos on, so that frame_length - need bytes of the frame lie before read_pos.
    virtual bool ParseHeader() { return true; }
    // With read_pos at the end of the frame; may consume bytes; false rejects the frame.
    virtual bool CheckFrameEnd() { return true; }

    WZ_FRAME_INFO* TakeFreeRecord() { return frames.TakeFree(); }
    // Asks for a zero byte at this offset from the current record's frame_start (inside the
    // frame), written once the frame is accepted whole. 0 asks for none.
    void TerminateAt(uint32_t offset_in_frame) { terminator_offset = offset_in_frame; }
    // sample_rate from a rate code byte, bits_per_sample from the record's encoding.
    static void SetAudioFormat(WZ_FRAME_INFO& record, uint32_t rate_code);
    // The end check of every format: up to four bytes after the frame are shifted into the
    // window, and after k bytes the window must be a k-byte beginning of a frame start
    // (is_prefix(window, k)). Running out of bytes before a mismatch passes.
    template <class IsPrefix>
    bool FrameStartFollows(IsPrefix is_prefix) {
        window = 0;
        for (int k = 1; k <= 4 && left != 0; ++k) {
            window = window << 8 | *read_pos++;
            --left;
            if (!is_prefix(window, k)) return false;
        }
        return true;
    }

    FrameList<WZ_FRAME_INFO> frames;
    WZ_FRAME_INFO* current = nullptr;        // record being assembled, or null
    WZ_FRAME_INFO* last_returned = nullptr;  // handed out by the latest fetch
    uint8_t* const buffer;                   // input buffer, kInputBufferCapacity bytes
    // Scan position, in buffer or the caller's chunk. Writable only because the records'
    // pointers have the public struct's type: nothing writes through it into a chunk.
    uint8_t* read_pos;
    uint32_t window = 0;    // the last four bytes scanned, earliest in the top bits
    uint32_t need = 0;      // bytes still missing for current; 0 when no frame is in progress
    uint32_t held = 0;      // bytes kept at read_pos in buffer for the next call
    uint32_t left = 0;      // bytes still to scan from read_pos in this call
    uint32_t last_seq = 0;  // sequence state of a format; cleared by Reset

  private:
    // How a scan continues: from the top (step by step), or with a search already done.
    enum class Resume { Scan, FoundStart, NoStart };
    void DropEverything();
    int ScanHeldThenChunk(const uint8_t* data, uint32_t length);
    // Queues current as parsed. A frame accepted with a terminator asked for gets its zero
    // byte in the parser's own memory: in place when the frame lies in buffer, else in a
    // whole copy of the frame made in buffer, to which the record's pointers move.
    void QueueCurrent(bool accepted);
    void PlaceTerminator();
    bool InBuffer(const uint8_t* p) const {
        return p >= buffer && p < buffer + kInputBufferCapacity;
    }
    int ScanAndQueue(Resume resume = Resume::Scan);
    bool Search();
    bool SearchFromAlignedWindow();
    bool SearchByteByByte();
    // Room for bytes held over behind the data, or null (after dropping everything) when
    // they would not fit.
    uint8_t* HoldOverSpace(size_t bytes);
    void KeepLastFour();
    void KeepWindowAndRest(bool with_window);
    void KeepPartialFrame();
    void GiveUpTooLargeFrame();

    const uint8_t* scan_begin = nullptr;  // first byte of the data scanned in this call
    // Offset in buffer behind the whole-frame copies made in this call (0 when none); the
    // copies begin behind the held frame, the bytes held over behind both.
    size_t copies_end = 0;
    uint32_t terminator_offset = 0;  // asked for by the format for current; 0 for none
    bool byte_by_byte_search = false;
};

}  // namespace wz::parsing
