// SPDX-License-Identifier: MIT
// A fresh, empty directory per test for tests that run the programs on files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace reelscan::test {

/// A fixture whose `dir` is an empty directory named after `Prefix`, the process and the test,
/// removed after the test.
template <const char* Prefix>
class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              (std::string(Prefix) + "-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
};

}  // namespace reelscan::test
