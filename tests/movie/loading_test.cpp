// SPDX-License-Identifier: MIT
// Header checks, plain and compressed loading, and the page frame.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/convert.h"
#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

const char* const frame6 =
    "<html>\n<head>\n"
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">\n"
    "<title></title>\n</head>\n<body>\n</body>\n</html>\n";
const char* const frame5 = "<html>\n<head>\n<title></title>\n</head>\n<body>\n</body>\n</html>\n";

/// A zlib stream of stored blocks: `emptyBlocks` empty ones, then `data` in a final one. Its
/// length is known exactly, unlike what a compressor would choose.
Bytes storedZlib(std::string_view data, int emptyBlocks) {
    Bytes out = u8(0x78) + u8(0x01);
    for (int i = 0; i < emptyBlocks; ++i) out += u8(0) + u16(0) + u16(0xFFFF);
    const auto n = static_cast<uint32_t>(data.size());
    out += u8(1) + u16(n) + u16(~n & 0xFFFF) + Bytes(data);
    uLong check = adler32(1, reinterpret_cast<const Bytef*>(data.data()), n);
    for (int shift = 24; shift >= 0; shift -= 8) out += u8(static_cast<uint32_t>(check >> shift));
    return out;
}

/// A small body: frame rectangle, rate and count, end tag.
Bytes minimalBody() { return rect(0, 100, 0, 100) + u16(0) + u16(1) + endTag(); }

}  // namespace

TEST(Header, FailuresAreReportedOnceAndWriteNothing) {
    struct Case {
        const char* what;
        Bytes input;
        ErrorCode error;
        const char* report;
    };
    const Case cases[] = {
        {"empty input", "", ErrorCode::HeaderCutShort,
         "reelscan: error: Can't read the header of file\n"},
        {"seven bytes", header("VMQ", 6, 100).substr(0, 7), ErrorCode::HeaderCutShort,
         "reelscan: error: Can't read the header of file\n"},
        {"lower-case signature", header("vmq", 6, 100) + Bytes(92, '\0'), ErrorCode::NotAMovie,
         "reelscan: error: Illegal Header - not a Corvane Tessel File\n"},
        {"unknown signature", header("XMQ", 6, 100) + Bytes(92, '\0'), ErrorCode::NotAMovie,
         "reelscan: error: Illegal Header - not a Corvane Tessel File\n"},
        {"length below 8", header("VMQ", 6, 7), ErrorCode::BadHeader,
         "reelscan: error: file size is too short\n"},
        {"length 0, compressed", header("KMQ", 6, 0), ErrorCode::BadHeader,
         "reelscan: error: file size is too short\n"},
    };
    for (const auto& c : cases) {
        auto r = convertMovie(c.input);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.page, "") << c.what;
        ASSERT_EQ(r.diagnostics.size(), 1u) << c.what;
        EXPECT_EQ(r.diagnostics[0], c.report) << c.what;
    }
}

TEST(Header, BodyFailuresAreNamedOnce) {
    // The converter itself reports only the header's failures, as the tool always has; the
    // in-memory converter names the others.
    const Bytes good = movie("");
    const Bytes packed = movie(editText({.text = "field"}), {.compressed = true});
    Bytes damaged = movie("", {.version = 6, .compressed = true});
    damaged[damaged.size() - 3] ^= 0x55;  // inside the checksum
    struct Case {
        const char* what;
        Bytes input;
        ErrorCode error;
    };
    const Case cases[] = {
        {"plain body shorter than announced", good.substr(0, good.size() - 1),
         ErrorCode::BodyCutShort},
        {"compressed movie of length 8", header("KMQ", 6, 8), ErrorCode::BodyCutShort},
        {"compressed stream cut", packed.substr(0, packed.size() - 6), ErrorCode::BodyCutShort},
        {"damaged zlib stream", damaged, ErrorCode::BodyDamaged},
        {"not a zlib stream", header("KMQ", 6, 100) + Bytes(30, 'x'), ErrorCode::BodyDamaged},
        {"zlib stream inflating past the announced size",
         header("KMQ", 6, 8 + 4) + storedZlib(minimalBody(), 0), ErrorCode::BodyDamaged},
        {"compressed body longer than its read bound",
         header("KMQ", 6, 8 + 20) + storedZlib(Bytes(20, '\0'), 20), ErrorCode::BodyDamaged},
    };
    for (const auto& c : cases) {
        for (const Paths paths : {Paths::Shortcuts, Paths::Reference}) {
            ConverterProbe converter(c.input, paths);
            EXPECT_FALSE(converter.convertInput()) << c.what;
            EXPECT_EQ(converter.failure(), c.error) << c.what;
            EXPECT_EQ(converter.page(), "") << c.what;
            EXPECT_EQ(converter.diagnostics(),
                      std::vector<std::string>{
                          "reelscan: error: " + std::string(conversionMessage(c.error)) + "\n"})
                << c.what;
        }
    }
}

TEST(Frame, MetaLineOnlyFromVersionSix) {
    EXPECT_EQ(convertMovie(movie("", {.version = 5})).page, frame5);
    EXPECT_EQ(convertMovie(movie("", {.version = 6})).page, frame6);
    EXPECT_EQ(convertMovie(movie("", {.version = 7, .compressed = true})).page,
              convertMovie(movie("", {.version = 7})).page);
}

TEST(Loading, PlainMovieOfLengthEightReadsItsFrameAsZeros) {
    auto r = convertMovie(header("VMQ", 6, 8));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.page, frame6);
}

