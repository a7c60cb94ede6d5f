// SPDX-License-Identifier: MIT
// What an earlier run converted, read from its index, so that --skip-existing passes over only
// the movies that are really done: converted by this release with the same options, unchanged
// since (the same size and modification time), their page still there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "movie/embed.h"

namespace reelscan::batch {

/// An earlier run's index line of a movie it converted.
struct EarlierRecord {
    uint64_t size = 0;
    std::string modified;  // as modificationTime writes it
    std::string page;
    std::string sha256;
    unsigned version = 0;
    bool compressed = false;
    uint64_t textCount = 0, linkCount = 0;
};

class EarlierRun {
public:
    /// Reads the index at `path`, keeping the lines of movies that this release converted with
    /// `options`; every other line (failed movies, other releases or options, lines that are not
    /// index lines) is passed over, and so is an index that is missing or not a regular file.
    /// About a hundred bytes a movie, plus its names, stay in memory.
    static EarlierRun read(const std::string& path, const ConvertOptions& options);

    /// The record of the movie named `path`, or null.
    const EarlierRecord* find(std::string_view path) const;

private:
    std::unordered_map<std::string, EarlierRecord> records;
};

}  // namespace reelscan::batch
