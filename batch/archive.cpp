// SPDX-License-Identifier: MIT
#include "batch/archive.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace reelscan::batch {

namespace {

constexpr size_t bufferSize = 64 * 1024;
/// A record's header, or an HTTP response's, longer than this is not one a writer made.
constexpr size_t maxHeaderBytes = 256 * 1024;
/// Lengths with more digits than this are not lengths of anything on a disk.
constexpr size_t maxLengthDigits = 18;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equalNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

/// A decimal length, or none for anything else (a sign, spaces inside, too many digits).
std::optional<uint64_t> parseLength(std::string_view s) {
    if (s.empty() || s.size() > maxLengthDigits) return std::nullopt;
    uint64_t n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

bool isMovieStart(std::string_view s) {
    return s.size() >= 3 && (s.substr(0, 3) == "VMQ" || s.substr(0, 3) == "KMQ");
}

bool isGzipStart(std::string_view s) {
    return s.size() >= 3 && static_cast<uint8_t>(s[0]) == 0x1F &&
           static_cast<uint8_t>(s[1]) == 0x8B && s[2] == 8;
}

enum class Format { Unknown, Warc, Arc };

Format formatOf(std::string_view start) {
    if (start.starts_with("WARC/")) return Format::Warc;
    if (start.starts_with("filedesc://")) return Format::Arc;
    return Format::Unknown;
}

/// An ARC record's header line: its URL, then at least four fields (the address, the date,
/// the type, ...), the last one the length of what follows.
struct ArcHeader {
    std::string url;
    std::string date;
    std::string_view length;
};
std::optional<ArcHeader> parseArcHeader(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const size_t space = std::min(line.find(' '), line.size());
        if (space > 0) fields.push_back(line.substr(0, space));
        line.remove_prefix(std::min(space + 1, line.size()));
    }
    if (fields.size() < 5 || fields[0].find(':') == std::string_view::npos) return std::nullopt;
    return ArcHeader{std::string(fields[0]), std::string(fields[2]), fields.back()};
}

/// The first bytes a record can start with, as a gzip member found after damage must show.
bool looksLikeRecordStart(std::string_view start, Format format) {
    if (format == Format::Unknown) return formatOf(start) != Format::Unknown;
    if (format == Format::Warc) return start.starts_with("WARC/");
    // An ARC record starts with its URL: a scheme, then ':'.
    size_t i = 0;
    while (i < start.size() && i < 16 &&
           ((start[i] >= 'a' && start[i] <= 'z') || start[i] == '-')) {
        ++i;
    }
    return i > 0 && i < start.size() && start[i] == ':';
}

/// The first `want` bytes of the gzip member at the start of `compressed`, or fewer when it
/// ends or is damaged before them.
std::string inflateStart(std::string_view compressed, size_t want) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
    std::string out(want, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size(), UINT32_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(want);
    while (z.avail_out > 0) {
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK) break;
    }
    out.resize(want - z.avail_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

bool hasArchiveSuffix(std::string_view name) {
    for (const char* suffix : {".warc", ".warc.gz", ".arc", ".arc.gz"}) {
        if (endsWithNoCase(name, suffix)) return true;
    }
    return false;
}

bool startsLikeArchive(std::string_view start) {
    if (isGzipStart(start)) return formatOf(inflateStart(start, 16)) != Format::Unknown;
    return formatOf(start) != Format::Unknown;
}

bool startsLikeArchive(int fd) {
    std::string start(4096, '\0');
    ssize_t got;
    do {
        got = pread(fd, start.data(), start.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    start.resize(static_cast<size_t>(got));
    return startsLikeArchive(start);
}

// ---- the reader --------------------------------------------------------------------------

/// Why a record could not be read to its end: damage of the archive itself, as opposed to a
/// payload that does not decode.
struct Damage {
    std::string reason;
    bool gzip = false;  // the gzip stream is broken: only a search finds the next member
};

class ArchiveReader::Impl {
public:
    Impl(int fd, std::string_view memory, uint64_t limit)
        : fd(fd),
          memory(memory),
          limit(limit),
          raw(new char[bufferSize]),
          out(new char[bufferSize]) {}
    ~Impl() {
        if (zReady) inflateEnd(&z);
    }

    bool next(ArchiveRecord& record);
    ArchiveCounts counts;

private:
    enum class Fill { Data, MemberEnd, End, Error };

    // ---- raw bytes -------------------------------------------------------------------------
    bool refillRaw();
    bool seekRaw(uint64_t offset);
    uint64_t rawPosition() const { return rawOffset + rawStart; }

    // ---- decoded bytes ---------------------------------------------------------------------
    /// Decoded bytes appended after the unread ones, from the current gzip member only.
    Fill fillMore();
    /// At least one unread decoded byte, from the current gzip member only.
    Fill fillMember() { return outStart < outEnd ? Fill::Data : fillMore(); }
    bool startMember();
    /// At least one unread decoded byte, crossing into the next gzip member unless the record
    /// being read is bound to its own.
    Fill ensure();
    std::string_view available() const { return {out.get() + outStart, outEnd - outStart}; }
    /// At least `n` unread bytes where the current member (or the file) holds them.
    std::string_view peek(size_t n) {
        while (outEnd - outStart < n && fillMore() == Fill::Data) {
        }
        return available();
    }
    void consume(size_t n) {
        outStart += n;
        position += n;
    }

    // ---- records ---------------------------------------------------------------------------
    enum class BlockForm { Payload, Http, HttpOrPayload };
    std::optional<Damage> damageFor(Fill fill, const char* ending);
    std::optional<Damage> readLine(std::string& line, size_t max);
    std::optional<Damage> readRecord(ArchiveRecord& record);
    std::optional<Damage> readWarc(ArchiveRecord& record, const std::string& first);
    std::optional<Damage> readArc(ArchiveRecord& record, const std::string& first);
    std::optional<Damage> readBlock(ArchiveRecord& record, uint64_t length, BlockForm form);
    std::optional<Damage> skipBlock(uint64_t length);
    void skipLineEnds();
    bool resync();

    // Input.
    int fd;
    std::string_view memory;
    size_t memoryAt = 0;
    const uint64_t limit;
    std::unique_ptr<char[]> raw;
    size_t rawStart = 0, rawEnd = 0;
    uint64_t rawOffset = 0;  // file offset of raw[0]
    bool rawEof = false;
    std::string readError;

    // The gzip layer.
    bool gzip = false;
    z_stream z{};
    bool zReady = false;
    bool memberOpen = false;  // a member is being inflated (or just ended: memberEnded)
    bool memberEnded = false;
    uint64_t memberOffset = 0;     // in the file
    uint64_t memberEndOffset = 0;  // in the file, once memberEnded
    uint64_t memberFirstByte = 0;  // decoded position of its first byte
    std::string gzipError;
    std::optional<uint64_t> gapOffset;  // where bytes that start no member were met

    // Decoded bytes.
    std::unique_ptr<char[]> out;
    size_t outStart = 0, outEnd = 0;
    uint64_t position = 0;  // decoded position of out[outStart]

    // Records.
    Format format = Format::Unknown;
    bool started = false;
    bool finished = false;
    bool needResync = false;
    uint64_t resyncFrom = 0;  // where the search for the next member begins
    bool bound = false;       // the record started its gzip member and must end inside it
};

bool ArchiveReader::Impl::refillRaw() {
    if (rawEof) return false;
    if (rawStart > 0) {
        std::memmove(raw.get(), raw.get() + rawStart, rawEnd - rawStart);
        rawOffset += rawStart;
        rawEnd -= rawStart;
        rawStart = 0;
    }
    if (rawEnd == bufferSize) return true;
    size_t got = 0;
    if (fd < 0) {
        got = std::min(bufferSize - rawEnd, memory.size() - memoryAt);
        std::memcpy(raw.get() + rawEnd, memory.data() + memoryAt, got);
        memoryAt += got;
    } else {
        ssize_t n;
        do {
            n = ::read(fd, raw.get() + rawEnd, bufferSize - rawEnd);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            readError = std::string("read error: ") + std::strerror(errno);
            n = 0;
        }
        got = static_cast<size_t>(n);
    }
    if (got == 0) rawEof = true;
    rawEnd += got;
    return got > 0;
}

bool ArchiveReader::Impl::seekRaw(uint64_t offset) {
    if (offset >= rawOffset && offset <= rawOffset + rawEnd) {
        rawStart = static_cast<size_t>(offset - rawOffset);
        return true;
    }
    if (fd < 0) {
        if (offset > memory.size()) return false;
        memoryAt = static_cast<size_t>(offset);
    } else if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return false;
    }
    rawOffset = offset;
    rawStart = rawEnd = 0;
    rawEof = false;
    return true;
}

bool ArchiveReader::Impl::startMember() {
    gzipError.clear();
    while (rawEnd - rawStart < 3 && refillRaw()) {
    }
    if (rawEnd == rawStart) return false;
    if (!isGzipStart({raw.get() + rawStart, rawEnd - rawStart})) {
        gzipError = "bytes that are not a gzip member";
        gapOffset = rawPosition();
        return false;
    }
    if (!zReady) {
        if (inflateInit2(&z, 15 + 16) != Z_OK) {
            gzipError = "out of memory";
            return false;
        }
        zReady = true;
    } else {
        inflateReset(&z);
    }
    memberOpen = true;
    memberEnded = false;
    memberOffset = rawPosition();
    memberFirstByte = position;
    return true;
}

ArchiveReader::Impl::Fill ArchiveReader::Impl::fillMore() {
    if (outStart > 0) {
        std::memmove(out.get(), out.get() + outStart, outEnd - outStart);
        outEnd -= outStart;
        outStart = 0;
    }
    if (outEnd == bufferSize) return Fill::Data;
    const size_t before = outEnd;
    if (!gzip) {
        if (rawStart == rawEnd && !refillRaw()) return readError.empty() ? Fill::End : Fill::Error;
        const size_t n = std::min(rawEnd - rawStart, bufferSize - outEnd);
        std::memcpy(out.get() + outEnd, raw.get() + rawStart, n);
        rawStart += n;
        outEnd += n;
        return Fill::Data;
    }
    if (!memberOpen || memberEnded) return Fill::MemberEnd;
    for (;;) {
        if (rawStart == rawEnd && !refillRaw()) {
            gzipError = readError.empty() ? "archive ends inside a gzip member" : readError;
            return Fill::Error;
        }
        z.next_in = reinterpret_cast<Bytef*>(raw.get() + rawStart);
        z.avail_in = static_cast<uInt>(rawEnd - rawStart);
        z.next_out = reinterpret_cast<Bytef*>(out.get() + outEnd);
        z.avail_out = static_cast<uInt>(bufferSize - outEnd);
        const int status = inflate(&z, Z_NO_FLUSH);
        rawStart = rawEnd - z.avail_in;
        outEnd = bufferSize - z.avail_out;
        if (status == Z_STREAM_END) {
            memberEnded = true;
            memberEndOffset = rawPosition();
            return outEnd > before ? Fill::Data : Fill::MemberEnd;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            gzipError =
                std::string("damaged gzip member") + (z.msg ? std::string(": ") + z.msg : "");
            outEnd = before;
            return Fill::Error;
        }
        if (outEnd > before) return Fill::Data;
    }
}

ArchiveReader::Impl::Fill ArchiveReader::Impl::ensure() {
    for (;;) {
        const Fill fill = fillMember();
        if (fill != Fill::MemberEnd || bound) return fill;
        if (!startMember()) return gzipError.empty() && readError.empty() ? Fill::End : Fill::Error;
    }
}

std::optional<Damage> ArchiveReader::Impl::damageFor(Fill fill, const char* ending) {
    if (fill == Fill::Error) {
        if (!readError.empty()) return Damage{readError};
        return Damage{gzipError, true};
    }
    if (fill == Fill::MemberEnd) return Damage{"gzip member ends inside the record"};
    return Damage{std::string("archive ends inside the ") + ending};
}

std::optional<Damage> ArchiveReader::Impl::readLine(std::string& line, size_t max) {
    line.clear();
    for (;;) {
        const Fill fill = ensure();
        if (fill != Fill::Data) return damageFor(fill, "record");
        const std::string_view data = available();
        const size_t lf = data.find('\n');
        const size_t take = lf == std::string_view::npos ? data.size() : lf;
        if (line.size() + take > max) return Damage{"record header too long"};
        line.append(data.data(), take);
        consume(lf == std::string_view::npos ? take : take + 1);
        if (lf != std::string_view::npos) break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return std::nullopt;
}

void ArchiveReader::Impl::skipLineEnds() {
    while (ensure() == Fill::Data) {
        const std::string_view data = available();
        const size_t n = std::min(data.find_first_not_of("\r\n"), data.size());
        consume(n);
        if (n < data.size()) return;
    }
}

// ---- payloads ----------------------------------------------------------------------------

namespace {

/// What became of a payload.
struct PayloadState {
    PayloadState(std::string& payload, uint64_t limit) : payload(payload), limit(limit) {}
    std::string& payload;
    uint64_t limit;
    bool movie = false;     // the signature arrived
    bool notMovie = false;  // other bytes arrived, or the body ended first
    bool tooLarge = false;
    std::string damage;  // an encoding that does not decode
    std::string skip;    // why the payload is not looked at (not HTTP, an unknown encoding)
};

/// One step of the decoding: takes bytes, hands on what it makes. push returns false once no
/// more bytes are wanted.
class Stage {
public:
    virtual ~Stage() = default;
    virtual bool push(std::string_view data) = 0;
    /// The body ended: false when an encoding was left unfinished.
    virtual bool finish() = 0;
};

/// Keeps the payload while it is a movie within the limit.
class Collector final : public Stage {
public:
    explicit Collector(PayloadState& state) : state(state) {}
    bool push(std::string_view data) override {
        std::string& p = state.payload;
        if (!state.movie) {
            const size_t head = std::min<size_t>(3 - p.size(), data.size());
            p.append(data.substr(0, head));
            data.remove_prefix(head);
            if (p.size() < 3) return true;
            if (!isMovieStart(p)) {
                state.notMovie = true;
                return false;
            }
            state.movie = true;
        }
        if (data.size() > state.limit - std::min<uint64_t>(state.limit, p.size())) {
            state.tooLarge = true;
            return false;
        }
        p.append(data);
        return true;
    }
    bool finish() override {
        if (!state.movie) state.notMovie = true;
        if (state.payload.size() > state.limit) state.tooLarge = true;
        return true;
    }

private:
    PayloadState& state;
};

/// Transfer-Encoding: chunked undone.
class Unchunker final : public Stage {
public:
    Unchunker(PayloadState& state, Stage& next) : state(state), next(next) {}
    bool push(std::string_view data) override {
        while (!data.empty()) {
            if (mode == Mode::Data) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, data.size()));
                if (!next.push(data.substr(0, n))) return false;
                data.remove_prefix(n);
                left -= n;
                if (left == 0) mode = Mode::DataEnd;
                continue;
            }
            const char c = data.front();
            data.remove_prefix(1);
            if (!step(c)) return false;
        }
        return true;
    }
    bool finish() override {
        if (mode != Mode::Done) {
            state.damage = "chunked body cut short";
            return false;
        }
        return next.finish();
    }

private:
    enum class Mode { Size, Extension, Data, DataEnd, Trailer, Done };

    bool fail(const char* why) {
        state.damage = why;
        return false;
    }
    bool step(char c) {
        switch (mode) {
            case Mode::Size: {
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit >= 0) {
                    if (++digits > 15) return fail("chunk size too large");
                    left = left * 16 + static_cast<uint64_t>(digit);
                    return true;
                }
                if (digits == 0) return fail("damaged chunk size");
                mode = Mode::Extension;
                return step(c);
            }
            case Mode::Extension:
                if (c != '\n') return true;
                digits = 0;
                if (left > 0) {
                    mode = Mode::Data;
                } else {
                    mode = Mode::Trailer;
                    lineEmpty = true;
                }
                return true;
            case Mode::Data:
                return true;  // handled in push
            case Mode::DataEnd:
                if (c == '\r') return true;
                if (c != '\n') return fail("damaged chunk end");
                mode = Mode::Size;
                return true;
            case Mode::Trailer:
                if (c == '\n') {
                    if (lineEmpty) mode = Mode::Done;
                    lineEmpty = true;
                } else if (c != '\r') {
                    lineEmpty = false;
                }
                return true;
            case Mode::Done:
                return true;  // whatever follows the last chunk is no part of the body
        }
        return true;
    }

    PayloadState& state;
    Stage& next;
    Mode mode = Mode::Size;
    uint64_t left = 0;
    int digits = 0;
    bool lineEmpty = true;
};

/// Content-Encoding gzip (x-gzip) or deflate undone.
class Inflater final : public Stage {
public:
    Inflater(PayloadState& state, Stage& next, bool gzip)
        : state(state), next(next), gzip(gzip), buffer(new char[bufferSize]) {}
    ~Inflater() override {
        if (ready) inflateEnd(&z);
    }
    bool push(std::string_view data) override {
        if (done) return true;
        if (!ready) {
            // "deflate" is meant as a zlib stream; some servers send the bare deflate data.
            head.append(data);
            if (!gzip && head.size() < 2) return true;
            const uint8_t b0 = static_cast<uint8_t>(head[0]);
            const bool zlibHeader = head.size() >= 2 && (b0 & 0x0F) == 8 &&
                                    (b0 * 256u + static_cast<uint8_t>(head[1])) % 31 == 0;
            const int bits = gzip ? 15 + 16 : zlibHeader ? 15 : -15;
            if (inflateInit2(&z, bits) != Z_OK) {
                state.damage = "out of memory";
                return false;
            }
            ready = true;
            std::string first;
            first.swap(head);
            return feed(first);
        }
        return feed(data);
    }
    bool finish() override {
        if (!ready && !head.empty()) {
            state.damage = "compressed body cut short";
            return false;
        }
        if (ready && !done) {
            state.damage = "compressed body cut short";
            return false;
        }
        return next.finish();
    }

private:
    bool feed(std::string_view data) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(buffer.get());
            z.avail_out = static_cast<uInt>(bufferSize);
            const int status = inflate(&z, Z_NO_FLUSH);
            const size_t made = bufferSize - z.avail_out;
            if (made > 0 && !next.push({buffer.get(), made})) return false;
            if (status == Z_STREAM_END) {
                done = true;  // what follows the stream is no part of the body
                return true;
            }
            if (status != Z_OK && status != Z_BUF_ERROR) {
                state.damage = gzip ? "damaged gzip body" : "damaged deflate body";
                return false;
            }
            if (z.avail_in == 0 && made < bufferSize) return true;
            if (status == Z_BUF_ERROR && made == 0) return true;
        }
    }

    PayloadState& state;
    Stage& next;
    const bool gzip;
    std::unique_ptr<char[]> buffer;
    z_stream z{};
    bool ready = false;
    bool done = false;
    std::string head;
};

