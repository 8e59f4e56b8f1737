// Whole-file reads and writes of the tool, and its checked output files.
#include "file_io.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

namespace wz::tool {
namespace {
// Reads and writes files through C stdio, turning each failure into a message with the path and
// the system's reason. OutputFile goes from Create through Write and WriteAt to Close, or to
// Discard, which also deletes the file. WriteFile runs that whole sequence for one buffer.
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

// symlink_status does not follow links, so a link to a regular file is not taken for one. The
// error_code overloads keep this cleanup from throwing.
void RemovePartialOutput(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::symlink_status(path, ignored).type() ==
        std::filesystem::file_type::regular)
        std::filesystem::remove(path, ignored);
}

// Closes a file left open but neither reports errors nor removes it; Close and Discard clear
// file_, so nothing is closed twice.
OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

// Always returns false, so callers can return its result directly.
bool OutputFile::Failed(std::string* error, int error_number) {
    *error = "cannot write " + path_ + ": " + std::strerror(error_number);
    return false;
}

bool OutputFile::Create(const std::string& path, std::string* error) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// An empty write returns early, so data may then be null. errno is cleared first because fwrite
// need not set it; EIO stands in.
bool OutputFile::Write(const void* data, size_t length, std::string* error) {
    if (length == 0) return true;
    errno = 0;
    if (std::fwrite(data, 1, length, file_) == length) return true;
    return Failed(error, errno != 0 ? errno : EIO);
}

// fseek takes a long, so larger offsets are refused. The position stays behind the rewritten
// bytes, where a further Write would continue.
bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t length, std::string* error) {
    errno = 0;
    if (offset > static_cast<uint64_t>(LONG_MAX) ||
        std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
        return Failed(error, errno != 0 ? errno : ESPIPE);
    return Write(data, length, error);
}

bool OutputFile::Close(std::string* error) {
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Saved before fclose, which may overwrite errno.
    const int flush_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed) return Failed(error, flush_errno != 0 ? flush_errno : EIO);
    if (!closed) return Failed(error, errno != 0 ? errno : EIO);
    return true;
}

void OutputFile::Discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!path_.empty()) RemovePartialOutput(path_);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    OutputFile out;
    if (!out.Create(path, error)) return false;
    if (out.Write(bytes.data(), bytes.size(), error) && out.Close(error)) return true;
    out.Discard();
    return false;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t block[1 << 16];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, file.get());
        // Zero means end of file or an error; ferror below tells them apart.
        if (got == 0) break;
        bytes->insert(bytes->end(), block, block + got);
    }
    if (std::ferror(file.get())) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Nothing can be printed to stdout after this.
bool CloseStandardOutput(std::string* error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int flush_errno = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (flushed && closed) return true;
    const int why = !flushed ? flush_errno : errno;
    *error = std::string("cannot write standard output: ") + std::strerror(why != 0 ? why : EIO);
    return false;
}

}  // namespace wz::tool
