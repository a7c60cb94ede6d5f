// SPDX-License-Identifier: MIT
// Fuzz target: the web archive reader over any bytes, in the three layouts archives come in.
// Besides crashes, sanitizer reports and hangs, it aborts when a record breaks the reader's
// promises: a movie starts with a movie signature and fits the limit; a skipped or failed
// record carries a reason and no payload; every record read is counted once; and each record
// or failure costs the reader at least one byte of input.
//
// Input layout: byte 0 chooses the layout of the rest.
//   0  the rest as it is (a plain archive, or whatever it holds)
//   1  the rest in one gzip member
//   2  the rest cut before every "WARC/" and each piece in a gzip member of its own
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "batch/archive.h"
#include "tests/support/archive_writer.h"

namespace {

using reelscan::batch::ArchiveReader;
using reelscan::batch::ArchiveRecord;
using reelscan::test::gzipMember;

/// Small enough that movies above it are quick to make.
constexpr uint64_t limit = 64 * 1024;

void require(bool condition, const char* promise) {
    if (!condition) {
        std::fprintf(stderr, "archive reader broke a promise: %s\n", promise);
        std::abort();
    }
}

void readAll(std::string_view archive) {
    ArchiveReader reader(archive, limit);
    ArchiveRecord record;
    uint64_t records = 0;
    while (reader.next(record)) {
        ++records;
        require(records <= archive.size() + 1, "each record costs a byte");
        switch (record.outcome) {
            case ArchiveRecord::Outcome::Movie:
                require(
                    record.payload.size() >= 3 && record.payload.size() <= limit &&
                        (record.payload.starts_with("VMQ") || record.payload.starts_with("KMQ")),
                    "a movie starts with a signature and fits the limit");
                require(record.reason.empty(), "a movie has no reason");
                break;
            case ArchiveRecord::Outcome::Skipped:
            case ArchiveRecord::Outcome::Failed:
                require(record.payload.empty() && !record.reason.empty(),
                        "a record that is not a movie says why and holds nothing");
                break;
        }
    }
    const auto& counts = reader.counts();
    require(counts.records == records &&
                counts.movies + counts.skipped + counts.failed == counts.records,
            "every record is counted once");
    require(!reader.next(record), "the end stays the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            readAll(rest);
            break;
        case 1:
            readAll(gzipMember(rest));
            break;
        default: {
            std::string archive;
            for (size_t at = 0; at < rest.size();) {
                size_t next = rest.find("WARC/", at + 1);
                if (next == std::string_view::npos) next = rest.size();
                archive += gzipMember(rest.substr(at, next - at));
                at = next;
            }
            readAll(archive);
            break;
        }
    }
    // Sniffing looks at the start alone, and must not trip on any.
    (void)reelscan::batch::startsLikeArchive(rest);
    return 0;
}