/// The comma-separated tokens of a header value, lower-cased, "identity" left out.
std::vector<std::string> codings(std::string_view value) {
    std::vector<std::string> tokens;
    while (!value.empty()) {
        const size_t comma = std::min(value.find(','), value.size());
        std::string token(trim(value.substr(0, comma)));
        std::transform(token.begin(), token.end(), token.begin(), lower);
        if (!token.empty() && token != "identity") tokens.push_back(std::move(token));
        value.remove_prefix(std::min(comma + 1, value.size()));
    }
    return tokens;
}

/// An HTTP response's status line and headers; the body goes on to the decoders its
/// Transfer-Encoding and Content-Encoding call for.
class HttpHead final : public Stage {
public:
    HttpHead(PayloadState& state, Stage& collector) : state(state), collector(collector) {}
    bool push(std::string_view data) override {
        if (body) return body->push(data);
        while (!data.empty()) {
            const size_t lf = data.find('\n');
            const size_t stop = lf == std::string_view::npos ? data.size() : lf;
            if (line.size() + stop > maxHeaderBytes) return skip("HTTP header too long");
            line.append(data.substr(0, stop));
            if (lf == std::string_view::npos) return true;
            data.remove_prefix(lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!takeLine()) return false;
            line.clear();
            if (body) return data.empty() || body->push(data);
        }
        return true;
    }
    bool finish() override {
        if (!body) return skip("not an HTTP response");
        return body->finish();
    }

private:
    bool skip(const char* why) {
        state.skip = why;
        return false;
    }
    /// One line of the head, without its line end.
    bool takeLine() {
        if (!statusSeen) {
            statusSeen = true;
            return line.starts_with("HTTP/") || skip("not an HTTP response");
        }
        if (line.empty()) return startBody();
        if (line[0] == ' ' || line[0] == '\t') {
            // A continuation line: it belongs to the field before.
            if (lastValue) lastValue->append(" ").append(trim(line));
            return true;
        }
        const size_t colon = line.find(':');
        const std::string_view name = trim(std::string_view(line).substr(0, colon));
        const std::string_view value = colon == std::string::npos
                                           ? std::string_view()
                                           : trim(std::string_view(line).substr(colon + 1));
        lastValue = equalNoCase(name, "Transfer-Encoding")  ? &transfer
                    : equalNoCase(name, "Content-Encoding") ? &content
                                                            : nullptr;
        if (lastValue) {
            if (!lastValue->empty()) lastValue->append(",");
            lastValue->append(value);
        }
        return true;
    }
    bool startBody() {
        const std::vector<std::string> transfers = codings(transfer);
        const std::vector<std::string> contents = codings(content);
        if (transfers.size() > 1 || (transfers.size() == 1 && transfers[0] != "chunked")) {
            state.skip = "transfer encoding " + transfer + " not supported";
            return false;
        }
        if (contents.size() > 1 || (contents.size() == 1 && contents[0] != "gzip" &&
                                    contents[0] != "x-gzip" && contents[0] != "deflate")) {
            state.skip = "content encoding " + content + " not supported";
            return false;
        }
        body = &collector;
        if (!contents.empty()) {
            inflater = std::make_unique<Inflater>(state, *body, contents[0] != "deflate");
            body = inflater.get();
        }
        if (!transfers.empty()) {
            unchunker = std::make_unique<Unchunker>(state, *body);
            body = unchunker.get();
        }
        return true;
    }

