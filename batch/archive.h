// SPDX-License-Identifier: MIT
// Web archives as a source of movies: WARC (1.0 and 1.1) and ARC files, plain, with a gzip
// member per record, or in one gzip member. The reader streams: it holds one record's payload
// (at most the movie limit) and a few buffers, never the archive.
//
//     ArchiveReader reader(fd, maxMovieBytes);
//     ArchiveRecord record;
//     while (reader.next(record)) {
//         switch (record.outcome) {
//         case ArchiveRecord::Outcome::Movie: convert(std::move(record.payload), record.url);
//         break; case ArchiveRecord::Outcome::Skipped: break;  // counted in reader.counts() case
//         ArchiveRecord::Outcome::Failed: report(record.offset, record.reason); break;
//         }
//     }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace reelscan::batch {

/// A name ending in ".warc", ".warc.gz", ".arc" or ".arc.gz", in any case.
bool hasArchiveSuffix(std::string_view name);

/// Whether `start`, the first bytes of a file (4 KiB are plenty), begin a WARC or ARC file,
/// plain or inside a gzip member.
bool startsLikeArchive(std::string_view start);
/// The same for the file open on `fd`, read from its start with pread.
bool startsLikeArchive(int fd);

struct ArchiveRecord {
    enum class Outcome {
        Movie,    // `payload` holds a movie
        Skipped,  // a record of another type, or a payload that is not a movie: see `reason`
        Failed,   // a movie larger than the limit, or damage: see `reason`
    };
    Outcome outcome = Outcome::Skipped;
    /// WARC-Type as written ("response", "resource", "revisit", ...); for ARC, "filedesc" for
    /// the file's header record and "response" for the others. Empty when damage came first.
    std::string type;
    /// The target URI, without the angle brackets some writers add.
    std::string url;
    /// WARC-Record-ID as written; none for ARC.
    std::optional<std::string> recordId;
    /// WARC-Date, or an ARC record's date, as written.
    std::string date;
    /// Where the record lies, as a CDX index gives it: for a record in a gzip member of its
    /// own, the member's offset in the file and its compressed length; otherwise the record's
    /// own offset and length, in the uncompressed archive, trailing line ends included. For
    /// damage, the offset of the bad record (or of the bytes where one should have started)
    /// and a length of 0.
    uint64_t offset = 0;
    uint64_t length = 0;
    /// The movie: the HTTP response's body with its transfer and content encodings undone, or
    /// a resource record's block. Empty unless `outcome` is Movie.
    std::string payload;
    /// Why a record was skipped or failed, in a few words ("revisit record", "not a movie",
    /// "movie larger than the limit", "archive ends inside the record", ...).
    std::string reason;
};

struct ArchiveCounts {
    uint64_t records = 0;  // every record next() gave, whatever its outcome
    uint64_t movies = 0;
    uint64_t skipped = 0;
    uint64_t failed = 0;
};

/// Reads an archive record by record, in archive order. Damage gives one Failed record naming
/// the offset of the bad record; with a gzip member per record reading goes on at the next
/// member that holds a record, otherwise the archive ends there.
class ArchiveReader {
public:
    /// Reads `fd` (not closed here) from its current position, which must be the file's start.
    /// Movies larger than `maxMovieBytes` fail without being held.
    ArchiveReader(int fd, uint64_t maxMovieBytes);
    /// Reads an archive held in memory; `bytes` must outlive the reader.
    ArchiveReader(std::string_view bytes, uint64_t maxMovieBytes);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    /// The next record, overwriting `record` whole; false at the end of the archive.
    bool next(ArchiveRecord& record);
    const ArchiveCounts& counts() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace reelscan::batch
