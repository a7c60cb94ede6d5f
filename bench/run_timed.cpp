// SPDX-License-Identifier: MIT
// Runs a command and prints its wall time and the peak resident memory of it and every process
// it waited for.
//
//   run_timed COMMAND [ARG]...
//
// Prints "SECONDS PEAK-KIB STATUS CPU-SECONDS" on standard error (CPU time in user and system
// mode, the waited-for descendants included); the command's own output is left alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_timed COMMAND [ARG]...\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux counts a child's waited-for descendants in its peak.
    const auto time = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    std::fprintf(stderr, "%.3f %ld %d %.3f\n", seconds, usage.ru_maxrss,
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                 time(usage.ru_utime) + time(usage.ru_stime));
    return 0;
}
