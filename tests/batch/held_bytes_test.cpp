// SPDX-License-Identifier: MIT
// Bytes held for a JSON line: in memory within the budget, in a temporary file past it, the
// same bytes either way, and the budget given back.
#include "batch/held_bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

using reelscan::batch::HeldBytes;
using reelscan::batch::MemoryBudget;

namespace {

/// What `held` writes.
std::string written(HeldBytes& held, bool* ok = nullptr) {
    std::string text;
    const bool done = held.writeTo([&](std::string_view bytes) {
        text += bytes;
        return true;
    });
    if (ok) *ok = done;
    return text;
}

/// `count` bytes that show where each came from.
std::string piece(size_t count, char first) {
    std::string s(count, first);
    for (size_t i = 0; i < count; i += 7) s[i] = static_cast<char>('0' + i % 10);
    return s;
}

}  // namespace

TEST(HeldBytes, KeepTheirBytesInMemoryOrPastTheBudgetInAFile) {
    // Pieces small and large, in one holder that fits and in one that outgrows the budget
    // while another holds part of it.
    MemoryBudget budget(1000);
    HeldBytes small(budget), large(budget);
    std::string expectSmall, expectLarge;
    for (int i = 0; i < 3; ++i) {
        expectSmall += piece(100, 'a');
        ASSERT_TRUE(small.append(piece(100, 'a')));
    }
    for (const size_t size : {500, 90'000, 3, 70'000, 1}) {
        expectLarge += piece(size, 'b');
        ASSERT_TRUE(large.append(piece(size, 'b')));
    }
    EXPECT_EQ(written(large), expectLarge);
    EXPECT_EQ(written(small), expectSmall);

    // A holder in a file took nothing; one in memory gives its share back when it goes.
    EXPECT_FALSE(budget.take(1000));
    { HeldBytes gone = std::move(small); }
    EXPECT_TRUE(budget.take(1000));
}

TEST(HeldBytes, AFileThatCannotBeMadeIsAFailure) {
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMPDIR", "/nonexistent/reelscan-held-bytes", 1);
    MemoryBudget budget(10);
    HeldBytes held(budget);
    EXPECT_TRUE(held.append("0123456789"));
    EXPECT_FALSE(held.append("x"));
    EXPECT_EQ(held.error(), ENOENT);
    EXPECT_FALSE(held.append("y"));
    bool ok = true;
    EXPECT_EQ(written(held, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(budget.take(10));
    if (before) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(HeldBytes, LargeHoldersKeepEveryByteInMemoryAndOnSpilling) {
    // Past 64 KiB a holder moves to mapped memory of its own; past the budget, to a file.
    MemoryBudget budget(4 << 20);
    HeldBytes held(budget);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        expected += piece(3001, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(held.append(piece(3001, static_cast<char>('a' + i % 26))));
    }
    EXPECT_EQ(written(held), expected);
    EXPECT_FALSE(budget.take(7 << 19));  // the holder's share is more than 512 KiB
    for (int i = 0; i < 1500; ++i) {
        expected += piece(3001, static_cast<char>('A' + i % 26));
        ASSERT_TRUE(held.append(piece(3001, static_cast<char>('A' + i % 26))));
    }
    EXPECT_EQ(written(held), expected);
    EXPECT_TRUE(budget.take(4 << 20));  // all given back when it went to the file
}
