// Feeding a mapped file to the parser and placing its records in the file.
#include "stream_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "file_io.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define WZ_TOOL_HAS_MMAP 1
#else
#include <io.h>
#define WZ_TOOL_HAS_MMAP 0
#endif

namespace wz::tool {
namespace {

constexpr uint64_t kChunkBytes = 1 << 20;
// A chunk refused before a format is recognised was scanned to its end; only a signature
// cut off by its end can still count, so the next chunk starts this many bytes earlier
// (more than a signature with its header).
constexpr uint64_t kRefusedOverlap = 64;
constexpr size_t kStartBytes = 4;  // magic or start code
// More than the parser's input buffer: no frame it assembles starts further back than this
// from the end of the fed bytes.
constexpr uint64_t kMaxHeldBytes = 16u << 20;

struct ParserFree {
    void operator()(void* h) const { WZSP_Free(h); }
};

bool Inside(const uint8_t* p, const uint8_t* begin, uint64_t length) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto lo = reinterpret_cast<uintptr_t>(begin);
    return at >= lo && at - lo < length;
}

// The bytes of the input the reader can still look at: a slice of the file starting at
// file offset `offset` (the whole mapping for a mapped file; for a stream, what was read
// since the earliest byte a frame to come can start at).
struct Window {
    const uint8_t* begin;
    uint64_t offset;
    uint64_t end;  // file offset just past the fed bytes
};

// The file offset of a record's frame; see VisitRecords. An invalid record may carry the
// pointers of the record's previous use (a damaged header leaves them unset) or none at
// all, so its frame_start is trusted only when it lands where its frame can lie, at or
// after search_from and before the end of the fed data; otherwise the frame is placed at
// search_from, the earliest byte it can start at, and *exact is false.
uint64_t LocateFrame(const WZ_FRAME_INFO& r, const Window& w, uint64_t search_from,
                     uint64_t retry_from, bool* exact) {
    const bool valid = r.payload_length != 0;
    auto plausible = [&](uint64_t offset) {
        return valid || (offset >= search_from && offset < w.end);
    };
    *exact = true;
    const uint64_t length = w.end - w.offset;
    if (Inside(r.frame_start, w.begin, length)) {
        const uint64_t offset = w.offset + static_cast<uint64_t>(r.frame_start - w.begin);
        if (plausible(offset)) return offset;
    } else if (r.frame_start != nullptr) {
        // Assembled in the parser's buffer, which lives as long as the parser: the first
        // match of its start bytes.
        const uint8_t* const needle = r.frame_start;
        const uint8_t* const to = w.begin + length;
        auto at = [&](uint64_t offset) {
            return w.begin + (std::clamp(offset, w.offset, w.end) - w.offset);
        };
        const uint8_t* hit = std::search(at(search_from), to, needle, needle + kStartBytes);
        if (hit == to && valid && retry_from < w.end) {
            // A frame that ended before its announced length: look again from just after
            // the previous record's start.
            hit = std::search(at(retry_from), to, needle, needle + kStartBytes);
        }
        if (hit != to) {
            const uint64_t offset = w.offset + static_cast<uint64_t>(hit - w.begin);
            if (plausible(offset)) return offset;
        }
    }
    *exact = false;
    return std::min(search_from, w.end);
}

// Feeds chunks to the parser and places its records; the same for both kinds of input.
class RecordPlacer {
  public:
    RecordPlacer(const std::function<bool(const RecordVisit&)>& visit, uint64_t start)
        : visit_(visit), search_from_(start) {}
    bool Ok() const { return parser_ != nullptr; }

