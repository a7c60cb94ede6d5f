// SPDX-License-Identifier: MIT
// A small writer of web archives for tests and fuzz seeds: WARC and ARC records, the HTTP
// responses they hold, and the gzip layouts they are stored in. Helpers return bytes, so
// records concatenate with +.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/movie_builder.h"

namespace reelscan::test {

/// One WARC record. Fields left empty are left out of the header.
struct WarcRecord {
    std::string type = "response";
    std::string url{};
    std::string id = "<urn:uuid:00000000-0000-4000-8000-000000000000>";
    std::string date = "2026-01-02T03:04:05Z";
    Bytes block{};
    std::string version = "WARC/1.0";
    /// Line ends of the header and after the block: "\r\n", or "\n" as some writers use.
    std::string lineEnd = "\r\n";
    /// Header lines written after the others, before Content-Length, as given (a value may
    /// hold a continuation line).
    std::vector<std::pair<std::string, std::string>> extra{};
    /// Content-Length as written; the block's true length when empty.
    std::string contentLength{};
};
Bytes warcRecord(const WarcRecord& record);

/// An HTTP response's head and body. With `chunked`, the body is sent in chunks of
/// `chunkSize` bytes; `contentEncoding` names the encoding already applied to `body`.
struct HttpResponse {
    Bytes body{};
    std::string contentType = "application/x-qmv";
    std::string contentEncoding{};
    bool chunked = false;
    size_t chunkSize = 1000;
    std::string lineEnd = "\r\n";
};
Bytes httpResponse(const HttpResponse& response);

/// `data` as one gzip member.
Bytes gzipMember(std::string_view data);
/// `data` as a zlib stream, or with `raw` as bare deflate data.
Bytes deflateStream(std::string_view data, bool raw = false);
/// Each record in a gzip member of its own, the members concatenated.
Bytes gzipEach(const std::vector<Bytes>& records);
/// The data of the gzip members in `data`, one after another; empty when any is damaged.
Bytes gunzip(std::string_view data);

/// An ARC file's first record: its name and version block.
Bytes arcFileHeader(std::string_view name = "test.arc");
/// An ARC record: the URL line (version 1 fields), then `block`, then a line feed.
Bytes arcRecord(std::string_view url, std::string_view block,
                std::string_view date = "20260102030405");

}  // namespace reelscan::test