    PayloadState& state;
    Stage& collector;
    Stage* body = nullptr;  // set once the head has ended
    std::unique_ptr<Stage> inflater, unchunker;
    std::string line;
    bool statusSeen = false;
    std::string transfer, content;
    std::string* lastValue = nullptr;
};

/// An ARC record's block: an HTTP response when it starts like one (fetches over HTTP keep the
/// response's head), else the payload itself (FTP fetches hold the file alone).
class HttpOrPlain final : public Stage {
public:
    HttpOrPlain(Stage& http, Stage& plain) : http(http), plain(plain) {}
    bool push(std::string_view data) override {
        if (chosen) return chosen->push(data);
        const size_t n = std::min(data.size(), 5 - head.size());
        head.append(data.substr(0, n));
        data.remove_prefix(n);
        if (head.size() < 5) return true;
        choose();
        return chosen->push(head) && (data.empty() || chosen->push(data));
    }
    bool finish() override {
        if (!chosen) {
            choose();
            if (!head.empty() && !chosen->push(head)) return false;
        }
        return chosen->finish();
    }

private:
    void choose() { chosen = head == "HTTP/" ? &http : &plain; }

    Stage& http;
    Stage& plain;
    Stage* chosen = nullptr;
    std::string head;
};

}  // namespace

