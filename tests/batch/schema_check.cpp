// SPDX-License-Identifier: MIT
#include "tests/batch/schema_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace reelscan::test {

namespace {

std::mutex keptMutex;
// Callers hold keptMutex for as long as they use the reference. Being local to the function, the
// list is built on first use, whatever order the files' globals are initialized in.
std::vector<std::string>& kept() {
    static std::vector<std::string> lines;
    return lines;
}

/// Checks what the tests kept when they are over; a fault fails the test program.
class ProducedLinesCheck : public ::testing::Environment {
public:
    // A test run that kept no line, for example under a filter, starts no Python process.
    void TearDown() override {
        const std::lock_guard lock(keptMutex);
        if (kept().empty()) return;
        const Verdict verdict = validateLines(kept());
        EXPECT_EQ(verdict.status, 0) << "lines the tests produced do not follow the schema:\n"
                                     << verdict.output;
    }
};

// Initializing this variable registers the check before main runs the tests; GoogleTest owns the
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const check =
    ::testing::AddGlobalTestEnvironment(new ProducedLinesCheck);

}  // namespace

void checkAgainstSchema(const std::string& line) {
    const std::lock_guard lock(keptMutex);
    kept().push_back(line);
}

Verdict validateLines(const std::vector<std::string>& lines) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("reelscan-lines-" + std::to_string(getpid()) + ".jsonl");
    {
        // The inner block closes the stream, so every line is flushed to disk before the validator
        // opens the file.
        std::ofstream out(file, std::ios::binary);
        for (const std::string& line : lines) out << line << '\n';
    }
    const std::string command = "/usr/bin/python3 " REELSCAN_SOURCE_DIR
                                "/tests/batch/validate_lines.py " REELSCAN_SOURCE_DIR "/schema '" +
                                file.string() + "' 2>&1";
    // The status stays -1 if popen fails, and becomes -1 if a signal ended the shell, so neither
    // passes for valid lines.
    Verdict verdict;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) verdict.output.append(chunk, n);
        const int status = pclose(pipe);
        verdict.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::remove(file);
    return verdict;
}

}  // namespace reelscan::test
