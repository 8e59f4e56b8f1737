// Parser (WZSP_*) and Player (dec_*) for Python.
#include "live.h"

#include <pybind11/stl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include <wzdecode/wzdec.h>
#include <wzdecode/wzsp.h>

#include "exclusive_use.h"
#include "handles.h"
#include "objects.h"
#include "picture.h"
#include "record.h"

namespace py = pybind11;

namespace wzpy {

namespace {

constexpr uint32_t kMaxChunk = 7'372'800;  // the parser keeps twice the largest chunk

// A private, writable copy of a chunk: the parser reads it in place and may write to it.
std::shared_ptr<std::vector<uint8_t>> CopyChunk(const py::buffer& chunk) {
    const py::buffer_info info = chunk.request();
    if (!PyBuffer_IsContiguous(info.view(), 'C'))
        throw py::value_error("feed: the chunk must be a contiguous buffer");
    const size_t size = static_cast<size_t>(info.size * info.itemsize);
    if (size > kMaxChunk) throw py::value_error("feed: a chunk holds at most 7372800 bytes");
    const auto* data = static_cast<const uint8_t*>(info.ptr);
    return std::make_shared<std::vector<uint8_t>>(data, data + size);
}

class LiveParser {
  public:
    LiveParser() : handle_(NewParser()) {
        if (!handle_) throw std::bad_alloc();
    }
    LiveParser(const LiveParser&) = delete;
    LiveParser& operator=(const LiveParser&) = delete;

    py::list Feed(const py::buffer& chunk) {
        ExclusiveUse use(busy_, "Parser.feed()");
        Check();
        std::shared_ptr<std::vector<uint8_t>> bytes = CopyChunk(chunk);
        std::vector<RecordData> records;
        if (!bytes->empty()) {
            py::gil_scoped_release release;
            if (WZSP_InputData(handle_.get(), bytes->data(),
                               static_cast<uint32_t>(bytes->size())) == 0) {
                const SharedBytes shared = bytes;
                while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(handle_.get())) {
                    if (!format_ && r->payload_length != 0) format_ = ContainerOf(*r);
                    records.push_back(MakeRecord(*r, shared));
                }
            }
        }
        py::list out;
        for (RecordData& r : records) out.append(py::cast(std::move(r)));
        return out;
    }

    void Reset(bool forget_format) {
        ExclusiveUse use(busy_, "Parser.feed()");
        Check();
        WZSP_Reset(handle_.get(), forget_format ? 0 : 1);
        if (forget_format) format_.reset();
    }

    py::object Format() const {
        if (!format_) return py::none();
        return py::str(ContainerName(*format_));
    }

    void Close() {
        ExclusiveUse use(busy_, "Parser.feed()");
        handle_.reset();
    }

  private:
    void Check() const {
        if (!handle_) throw py::value_error("the parser is closed");
    }
    ParserHandle handle_;
    std::optional<Container> format_;
    bool busy_ = false;  // guarded by the GIL
};

class LivePlayer {
  public:
    LivePlayer(py::object callback, int32_t picture_buffers, bool live, bool direct, bool audio)
        : callback_(std::move(callback)) {
        if (!PyCallable_Check(callback_.ptr()))
            throw py::value_error("Player: callback must be callable");
        if (picture_buffers < 2)
            throw py::value_error("Player: picture_buffers must be at least 2");
        DecOpenParam param{};
        param.user = reinterpret_cast<uintptr_t>(this);
        param.callback = &LivePlayer::Forward;
        param.picture_buffers = picture_buffers;
        param.play_mode = live ? DEC_PLAY_LIVE : DEC_PLAY_PACED;
        param.direct_delivery = direct ? 1 : 0;
        if (dec_open(&param, &port_) != 0) {
            port_ = nullptr;
            throw std::runtime_error(
                "Player: the playback library cannot open an instance "
                "(128 are open already, or out of memory)");
        }
        uint32_t on = audio ? 1 : 0;
        dec_ctrl(port_, DEC_CTRL_SET_AUDIO, &on);
    }
    ~LivePlayer() { Close(); }
    LivePlayer(const LivePlayer&) = delete;
    LivePlayer& operator=(const LivePlayer&) = delete;

    void Feed(const py::buffer& chunk) {
        ExclusiveUse use(feeding_, "Player.feed()");
        Check(kNotFromCallback);
        std::shared_ptr<std::vector<uint8_t>> bytes = CopyChunk(chunk);
        if (!bytes->empty()) {
            py::gil_scoped_release release;
            dec_write(port_, bytes->data(), static_cast<uint32_t>(bytes->size()));
        }
        RaisePending();
    }

    // `allowed` says whether the call may come from inside the player's own callback.
    template <class Call>
    int Control(Call&& call, bool allowed_in_callback = true) {
        Check(allowed_in_callback);
        int result;
        {
            py::gil_scoped_release release;
            result = call(port_);
        }
        RaisePending();
        return result;
    }

    uint32_t Counter(int command) {
        uint32_t value = 0;
        Control([&](void* p) { return dec_ctrl(p, command, &value); });
        return value;
    }

    py::object Snapshot() {
        Check();
        std::vector<uint8_t> record(DEC_SNAPSHOT_MAX_BYTES);
        int copied;
        {
            py::gil_scoped_release release;
            copied = dec_ctrl(port_, DEC_CTRL_SNAPSHOT_SHOWN, record.data());
        }
        uint32_t width = 0, height = 0;
        std::memcpy(&width, record.data(), 4);
        std::memcpy(&height, record.data() + 4, 4);
        if (copied != 1 || width == 0 || height == 0 ||
            uint64_t{width} * height * 3 / 2 + 8 > record.size())
            return py::none();
        std::unique_ptr<PictureData> p = CopyPicture(record.data() + 8, width, height);
        if (!p) throw std::bad_alloc();
        return py::cast(PictureObject{std::move(p)});
    }

