// Reads a stream file through the library's parser API and hands every record to a visitor
// together with the byte offset of its frame in the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <wzdecode/wzsp.h>

namespace wz::tool {

// The whole file, read-only, mapped into memory (or read into it where mapping fails).
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // false with a message naming the file and the system's reason.
    bool Open(const std::string& path, std::string* error);

    // The parser API takes non-const chunks; the mapping is private (copy-on-write), so the
    // file itself is never changed.
    uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    bool mapped_ = false;
};

struct RecordVisit {
    const WZ_FRAME_INFO& record;
    uint64_t index;     // position among all records, invalid ones included
    uint64_t offset;    // byte offset of the frame's first byte in the file
    bool offset_exact;  // false: the frame starts at offset or later (a damaged header)
};

// Called after every chunk with the bytes fed so far and the file size.
using ProgressFn = std::function<void(uint64_t fed, uint64_t total)>;

// Feeds the file to a fresh parser in chunks and visits every record in stream order.
// Records and their bytes are valid only during the visit; a visit that returns false ends
// the reading. Returns false when no stream format is recognised in the file.
//
// Offsets: a record whose frame lies in the chunk (a slice of the mapped file) has its
// offset by pointer difference. A frame that the parser assembled in its own buffer is
// found by its first four bytes (magic or start code): the parser examines every byte
// between the end of one record's frame and the start of the next, so the first match at
// or after that point, before the end of the fed data, is that frame.
bool VisitRecords(const InputFile& file, const std::function<bool(const RecordVisit&)>& visit,
                  const ProgressFn& progress = nullptr);

// A progress line on stderr ("\r<label>: NN% (done of total MiB)"), rewritten at each
// percent: on inputs of 8 MiB or more when stderr is a terminal, and always when forced.
// Finish ends the line.
class ProgressLine {
  public:
    ProgressLine(std::string label, bool forced);
    void Update(uint64_t done, uint64_t total);
    void Finish();

  private:
    std::string label_;
    static constexpr uint64_t kLongInput =
        8u << 20;  // bytes; smaller inputs show no line unless forced
    bool enabled_ = false;
    bool forced_ = false;
    bool shown_ = false;
    int last_percent_ = -1;
};

}  // namespace wz::tool
