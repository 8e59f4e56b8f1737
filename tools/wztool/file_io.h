// Whole-file reads and writes, and the files a command writes piece by piece, reporting
// failures with the path and the system's reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wz::tool {

// Writes bytes to path; a failed write leaves no partial file (RemovePartialOutput).
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Removes what a failed command left at path: a regular file only. A device (/dev/full,
// /dev/null), a pipe or a symbolic link the user named stays as it is.
void RemovePartialOutput(const std::string& path);

// A file written piece by piece: every write and the close are checked, and the first
// failure is kept as "cannot write PATH: reason".
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create(const std::string& path, std::string* error);
    bool Write(const void* data, size_t length, std::string* error);
    // Rewrites bytes at offset (a header whose sizes are known at the end).
    bool WriteAt(uint64_t offset, const void* data, size_t length, std::string* error);
    // Flushes and closes; false when anything written did not reach the file.
    bool Close(std::string* error);
    // Closes without looking and removes the partial file.
    void Discard();

    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

  private:
    bool Failed(std::string* error, int error_number);

    std::FILE* file_ = nullptr;
    std::string path_;
};

// Flushes and closes standard output; false (with the reason) when what a command printed
// did not all get written, as on a full disk.
bool CloseStandardOutput(std::string* error);

}  // namespace wz::tool