/// Reads a block of `length` bytes through `how` into the record's payload, and settles the
/// record's outcome. Only damage of the archive is returned.
std::optional<Damage> ArchiveReader::Impl::readBlock(ArchiveRecord& record, uint64_t length,
                                                     BlockForm form) {
    PayloadState state(record.payload, limit);
    Collector collector(state);
    HttpHead head(state, collector);
    HttpOrPlain either(head, collector);
    Stage* first = form == BlockForm::Payload ? static_cast<Stage*>(&collector)
                   : form == BlockForm::Http  ? static_cast<Stage*>(&head)
                                              : static_cast<Stage*>(&either);
    bool flowing = true;
    for (uint64_t left = length; left > 0;) {
        const Fill fill = ensure();
        if (fill != Fill::Data) return damageFor(fill, "record");
        const std::string_view data = available().substr(0, std::min<uint64_t>(left, bufferSize));
        // Once no more bytes are wanted, the rest of the block is passed over unread.
        if (flowing) flowing = first->push(data);
        consume(data.size());
        left -= data.size();
    }
    if (flowing) first->finish();

    if (!state.skip.empty()) {
        record.outcome = ArchiveRecord::Outcome::Skipped;
        record.reason = state.skip;
    } else if (state.tooLarge) {
        record.outcome = ArchiveRecord::Outcome::Failed;
        record.reason = "movie larger than the limit";
    } else if (!state.damage.empty()) {
        // A body that does not decode fails as a movie once the signature came through.
        record.outcome =
            state.movie ? ArchiveRecord::Outcome::Failed : ArchiveRecord::Outcome::Skipped;
        record.reason = state.damage;
    } else if (state.notMovie) {
        record.outcome = ArchiveRecord::Outcome::Skipped;
        record.reason = "not a movie";
    } else {
        record.outcome = ArchiveRecord::Outcome::Movie;
    }
    if (record.outcome != ArchiveRecord::Outcome::Movie) std::string().swap(record.payload);
    return std::nullopt;
}