    // Feeds the chunk w.end - length .. w.end. false when the parser dropped it (no format
    // yet); *stop when a visit ended the reading.
    bool Feed(const Window& w, uint64_t length, bool* stop) {
        uint8_t* const chunk = const_cast<uint8_t*>(w.begin + (w.end - length - w.offset));
        if (WZSP_InputData(parser_.get(), chunk, static_cast<uint32_t>(length)) != 0)
            return false;
        recognised_ = true;
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser_.get())) {
            bool exact = false;
            const uint64_t offset = LocateFrame(*r, w, search_from_, previous_offset_ + 1, &exact);
            if (!visit_(RecordVisit{*r, index_++, offset, exact})) {
                *stop = true;
                return true;
            }
            previous_offset_ = offset;
            search_from_ = offset + (r->payload_length != 0
                                         ? std::max<uint64_t>(r->frame_length, kStartBytes)
                                         : kStartBytes);
        }
        return true;
    }
    // The earliest file offset a record still to come can start at or be searched from.
    uint64_t KeepFrom() const { return std::min(search_from_, previous_offset_ + 1); }
    uint64_t search_from() const { return search_from_; }
    bool recognised() const { return recognised_; }

  private:
    std::unique_ptr<void, ParserFree> parser_{WZSP_Init(nullptr, 0)};
    const std::function<bool(const RecordVisit&)>& visit_;
    bool recognised_ = false;
    uint64_t index_ = 0;
    // Where the next record's frame can start at the earliest: the end of the previous
    // valid frame, or just after the start bytes of an invalid one (the parser resumes its
    // search inside a rejected frame).
    uint64_t search_from_;
    // Offset of the previous record; the first record can start at 0.
    uint64_t previous_offset_ = UINT64_MAX;
};

// Whether bytes open with one of the formats' frame signatures.
bool StartsFrame(const uint8_t* p, uint64_t length) {
    if (length < kStartBytes) return false;
    return std::memcmp(p, "WZAV", 4) == 0 || std::memcmp(p, "AVE0", 4) == 0 ||
           (p[0] == 0 && p[1] == 0 && p[2] == 1);
}

bool VisitMapped(InputFile& file, RecordPlacer& placer, const ProgressFn& progress,
                 uint64_t start, uint64_t* fed, InputTail* tail) {
    const uint64_t size = file.size();
    uint64_t at = std::min(start, size);
    while (at < size) {
        const uint64_t length = std::min(kChunkBytes, size - at);
        const Window w{file.data(), 0, at + length};
        bool stop = false;
        if (!placer.Feed(w, length, &stop)) {
            // No format yet: the chunk was dropped whole.
            at = w.end >= size || length <= kRefusedOverlap ? w.end : w.end - kRefusedOverlap;
        } else {
            at = w.end;
        }
        *fed = std::max(*fed, w.end);
        if (stop) return false;
        if (progress) progress(w.end, size);
    }
    const uint64_t from = std::min(placer.search_from(), size);
    *tail = InputTail{from, size - from, size, StartsFrame(file.data() + from, size - from)};
    return true;
}

bool VisitStream(InputFile& file, RecordPlacer& placer, const ProgressFn& progress,
                 uint64_t* fed, InputTail* tail) {
    // window[0] is at file offset window_offset; bytes at and after `at` are not fed yet.
    std::vector<uint8_t> window;
    uint64_t window_offset = 0;
    uint64_t at = 0;
    bool ended = false;
    while (!ended || at < window_offset + window.size()) {
        // Bytes no record to come can start in are dropped: before the earliest start the
        // placer allows, before the first unfed byte until a format is recognised, and
        // beyond what the parser can hold back (so garbage never grows the window).
        uint64_t keep = placer.recognised() ? std::min(placer.KeepFrom(), at) : at;
        const uint64_t end_now = window_offset + window.size();
        if (end_now > kMaxHeldBytes) keep = std::max(keep, end_now - kMaxHeldBytes);
        keep = std::min(keep, at);
        if (keep > window_offset) {
            const uint64_t drop = std::min<uint64_t>(keep - window_offset, window.size());
            window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(drop));
            window_offset += drop;
        }
        if (!ended) {
            const size_t had = window.size();
            window.resize(had + kChunkBytes);
            const size_t got = file.Read(window.data() + had, kChunkBytes);
            window.resize(had + got);
            ended = got == 0;
        }
        const uint64_t end = window_offset + window.size();
        if (end == at) continue;
        const Window w{window.data(), window_offset, end};
        const uint64_t length = end - at;
        bool stop = false;
        if (!placer.Feed(w, length, &stop)) {
            at = ended || length <= kRefusedOverlap ? end : end - kRefusedOverlap;
        } else {
            at = end;
        }
        *fed = end;
        if (stop) return false;
        if (progress) progress(end, 0);
    }
    const uint64_t end = window_offset + window.size();
    const uint64_t from = std::clamp(placer.search_from(), window_offset, end);
    *tail = InputTail{from, end - from, end,
                      StartsFrame(window.data() + (from - window_offset), end - from)};
    return true;
}

}  // namespace

