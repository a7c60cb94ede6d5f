// SPDX-License-Identifier: MIT
// The JSON lines reelscan-batch writes: one object per movie, in its jsonl output or its index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "movie/embed.h"

namespace reelscan::batch {

/// What became of one movie.
struct Outcome {
    bool ok = false;
    bool skipped = false;   // --skip-existing found its page up to date
    std::string error;      // the failure, "error: ..."; empty when ok
    bool read = false;      // the file was read whole
    uint64_t size = 0;      // its length in bytes
    Conversion conversion;  // the page is already written or dropped; texts and links kept
    std::string page;       // the page written, or empty
    double milliseconds = 0;
};

/// `bytes` as valid UTF-8: decoded from Windows-1252 when `windows1252` (bytes without a
/// character there become the C1 control of the same value), otherwise kept where they are
/// valid UTF-8 with every byte that is not replaced by U+FFFD.
std::string toUtf8(std::string_view bytes, bool windows1252);

/// The jsonl object of a movie, without its line feed.
std::string movieRecord(std::string_view path, const Outcome& outcome);

/// The index object of a movie, without its line feed.
std::string indexRecord(std::string_view path, const Outcome& outcome);

}  // namespace reelscan::batch
