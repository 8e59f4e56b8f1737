#include "indexing/key_frame_index.h"

#include <algorithm>
#include <cstddef>
#include <functional>

namespace wz::indexing {
namespace {

bool Within(const uint8_t* p, const uint8_t* begin, size_t size) {
    // Addresses of unrelated arrays are compared through std::less, which orders them all.
    return !std::less<const uint8_t*>()(p, begin) && std::less<const uint8_t*>()(p, begin + size);
}

uint16_t GroupSize(uint32_t pictures) {
    return static_cast<uint16_t>(std::min<uint32_t>(pictures, WZIX_GROUP_LONG));
}

}  // namespace

std::unique_ptr<KeyFrameIndex> KeyFrameIndex::Create() {
    std::unique_ptr<parsing::FormatFrontEnd> parser = parsing::FormatFrontEnd::Create();
    if (!parser) return nullptr;
    return std::unique_ptr<KeyFrameIndex>(new KeyFrameIndex(std::move(parser)));
}

KeyFrameIndex::KeyFrameIndex(std::unique_ptr<parsing::FormatFrontEnd> parser)
    : parser_(std::move(parser)) {
    // The index keeps key frames and the last picture: their times are exact in keys-only
    // mode, which reads far fewer pictures.
    timeline_.SetKeysOnly(true);
}

int KeyFrameIndex::Input(uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) return -1;
    const uint64_t chunk_offset = fed_;
    fed_ += length;
    if (format_known_) return Parse(data, length, chunk_offset);
    if (leading_.bytes().empty()) leading_offset_ = chunk_offset;
    if (leading_.Add(data, length)) return ParseLeadingBytes();
    if (leading_.over_limit()) {
        leading_.Clear();  // not a stream we know: its bytes still count for the offsets
        return -1;
    }
    return 0;
}

int KeyFrameIndex::ParseLeadingBytes() {
    std::vector<uint8_t> bytes = std::move(leading_.bytes());
    leading_.Clear();
    format_known_ = true;
    const int rc = Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), leading_offset_);
    // A format the scan saw but the parser could not take up (no memory for it): the next
    // chunks are gathered afresh.
    if (parser_->active_parser() == nullptr) format_known_ = false;
    return rc;
}

int KeyFrameIndex::Parse(uint8_t* data, uint32_t length, uint64_t chunk_offset) {
    // The parser keeps the stream's last bytes at the start of its buffer between calls
    // and may copy the chunk behind them: a record points either into the chunk or into
    // that joined run, whose first byte lies held_before bytes ahead of the chunk.
    const parsing::StreamFormat format_before = parser_->format();
    const parsing::StreamParser* before = parser_->active_parser();
    uint32_t held_before = before ? static_cast<uint32_t>(before->HeldBytes().size()) : 0;
    int rc;
    try {
        rc = parser_->InputData(data, length);
    } catch (...) {
        // Only a record beyond the pool can fail to allocate: the half-scanned chunk is
        // given up so that no state points into it, as a parser handle does.
        parser_->Reset(1);
        throw;
    }
    // A parser replaced by this chunk (the format settled) starts with nothing held.
    if (parser_->format() != format_before) held_before = 0;
    if (rc != 0) return rc;
    if (finished_ && !keys_.empty()) {
        keys_.back().group_pictures = WZIX_GROUP_OPEN;
        group_counts_.back() = 0;
    }
    finished_ = false;
    TakeRecords(data, length, chunk_offset, held_before);
    return 0;
}

WZIX_PICTURE KeyFrameIndex::last_picture() const {
    WZIX_PICTURE last{};
    timeline_.LastPicture(&last);
    return last;
}

