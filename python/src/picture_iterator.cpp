// Decoding a range of pictures, keeping those in range at the asked step.
#include "picture_iterator.h"

#include <pybind11/stl.h>

#include "exclusive_use.h"
#include "picture_object.h"

namespace py = pybind11;

namespace wzpy {

// Pulls decoded pictures out of a StreamDecoder on demand and passes on those that Keep() accepts.
// Decoding starts at a key frame, so the first pictures may lie before the range and are dropped
// one by one. NextDecoded() empties ready_ before it decodes more, and done_ ends the loop once
// the range or the stream is over.
PictureIterator::PictureIterator(Stream stream, PictureRange range)
    : range_(range),
      decoder_(
          stream,
          range.start_us ? FindStartSlot(*stream, *range.start_us, range.by_date) : std::nullopt,
          DeliverySession::Options{true, false}) {}

std::optional<DecodedPicture> PictureIterator::NextDecoded() {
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
        // Pictures that arrive with Step's final false are still handed out; only a round that
        // leaves ready_ empty is the end.
        if (ready_.empty()) done_ = true;
    }
}

py::object PictureIterator::Next() {
    auto p = NextDecoded();
    if (!p) throw py::stop_iteration();
    return py::cast(PictureObject{std::move(p->picture)});
}

bool PictureIterator::Keep(const PictureData& p) {
    const std::optional<int64_t>& value = range_.by_date ? p.date_us : p.time_us;
    if (range_.start_us && (!value || *value < *range_.start_us)) return false;
    if (range_.end_us && value && *value >= *range_.end_us) {
        done_ = true;
        return false;
    }
    // Only pictures in range are counted: step 3 keeps the 1st, 4th and 7th of them. step must not
    // be 0.
    return counted_++ % range_.step == 0;
}

}  // namespace wzpy
