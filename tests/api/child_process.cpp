// Child processes and temporary folders for the load-time tests.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

// Starts a program with its standard output on a pipe, then alternates between emptying the pipe
// and asking whether the child has ended, until it exits or the time bound passes. The constructor
// at the end makes the temporary folders.
extern char** environ;

namespace wz::api_test {

ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment,
                     int bound_seconds) {
    ChildResult result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return result;
    // An empty pipe must not block the read, or the deadline below would never be checked.
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Keeps the "=", so that an extra "PATH=" entry does not also replace "PATHEXT=".
        const std::string name = text.substr(0, text.find('=') + 1);
        bool overridden = false;
        for (const std::string& extra : extra_environment) overridden |= extra.starts_with(name);
        if (!overridden) environment.push_back(text);
    }
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_seconds);
    int wait_status = 0;
    // The pipe is emptied in each round because a child blocked on a full pipe could not exit.
    for (;;) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, size_t(n));
        const pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid) break;
        // After a timeout exited stays false and status -1, but the output read so far is
        // returned.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            close(pipe_fds[0]);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Picks up what the child wrote between the last read and its exit.
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, size_t(n));
    close(pipe_fds[0]);
    // A child ended by a signal also leaves exited false.
    if (WIFEXITED(wait_status)) {
        result.exited = true;
        result.status = WEXITSTATUS(wait_status);
    }
    return result;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wz_api_XXXXXX").string();
    // mkdtemp fills in the pattern in place. On failure path_ stays empty, which tells the
    // destructor to remove nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern + "/";
}

}  // namespace wz::api_test
