// Parser and Player for Python: their docstrings and bindings.
#include "live.h"

#include <pybind11/stl.h>

#include <wzdecode/wzdec.h>

#include "live_parser.h"
#include "live_player.h"

namespace py = pybind11;

namespace wzpy {

// Exposes LiveParser and LivePlayer to Python as Parser and Player. Feeding, waiting, snapshots
// and closing bind straight to methods, while the dec_* controls are small lambdas run through
// LivePlayer::Control. That call refuses a closed player, runs the lambda with the GIL released,
// then raises any exception the callback left behind. Controls that decide when pictures flow call
// TakeControl first, which keeps a later feed() from starting the player by itself.
void RegisterLive(py::module_& m) {
    // Both classes' __exit__ returns None, so an exception inside a with block still propagates
    // after the close.
    py::class_<LiveParser>(m, "Parser", R"(Parser()

The stream parser for bytes you push yourself: feed() chunks of any size, in order, and get
the records they complete. The format is recognised from the first chunks that carry a
signature; chunks before that give no records.)")
        .def(py::init<>())
        .def("feed", &LiveParser::Feed, py::arg("chunk"),
             R"(feed(chunk) -> list[Record]

Parses the next chunk (bytes-like, at most 7372800 bytes; copied) and returns the records it
completed, in stream order. A frame whose start lies less than 16 bytes before the end of
the chunk comes out with the next one.)")
        .def("reset", &LiveParser::Reset, py::arg("forget_format") = false,
             "Drops held-over bytes and queued records; with forget_format=True the next chunk "
             "is recognised afresh.")
        .def_property_readonly("format", &LiveParser::Format,
                               "'std', 'avs' or 'new' once a valid record came out, else None")
        .def("close", &LiveParser::Close, "Frees the parser; later calls raise ValueError.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](LiveParser& p, py::args) { p.Close(); });

    // The counter properties go through Control, so reading one on a closed player raises
    // ValueError, and reading one may also raise the callback's stored exception. The closed
    // property only looks at the port and works at any time. __exit__ uses CloseChecked and can
    // therefore raise the same ValueErrors as close().
    py::class_<LivePlayer>(
        m, "Player", R"(Player(callback, picture_buffers=8, live=False, direct=False, audio=True)

A playback instance: feed() stream bytes and callback(item) receives each delivered item:
a Picture, a Sound block, or None when a frame gave no picture. Without direct delivery the
instance paces pictures at the stream's frame rate once started, on its own threads (the
callback then runs on them, holding the GIL); feed() blocks while its queues are full, with
the GIL released. The first feed() starts a player that start(), pause() or stop() have not
controlled yet; call pause() before feeding to fill the queues first. At the end of the
input, end_of_input() decodes the pictures the decoder still holds back and
wait_delivered(timeout) waits until everything queued has reached the callback. An exception
raised by the callback is raised again by the next feed() or control call. Close the player
(or use it as a context manager) before the interpreter ends.)")
        .def(py::init<py::object, int32_t, bool, bool, bool>(), py::arg("callback"),
             py::arg("picture_buffers") = 8, py::arg("live") = false, py::arg("direct") = false,
             py::arg("audio") = true)
        .def("feed", &LivePlayer::Feed, py::arg("chunk"),
             "Writes the next chunk of the stream (bytes-like, copied); decodes it in this thread. "
             "The first feed() of a player not yet started, paused or stopped starts it.")
        .def("end_of_input", &LivePlayer::EndOfInput,
             "The input has ended: the pictures the decoder holds back (a B-frame stream's last "
             "ones) are decoded and queued like any other. Returns how many. A later feed() goes "
             "on as usual.")
        .def("wait_delivered", &LivePlayer::WaitDelivered, py::arg("timeout"),
             "wait_delivered(timeout) -> bool: waits until every queued picture and sound block "
             "has been handed to the callback, at most timeout seconds; False when the time ran "
             "out first or the player is halted (or paused: nothing is delivered then).")
        .def(
            "start",
            [](LivePlayer& p) {
                // Marked while the GIL is held and before Control can throw, so the choice stands
                // even if the call raises a stored callback error.
                p.TakeControl();
                p.Control([](void* h) { return dec_start(h); });
            },
            "Starts or resumes paced delivery.")
        .def(
            "stop",
            [](LivePlayer& p) {
                p.TakeControl();
                // The false argument makes Control raise ValueError when the player's own callback
                // asks for a stop.
                p.Control([](void* h) { return dec_stop(h); }, false);
            },
            "Stops the frame timer and the sound thread.")
        .def(
            "pause",
            [](LivePlayer& p) {
                // This is what lets a caller fill the queues first: with the mark set, the first
                // feed() skips its dec_start.
                p.TakeControl();
                // Unlike stop, this may come from the callback, so a callback can pause its own
                // player on the picture it wants.
                p.Control([](void* h) { return dec_pause(h); });
            },
            "Pauses picture delivery; start() resumes.")
        .def(
            "step",
            [](LivePlayer& p) {
                // Stepping also counts as taking control: a feed() after it does not start paced
                // delivery.
                p.TakeControl();
                // The callback runs inside dec_step_go, so an exception it raises comes out of
                // this very step(), before the result is compared with 0.
                return p.Control([](void* h) { return dec_step_go(h); }, false) == 0;
            },
            "Pauses and delivers the next queued picture from this thread; False when none came.")
        .def(
            "set_rate",
            [](LivePlayer& p, uint32_t rate) {
                // No TakeControl here: a rate set before the first feed() leaves the automatic
                // start in place. A stored callback exception wins over the ValueError, because
                // Control raises it before returning the result.
                if (p.Control([&](void* h) { return dec_change_rate(h, rate); }) != 0)
                    throw py::value_error(
                        "set_rate: rate out of range for the stream's frame rate");
            },
            py::arg("rate"), "Play rate in 25ths of normal speed (25 normal, 50 double).")
        .def(
            "reset",
            [](LivePlayer& p, uint32_t mode) {
                // The mode is unsigned, so only the upper bound needs a test: 4 passes, 5 raises.
                // It comes before Control, so a bad mode is reported even on a closed player.
                if (mode > DEC_RESET_ALL_FORMAT) throw py::value_error("reset: mode is 0 to 4");
                // Takes no ExclusiveUse guard, so another thread can call it while feed() is
                // blocked on full queues; mode 2 is the way to release such a feed. It is refused
                // from inside the callback.
                p.Control([&](void* h) { return dec_reset(h, mode); }, false);
            },
            py::arg("mode") = DEC_RESET_ALL,
            "Flushes: 0 everything (format kept), 1 pictures, 2 halt, 3 sound, 4 everything and "
            "the format.")
        .def("snapshot", &LivePlayer::Snapshot, "The picture shown last, as a Picture, or None.")
        .def_property_readonly("frame_rate",
                               [](LivePlayer& p) { return p.Counter(DEC_CTRL_GET_FRAME_RATE); })
        .def_property_readonly("pictures_queued",
                               [](LivePlayer& p) { return p.Counter(DEC_CTRL_GET_PICTURE_QUEUED); })
        .def_property_readonly("sound_queued",
                               [](LivePlayer& p) { return p.Counter(DEC_CTRL_GET_SOUND_QUEUED); })
        .def_property_readonly(
            "bit_rate", [](LivePlayer& p) { return p.Counter(DEC_CTRL_GET_BITRATE); },
            "bits in the last second of stream")
        .def_property_readonly("closed", &LivePlayer::closed)
        .def("close", &LivePlayer::CloseChecked,
             "Closes the instance: no callback runs after it returns.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](LivePlayer& p, py::args) { p.CloseChecked(); });
}

}  // namespace wzpy
