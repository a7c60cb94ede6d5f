// SPDX-License-Identifier: MIT
// Whole reads and writes on a file descriptor, resumed after a signal.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace reelscan::batch {

/// Reads up to `count` bytes, fewer only at the end of the file; -1 on an error.
inline ssize_t readFully(int fd, char* to, size_t count) {
    size_t total = 0;
    while (total < count) {
        const ssize_t got = read(fd, to + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

/// Writes all of `data`; false with errno set when that fails.
inline bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace reelscan::batch
