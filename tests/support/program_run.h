// SPDX-License-Identifier: MIT
// Files and child processes for tests that run the built programs. The program is always
// named by the caller, so that a test file compiled again for another build of the programs
// runs that build's.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace reelscan::test {

/// The bytes of the file at `path`; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Writes `data` as the file at `path`, making its directory first.
inline void writeFile(const std::filesystem::path& path, std::string_view data) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

/// How a run of a program ended, and what it wrote.
struct ProgramRun {
    int status = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    long peakKiB = 0;   // the most memory the program held
    bool hung = false;  // it did not end within its time and was killed
};

/// What is applied to the program's process only, before it starts.
struct ProgramSetup {
    std::optional<uid_t> user{};  // run as this user, with no supplementary groups
    /// Resource limits, as setrlimit takes them (soft and hard alike). Descriptor limits count
    /// from the standard three: nothing else is left open.
    std::vector<std::pair<decltype(RLIMIT_AS), rlim_t>> limits{};
    std::vector<std::string> environment{};  // NAME=value, set in this order
    std::vector<std::string> unset{};        // names taken out of the environment first
    /// Standard error goes to this terminal, in raw mode (bytes pass as written), instead of
    /// `dir`/.stderr.
    std::optional<std::string> errorTerminal{};
};

/// The status of a run whose setup could not be applied.
inline constexpr int cannotArrange = 125;

/// Starts `program` with `args` in `dir`, with `stdinData` on standard input, standard output
/// going to `dir`/.stdout (or to `stdoutPath` when given) and standard error to `dir`/.stderr.
inline pid_t startProgram(const char* program, const std::filesystem::path& dir,
                          const std::vector<std::string>& args, std::string_view stdinData = "",
                          const char* stdoutPath = nullptr, const ProgramSetup& setup = {}) {
    writeFile(dir / ".stdin", stdinData);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int in = open(".stdin", O_RDONLY);
        const int out =
            open(stdoutPath ? stdoutPath : ".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = setup.errorTerminal ? open(setup.errorTerminal->c_str(), O_RDWR | O_NOCTTY)
                                            : open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (setup.errorTerminal) {
            termios mode;
            if (tcgetattr(2, &mode) != 0) _exit(cannotArrange);
            cfmakeraw(&mode);
            if (tcsetattr(2, TCSANOW, &mode) != 0) _exit(cannotArrange);
        }
        close_range(3, ~0u, 0);
        for (const std::string& name : setup.unset) unsetenv(name.c_str());
        for (const std::string& variable : setup.environment) {
            putenv(const_cast<char*>(variable.c_str()));
        }
        for (const auto& [resource, value] : setup.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0) _exit(cannotArrange);
        }
        if (setup.user &&
            (setgroups(0, nullptr) != 0 || setgid(*setup.user) != 0 || setuid(*setup.user) != 0)) {
            _exit(cannotArrange);
        }
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    return pid;
}

/// Waits for the program started in `dir`, a minute at most (one that hangs is killed, and the
/// run says so), and collects how it ended and the most memory it held; its standard output
/// too when it went to `dir`/.stdout.
inline ProgramRun finishProgram(pid_t pid, const std::filesystem::path& dir,
                                bool stdoutCaptured = true) {
    int wstatus = 0;
    rusage usage{};
    ProgramRun r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (wait4(pid, &wstatus, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            r.hung = true;
            kill(pid, SIGKILL);
            wait4(pid, &wstatus, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    r.peakKiB = usage.ru_maxrss;
    if (stdoutCaptured) r.out = readFile(dir / ".stdout");
    r.err = readFile(dir / ".stderr");
    return r;
}

/// What `tool` writes to standard output for `movie` with `args` before the movie's file name.
inline std::string toolPage(const char* tool, std::string_view movie, const std::string& args) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("reelscan-tool-page-" + std::to_string(getpid()) + ".qmv");
    writeFile(path, movie);
    const std::string command = std::string(tool) + " " + args + " " + path.string();
    std::string page;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) page.append(chunk, n);
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return page;
}

}  // namespace reelscan::test
