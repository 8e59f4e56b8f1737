// Decoding a stream's sound, keeping the blocks between the two times.
#include "sound_iterator.h"

#include <pybind11/stl.h>

#include "exclusive_use.h"
#include "sound_object.h"

namespace py = pybind11;

namespace wzpy {

// Decodes sound from a key frame on and returns the blocks whose time lies from start_us up to,
// but not including, end_us. Blocks are kept or dropped whole, never cut. Next() empties ready_
// before it steps the decoder again without the GIL; pictures_ only receives what Step() may put
// there and is thrown away.
SoundIterator::SoundIterator(Stream stream, std::optional<int64_t> start_us,
                             std::optional<int64_t> end_us)
    : start_us_(start_us),
      end_us_(end_us),
      decoder_(stream, start_us ? FindStartSlot(*stream, *start_us, false) : std::nullopt,
               DeliverySession::Options{false, true}) {}

py::object SoundIterator::Next() {
    ExclusiveUse use(busy_, "sound()");
    for (;;) {
        while (!ready_.empty()) {
            SoundData s = std::move(ready_.front());
            ready_.pop_front();
            if (end_us_ && s.time_us >= *end_us_) {
                // The first block at or past the end finishes the iteration, and the blocks queued
                // behind it go too.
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

}  // namespace wzpy
