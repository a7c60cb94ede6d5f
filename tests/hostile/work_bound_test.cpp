// SPDX-License-Identifier: MIT
// Crafted movies that make the converter revisit bytes, loop on stored lengths or run on past
// the end of the data. Each must convert with the page closed and the bytes looked at within
// the work bound; outcomes are checked, never time.
#include <gtest/gtest.h>

#include "tests/support/convert.h"
#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

/// An HTML edit field: a tag whose text reaches the page unchanged, under every switch.
Bytes marker(const std::string& text) { return editText({.text = text, .html = true}); }

struct Outcome {
    bool ok = false;
    bool closed = false;
    std::string body;
    uint64_t looked = 0;
    uint64_t limit = 0;
};

Outcome convertCounting(const Bytes& m) {
    ConverterProbe c(m);
    Outcome o;
    o.ok = c.convertInput();
    const std::string& page = c.page();
    o.closed = page.size() >= 16 && page.ends_with("</body>\n</html>\n");
    o.body = bodyOf(page);
    o.looked = c.bytesLookedAt();
    o.limit = c.lookLimit();
    return o;
}

/// A plain movie holding `body` (frame rectangle, rate and count, tags) with no end tag of its
/// own: whatever runs on, runs into the end of the data.
Bytes movieEndingIn(const Bytes& tags) {
    const Bytes body = rect(0, 100, 0, 100) + u16(0) + u16(1) + tags;
    return header("VMQ", 6, static_cast<uint32_t>(8 + body.size())) + body;
}

Bytes repeated(const Bytes& piece, size_t times) {
    Bytes out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

/// TagFont2 (wide offsets, narrow codes) of `glyphs` glyphs whose offsets all name one outline
/// of `edges` straight edges; glyph i draws code 'a', the last glyph 'z'.
Bytes fontSharingOneOutline(uint16_t id, uint16_t glyphs, int edges) {
    BitWriter w;
    w.bits(0, 4).bits(0, 4);  // style index widths
    for (int i = 0; i < edges; ++i) writeStraightEdge(w, 5, -7);
    writeEndOfShape(w);
    const Bytes outline = w.bytes();
    const auto tableSize = static_cast<uint32_t>(4 * (uint32_t{glyphs} + 1));
    const Bytes offsets =
        repeated(u32(tableSize), glyphs) + u32(tableSize + static_cast<uint32_t>(outline.size()));
    const Bytes codes = repeated(u8('a'), glyphs - 1u) + u8('z');
    return font2Tag(id, 0x08, glyphs, offsets + outline + codes);
}

}  // namespace

TEST(WorkBound, RevisitingAndRunawayMoviesFinishWithThePageClosed) {
    // Each sprite's length covers only its identifier and frame count, so the sequence after it
    // is walked once inside it and again after it: the visits double with every sprite.
    const Bytes shortSprites = repeated(recordHeader(TagSprite, 4) + u16(1) + u16(1), 200);
    // Every stream lacks its zero action code and scans the tags after it to the end of the
    // data: the work grows with the square of the count.
    const Bytes runawayActions = repeated(tag(TagActions, u8(0x01)), 100'000);

    struct Case {
        const char* what;
        Bytes movie;
    };
    const Case cases[] = {
        {"sprites stopping short of their content", movie(marker("first") + shortSprites)},
        {"a hundred thousand action streams running to the end",
         movieEndingIn(marker("first") + runawayActions)},
    };
    for (const auto& c : cases) {
        const Outcome o = convertCounting(c.movie);
        EXPECT_TRUE(o.ok) << c.what;
        EXPECT_TRUE(o.closed) << c.what;
        EXPECT_TRUE(o.body.starts_with("first\n")) << c.what;
        EXPECT_LE(o.looked, o.limit) << c.what;
    }
}

TEST(WorkBound, FontWhoseGlyphsShareOneLongOutlineCostsWorkLinearInItsSize) {
    // Walking the shared outline once per glyph would look at about 65535 x 4 KiB bytes.
    const Bytes m = movie(fontSharingOneOutline(7, 65535, 1000) +
                          textTag(7, glyphRecord({65534, 0, 65534}, 16, 0), 16, 0));
    const Outcome o = convertCounting(m);
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.closed);
    EXPECT_EQ(o.body, "<p>zaz</p>\n");  // the font passed its outline check
    EXPECT_LE(o.looked, 2 * m.size());
}