InputFile::~InputFile() {
    if (close_fd_) ::close(fd_);
#if WZ_TOOL_HAS_MMAP
    if (mapped_) {
        ::munmap(data_, static_cast<size_t>(size_));
        return;
    }
#endif
    delete[] data_;
}

bool InputFile::Open(const std::string& path, std::string* error) {
    name_ = path == "-" ? "standard input" : path;
    if (path == "-") {
        streaming_ = true;
        fd_ = 0;
        return true;
    }
#if WZ_TOOL_HAS_MMAP
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        *error = "cannot read " + path + ": " +
                 (S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(err));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {  // a pipe, FIFO or device: read as it comes
        streaming_ = true;
        fd_ = fd;
        close_fd_ = true;
        return true;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ > SIZE_MAX) {
        ::close(fd);
        *error = "cannot read " + path + ": too large for this system's address space";
        return false;
    }
    if (size_ == 0) {
        ::close(fd);
        return true;
    }
    void* mapping =
        ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping != MAP_FAILED) {
        data_ = static_cast<uint8_t*>(mapping);
        mapped_ = true;
        return true;
    }
#endif
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes, error)) return false;
    size_ = bytes.size();
    data_ = new (std::nothrow) uint8_t[std::max<size_t>(bytes.size(), 1)];
    if (!data_) {
        *error = "out of memory reading " + path;
        return false;
    }
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    return true;
}

size_t InputFile::Read(uint8_t* out, size_t max) {
    if (!streaming_ || max == 0) return 0;
    if (replay_at_ < recorded_.size()) {
        const size_t n = std::min(max, recorded_.size() - replay_at_);
        std::memcpy(out, recorded_.data() + replay_at_, n);
        replay_at_ += n;
        if (replay_at_ == recorded_.size() && !recording_) {
            std::vector<uint8_t>().swap(recorded_);
            replay_at_ = 0;
        }
        return n;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, out, max);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            read_error_ = "cannot read " + name_ + ": " + std::strerror(errno);
            return 0;
        }
        if (recording_) {
            recorded_.insert(recorded_.end(), out, out + got);
            replay_at_ = recorded_.size();
        }
        return static_cast<size_t>(got);
    }
}

void InputFile::StartRecording() {
    recording_ = true;
    recorded_.clear();
    replay_at_ = 0;
}

void InputFile::Rewind() {
    recording_ = false;
    replay_at_ = 0;
}

bool VisitRecords(InputFile& file, const std::function<bool(const RecordVisit&)>& visit,
                  const ProgressFn& progress, InputTail* tail, uint64_t start) {
    if (!file.seekable()) start = 0;
    RecordPlacer placer(visit, start);
    if (!placer.Ok()) return false;
    uint64_t fed = 0;
    InputTail end;
    const bool whole = file.seekable() ? VisitMapped(file, placer, progress, start, &fed, &end)
                                       : VisitStream(file, placer, progress, &fed, &end);
    if (!whole) end = InputTail{fed, 0, fed, false};  // a visit ended the reading early
    if (tail) *tail = end;
    return placer.recognised();
}

}  // namespace wz::tool
