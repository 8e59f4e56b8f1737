// Figures of a whole stream for `probe --stats`: counts per kind, the bit rate as the
// playback library measures it, sequence gaps and damaged frames with their file offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <wzdecode/wzindex.h>

#include "record_summary.h"
#include "stream_reader.h"
#include "timeline_span.h"

namespace wz::tool {

struct FileSpot {
    uint64_t record = 0;  // record index
    uint64_t offset = 0;  // byte offset of the frame in the file
    bool exact = true;    // false: a damaged header; the frame lies at offset or later
    uint64_t next = 0;    // offset of the next record's frame, or the file size: the bad
                          // bytes lie in [offset, next)
};

struct StreamStats {
    Counts counts;
    // Bit rate windows: each is 8 x the payload bytes of frame_rate consecutive key and P
    // frames (one second of pictures), bits per second. A change of frame rate at a key
    // frame starts a new window; B frames and invalid records do not count.
    std::vector<uint32_t> bit_rates;
    // Invalid records split by cause. A frame whose sequence number breaks the run is
    // taken one byte short by the parser: its record is a non-key video record and the
    // next frame starts one byte after its announced end. Every other invalid record is a
    // damaged frame (bad header check, wrong length, cut off, too large).
    std::vector<FileSpot> gaps;
    std::vector<FileSpot> damaged;
    // A frame cut off by the end of the input (its magic or start code after the last
    // record, its rest missing): the parser holds it back for good. offset..next are the
    // bytes present.
    std::optional<FileSpot> cut;
    // The library's timeline of the pictures (display order, recording pauses kept):
    // pictures and key frames on it, the first and last picture's date and the duration
    // (the last picture's time plus one picture), microseconds.
    uint64_t pictures = 0, key_frames = 0;
    int64_t first_date_us = 0, last_date_us = 0, duration_us = 0;
    int64_t end_date_us = 0;  // the last picture's date plus one frame period
};

class StatsCollector {
  public:
    StatsCollector();
    ~StatsCollector();
    StatsCollector(const StatsCollector&) = delete;
    StatsCollector& operator=(const StatsCollector&) = delete;
    void Add(const RecordVisit& visit);
    // What followed the last record (VisitRecords' tail); call before Finish.
    void SetTail(const InputTail& tail);
    // Classifies the last pending invalid record; call once after the last Add.
    StreamStats Finish(uint64_t file_size);

  private:
    void ClassifyPending(bool next_known, uint64_t next_offset);

    TimelineSpan span_;

    StreamStats stats_;
    // Bit rate window, as the library keeps it: the rate starts at 25 frames per second and
    // follows the key frames' announced rate (0 or above 100 read as 25).
    uint32_t frame_rate_ = 25;
    uint32_t window_frames_ = 0;
    uint32_t window_bytes_ = 0;  // wraps like the library's 32-bit count
    // The last invalid record, waiting for the next record's offset.
    bool pending_ = false;
    bool pending_nonkey_video_ = false;
    FileSpot pending_spot_;
    uint64_t pending_end_ = 0;  // offset + announced frame length
    uint64_t records_ = 0;
};

}  // namespace wz::tool