std::optional<Damage> ArchiveReader::Impl::skipBlock(uint64_t length) {
    for (uint64_t left = length; left > 0;) {
        const Fill fill = ensure();
        if (fill != Fill::Data) return damageFor(fill, "record");
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, available().size()));
        consume(n);
        left -= n;
    }
    return std::nullopt;
}

std::optional<Damage> ArchiveReader::Impl::readWarc(ArchiveRecord& record,
                                                    const std::string& first) {
    if (first != "WARC/1.0" && first != "WARC/1.1") {
        return Damage{first.starts_with("WARC/") ? "WARC version not supported"
                                                 : "not a WARC record"};
    }
    size_t headerBytes = first.size() + 1;
    std::optional<std::string> contentLength;
    std::string* lastValue = nullptr;
    std::string type, url, id, date;
    bool haveId = false;
    bool anyField = false;
    std::string line;
    for (;;) {
        if (headerBytes >= maxHeaderBytes) return Damage{"record header too long"};
        if (auto damage = readLine(line, maxHeaderBytes - headerBytes)) return damage;
        headerBytes += line.size() + 1;
        if (line.empty()) break;
        if ((line[0] == ' ' || line[0] == '\t') && anyField) {
            // A continuation line: it belongs to the field before.
            if (lastValue) lastValue->append(" ").append(trim(line));
            continue;
        }
        anyField = true;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return Damage{"damaged record header"};
        const std::string_view name = trim(std::string_view(line).substr(0, colon));
        const std::string_view value = trim(std::string_view(line).substr(colon + 1));
        lastValue = equalNoCase(name, "WARC-Type")         ? &type
                    : equalNoCase(name, "WARC-Target-URI") ? &url
                    : equalNoCase(name, "WARC-Record-ID")  ? &id
                    : equalNoCase(name, "WARC-Date")       ? &date
                    : equalNoCase(name, "Content-Length")  ? &contentLength.emplace()
                                                           : nullptr;
        if (lastValue) *lastValue = value;
        if (lastValue == &id) haveId = true;
    }
    if (!contentLength) return Damage{"record without a Content-Length"};
    const std::optional<uint64_t> length = parseLength(trim(*contentLength));
    if (!length) return Damage{"Content-Length is not a length"};

    // A common writer puts the URI in angle brackets.
    if (url.size() >= 2 && url.front() == '<' && url.back() == '>') {
        url = url.substr(1, url.size() - 2);
    }
    record.type = std::move(type);
    record.url = std::move(url);
    if (haveId) record.recordId = std::move(id);
    record.date = std::move(date);

    if (record.type == "response") return readBlock(record, *length, BlockForm::Http);
    if (record.type == "resource") return readBlock(record, *length, BlockForm::Payload);
    record.outcome = ArchiveRecord::Outcome::Skipped;
    record.reason = (record.type.empty() ? std::string("untyped") : record.type) + " record";
    return skipBlock(*length);
}

