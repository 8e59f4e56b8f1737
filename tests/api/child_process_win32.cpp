// Child processes and temporary folders for the load-time tests, on Windows: CreateProcess
// with the child's standard output on a pipe.
#include "child_process.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace wz::api_test {
namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string QuoteArgument(const std::string& argument) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    // Counts backslashes not yet written, since their number depends on what follows: before an
    // ordinary character they stay as they are, but one backslash before a quote becomes three,
    // two for itself and one for the quote.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes are doubled so that the closing quote is not read as an escaped one.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// This process's environment with extra entries added or overriding, as a block of
// zero-terminated "NAME=value" strings ending in an empty one.
std::string EnvironmentBlock(const std::vector<std::string>& extra_environment) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* entry = strings; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
        const std::string text = entry;
        // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose names
        // begin with "="; this one yields "=C:=".
        const std::string name = text.substr(0, text.find('=', 1) + 1);
        bool overridden = false;
        for (const std::string& extra : extra_environment) overridden |= extra.starts_with(name);
        if (!overridden) block.append(text).push_back('\0');
    }
    if (strings != nullptr) FreeEnvironmentStringsA(strings);
    for (const std::string& extra : extra_environment) block.append(extra).push_back('\0');
    block.push_back('\0');
    return block;
}

// Peeks first because ReadFile would block on an empty pipe and hold up the caller's deadline.
// Ends when nothing is waiting or when the peek fails, as it does once the pipe is broken.
void DrainPipe(HANDLE pipe, std::string& output) {
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char buffer[4096];
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) || read == 0) return;
        output.append(buffer, read);
    }
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment,
                     int bound_seconds) {
    ChildResult result;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return result;
    // Both ends were created inheritable, but the child should receive only the write end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    std::string command_line;
    for (const std::string& argument : argv) {
        if (!command_line.empty()) command_line.push_back(' ');
        command_line.append(QuoteArgument(argument));
    }
    std::string environment = EnvironmentBlock(extra_environment);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Without an application name, Windows takes the program from the first item of the command
    // line, so a path with spaces depends on the quoting above. Handle inheritance must be on for
    // the child to get the pipe.
    const BOOL created = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                                        nullptr, &startup, &process);
    // The parent only reads; its copy is closed whether or not the child was created.
    CloseHandle(write_end);
    if (!created) {
        CloseHandle(read_end);
        return result;
    }
    CloseHandle(process.hThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_seconds);
    for (;;) {
        DrainPipe(read_end, result.output);
        // Waits up to 5 ms for the exit, which also sets the pace of the polling.
        if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            TerminateProcess(process.hProcess, 1);
            // Termination is asynchronous, so wait for the process to be gone before returning.
            // The result keeps exited false, although the process now has status 1.
            WaitForSingleObject(process.hProcess, INFINITE);
            CloseHandle(process.hProcess);
            CloseHandle(read_end);
            return result;
        }
    }
    // Output written after the last round is still in the pipe.
    DrainPipe(read_end, result.output);
    DWORD status = 0;
    if (GetExitCodeProcess(process.hProcess, &status)) {
        result.exited = true;
        result.status = static_cast<int>(status);
    }
    CloseHandle(process.hProcess);
    CloseHandle(read_end);
    return result;
}

TemporaryFolder::TemporaryFolder() {
    // Unique per process and object: the process id and a counter.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // Another process may have left a folder of the same name, so each attempt takes the next
    // counter value. If all 100 fail, path_ stays empty.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("wz_api_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++));
        std::error_code error;
        // Returns false without an error for a folder that already exists, so only a newly made
        // one is accepted.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate.string() + "\\";
            return;
        }
    }
}

}  // namespace wz::api_test