TEST(WorkBound, GlyphsOfZeroWidthCountAgainstIt) {
    // Such glyphs still decode: every one is glyph 0.
    EXPECT_EQ(convertBody(movie(font2(1, {'&'}) + textTag(1, glyphRecord({0, 0, 0}, 0, 0), 0, 0))),
              "<p>&amp;&amp;&amp;</p>\n");

    // One count byte writes 127 of them; sprites that stop short of their content make the walk
    // revisit the text tag until the bound. Uncharged, this 519-byte movie wrote half a
    // gigabyte.
    const Bytes sprites = repeated(recordHeader(TagSprite, 4) + u16(1) + u16(1), 60);
    const Bytes m = movie(font2(1, {'&'}) + sprites + textTag(1, Bytes(100, '\x7F'), 0, 0));
    ConverterProbe c(m);
    EXPECT_TRUE(c.convertInput());
    EXPECT_TRUE(c.page().ends_with("</body>\n</html>\n"));
    // Each unit of work writes at most one escaped character.
    EXPECT_LE(c.page().size(), 8 * c.lookLimit());
}

TEST(WorkBound, PageStaysWithinItsStatedBound) {
    // The densest writer is a glyph record of one-bit glyphs drawing '"': 8 x 6 bytes per byte
    // looked at. With the work bound of 8 x (movie length) + 1 MiB, a page is at most 384 times
    // the movie plus 48 MiB, and what the text handler finishes once the bound is reached.
    // The amplifier comes within a fifth of that, by a short movie and by a longer one.
    for (const size_t records : {16, 2000}) {
        const Bytes m = pageAmplifier(records);
        MemoryMovieConverter c(m);
        ASSERT_TRUE(c.convertInput());
        const double page = static_cast<double>(c.page().size());
        const double bound = 384.0 * static_cast<double>(m.size()) + (48 << 20) + 4096;
        EXPECT_LE(page, bound) << m.size() << "-byte movie";
        EXPECT_GE(page, 0.8 * bound) << m.size() << "-byte movie";
    }
}

TEST(WorkBound, StringsReachingTheBoundCountNoFurther) {
    // Found by fuzzing: the terminating zero of a string cut by the bound, or read once the
    // bound was reached, was counted beyond it.
    struct Case {
        const char* what;
        uint64_t leftBeforeTheString;
        std::string expected;
    };
    const Case cases[] = {
        {"cut by the bound", 10, "xxxxxxxxxx"},
        {"starting at the bound", 0, ""},
        {"ending just inside the bound", 65, Bytes(64, 'x')},
    };
    const Bytes data = Bytes(64, 'x');
    for (const auto& c : cases) {
        ConverterProbe r;
        r.beginReading(data, 6);
        while (r.bytesLookedAt() < r.lookLimit() - c.leftBeforeTheString) {
            r.seek(0);
            r.readU8();
        }
        r.seek(0);
        EXPECT_EQ(r.readString(), c.expected) << c.what;
        EXPECT_EQ(r.bytesLookedAt(), r.lookLimit()) << c.what;
        r.readString();
        EXPECT_EQ(r.bytesLookedAt(), r.lookLimit()) << c.what;
    }
}