std::optional<Damage> ArchiveReader::Impl::readArc(ArchiveRecord& record,
                                                   const std::string& first) {
    const std::optional<ArcHeader> header = parseArcHeader(first);
    if (!header) return Damage{"not an ARC record"};
    const std::optional<uint64_t> length = parseLength(header->length);
    if (!length) return Damage{"record length is not a length"};
    record.url = header->url;
    record.date = header->date;
    if (record.url.starts_with("filedesc:")) {
        record.type = "filedesc";
        record.outcome = ArchiveRecord::Outcome::Skipped;
        record.reason = "filedesc record";
        return skipBlock(*length);
    }
    record.type = "response";
    return readBlock(record, *length, BlockForm::HttpOrPayload);
}

std::optional<Damage> ArchiveReader::Impl::readRecord(ArchiveRecord& record) {
    std::string first;
    if (auto damage = readLine(first, maxHeaderBytes)) return damage;
    // The first record tells the format.
    if (format == Format::Unknown) format = formatOf(first);
    switch (format) {
        case Format::Warc:
            return readWarc(record, first);
        case Format::Arc:
            return readArc(record, first);
        case Format::Unknown:
            break;
    }
    return Damage{"not a web archive"};
}

bool ArchiveReader::Impl::resync() {
    // A search through the damaged bytes for the next gzip member that starts like a record.
    // Candidates are tried only with 4 KiB after them, or at the end of the file.
    constexpr size_t lookahead = 4096;
    if (!seekRaw(resyncFrom) && !seekRaw(rawPosition())) return false;
    readError.clear();
    for (;;) {
        while (rawEnd - rawStart < bufferSize / 2 && refillRaw()) {
        }
        const std::string_view window(raw.get() + rawStart, rawEnd - rawStart);
        if (window.size() < 3) return false;
        const size_t scan = rawEof ? window.size() : window.size() - lookahead;
        for (size_t at = window.find('\x1F'); at < scan; at = window.find('\x1F', at + 1)) {
            if (isGzipStart(window.substr(at)) &&
                looksLikeRecordStart(inflateStart(window.substr(at), 16), format)) {
                rawStart += at;
                outStart = outEnd = 0;
                gzip = true;
                return startMember();
            }
        }
        if (rawEof) return false;
        rawStart += scan;
    }
}

