// SPDX-License-Identifier: MIT
#include "tests/support/archive_writer.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace reelscan::test {

// Builds web archive records as byte strings and packs or unpacks them with zlib. A response from
// httpResponse can serve as the block of a WARC or ARC record, and finished records are either
// concatenated as they are or wrapped one per gzip member by gzipEach. Lengths are taken from the
// bytes at hand, except where a caller overrides a WARC length. Both compression forms share one
// deflate helper that throws on failure, while gunzip reports failure as an empty result.
Bytes warcRecord(const WarcRecord& record) {
    const std::string& end = record.lineEnd;
    Bytes out = record.version + end;
    const auto field = [&](const char* name, const std::string& value) {
        if (!value.empty()) out += std::string(name) + ": " + value + end;
    };
    field("WARC-Type", record.type);
    field("WARC-Target-URI", record.url);
    field("WARC-Date", record.date);
    field("WARC-Record-ID", record.id);
    // Unlike the fields above, these lines are written even when the value is empty, and names may
    // repeat.
    for (const auto& [name, value] : record.extra) out += name + ": " + value + end;
    // An override changes only this line; the whole block still follows, so the stated length can
    // disagree with the data.
    out += "Content-Length: " +
           (record.contentLength.empty() ? std::to_string(record.block.size())
                                         : record.contentLength) +
           end + end;
    return out + record.block + end + end;
}

Bytes httpResponse(const HttpResponse& response) {
    const std::string& end = response.lineEnd;
    Bytes out = "HTTP/1.1 200 OK" + end + "Content-Type: " + response.contentType + end;
    if (!response.contentEncoding.empty()) {
        out += "Content-Encoding: " + response.contentEncoding + end;
    }
    if (!response.chunked) {
        return out + "Content-Length: " + std::to_string(response.body.size()) + end + end +
               response.body;
    }
    out += "Transfer-Encoding: chunked" + end + end;
    // The step must be positive or the loop never advances. A 2500-byte body with chunks of 1000
    // gives sizes 3e8, 3e8 and 1f4; an empty body gives only the closing zero chunk.
    for (size_t at = 0; at < response.body.size(); at += response.chunkSize) {
        const std::string piece = response.body.substr(at, response.chunkSize);
        char size[32];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        out += size + end + piece + end;
    }
    return out + "0" + end + end;
}

namespace {

// The sign and size of `windowBits` choose the wrapper: 15 + 16 for gzip, 15 for zlib, -15 for
// bare deflate.
Bytes compress(std::string_view data, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // Room for the worst case lets a single Z_FINISH call complete the stream; anything but
    // Z_STREAM_END is then an error.
    Bytes out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

Bytes gzipMember(std::string_view data) { return compress(data, 15 + 16); }

Bytes deflateStream(std::string_view data, bool raw) { return compress(data, raw ? -15 : 15); }

Bytes gzipEach(const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& record : records) out += gzipMember(record);
    return out;
}

Bytes gunzip(std::string_view data) {
    Bytes out;
    while (!data.empty()) {
        z_stream z{};
        if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        int status;
        do {
            char buffer[4096];
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            status = inflate(&z, Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (status == Z_OK);
        // Input that inflate left unread starts the next member, so the loop goes round with a
        // fresh stream.
        data.remove_prefix(data.size() - z.avail_in);
        inflateEnd(&z);
        // Truncated input ends the inner loop with a status other than Z_OK, and the output of
        // earlier members is dropped too.
        if (status != Z_STREAM_END) return {};
    }
    return out;
}

Bytes arcFileHeader(std::string_view name) {
    const Bytes block =
        "1 0 reelscan tests\nURL IP-address Archive-date Content-type Archive-length\n";
    // The stated length counts the block but not the line feed that separates it from the next
    // record.
    return "filedesc://" + std::string(name) + " 0.0.0.0 20260102030405 text/plain " +
           std::to_string(block.size()) + "\n" + block + "\n";
}

Bytes arcRecord(std::string_view url, std::string_view block, std::string_view date) {
    return std::string(url) + " 192.0.2.1 " + std::string(date) + " application/x-qmv " +
           std::to_string(block.size()) + "\n" + std::string(block) + "\n";
}

}  // namespace reelscan::test
