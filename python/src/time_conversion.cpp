// Microseconds to Python seconds and datetimes.
#include "time_conversion.h"

#include "python_imports.h"

namespace py = pybind11;

namespace wzpy {

namespace {
// Turns optional microsecond counts into Python values, with None for an absent one; both
// functions create Python objects, so they need the GIL.
constexpr int64_t kMicrosPerSecond = 1'000'000;
}  // namespace

py::object SecondsOf(const std::optional<int64_t>& micros) {
    if (!micros) return py::none();
    return py::float_(static_cast<double>(*micros) / kMicrosPerSecond);
}

py::object DateOf(const std::optional<int64_t>& micros) {
    if (!micros) return py::none();
    const py::object& datetime = DatetimeType();
    const py::object& timedelta = TimedeltaType();
    int64_t seconds = *micros / kMicrosPerSecond, rest = *micros % kMicrosPerSecond;
    if (rest < 0) {
        seconds -= 1;
        rest += kMicrosPerSecond;
    }
    try {
        return datetime.attr("fromtimestamp")(seconds) + timedelta(0, 0, rest);
    } catch (py::error_already_set&) {
        return py::none();  // outside the platform's time range
    }
}

}  // namespace wzpy
