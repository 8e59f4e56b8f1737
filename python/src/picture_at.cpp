// Decoding from a key frame up to the picture shown at a time or a date.
#include "picture_at.h"

#include <pybind11/stl.h>

#include <deque>
#include <optional>

#include "picture_object.h"
#include "stream_decoder.h"

namespace py = pybind11;

namespace wzpy {

py::object FindPictureAt(const Stream& stream, int64_t at, bool by_date) {
    const std::optional<uint32_t> slot = FindStartSlot(*stream, at, by_date);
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

}  // namespace wzpy
