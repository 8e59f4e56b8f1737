// Drives the key-frame index and the timeline with arbitrary bytes in arbitrary chunkings,
// and checks what they promise on any input: every key frame's offset points at a frame start
// of its stream's format inside the bytes fed, times grow strictly, the lookups agree with
// the list, and a timeline fed the parser's records in the index's keys-only mode gives the
// same key frames (a full timeline as many pictures and key frames, in growing times).
//
// Input: byte 0 holds the options, bytes 1-8 a table of chunk sizes, the rest is the stream.
//   bits 0-2 of byte 0: chunk sizes are (entry + 1) << this many bits;
//   bit 3:   the index is finished halfway through as well (more input after the end);
//   bit 4:   each chunk lies on read-only pages (a host's read-only mapping).
// The public index API is driven beside the internal index, fed the same chunks, and must
// hold the same key frames; its lookups are asked with extreme values as well (times and
// dates at both ends of 64 bits, slots and picture counts past every range).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "fuzz_input_layouts.h"
#include "read_only_chunk.h"
#include "indexing/key_frame_index.h"
#include "indexing/leading_bytes.h"
#include "indexing/timeline.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool FrameStartAt(const uint8_t* p) {
    return std::memcmp(p, "WZAV", 4) == 0 || std::memcmp(p, "AVE0", 4) == 0 ||
           (p[0] == 0 && p[1] == 0 && p[2] == 1);
}

