// Reads a stream file through the library's parser API and hands every record to a visitor
// together with the byte offset of its frame in the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wzdecode/wzsp.h>

namespace wz::tool {

// A stream file, read-only: a regular file mapped whole into memory (or read into it where
// mapping fails), or, for "-" (standard input) and other files that cannot be mapped (pipes,
// FIFOs, devices), a stream read as it comes.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // false with a message naming the file and the system's reason.
    bool Open(const std::string& path, std::string* error);

    // A mapped file: every byte is there from the start and can be read at any offset.
    bool seekable() const { return !streaming_; }
    // How the messages name the input: the path, or "standard input" for "-".
    const std::string& name() const { return name_; }

    // Mapped files only. The parser API takes non-const chunks; the mapping is private
    // (copy-on-write), so the file itself is never changed.
    uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

    // Streams: the next bytes, at most max (blocks until some arrive); 0 at the end of the
    // stream or on a read error (read_error() then says why). While recording, what is
    // read is kept so that Rewind can give it again: a stream can then be read twice from
    // its start, the second time through the recorded bytes and on from where the first
    // reading stopped.
    size_t Read(uint8_t* out, size_t max);
    void StartRecording();
    void Rewind();
    const std::string& read_error() const { return read_error_; }

  private:
    std::string name_;
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    bool mapped_ = false;
    bool streaming_ = false;
    int fd_ = -1;
    bool close_fd_ = false;
    bool recording_ = false;
    std::vector<uint8_t> recorded_;
    size_t replay_at_ = 0;  // next recorded byte to give again
    std::string read_error_;
};

struct RecordVisit {
    const WZ_FRAME_INFO& record;
    uint64_t index;     // position among all records, invalid ones included
    uint64_t offset;    // byte offset of the frame's first byte in the file
    bool offset_exact;  // false: the frame starts at offset or later (a damaged header)
};

// Called after every chunk with the bytes fed so far and the file size (0 for a stream).
using ProgressFn = std::function<void(uint64_t fed, uint64_t total)>;

// Feeds the file to a fresh parser in chunks and visits every record in stream order.
// Records and their bytes are valid only during the visit; a visit that returns false ends
// the reading. Returns false when no stream format is recognised in the file. A stream is
// read to its end (or until a visit returns false); *tail, when given, receives what
// follows the end of the last record's frame: the bytes the parser still held at the end,
// a frame cut off by the end of the input. A mapped file is read from byte `start` on (a key
// frame's offset from the index: the parser recognises the format afresh there); offsets
// stay those of the file.
//
// Offsets: a record whose frame lies in the chunk (a slice of the mapped file) has its
// offset by pointer difference. A frame that the parser assembled in its own buffer is
// found by its first four bytes (magic or start code): the parser examines every byte
// between the end of one record's frame and the start of the next, so the first match at
// or after that point, before the end of the fed data, is that frame.
struct InputTail {
    uint64_t offset = 0;  // where the unfinished bytes start
    uint64_t bytes = 0;   // 0: the last record's frame ends the input
    uint64_t total = 0;   // bytes read in all
    bool starts_frame = false;  // the unfinished bytes open with a frame's magic or start code
};
bool VisitRecords(InputFile& file, const std::function<bool(const RecordVisit&)>& visit,
                  const ProgressFn& progress = nullptr, InputTail* tail = nullptr,
                  uint64_t start = 0);

}  // namespace wz::tool
