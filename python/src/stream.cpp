// _Stream and its three iterators.
#include "stream.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>

#include "errors.h"
#include "exclusive_use.h"
#include "objects.h"
#include "stream_decoder.h"

namespace py = pybind11;

namespace wzpy {

namespace {

using Stream = std::shared_ptr<const StreamState>;

Stream OpenStream(std::shared_ptr<ByteSource> source) {
    auto state = std::make_shared<StreamState>();
    state->source = std::move(source);
    {
        py::gil_scoped_release release;
        state->info = ScanStream(state->source);
    }
    if (!state->info.recognised) throw FormatError("no recognisable stream format");
    return state;
}

// ---- records() ------------------------------------------------------------------------

// Records in stream order, each video record with the time the timeline gives its picture.
// The timeline puts pictures in display order a few records late, so records wait in
// pending_ until their times are known.
class RecordIterator {
  public:
    explicit RecordIterator(Stream stream)
        : stream_(std::move(stream)), parser_(NewParser()), timeline_(NewTimeline()) {
        if (!parser_ || !timeline_) throw std::bad_alloc();
    }

    py::object Next() {
        ExclusiveUse use(busy_, "records()");
        while (ready_.empty()) {
            if (done_) throw py::stop_iteration();
            py::gil_scoped_release release;
            Fill();
        }
        RecordData r = std::move(ready_.front());
        ready_.pop_front();
        return py::cast(std::move(r));
    }

  private:
    struct Pending {
        RecordData record;
        std::optional<uint32_t> decode_number;  // a video record on the timeline
    };

    void Fill() {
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

    void TakeTimes() {
        WZIX_PICTURE picture;
        while (WZIX_TimelineNext(timeline_.get(), &picture) == 1)
            if (picture.decode_number >= times_base_) {
                const size_t at = picture.decode_number - times_base_;
                if (times_.size() <= at) times_.resize(at + 1);
                times_[at] = picture.time_us;
            }
    }

    // Moves the records whose times are known (all of them at the end) to ready_.
    void Release(bool all) {
        while (!pending_.empty()) {
            Pending& p = pending_.front();
            if (p.decode_number) {
                // Records leave in decode order: their time is the front of times_.
                const size_t at = *p.decode_number - times_base_;
                const bool known = at < times_.size() && times_[at];
                if (!known && !all) break;
                if (known) p.record.time_us = times_[at];
                times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(at + 1, times_.size())));
                times_base_ = *p.decode_number + 1;
            }
            ready_.push_back(std::move(p.record));
            pending_.pop_front();
        }
    }

    Stream stream_;
    ParserHandle parser_;
    TimelineHandle timeline_;
    uint64_t offset_ = 0;
    uint32_t video_records_ = 0;  // valid video records so far: the timeline's decode numbers
    bool key_seen_ = false;
    bool done_ = false;
    bool busy_ = false;  // guarded by the GIL
    std::deque<Pending> pending_;
    // Times by decode number from times_base_ on, as the timeline gives them.
    std::deque<std::optional<int64_t>> times_;
    uint32_t times_base_ = 0;
    std::deque<RecordData> ready_;
};

// ---- pictures() and picture_at() -------------------------------------------------------

struct PictureRange {
    std::optional<int64_t> start_us, end_us;  // times; or dates with by_date
    bool by_date = false;
    uint32_t step = 1;
};

// The key frame to decode from for a time or a date, as the index finds it; nullopt when
// none lies at or before it.
std::optional<uint32_t> SeekSlot(const StreamState& s, int64_t at, bool by_date) {
    const void* index = s.info.index.get();
    const int32_t slot = by_date ? WZIX_FindDate(index, at) : WZIX_FindTime(index, at);
    if (slot < 0) return std::nullopt;
    return static_cast<uint32_t>(slot);
}

class PictureIterator {
  public:
    PictureIterator(Stream stream, PictureRange range)
        : range_(range),
          decoder_(
              stream,
              range.start_us ? SeekSlot(*stream, *range.start_us, range.by_date) : std::nullopt,
              DeliverySession::Options{true, false}) {}

