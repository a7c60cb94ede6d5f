// SPDX-License-Identifier: MIT
// The JSON lines of reelscan-batch: one object per movie, in its jsonl output (a movie line)
// or its index (an index line). Each kind follows a published schema (schema/*.schema.json)
// and names it, with the release and the options that made it. One name means one thing in
// both kinds. Nothing here reads or writes files, so whatever converts one movie in memory can
// give the same line.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "movie/embed.h"

namespace reelscan::batch {

/// The "schema" member of each kind of line: the `$id` of the schema it follows.
inline constexpr std::string_view movieLineSchema = "urn:reelscan:movie:1";
inline constexpr std::string_view indexLineSchema = "urn:reelscan:index:1";

/// Where a movie record lies in a web archive, as a CDX index gives it.
struct ArchivePlace {
    std::string file;  // the archive as given
    uint64_t offset = 0, length = 0;
    std::optional<std::string> recordId;  // none in ARC files
    std::string date;                     // as written
};

/// What became of one movie.
struct Outcome {
    bool ok = false;
    bool skipped = false;               // --skip-existing found it converted already
    ErrorCode error = ErrorCode::None;  // why it failed
    std::string message;                // the failure in words, without a prefix
    bool read = false;                  // its bytes were read (when skipped: earlier)
    uint64_t size = 0;                  // how many
    std::string modified;               // the file's modification time (see modificationTime)
    std::string sha256;                 // of the bytes read, in hexadecimal
    Conversion conversion;              // the page is already written or dropped
    std::string page;                   // where the page was written (or is, when skipped)
    /// What the page shows beyond the conversion's kept items: for a skipped movie, what the
    /// earlier run counted; for one whose items went straight into its line, their count.
    uint64_t textCount = 0, linkCount = 0;
    double milliseconds = 0;
    std::string url;                      // where the movie was fetched from; empty if unknown
    std::optional<ArchivePlace> archive;  // for a movie record of a web archive

    /// Fails the movie with `code` and `message`.
    void fail(ErrorCode code, std::string text) {
        error = code;
        message = std::move(text);
    }
};

/// A movie's name as given (any bytes), or none for a movie without one: read from standard
/// input, or held in memory.
using MoviePath = std::optional<std::string_view>;

/// `bytes` as valid UTF-8: decoded from Windows-1252 when `windows1252` (bytes without a
/// character there become the C1 control of the same value), otherwise kept where they are
/// valid UTF-8 with every byte that is not replaced by U+FFFD.
std::string toUtf8(std::string_view bytes, bool windows1252);
bool isValidUtf8(std::string_view bytes);

/// A modification time as the records give it: UTC, to the nanosecond, in the form
/// "2026-12-17T08:38:08.123456789Z"; equal times give equal text.
std::string modificationTime(const timespec& time);

/// The failure of a conversion: its code, and its diagnostics in words (without "reelscan: "
/// and "error: ").
void takeFailure(Outcome& outcome, const Conversion& conversion);

/// The "options" member: the options that change what is written.
std::string optionsRecord(const ConvertOptions& options);

/// A movie line is put together from pieces: the head (every member before the texts, then
/// `"texts":[`), the texts' items separated by commas, textsToLinks, the links' items separated
/// by commas, and lineTail; "texts" and "links" are always the last members.
std::string movieLineHead(MoviePath path, const ConvertOptions& options, const Outcome& outcome);
inline constexpr std::string_view textsToLinks = "],\"links\":[";
inline constexpr std::string_view lineTail = "]}";
/// Whether a movie's texts and links are read as Windows-1252: below version 6 they carry no
/// charset.
inline bool inWindows1252(unsigned version) { return version < 6; }
inline bool inWindows1252(const Conversion& conversion) {
    return inWindows1252(conversion.version);
}
/// One item of "texts" and of "links".
std::string textItem(TextKind kind, std::string_view text, bool windows1252);
std::string linkItem(LinkSource source, std::string_view url,
                     const std::optional<std::string>& resolved, bool windows1252);
inline std::string textItem(const TextItem& item, bool windows1252) {
    return textItem(item.kind, item.text, windows1252);
}
inline std::string linkItem(const LinkItem& item, bool windows1252) {
    return linkItem(item.source, item.url, item.resolved, windows1252);
}

/// The movie line of a movie, whole, without its line feed.
std::string movieRecord(MoviePath path, const ConvertOptions& options, const Outcome& outcome);

/// The index line of a movie, without its line feed.
std::string indexRecord(MoviePath path, const ConvertOptions& options, const Outcome& outcome);

}  // namespace reelscan::batch
