// Runs a program in a child process with a time bound and collects its standard output.
#pragma once

#include <string>
#include <vector>

namespace wz::api_test {

struct ChildResult {
    bool exited = false;  // ended by itself within the bound (else it was killed)
    int status = -1;      // exit status when exited
    std::string output;   // standard output
};

// extra_environment: "NAME=value" entries added to (or overriding) this process's.
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment = {},
                     int bound_seconds = 60);

// A fresh folder under the system's temporary folder, removed with its files by the
// destructor.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }  // ends in the path separator

private:
    std::string path_;
};

bool CopyFile(const std::string& from, const std::string& to);
// The whole file, or nullopt-like empty with found false.
std::string ReadWholeFile(const std::string& path, bool* found);

}  // namespace wz::api_test
