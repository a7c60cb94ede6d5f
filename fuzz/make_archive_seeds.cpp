// SPDX-License-Identifier: MIT
// Writes the archive fuzz target's seeds: `make_archive_seeds DIRECTORY`. Small WARC and ARC
// files built with the tests' archive writer (every record type, every body encoding, a few
// damaged ones), each in the target's three layouts.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_writer.h"

using namespace reelscan::test;
namespace fs = std::filesystem;

namespace {

// The host is the part of the movie that varies, so movies made for different hosts can be told
// apart by the link inside them.
Bytes smallMovie(const std::string& host, bool compressed) {
    return movie(actionsTag({urlAction("http://" + host + "/index.html")}),
                 {.version = 6, .compressed = compressed});
}

Bytes response(const std::string& url, const HttpResponse& http) {
    return warcRecord({.type = "response", .url = url, .block = httpResponse(http)});
}

// Pairs a file name stem with an archive in plain form. The fuzz target itself applies the gzip
// layouts, so nothing is wrapped around the archive as a whole here.
std::vector<std::pair<std::string, Bytes>> seeds() {
    const Bytes a = smallMovie("a.example", false), b = smallMovie("b.example", true);
    // The order mixes movies with records that hold none (warcinfo, request, an HTML page, a
    // revisit), so a reader has to go on past each of them. One URL stands in angle brackets, and
    // one body is both deflated and chunked, which takes two decoding steps.
    const Bytes crawl =
        warcRecord({.type = "warcinfo", .block = "software: seeds\r\n"}) +
        warcRecord({.type = "request",
                    .url = "http://x.example/a.qmv",
                    .block = "GET / HTTP/1.1\r\n\r\n"}) +
        response("http://x.example/a.qmv", {.body = a}) +
        response("<http://x.example/b.qmv>", {.body = b, .chunked = true, .chunkSize = 16}) +
        response("http://x.example/c.qmv", {.body = gzipMember(a), .contentEncoding = "gzip"}) +
        response("http://x.example/d.qmv",
                 {.body = deflateStream(b, true), .contentEncoding = "deflate", .chunked = true}) +
        response("http://x.example/", {.body = "<html></html>", .contentType = "text/html"}) +
        warcRecord({.type = "resource", .url = "file:///e.qmv", .block = b}) +
        warcRecord(
            {.type = "revisit", .url = "http://x.example/a.qmv", .block = "HTTP/1.1 304\r\n\r\n"});
    // Headers and HTTP lines end in a bare LF here, and the X-Long value runs on to a second line
    // that starts with a space.
    const Bytes bareLf = warcRecord({.url = "http://x.example/f.qmv",
                                     .block = httpResponse({.body = a, .lineEnd = "\n"}),
                                     .version = "WARC/1.1",
                                     .lineEnd = "\n",
                                     .extra = {{"X-Long", "one\n two"}}});
    const Bytes arc = arcFileHeader() +
                      arcRecord("http://x.example/a.qmv", httpResponse({.body = a})) +
                      arcRecord("ftp://x.example/b.qmv", b);
    // The declared length is set by hand to 99999 instead of following from the block, and a whole
    // crawl comes after the record in the seed.
    WarcRecord lying{.url = "http://x.example/g.qmv", .block = httpResponse({.body = a})};
    lying.contentLength = "99999";
    return {{"crawl", crawl},
            {"bare-lf", bareLf + bareLf},
            {"arc", arc},
            {"cut", crawl.substr(0, crawl.size() * 2 / 3)},
            {"lying-length", warcRecord(lying) + crawl}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_archive_seeds DIRECTORY\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code error;
    fs::create_directories(dir, error);
    int count = 0;
    for (const auto& [name, archive] : seeds()) {
        // These values match the target's choice of layout by byte 0 modulo 3. Five archives in
        // three layouts give 15 files.
        for (const char layout : {'\0', '\1', '\2'}) {
            const std::string file = name + "-layout" + std::to_string(int(layout));
            std::FILE* out = std::fopen((dir / file).c_str(), "wb");
            const Bytes data = layout + archive;
            const bool ok = out && std::fwrite(data.data(), 1, data.size(), out) == data.size();
            // The null test comes first so that fclose never gets a null stream, and ok comes last
            // so that a short write still closes the file. Buffered data may fail only at the
            // close, so that result counts too.
            if (!out || std::fclose(out) != 0 || !ok) {
                std::fprintf(stderr, "make_archive_seeds: cannot write %s\n", file.c_str());
                return 1;
            }
            ++count;
        }
    }
    std::printf("wrote %d seeds to %s\n", count, argv[1]);
    return 0;
}