    // The next picture in range, or nullopt at the end.
    std::optional<DecodedPicture> NextDecoded() {
        ExclusiveUse use(busy_, "pictures()");
        for (;;) {
            while (!ready_.empty()) {
                DecodedPicture p = std::move(ready_.front());
                ready_.pop_front();
                if (Keep(*p.picture)) return p;
                if (done_) return std::nullopt;
            }
            if (done_) return std::nullopt;
            py::gil_scoped_release release;
            while (ready_.empty() && decoder_.Step(&ready_, &sound_)) sound_.clear();
            sound_.clear();
            if (ready_.empty()) done_ = true;
        }
    }

    py::object Next() {
        auto p = NextDecoded();
        if (!p) throw py::stop_iteration();
        return py::cast(PictureObject{std::move(p->picture)});
    }

  private:
    bool Keep(const PictureData& p) {
        const std::optional<int64_t>& value = range_.by_date ? p.date_us : p.time_us;
        if (range_.start_us && (!value || *value < *range_.start_us)) return false;
        if (range_.end_us && value && *value >= *range_.end_us) {
            done_ = true;
            return false;
        }
        return counted_++ % range_.step == 0;
    }

    PictureRange range_;
    StreamDecoder decoder_;
    std::deque<DecodedPicture> ready_;
    std::deque<SoundData> sound_;
    uint64_t counted_ = 0;
    bool done_ = false;
    bool busy_ = false;  // guarded by the GIL
};

// The picture shown at `at` (a time, or a date): the last one at or before it, decoding
// from the key frame at or before it up to the first picture after it.
py::object PictureAt(const Stream& stream, int64_t at, bool by_date) {
    const std::optional<uint32_t> slot = SeekSlot(*stream, at, by_date);
    std::deque<DecodedPicture> ready;
    std::deque<SoundData> sound;
    StreamDecoder decoder(stream, slot.value_or(0), DeliverySession::Options{true, false});
    std::optional<DecodedPicture> best;
    bool past = false;
    {
        py::gil_scoped_release release;
        while (!past && decoder.Step(&ready, &sound)) {
            sound.clear();
            for (DecodedPicture& p : ready) {
                const std::optional<int64_t>& value =
                    by_date ? p.picture->date_us : p.picture->time_us;
                if (!value) continue;
                // Past the target; for a date, also out of its key frame's group: dates may
                // go back at a later key frame (a clock set back), times never do.
                if (*value > at || (by_date && best && slot && p.slot > *slot)) {
                    past = true;
                    if (!best) best = std::move(p);  // a target before the first picture
                    break;
                }
                best = std::move(p);
            }
            ready.clear();
        }
    }
    if (!best) throw py::value_error("picture_at: no picture there could be decoded");
    return py::cast(PictureObject{std::move(best->picture)});
}

// ---- sound() --------------------------------------------------------------------------

class SoundIterator {
  public:
    SoundIterator(Stream stream, std::optional<int64_t> start_us, std::optional<int64_t> end_us)
        : start_us_(start_us),
          end_us_(end_us),
          decoder_(stream, start_us ? SeekSlot(*stream, *start_us, false) : std::nullopt,
                   DeliverySession::Options{false, true}) {}

    py::object Next() {
        ExclusiveUse use(busy_, "sound()");
        for (;;) {
            while (!ready_.empty()) {
                SoundData s = std::move(ready_.front());
                ready_.pop_front();
                if (end_us_ && s.time_us >= *end_us_) {
                    done_ = true;
                    ready_.clear();
                    break;
                }
                if (start_us_ && s.time_us < *start_us_) continue;
                return MakeSound(s.pcm, s.bits_per_sample, s.sample_rate, s.time_us);
            }
            if (done_) throw py::stop_iteration();
            py::gil_scoped_release release;
            while (ready_.empty() && decoder_.Step(&pictures_, &ready_)) pictures_.clear();
            pictures_.clear();
            if (ready_.empty()) done_ = true;
        }
    }