TEST(WorkBound, ClipActionHeaderLoopWithLengthsNearTwoToTheThirtyTwoEnds) {
    // The reserved field before clip actions is consumed as record headers until a code 0.
    // A long header sits 6 bytes before its body, so in 32-bit arithmetic a length of
    // 2^32 - 6 would bring the loop back onto the same header, and the pair below would send it
    // back and forth for ever.
    struct Case {
        const char* what;
        Bytes reserved;
    };
    const Case cases[] = {
        {"back onto itself", recordHeader(1, 0x100000000ull - 6, true)},
        {"just before itself", recordHeader(1, 0x100000000ull - 8, true)},
        {"largest length", recordHeader(5, 0xFFFFFFFF, true)},
        {"half the range", recordHeader(5, 0x80000000, true)},
        {"a pair of headers",
         recordHeader(1, 0, true) + recordHeader(1, 0x100000000ull - 12, true)},
    };
    for (const auto& c : cases) {
        for (const uint8_t version : {5, 6}) {
            const Bytes placed = place2Tag(
                {.clipActions = std::vector<ClipAction>{{.actions = actionStream(
                                                             {urlAction("http://never.example")})}},
                 .reserved = c.reserved},
                version);
            const Outcome o = convertCounting(
                movie(marker("before") + placed + marker("after"), {.version = version}));
            EXPECT_TRUE(o.ok) << c.what;
            EXPECT_TRUE(o.closed) << c.what;
            // The loop ends past the data, where the clip events read as none; the walk goes on
            // at the placement's own end.
            EXPECT_EQ(o.body, "before\nafter\n") << c.what << ", version " << int{version};
        }
    }
}

TEST(RunningIntoTheEnd, AStringEndsWithTheData) {
    const Bytes url = "http://cut.example/page.html";
    const Bytes stream = u8(OpUrl) + u16(static_cast<uint32_t>(url.size() + 1)) + url;
    const Outcome o = convertCounting(movieEndingIn(marker("first") + tag(TagActions, stream)));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.body, "first\n<a href=\"" + url + "\">" + url + "</a>\n");
}

TEST(RunningIntoTheEnd, EveryCutOfAMovieWithEveryTagKindConverts) {
    // Cutting the movie anywhere leaves an action stream, string, outline, code table, glyph
    // record, matrix or clip-event list running into the end of the data.
    const Bytes link = actionStream({urlAction("http://example.test/a.html"),
                                     constantsAction({"b.htm", "mailto:x@example.test"}),
                                     pushStrings({"http://example.test/c.php"})});
    const Bytes tags =
        fontAndText(1, "Hello & <bye>") + font(2, 3) + fontInfo(2, {'x', 'y', 'z'}, true, true) +
        font2(3, {'p', 'q'}, true, false) +
        textTag(3,
                styleRecord({.fontId = 3, .color = 0x11223344, .x = 1, .y = 9}, true) +
                    glyphRecord({0, 1}, 4, 4),
                4, 4, true) +
        editText({.text = "plain"}) +
        editText({.text = "<b>all</b>",
                  .html = true,
                  .font = true,
                  .color = true,
                  .maxLength = true,
                  .layout = true}) +
        tag(TagActions, link) + initActionsTag(4, {urlAction("init.html")}) + buttonTag(link, 2) +
        button2Tag(condition(link, false) + condition(link, true), 2) +
        place2Tag({.matrix = MatrixSpec{.scale = {{3, 4}}, .rotate = {{5, 6}}},
                   .colorTransform = true,
                   .ratio = 2,
                   .name = "n",
                   .clipDepth = 3,
                   .clipActions = std::vector<ClipAction>{{.events = 0x20000, .actions = link},
                                                          {.events = 0x4, .actions = link}}},
                  6) +
        sprite(5, marker("in sprite") + tag(TagActions, link));
    const Bytes whole = movieEndingIn(tags + endTag());
    ASSERT_NE(bodyOf(convertMovie(whole).page).find("in sprite\n"), std::string::npos);
    for (size_t cut = 8; cut <= whole.size(); ++cut) {
        Bytes m = whole.substr(0, cut);
        m.replace(4, 4, u32(cut));
        const Outcome o = convertCounting(m);
        ASSERT_TRUE(o.ok) << "cut at " << cut;
        ASSERT_TRUE(o.closed) << "cut at " << cut;
        ASSERT_LE(o.looked, o.limit) << "cut at " << cut;
    }
}
