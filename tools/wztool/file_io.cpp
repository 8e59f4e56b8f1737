// Whole-file reads and writes of the tool.
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace wz::tool {
namespace {
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

// Creates or truncates the file, so a failed write can leave a partial one behind.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::FILE* raw = std::fopen(path.c_str(), "wb");
    if (!raw) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), raw);
    // Closed before the result is judged, so the handle is freed on each path and errors in
    // flushing buffered data are noticed.
    const bool closed = std::fclose(raw) == 0;
    if (written != bytes.size() || !closed) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Cleared only once the file is open: a failed open leaves the caller's bytes as they were,
    // while a failed read leaves the part read so far.
    bytes->clear();
    uint8_t block[1 << 16];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, file.get());
        // fread gives 0 at the end of the file and on an error alike; ferror below tells them
        // apart.
        if (got == 0) break;
        bytes->insert(bytes->end(), block, block + got);
    }
    if (std::ferror(file.get())) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace wz::tool