// The public handle holds the internal index's key frames, and every lookup, asked with any
// value, answers inside its range.
void CheckPublicIndex(const void* handle, const std::vector<WZIX_KEY_FRAME>& keys) {
    const uint32_t count = WZIX_Count(handle);
    Check(count == keys.size());
    for (uint32_t slot = 0; slot < count; ++slot) {
        WZIX_KEY_FRAME key{};
        Check(WZIX_Get(handle, slot, &key) == 0);
        Check(std::memcmp(&key, &keys[slot], sizeof key) == 0);
    }
    WZIX_KEY_FRAME unused{};
    for (uint32_t slot : {count, count + 1, UINT32_MAX / 2, UINT32_MAX}) {
        Check(WZIX_Get(handle, slot, &unused) == -1);
    }
    std::vector<int64_t> values = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX};
    for (const WZIX_KEY_FRAME& key : keys) {
        for (int64_t v : {key.time_us, key.date_us}) {
            values.push_back(v);
            if (v > INT64_MIN) values.push_back(v - 1);
            if (v < INT64_MAX) values.push_back(v + 1);
        }
    }
    const auto in_range = [count](int32_t slot) {
        return slot == -1 || (slot >= 0 && static_cast<uint32_t>(slot) < count);
    };
    for (int64_t v : values) {
        Check(in_range(WZIX_FindTime(handle, v)));
        Check(in_range(WZIX_FindDate(handle, v)));
    }
    int64_t value = 0;
    const bool has_pictures = WZIX_FirstDate(handle, &value) == 0;
    Check((WZIX_LastDate(handle, &value) == 0) == has_pictures);
    Check((WZIX_Duration(handle, &value) == 0) == has_pictures);
    for (uint32_t slot : {0u, count == 0 ? 0u : count - 1, count, UINT32_MAX}) {
        for (uint32_t n : {0u, 1u, 65535u, 65536u, UINT32_MAX / 2, UINT32_MAX}) {
            int64_t time_us = 0, date_us = 0;
            const int found = WZIX_PictureTime(handle, slot, n, &time_us, &date_us);
            Check(found == (slot < count ? 0 : -1));
            if (found == 0 && n == 0) Check(time_us == keys[slot].time_us);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One index and one parser for the whole run (their buffers are large); reset per input.
    static const std::unique_ptr<wz::indexing::KeyFrameIndex> index =
        wz::indexing::KeyFrameIndex::Create();
    static void* const parser = WZSP_Init(nullptr, 0);
    if (!index || parser == nullptr) return 0;
    index->Reset();
    WZSP_Reset(parser, 0);
    wz::indexing::Timeline timeline;  // as the index builds
    timeline.SetKeysOnly(true);
    wz::indexing::Timeline full;  // every picture in display order

    const wz::fuzz::ChunkPlan plan(data, size);
    const uint8_t options = plan.options();
    const int shift = options & 7;
    const bool finish_halfway = (options & 8) != 0;
    const bool read_only = (options & 0x10) != 0;
    static wz::fuzz::ReadOnlyChunk read_only_chunk;
    // The public API from outside: a handle of its own per input (there is no reset).
    struct PublicIndex {
        void* handle = WZIX_Create();
        ~PublicIndex() { WZIX_Free(handle); }
    } outside;
    if (outside.handle == nullptr) return 0;

    const auto feed = [&](uint8_t* bytes, size_t length) {
        if (length == 0 || WZSP_InputData(parser, bytes, static_cast<uint32_t>(length)) != 0)
            return false;
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) {
            timeline.Add(*r);
            full.Add(*r);
        }
        return true;
    };
    wz::indexing::LeadingBytes leading;
    bool format_known = false;
    const auto feed_leading = [&] {
        std::vector<uint8_t> bytes = std::move(leading.bytes());
        leading.Clear();
        if (bytes.empty()) return;
        // Bytes the parser cannot take up (no format in them): the next are held afresh.
        format_known = feed(bytes.data(), bytes.size());
    };

    size_t offset = 0;
    for (size_t i = 0; offset < size; ++i) {
        const size_t length = plan.Length(i, shift, size - offset);
        // Each chunk in an allocation of its own size (or at the end of read-only pages): a
        // read past it is caught. Nothing writes into a chunk, so every side reads the same.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
        std::memcpy(copy.get(), data + offset, length);
        uint8_t* const chunk = read_only ? read_only_chunk.Place(data + offset, length) : copy.get();
        index->Input(chunk, static_cast<uint32_t>(length));
        WZIX_Input(outside.handle, chunk, static_cast<uint32_t>(length));
        // The index holds the first bytes until they show the format: so does the parser.
        if (format_known) {
            feed(chunk, length);
        } else if (leading.Add(chunk, length)) {
            feed_leading();
        }
        offset += length;
        if (finish_halfway && offset >= size / 2 && offset - length < size / 2) {
            WZIX_Finish(outside.handle);
            index->Finish();
            feed_leading();
            timeline.Finish();
            full.Finish();
        }
    }
    index->Finish();
    WZIX_Finish(outside.handle);
    feed_leading();
    timeline.Finish();
    full.Finish();

    const std::vector<WZIX_KEY_FRAME>& keys = index->keys();
    CheckPublicIndex(outside.handle, keys);
    std::vector<WZIX_PICTURE> timeline_keys;
    wz::indexing::TimedPicture p;
    int64_t previous_time = INT64_MIN;
    while (timeline.Pop(&p)) {
        Check(p.timed.time_us > previous_time);
        previous_time = p.timed.time_us;
        if (p.timed.key) timeline_keys.push_back(p.timed);
    }
    Check(timeline_keys.size() == keys.size());
    size_t full_pictures = 0, full_keys = 0;
    previous_time = INT64_MIN;
    while (full.Pop(&p)) {
        Check(p.timed.time_us > previous_time);
        previous_time = p.timed.time_us;
        ++full_pictures;
        full_keys += p.timed.key;
    }
    Check(full_keys == keys.size());
    // Damaged pictures are counted (numbers go past them), never handed out.
    WZIX_PICTURE full_last{};
    Check(full.LastPicture(&full_last) == index->has_pictures());
    Check(!index->has_pictures() || full_last.number == index->last_picture().number);
    Check(full_pictures <= full_last.number + size_t{1});
    for (size_t k = 0; k < keys.size(); ++k) {
        const WZIX_KEY_FRAME& key = keys[k];
        Check(key.offset + 4 <= size);
        Check(FrameStartAt(data + key.offset));
        Check(key.time_us == timeline_keys[k].time_us && key.date_us == timeline_keys[k].date_us);
        if (k > 0) Check(key.time_us > keys[k - 1].time_us);
        Check(index->FindTime(key.time_us) == static_cast<int32_t>(k));
        const int32_t by_date = index->FindDate(key.date_us);
        Check(by_date >= 0 && keys[static_cast<size_t>(by_date)].date_us == key.date_us);
        int64_t t = 0;
        Check(index->PictureTime(static_cast<uint32_t>(k), 0, &t, nullptr) && t == key.time_us);
    }
    return 0;
}