TEST(Loading, BytesAfterThePlainMovieAreNeverRead) {
    // The announced length stops before the movie's end tag; what follows would be a tag that
    // writes to the page if it were loaded.
    const Bytes body = minimalBody();
    const Bytes cut = body.substr(0, body.size() - 2);
    const Bytes trailing = editText({.text = "<b>never</b>", .html = true}) + endTag();
    auto r = convertMovie(header("VMQ", 6, static_cast<uint32_t>(8 + cut.size())) + cut + trailing);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.page, frame6);
}

TEST(Loading, CompressedStreamMayEndEarlyAndBeFollowedByAnything) {
    // The stream inflates to fewer bytes than announced; only those are data.
    const Bytes body = minimalBody();
    const Bytes m = header("KMQ", 6, 1000) + deflate(body) + "trailing garbage";
    ConverterProbe c(m);
    EXPECT_TRUE(c.convertInput());
    EXPECT_EQ(c.page(), frame6);
}

TEST(Loading, CompressedStreamLongerThanItsBodyConverts) {
    // 20 body bytes in a 31-byte stream: longer than the body, within zlib's bound for it.
    Bytes body = minimalBody();
    body.resize(20, '\0');
    const Bytes stream = storedZlib(body, 0);
    ASSERT_GT(stream.size(), body.size());
    auto r = convertMovie(header("KMQ", 6, 8 + 20) + stream);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.page, frame6);
}

TEST(Loading, HugeAnnouncedLengthWithATinyInput) {
    const uint32_t fourGiB = 0xFFFFFFFF;
    // Plain: the body is short, so the load fails.
    auto plain = convertMovie(header("VMQ", 6, fourGiB) + Bytes(12, '\0'));
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(plain.error, ErrorCode::BodyCutShort);
    // Compressed: the small stream converts to what it holds.
    auto packed = convertMovie(header("KMQ", 6, fourGiB) + deflate(minimalBody()));
    EXPECT_TRUE(packed.ok);
    EXPECT_EQ(packed.page, frame6);
}

TEST(Loading, ConverterCanBeReusedAfterAFailure) {
    ConverterProbe c;
    const Bytes bad = header("VMQ", 6, 3);
    const Bytes good = movie("");
    c.setInput(bad);
    EXPECT_FALSE(c.convertInput());
    c.setInput(good);
    EXPECT_TRUE(c.convertInput());
    EXPECT_EQ(c.page(), frame6);
    EXPECT_EQ(c.loadedLength(), 0u);  // released after the conversion
}

TEST(Loading, RunningOutOfMemoryMidwayFails) {
    // Memory that runs out anywhere in a conversion (here: the page growing) fails it like a
    // failed buffer allocation: false, out of memory, and the movie released; never an abort.
    class Starved : public ConverterProbe {
    public:
        using ConverterProbe::ConverterProbe;
        int writesLeft = 0;

    protected:
        void putString(std::string_view s) override {
            if (writesLeft-- <= 0) throw std::bad_alloc();  // and stays out
            ConverterProbe::putString(s);
        }
    };
    const Bytes m = movie(fontAndText(1, "text") + editText({.text = "field"}));
    for (int writes : {0, 3, 7, 9}) {
        Starved c(m);
        c.writesLeft = writes;
        EXPECT_FALSE(c.convertInput()) << writes;
        EXPECT_EQ(c.failure(), ErrorCode::OutOfMemory);
        EXPECT_EQ(c.diagnostics(), std::vector<std::string>{"reelscan: error: out of memory\n"});
        EXPECT_EQ(c.loadedLength(), 0u);
        // The converter stays usable.
        c.writesLeft = 1000;
        c.clearOutput();
        EXPECT_TRUE(c.convertInput());
        EXPECT_EQ(c.failure(), ErrorCode::None);
        EXPECT_EQ(bodyOf(c.page()), "<p>text</p>\n<p>field</p>\n");
    }
}

TEST(Loading, BodiesLongerThanOneReadStep) {
    // Bodies arrive in growing steps: a body of several steps loads whole, a missing last
    // byte still fails, and bytes after the movie are still never read.
    Bytes noise;
    for (uint32_t x = 1; noise.size() < 300000;) {
        x = x * 1103515245 + 12345;
        noise += static_cast<char>(x >> 16);
    }
    const Bytes tags = tag(777, noise, true) + editText({.text = "after"});
    const Bytes plain = movie(tags);
    const Bytes packed = movie(tags, {.compressed = true});
    ASSERT_GT(packed.size(), 200000u);  // the stream itself takes several steps
    struct Case {
        const char* what;
        Bytes input;
        bool converts;
    };
    const Case cases[] = {
        {"plain", plain, true},
        {"plain, then more bytes", plain + editText({.text = "never"}) + endTag(), true},
        {"plain, one byte short", plain.substr(0, plain.size() - 1), false},
        {"compressed", packed, true},
        {"compressed, then more bytes", packed + Bytes(100000, 'x'), true},
        {"compressed, cut", packed.substr(0, packed.size() - 5), false},
    };
    for (const Case& c : cases) {
        const Converted r = convertMovie(c.input);
        EXPECT_EQ(r.ok, c.converts) << c.what;
        EXPECT_EQ(r.error, c.converts ? ErrorCode::None : ErrorCode::BodyCutShort) << c.what;
        EXPECT_EQ(bodyOf(r.page), c.converts ? "<p>after</p>\n" : "") << c.what;
    }
}
