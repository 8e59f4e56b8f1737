// The temporary folders and file helpers of the load-time tests: the same on every platform.
#include "child_process.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wz::api_test {

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return false;
    std::filesystem::permissions(to, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    return !error;
}

std::string ReadWholeFile(const std::string& path, bool* found) {
    std::ifstream in(path, std::ios::binary);
    *found = bool(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace wz::api_test