    // close(): refused where dec_close must not run.
    void CloseChecked() {
        if (delivering_ == this)
            throw py::value_error("Player.close() from inside the player's own callback");
        if (feeding_)
            throw py::value_error(
                "Player.close(): feed() is running in another thread; reset(2) releases it");
        Close();
    }

    void Close() {
        if (port_) {
            void* port = port_;
            port_ = nullptr;
            closing_.store(true);
            if (PyGILState_Check()) {
                py::gil_scoped_release release;
                dec_close(port);
            } else {
                dec_close(port);
            }
        }
    }

    bool closed() const { return port_ == nullptr; }

  private:
    static constexpr bool kNotFromCallback = false;

    void Check(bool allowed_in_callback = true) const {
        if (!port_) throw py::value_error("the player is closed");
        // The library's callback must not feed, stop, reset, step or close its own instance.
        if (!allowed_in_callback && delivering_ == this)
            throw py::value_error("not allowed from inside the player's own callback");
    }

    // A failure of the callback is raised from the next call that feeds or controls.
    void RaisePending() {
        if (!error_) return;
        py::object error = std::move(*error_);
        error_.reset();
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }

    static void WZDEC_CALLBACK Forward(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                       uint32_t a, uint32_t b, uint32_t /*zero*/) {
        auto* self = reinterpret_cast<LivePlayer*>(user);
        if (self->closing_.load() || !Py_IsInitialized()) return;
        // Copied before the GIL is taken: the library's memory is valid only during this call.
        std::unique_ptr<PictureData> picture;
        std::vector<uint8_t> pcm;
        try {
            if (type == DEC_CALLBACK_PICTURE && data && a > 0 && b > 0) {
                picture = CopyPicture(data, a, b);
                if (!picture) return;
            } else if (type == DEC_CALLBACK_SOUND && data && bytes > 0) {
                pcm.assign(data, data + bytes);
            } else if (type != DEC_CALLBACK_PICTURE) {
                return;
            }
        } catch (...) {
            return;
        }
        py::gil_scoped_acquire gil;
        try {
            py::object item = py::none();
            if (picture) {
                item = py::cast(PictureObject{std::move(picture)});
            } else if (!pcm.empty()) {
                item = MakeSound(pcm, a, b, std::nullopt);
            }
            delivering_ = self;
            self->callback_(item);
            delivering_ = nullptr;
        } catch (py::error_already_set& e) {
            delivering_ = nullptr;
            if (!self->error_) self->error_ = e.value();
        } catch (...) {
            delivering_ = nullptr;
        }
    }

    // The player whose callback runs on this thread, if any.
    static thread_local const LivePlayer* delivering_;

    void* port_ = nullptr;
    std::atomic<bool> closing_{false};
    py::object callback_;
    std::optional<py::object> error_;  // guarded by the GIL
    bool feeding_ = false;             // guarded by the GIL
};

thread_local const LivePlayer* LivePlayer::delivering_ = nullptr;

}  // namespace

void RegisterLive(py::module_& m) {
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

    py::class_<LivePlayer>(
        m, "Player", R"(Player(callback, picture_buffers=8, live=False, direct=False, audio=True)

A playback instance: feed() stream bytes and callback(item) receives each delivered item:
a Picture, a Sound block, or None when a frame gave no picture. Without direct delivery the
instance paces pictures at the stream's frame rate after start(), on its own threads (the
callback then runs on them, holding the GIL); feed() blocks while its queues are full, with
the GIL released. An exception raised by the callback is raised again by the next feed() or
control call. Close the player (or use it as a context manager) before the interpreter ends.)")
        .def(py::init<py::object, int32_t, bool, bool, bool>(), py::arg("callback"),
             py::arg("picture_buffers") = 8, py::arg("live") = false, py::arg("direct") = false,
             py::arg("audio") = true)
        .def("feed", &LivePlayer::Feed, py::arg("chunk"),
             "Writes the next chunk of the stream (bytes-like, copied); decodes it in this thread.")
        .def(
            "start", [](LivePlayer& p) { p.Control([](void* h) { return dec_start(h); }); },
            "Starts or resumes paced delivery.")
        .def(
            "stop", [](LivePlayer& p) { p.Control([](void* h) { return dec_stop(h); }, false); },
            "Stops the frame timer and the sound thread.")
        .def(
            "pause", [](LivePlayer& p) { p.Control([](void* h) { return dec_pause(h); }); },
            "Pauses picture delivery; start() resumes.")
        .def(
            "step",
            [](LivePlayer& p) {
                return p.Control([](void* h) { return dec_step_go(h); }, false) == 0;
            },
            "Pauses and delivers the next queued picture from this thread; False when none came.")
        .def(
            "set_rate",
            [](LivePlayer& p, uint32_t rate) {
                if (p.Control([&](void* h) { return dec_change_rate(h, rate); }) != 0)
                    throw py::value_error(
                        "set_rate: rate out of range for the stream's frame rate");
            },
            py::arg("rate"), "Play rate in 25ths of normal speed (25 normal, 50 double).")
        .def(
            "reset",
            [](LivePlayer& p, uint32_t mode) {
                if (mode > DEC_RESET_ALL_FORMAT) throw py::value_error("reset: mode is 0 to 4");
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
