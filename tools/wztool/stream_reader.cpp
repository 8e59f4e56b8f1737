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

struct ParserFree {
    void operator()(void* h) const { WZSP_Free(h); }
};

bool Inside(const uint8_t* p, const uint8_t* begin, uint64_t length) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto lo = reinterpret_cast<uintptr_t>(begin);
    return at >= lo && at - lo < length;
}

// The file offset of a record's frame; see VisitRecords. An invalid record may carry the
// pointers of the record's previous use (a damaged header leaves them unset) or none at
// all, so its frame_start is trusted only when it lands where its frame can lie, at or
// after search_from and before the end of the fed data; otherwise the frame is placed at
// search_from, the earliest byte it can start at, and *exact is false.
uint64_t LocateFrame(const WZ_FRAME_INFO& r, const uint8_t* base, uint64_t size, uint64_t fed_end,
                     uint64_t search_from, uint64_t retry_from, bool* exact) {
    const bool valid = r.payload_length != 0;
    auto plausible = [&](uint64_t offset) {
        return valid || (offset >= search_from && offset < fed_end);
    };
    *exact = true;
    if (Inside(r.frame_start, base, size)) {
        const auto offset = static_cast<uint64_t>(r.frame_start - base);
        if (plausible(offset)) return offset;
    } else if (r.frame_start != nullptr) {
        // Assembled in the parser's buffer, which lives as long as the parser: the first
        // match of its start bytes.
        const uint8_t* const needle = r.frame_start;
        const uint8_t* const to = base + fed_end;
        const uint8_t* hit =
            std::search(base + std::min(search_from, fed_end), to, needle, needle + kStartBytes);
        if (hit == to && valid && retry_from < fed_end) {
            // A frame that ended before its announced length: look again from just after
            // the previous record's start.
            hit = std::search(base + retry_from, to, needle, needle + kStartBytes);
        }
        if (hit != to && plausible(static_cast<uint64_t>(hit - base)))
            return static_cast<uint64_t>(hit - base);
    }
    *exact = false;
    return std::min(search_from, size);
}

}  // namespace

InputFile::~InputFile() {
#if WZ_TOOL_HAS_MMAP
    if (mapped_) {
        ::munmap(data_, static_cast<size_t>(size_));
        return;
    }
#endif
    delete[] data_;
}

bool InputFile::Open(const std::string& path, std::string* error) {
#if WZ_TOOL_HAS_MMAP
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        *error = "cannot read " + path + ": " +
                 (S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(err));
        return false;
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

bool VisitRecords(const InputFile& file, const std::function<bool(const RecordVisit&)>& visit,
                  const ProgressFn& progress) {
    std::unique_ptr<void, ParserFree> parser(WZSP_Init(nullptr, 0));
    if (!parser) return false;
    uint8_t* const base = file.data();
    const uint64_t size = file.size();
    bool recognised = false;
    uint64_t index = 0;
    // Where the next record's frame can start at the earliest: the end of the previous
    // valid frame, or just after the start bytes of an invalid one (the parser resumes its
    // search inside a rejected frame).
    uint64_t search_from = 0;
    // Offset of the previous record; the first record can start at 0.
    uint64_t previous_offset = UINT64_MAX;

    uint64_t at = 0;
    while (at < size) {
        const uint64_t length = std::min(kChunkBytes, size - at);
        uint8_t* const chunk = base + at;
        const uint64_t fed_end = at + length;
        if (WZSP_InputData(parser.get(), chunk, static_cast<uint32_t>(length)) != 0) {
            // No format yet: the chunk was dropped whole.
            at = fed_end >= size || length <= kRefusedOverlap ? fed_end : fed_end - kRefusedOverlap;
            if (progress) progress(fed_end, size);
            continue;
        }
        recognised = true;
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser.get())) {
            bool exact = false;
            const uint64_t offset =
                LocateFrame(*r, base, size, fed_end, search_from, previous_offset + 1, &exact);
            if (!visit(RecordVisit{*r, index++, offset, exact})) return true;
            previous_offset = offset;
            search_from =
                offset + (r->payload_length != 0 ? std::max<uint64_t>(r->frame_length, kStartBytes)
                                                 : kStartBytes);
        }
        at = fed_end;
        if (progress) progress(fed_end, size);
    }
    return recognised;
}

ProgressLine::ProgressLine(std::string label, bool forced) : label_(std::move(label)) {
#if WZ_TOOL_HAS_MMAP
    enabled_ = forced || ::isatty(STDERR_FILENO) == 1;
#else
    enabled_ = forced || _isatty(2) != 0;
#endif
    forced_ = forced;
}

void ProgressLine::Update(uint64_t done, uint64_t total) {
    if (!enabled_ || total == 0) return;
    // Short inputs are done before a line would be read; --progress shows it anyway.
    if (!forced_ && total < kLongInput) return;
    const int percent = static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
    if (percent == last_percent_) return;
    last_percent_ = percent;
    std::fprintf(stderr, "\r%s: %3d%% (%.1f of %.1f MiB)", label_.c_str(), percent,
                 static_cast<double>(done) / (1 << 20), static_cast<double>(total) / (1 << 20));
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::Finish() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
}

}  // namespace wz::tool
