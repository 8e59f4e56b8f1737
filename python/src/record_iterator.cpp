// Reading a stream's records while its timeline gives their pictures' times.
#include "record_iterator.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "exclusive_use.h"

namespace py = pybind11;

namespace wzpy {

// Reads the stream chunk by chunk, feeds each record to the timeline and hands records to Python
// in stream order. Fill() queues records in pending_, TakeTimes() collects the times that have
// become known, and Release() moves finished records to ready_, from which Next() serves. The
// decode number ties a video record to its time, so video_records_ must count just as the timeline
// does.
RecordIterator::RecordIterator(Stream stream)
    : stream_(std::move(stream)), parser_(NewParser()), timeline_(NewTimeline()) {
    if (!parser_ || !timeline_) throw std::bad_alloc();
}

py::object RecordIterator::Next() {
    ExclusiveUse use(busy_, "records()");
    // One Fill() may release nothing, when the chunk ends no frame or times are still missing.
    while (ready_.empty()) {
        if (done_) throw py::stop_iteration();
        py::gil_scoped_release release;
        Fill();
    }
    RecordData r = std::move(ready_.front());
    ready_.pop_front();
    return py::cast(std::move(r));
}

void RecordIterator::Fill() {
    // The minimum keeps the difference from wrapping below zero. At the end a 1-byte read is still
    // tried, and its result of 0 marks the end.
    const uint64_t left = stream_->source->Size() - std::min(offset_, stream_->source->Size());
    auto chunk = std::make_shared<std::vector<uint8_t>>(
        static_cast<size_t>(std::clamp<uint64_t>(left, 1, kScanChunk)));
    const size_t got = stream_->source->ReadAt(offset_, chunk->data(), chunk->size());
    if (got == 0) {
        WZIX_TimelineFinish(timeline_.get());
        TakeTimes();
        done_ = true;
        Release(true);
        return;
    }
    offset_ += got;
    // Cut to the bytes read before it is shared, so that MakeRecord() tests payloads against real
    // data.
    chunk->resize(got);
    if (WZSP_InputData(parser_.get(), chunk->data(), static_cast<uint32_t>(got)) != 0) return;
    const SharedBytes shared = chunk;
    while (const WZ_FRAME_INFO* f = WZSP_GetNextFrame(parser_.get())) {
        Pending p{MakeRecord(*f, shared), std::nullopt};
        if (f->payload_length != 0 && f->frame_type == WZ_FRAME_VIDEO) {
            key_seen_ = key_seen_ || f->frame_subtype == WZ_VIDEO_KEY;
            // Pictures before the first key frame are counted but never shown.
            if (key_seen_) p.decode_number = video_records_;
            video_records_ += 1;
        }
        WZIX_TimelineAdd(timeline_.get(), f);
        pending_.push_back(std::move(p));
    }
    TakeTimes();
    Release(false);
}

void RecordIterator::TakeTimes() {
    WZIX_PICTURE picture;
    while (WZIX_TimelineNext(timeline_.get(), &picture) == 1)
        if (picture.decode_number >= times_base_) {
            // With times_base_ 5, picture 7 goes to index 2; the slots for 5 and 6 stay empty
            // until their times come.
            const size_t at = picture.decode_number - times_base_;
            if (times_.size() <= at) times_.resize(at + 1);
            times_[at] = picture.time_us;
        }
}

void RecordIterator::Release(bool all) {
    while (!pending_.empty()) {
        Pending& p = pending_.front();
        if (p.decode_number) {
            // Records leave in decode order: their time is the front of times_.
            const size_t at = *p.decode_number - times_base_;
            const bool known = at < times_.size() && times_[at];
            // Stream order is kept: sound and data records behind a video record of unknown time
            // wait with it. At the end it leaves without a time.
            if (!known && !all) break;
            if (known) p.record.time_us = times_[at];
            times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(at + 1, times_.size())));
            // Also skips numbers that no pending record has, such as those of pictures before the
            // first key frame.
            times_base_ = *p.decode_number + 1;
        }
        ready_.push_back(std::move(p.record));
        pending_.pop_front();
    }
}

}  // namespace wzpy