  private:
    std::optional<int64_t> start_us_, end_us_;
    StreamDecoder decoder_;
    std::deque<DecodedPicture> pictures_;
    std::deque<SoundData> ready_;
    bool done_ = false;
    bool busy_ = false;  // guarded by the GIL
};

py::dict KeyFrameDict(const WZIX_KEY_FRAME& k) {
    py::dict d;
    d["offset"] = k.offset;
    d["time"] = SecondsOf(k.time_us);
    d["date"] = DateOf(k.date_us);
    d["width"] = k.width;
    d["height"] = k.height;
    d["encoding"] = k.encoding;
    d["frame_rate"] = k.frame_rate;
    return d;
}

}  // namespace

void RegisterStream(py::module_& m) {
    py::class_<RecordIterator>(m, "_RecordIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &RecordIterator::Next);
    py::class_<PictureIterator>(m, "_PictureIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &PictureIterator::Next);
    py::class_<SoundIterator>(m, "_SoundIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &SoundIterator::Next);

    py::class_<StreamState, std::shared_ptr<StreamState>>(m, "_Stream")
        .def_static("from_path", [](const std::string& path) { return OpenStream(OpenPath(path)); })
        .def_static("from_buffer", [](const py::buffer& b) { return OpenStream(CopyBuffer(b)); })
        .def_static("from_descriptor",
                    [](int fd, uint64_t base, const std::string& name) {
                        return OpenStream(OpenDescriptor(fd, base, name));
                    })
        .def_property_readonly("format",
                               [](const StreamState& s) { return ContainerName(s.info.container); })
        .def_property_readonly("video",
                               [](const StreamState& s) -> py::object {
                                   if (!s.info.video) return py::none();
                                   const VideoParams& v = *s.info.video;
                                   py::dict d;
                                   d["encoding"] = v.encoding;
                                   d["width"] = v.width;
                                   d["height"] = v.height;
                                   d["frame_rate"] = v.frame_rate;
                                   d["interlace_mode"] = v.interlace_mode;
                                   return d;
                               })
        .def_property_readonly("audio",
                               [](const StreamState& s) -> py::object {
                                   if (!s.info.audio) return py::none();
                                   const AudioParams& a = *s.info.audio;
                                   py::dict d;
                                   d["encoding"] = a.encoding;
                                   d["sample_rate"] = a.sample_rate;
                                   d["channels"] = a.channels;
                                   d["bits_per_sample"] = a.bits_per_sample;
                                   return d;
                               })
        .def_property_readonly("counts",
                               [](const StreamState& s) {
                                   const RecordCounts& c = s.info.counts;
                                   py::dict d;
                                   d["records"] = c.records;
                                   d["damaged"] = c.damaged;
                                   d["video"] = c.video;
                                   d["key"] = c.key;
                                   d["audio"] = c.audio;
                                   d["data"] = c.data;
                                   d["payload_bytes"] = c.payload_bytes;
                                   d["bytes"] = s.info.bytes;
                                   return d;
                               })
        .def_property_readonly("first_date_us",
                               [](const StreamState& s) { return s.info.first_date_us; })
        .def_property_readonly("last_date_us",
                               [](const StreamState& s) { return s.info.last_date_us; })
        .def_property_readonly("duration_us",
                               [](const StreamState& s) { return s.info.duration_us; })
        .def_property_readonly("key_frames",
                               [](const StreamState& s) {
                                   py::list out;
                                   for (const WZIX_KEY_FRAME& k : s.info.keys)
                                       out.append(KeyFrameDict(k));
                                   return out;
                               })
        .def("records", [](Stream s) { return std::make_unique<RecordIterator>(std::move(s)); })
        .def("pictures",
             [](Stream s, std::optional<int64_t> start, std::optional<int64_t> end, uint32_t step,
                bool by_date) {
                 if (step == 0) throw py::value_error("pictures: step must be at least 1");
                 return std::make_unique<PictureIterator>(std::move(s),
                                                          PictureRange{start, end, by_date, step});
             })
        .def("picture_at", &PictureAt)
        .def("sound", [](Stream s, std::optional<int64_t> start, std::optional<int64_t> end) {
            return std::make_unique<SoundIterator>(std::move(s), start, end);
        });
}

}  // namespace wzpy
