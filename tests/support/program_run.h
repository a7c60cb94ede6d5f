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
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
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
    long peakKiB = 0;  // the most memory the program held, where the run measured it
};

/// What is applied to the program's process only, before it starts.
struct ProgramLimits {
    std::optional<rlim_t> fileSize;  // RLIMIT_FSIZE, in bytes
    std::optional<uid_t> user;       // run as this user, with no supplementary groups
};

/// The status of a run whose limits could not be set.
inline constexpr int cannotArrange = 125;

/// Starts `program` with `args` in `dir`, with `stdinData` on standard input, standard output
/// going to `dir`/.stdout (or to `stdoutPath` when given) and standard error to `dir`/.stderr.
inline pid_t startProgram(const char* program, const std::filesystem::path& dir,
                          const std::vector<std::string>& args, std::string_view stdinData = "",
                          const char* stdoutPath = nullptr, const ProgramLimits& limits = {}) {
    writeFile(dir / ".stdin", stdinData);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int in = open(".stdin", O_RDONLY);
        const int out =
            open(stdoutPath ? stdoutPath : ".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (limits.fileSize) {
            const rlimit limit{*limits.fileSize, *limits.fileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(cannotArrange);
        }
        if (limits.user && (setgroups(0, nullptr) != 0 || setgid(*limits.user) != 0 ||
                            setuid(*limits.user) != 0)) {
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

/// Waits for the program started in `dir` and collects how it ended; its standard output too
/// when it went to `dir`/.stdout.
inline ProgramRun finishProgram(pid_t pid, const std::filesystem::path& dir,
                                bool stdoutCaptured = true) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ProgramRun r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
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