void KeyFrameIndex::TakeRecords(const uint8_t* data, uint32_t length, uint64_t chunk_offset,
                                uint32_t held_before) {
    const parsing::StreamParser* parser = parser_->active_parser();
    if (parser == nullptr) return;
    const uint8_t* buffer = parser->InputBuffer();
    while (const WZ_FRAME_INFO* record = parser_->GetNextFrame()) {
        if (record->frame_type != WZ_FRAME_VIDEO) continue;
        // Only key frames keep their offset (invalid records, whose slots are counted, none).
        uint64_t offset = 0;
        if (record->frame_subtype == WZ_VIDEO_KEY && record->payload_length != 0) {
            if (Within(record->frame_start, data, length)) {
                offset = chunk_offset + static_cast<uint64_t>(record->frame_start - data);
            } else if (Within(record->frame_start, buffer, parsing::kInputBufferCapacity)) {
                offset = chunk_offset - held_before +
                         static_cast<uint64_t>(record->frame_start - buffer);
            }
        }
        timeline_.Add(*record, offset);
    }
    Collect();
}

void KeyFrameIndex::Finish() {
    // A stream too short to show its format to the scan is parsed as it is.
    if (!format_known_ && !leading_.bytes().empty()) ParseLeadingBytes();
    timeline_.Finish();
    Collect();
    if (!keys_.empty() && has_pictures_) CloseGroup(last_picture().number + 1 - last_key_number_);
    finished_ = true;
}

void KeyFrameIndex::CloseGroup(uint32_t pictures) {
    keys_.back().group_pictures = GroupSize(pictures);
    group_counts_.back() = pictures;
}

void KeyFrameIndex::Reset() {
    parser_->Reset(0);
    timeline_.Reset();
    keys_.clear();
    group_counts_.clear();
    leading_.Clear();
    format_known_ = false;
    leading_offset_ = 0;
    fed_ = 0;
    last_key_number_ = 0;
    has_pictures_ = false;
    finished_ = false;
    first_ = WZIX_PICTURE{};
}

void KeyFrameIndex::Collect() {
    timeline_.TakeAll([this](const TimedPicture& p) {
        if (!has_pictures_) first_ = p.timed;
        has_pictures_ = true;
        if (!p.timed.key) return;
        if (!keys_.empty()) CloseGroup(p.timed.number - last_key_number_);
        WZIX_KEY_FRAME k{};
        k.offset = p.source.offset;
        k.time_us = p.timed.time_us;
        k.date_us = p.timed.date_us;
        k.width = p.source.width;
        k.height = p.source.height;
        k.encoding = p.source.encoding;
        k.frame_rate = static_cast<uint8_t>(p.timed.frame_rate);
        k.group_pictures = WZIX_GROUP_OPEN;
        keys_.push_back(k);
        group_counts_.push_back(0);
        last_key_number_ = p.timed.number;
    });
}

int32_t KeyFrameIndex::FindTime(int64_t time_us) const {
    auto after = std::upper_bound(keys_.begin(), keys_.end(), time_us,
                                  [](int64_t t, const WZIX_KEY_FRAME& k) { return t < k.time_us; });
    return static_cast<int32_t>(after - keys_.begin()) - 1;
}

int32_t KeyFrameIndex::FindDate(int64_t date_us) const {
    int32_t best = -1;
    for (size_t i = 0; i < keys_.size(); ++i) {
        const int64_t d = keys_[i].date_us;
        if (d <= date_us && (best < 0 || d >= keys_[static_cast<size_t>(best)].date_us)) {
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

bool KeyFrameIndex::PictureTime(uint32_t slot, uint32_t n, int64_t* time_us,
                                int64_t* date_us) const {
    if (slot >= keys_.size()) return false;
    // Past the end of a closed group the count goes on in the next one.
    while (slot + 1 < keys_.size()) {
        const uint32_t group = group_counts_[slot];
        if (group == 0 || n < group) break;
        n -= group;
        ++slot;
    }
    const WZIX_KEY_FRAME& k = keys_[slot];
    const int64_t span = PictureSpan(n, k.frame_rate);
    if (time_us) *time_us = k.time_us + span;
    if (date_us) *date_us = k.date_us + span;
    return true;
}

}  // namespace wz::indexing