bool ArchiveReader::Impl::next(ArchiveRecord& record) {
    record = ArchiveRecord();
    if (finished) return false;
    if (needResync) {
        needResync = false;
        if (!resync()) {
            finished = true;
            return false;
        }
    }
    if (!started) {
        started = true;
        while (rawEnd - rawStart < 3 && refillRaw()) {
        }
        gzip = isGzipStart({raw.get() + rawStart, rawEnd - rawStart});
        if (gzip && !startMember()) {
            finished = true;
            return false;
        }
    }

    bound = false;
    gapOffset.reset();
    skipLineEnds();
    const Fill fill = ensure();
    if (fill == Fill::End) {
        finished = true;
        return false;
    }
    const bool atMember = gzip && position == memberFirstByte;
    const uint64_t start = position;
    uint64_t offset = gapOffset ? *gapOffset : atMember ? memberOffset : start;
    std::optional<Damage> damage;
    if (fill != Fill::Data) {
        damage = damageFor(fill, "record");
    } else {
        bound = atMember;
        damage = readRecord(record);
        if (!damage) {
            skipLineEnds();
            // A record in a member of its own is placed by the member, and fails when the
            // member does not end cleanly (a wrong check sum, say): its bytes are not those
            // written. Elsewhere a damaged stream is the next record's failure.
            const Fill after = bound ? fillMember() : Fill::Data;
            if (after == Fill::Error) {
                damage = damageFor(after, "record");
            } else if (bound && after == Fill::Data && !looksLikeRecordStart(peek(16), format)) {
                // More in the member, and not a record: this one's bytes are not as written.
                damage = Damage{"record followed by bytes that are not a record"};
            } else if (after == Fill::MemberEnd) {
                record.length = memberEndOffset - memberOffset;
            } else {
                offset = start;
                record.length = position - start;
            }
        }
    }
    record.offset = offset;
    ++counts.records;

    if (damage) {
        record = ArchiveRecord();
        record.outcome = ArchiveRecord::Outcome::Failed;
        record.offset = offset;
        record.reason = std::move(damage->reason);
        ++counts.failed;
        if (!readError.empty()) {
            finished = true;
        } else if (damage->gzip || format == Format::Unknown) {
            // Only a search finds the next member: the stream is broken, or the file did not
            // start like an archive (a first member with a damaged header, say).
            needResync = true;
            resyncFrom = !gzip ? 1 : (gapOffset ? *gapOffset : memberOffset) + 1;
        } else if (gzip) {
            // Reading goes on at the next member, once this one is passed over.
            Fill rest;
            do {
                outStart = outEnd = 0;
                rest = fillMember();
            } while (rest == Fill::Data);
            if (rest == Fill::Error) {
                needResync = true;
                resyncFrom = memberOffset + 1;
            }
        } else {
            finished = true;
        }
        bound = false;
        return true;
    }
    bound = false;
    switch (record.outcome) {
        case ArchiveRecord::Outcome::Movie:
            ++counts.movies;
            break;
        case ArchiveRecord::Outcome::Skipped:
            ++counts.skipped;
            break;
        case ArchiveRecord::Outcome::Failed:
            ++counts.failed;
            break;
    }
    return true;
}

ArchiveReader::ArchiveReader(int fd, uint64_t maxMovieBytes)
    : impl(std::make_unique<Impl>(fd, std::string_view(), maxMovieBytes)) {}

ArchiveReader::ArchiveReader(std::string_view bytes, uint64_t maxMovieBytes)
    : impl(std::make_unique<Impl>(-1, bytes, maxMovieBytes)) {}

ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::next(ArchiveRecord& record) { return impl->next(record); }

const ArchiveCounts& ArchiveReader::counts() const { return impl->counts; }

}  // namespace reelscan::batch
