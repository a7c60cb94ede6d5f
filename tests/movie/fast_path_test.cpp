// SPDX-License-Identifier: MIT
// The shortcuts that read whole runs of bytes at once (integers, glyph records) against the
// byte-by-byte reference: same page, same diagnostics, same work-bound accounting, over movies
// that end mid-tag, carry damaged bytes, or run into the work bound at varying places.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

struct Outcome {
    bool ok;
    std::string page;
    std::vector<std::string> diagnostics;
    uint64_t looked;
    bool boundReached;
};

Outcome convertWith(const Bytes& movie, bool reference, bool extended) {
    ConverterProbe c(movie, reference ? Paths::Reference : Paths::Shortcuts);
    c.setExtended(extended);
    const bool ok = c.convertInput();
    return {ok, c.page(), c.diagnostics(), c.bytesLookedAt(), c.bytesLookedAt() >= c.lookLimit()};
}

/// Returns whether the reference reached the work bound.
bool expectSameAsReference(const Bytes& movie, const std::string& what, bool extended = false) {
    const Outcome reference = convertWith(movie, true, extended);
    const Outcome fast = convertWith(movie, false, extended);
    EXPECT_EQ(fast.ok, reference.ok) << what;
    EXPECT_EQ(fast.page, reference.page) << what;
    EXPECT_EQ(fast.diagnostics, reference.diagnostics) << what;
    EXPECT_EQ(fast.looked, reference.looked) << what;
    return reference.boundReached;
}

/// A candidate for the link filter: accepted or refused, of any length, with bytes that need
/// escaping and letters of either case.
std::string linkCandidate(std::mt19937& rng) {
    static const std::vector<std::string> starts = {
        "", "http://", "HTTPS://", "hTtP:", "mailto:", "ftp://", "x", "javascript:", "page"};
    static const std::vector<std::string> ends = {".html", ".PHP", ".jpeg", "/",       "",
                                                  ".txt",  ".Htm", "?a=1",  ".asp<x>", "&.qmv"};
    std::string s = starts[rng() % starts.size()];
    constexpr std::string_view bytes = "abc.d/&\"<>\rE:";
    for (size_t n = rng() % 40; n > 0; --n) s += bytes[rng() % bytes.size()];
    return s + ends[rng() % ends.size()];
}

/// Action streams of every kind that holds strings, in every place that holds action streams.
Bytes linkActions(std::mt19937& rng) {
    const auto stream = [&rng] {
        Bytes code;
        for (size_t n = 1 + rng() % 6; n > 0; --n) {
            switch (rng() % 5) {
                case 0:
                    code += urlAction(linkCandidate(rng), rng() % 2 ? "_blank" : "");
                    break;
                case 1:
                    code += constantsAction({linkCandidate(rng), "", linkCandidate(rng)});
                    break;
                case 2:
                    code += action(0x96, pushString(linkCandidate(rng)) + u8(7) + u32(rng()) +
                                             u8(2) + pushString("") + u8(6) + u32(1) + u32(2) +
                                             pushString(linkCandidate(rng)));
                    break;
                case 3:
                    code += functionAction("f", {"a", "http://x.htm"}, 0);
                    break;
                default:
                    code += action(0x81, u16(rng() % 9)) + action(0x06);
            }
        }
        return code + u8(0);
    };
    Bytes tags =
        tag(TagActions, stream()) + tag(TagInitActions, u16(1) + stream()) +
        buttonTag(stream(), 2) +
        button2Tag(condition(stream(), false) + condition(stream(), true)) +
        place2Tag(
            {.clipActions =
                 std::vector<ClipAction>{{.actions = stream()},
                                         {.events = 0x20000, .actions = stream(), .keyCode = 'k'}}},
            6);
    return tags;
}

/// Text in fonts of narrow and wide codes, with glyph and advance widths from 0 to beyond 32
/// bits (where the glyph-by-glyph path alone applies), edit fields and actions.
Bytes tagsOfEveryWidth(std::mt19937& rng) {
    Bytes tags = font2(1, {'a', '<', 0xE9, 0x263A, 0, '\r', 0x1A2, '&'}) +
                 font2(2, {'x', 'y'}, false, false) + tag(TagFont, u16(3) + u16(2)) +
                 fontInfo(3, {'q', 'r', 's'}, true, false);
    for (int widths = 0; widths < 24; ++widths) {
        const int glyphBits = static_cast<int>(rng() % 36);
        const int advanceBits = static_cast<int>(rng() % 36);
        Bytes records = styleRecord({.fontId = static_cast<uint16_t>(1 + rng() % 4), .y = 100},
                                    widths % 2 == 1);
        std::vector<uint32_t> glyphs(1 + rng() % 127);
        for (uint32_t& g : glyphs) g = static_cast<uint32_t>(rng() % 10);
        records += glyphRecord(glyphs, glyphBits, advanceBits) +
                   styleRecord({.y = static_cast<uint16_t>(rng() % 3 * 100)}, widths % 2 == 1) +
                   glyphRecord({1, 2, 3}, glyphBits, advanceBits);
        tags += textTag(static_cast<uint16_t>(rng() % 4), records, glyphBits, advanceBits,
                        widths % 2 == 1);
    }
    // New codes for fonts already drawn in, then text in them again: the page must show the new
    // codes, whatever the earlier text kept of the old ones.
    tags += fontInfo(1, {'n', '"', 0x3A9, '>', '\r', 0x20AC, 0x7FF, 0x41}, true, false) +
            fontInfo(3, {0x1FF}, true, false);
    for (const uint16_t font : {1, 3}) {
        tags += textTag(font,
                        styleRecord({.fontId = font, .y = 100}, false) +
                            glyphRecord({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}, 5, 3),
                        5, 3, false);
    }
    // Bit fields of every kind: matrices, colour transforms and a glyph outline of edges.
    for (int i = 0; i < 4; ++i) {
        const auto v = [&] { return static_cast<int32_t>(rng() % 70000) - 35000; };
        tags += place2Tag({.matrix = MatrixSpec{.scale = {{v(), v()}},
                                                .rotate = {{v(), v()}},
                                                .translateX = v(),
                                                .translateY = v()},
                           .colorTransform = true,
                           .name = "n"},
                          6);
    }
    // Edges of every kind and width, up to 17 bits, among moves: a font whose code table
    // follows them registers only if every record is stepped over exactly.
    BitWriter outline;
    outline.bits(1, 4).bits(1, 4);
    const auto delta = [&] {
        const int bits = static_cast<int>(rng() % 17);
        return static_cast<int32_t>(rng() % (1u << bits)) - (1 << bits) / 2;
    };
    for (int record = 0; record < 60; ++record) {
        switch (rng() % 4) {
            case 0:
                writeStraightEdge(outline, delta(), delta());
                break;
            case 1:
                writeStraightEdge(outline, rng() % 2 ? delta() : 0, 0);
                break;
            case 2:
                writeCurvedEdge(outline, delta(), delta(), delta(), delta());
                break;
            default:
                writeChangeRecord(
                    outline,
                    {.moveTo = {{delta(), delta()}}, .fill0 = 1, .fillBits = 1, .lineBits = 1});
        }
    }
    writeEndOfShape(outline);
    const Bytes shape = outline.bytes();
    tags += font2Tag(4, 0, 1, u16(4) + u16(static_cast<uint32_t>(4 + shape.size())) + shape + "z");
    // Strings shorter and longer than the stretch tested a word at a time.
    tags += editText({.text = std::string(rng() % 200, 'w') + "a<b", .font = true, .color = true}) +
            actionsTag({urlAction("http://example.com/x.html"), pushStrings({"http://a.b"})});
    tags += linkActions(rng);
    return tags;
}

}  // namespace

TEST(FastPaths, AgreeWithTheReferenceOnWholeMovies) {
    std::mt19937 rng(1);
    for (int round = 0; round < 20; ++round) {
        const Bytes tags = tagsOfEveryWidth(rng);
        for (uint8_t version : {5, 6}) {
            expectSameAsReference(movie(tags, {.version = version}),
                                  "round " + std::to_string(round));
        }
    }
}

TEST(FastPaths, AgreeWhereTheDataEndsMidTag) {
    std::mt19937 rng(2);
    const Bytes whole = movie(tagsOfEveryWidth(rng));
    // Every cut, with the header's length set to it: the tail of the data reads as zeros.
    for (size_t cut = 8; cut < whole.size(); ++cut) {
        Bytes m = whole.substr(0, cut);
        const Bytes length = u32(cut);
        m.replace(4, 4, length);
        expectSameAsReference(m, "cut at " + std::to_string(cut));
    }
}

TEST(FastPaths, AgreeOnDamagedBytes) {
    std::mt19937 rng(3);
    const Bytes whole = movie(tagsOfEveryWidth(rng));
    for (int round = 0; round < 400; ++round) {
        Bytes m = whole;
        for (int flips = 0; flips < 4; ++flips) {
            m[8 + rng() % (m.size() - 8)] = static_cast<char>(rng());
        }
        expectSameAsReference(m, "round " + std::to_string(round));
    }
}

TEST(FastPaths, AgreeWhereTheWorkBoundFalls) {
    // Sprites that stop short of their content make the walk go over the text again and again
    // until the work bound turns every byte into 0; the padding moves the point where that
    // happens through the glyph records and integers.
    std::mt19937 rng(4);
    const Bytes text = tagsOfEveryWidth(rng);
    for (size_t pad = 0; pad < 48; ++pad) {
        Bytes tags;
        for (int i = 0; i < 9; ++i) tags += recordHeader(TagSprite, 4) + u16(1) + u16(1);
        tags += tag(2, Bytes(pad, 'p')) + text;
        EXPECT_TRUE(expectSameAsReference(movie(tags), "pad " + std::to_string(pad)));
    }
}

TEST(FastPaths, AgreeUnderExtendedReading) {
    // The later forms among the rest: a third-form font and its text, script blocks whose
    // pools hold integers of every length, an edit field with a font class.
    std::mt19937 rng(5);
    const Bytes block = scriptBlock({.integers = {0, 0x80, 0x4000, 0x200000, 0xFFFFFFFF},
                                     .unsignedIntegers = {7},
                                     .doubles = {1.5},
                                     .strings = {"x", "http://a.example/", "http://b.example"}});
    const Bytes tags = font3(9, {'f', 'o', 'n'}, 40) + textTag(9, glyphRecord({0, 1, 2}, 8, 8)) +
                       scriptTag(block) + namedScriptTag("n", block) +
                       editText({.text = "c", .font = true, .fontClass = "k", .color = true}) +
                       tagsOfEveryWidth(rng);
    const Bytes whole = movie(tags);
    expectSameAsReference(whole, "whole", true);
    for (size_t cut = 8; cut < 400; ++cut) {
        Bytes m = whole.substr(0, cut);
        m.replace(4, 4, u32(cut));
        expectSameAsReference(m, "cut at " + std::to_string(cut), true);
    }
    for (size_t pad = 0; pad < 24; ++pad) {
        Bytes sprites;
        for (int i = 0; i < 9; ++i) sprites += recordHeader(TagSprite, 4) + u16(1) + u16(1);
        EXPECT_TRUE(expectSameAsReference(movie(sprites + tag(2, Bytes(pad, 'p')) + tags),
                                          "pad " + std::to_string(pad), true));
    }
}

TEST(FastPaths, SpriteStackKeepsItsOrderAcrossItsBlocks) {
    // The walker keeps sprite ends in blocks of 256, 512, ... entries: nest past several block
    // edges, with a marker before and after each level, so every pop must find its own end.
    auto marker = [](const std::string& text) { return editText({.text = text, .html = true}); };
    for (int depth : {255, 256, 257, 768, 769, 1792}) {
        Bytes inner;
        std::string expected;
        for (int level = depth - 1; level >= 0; --level) {
            inner = sprite(1, marker("a" + std::to_string(level)) + inner +
                                  marker("b" + std::to_string(level)));
        }
        for (int level = 0; level < depth; ++level) expected += "a" + std::to_string(level) + "\n";
        for (int level = depth - 1; level >= 0; --level) {
            expected += "b" + std::to_string(level) + "\n";
        }
        const Bytes m = movie(inner + marker("top"));
        ConverterProbe c(m);
        ASSERT_TRUE(c.convertInput());
        const std::string& page = c.page();
        const size_t body = page.find("<body>\n") + 7;
        EXPECT_EQ(page.substr(body, page.size() - body - 16), expected + "top\n") << depth;
    }
}

/// Sprites nested `depth` deep, as the walk takes them in runs: headers and end tags of both
/// forms, and now and then content after a child, more than 64 KiB of it when `far`, so that
/// remembered ends are kept in every form. With `damaged`, some lengths stop short of the content
/// (the walk goes back over it) or reach past the enclosing sprite's end.
Bytes nestedRun(std::mt19937& rng, int depth, bool far, bool damaged) {
    // Drawn from the innermost level out, then put together in one pass.
    const Bytes marker = editText({.text = "in" + std::to_string(depth), .html = true});
    std::vector<Bytes> heads, tails;
    uint64_t innerSize = marker.size();
    for (int level = 0; level < depth; ++level) {
        Bytes tail;
        switch (rng() % 16) {
            case 0:
                tail = editText({.text = "after" + std::to_string(level), .html = true});
                break;
            case 1:
                tail = tag(2, Bytes(far ? 70000 : 40, 'p'));
                break;
            case 2:
                tail = tag(9, "");  // a tag the walk steps over
                break;
            default:
                break;
        }
        tail += rng() % 5 == 0 ? recordHeader(TagEnd, 0, true) : endTag();
        const uint64_t contentSize = 4 + innerSize + tail.size();
        uint64_t length = contentSize;
        if (damaged && rng() % 12 == 0) length = rng() % length;
        if (damaged && rng() % 12 == 0) length += rng() % 200000;
        heads.push_back(recordHeader(TagSprite, length, rng() % 2 == 0) + u16(1) + u16(1));
        innerSize = heads.back().size() - 4 + contentSize;
        tails.push_back(std::move(tail));
    }
    Bytes run;
    for (int level = depth; level-- > 0;) run += heads[level];
    run += marker;
    for (const Bytes& tail : tails) run += tail;
    return run;
}

TEST(FastPaths, SpriteRunsAgreeWithTheReference) {
    std::mt19937 rng(6);
    // Deep enough for the remembered ends to fill several blocks, escapes among them.
    for (int round = 0; round < 4; ++round) {
        const Bytes run = nestedRun(rng, 1000, round % 2 == 0, false);
        expectSameAsReference(movie(run + run + tag(1, "")), "round " + std::to_string(round));
    }
    // Cut anywhere, damaged, and with the work bound falling anywhere in the run.
    const Bytes whole = movie(nestedRun(rng, 30, false, false) + nestedRun(rng, 15, false, true));
    for (size_t cut = 8; cut < whole.size(); ++cut) {
        Bytes m = whole.substr(0, cut);
        m.replace(4, 4, u32(cut));
        expectSameAsReference(m, "cut at " + std::to_string(cut));
    }
    for (int round = 0; round < 200; ++round) {
        Bytes m = whole;
        for (int flips = 0; flips < 3; ++flips) {
            m[8 + rng() % (m.size() - 8)] = static_cast<char>(rng());
        }
        expectSameAsReference(m, "damaged, round " + std::to_string(round));
    }
    const Bytes run = nestedRun(rng, 40, false, false);
    for (size_t pad = 0; pad < 24; ++pad) {
        Bytes tags;
        for (int i = 0; i < 14; ++i) tags += recordHeader(TagSprite, 4) + u16(1) + u16(1);
        tags += tag(2, Bytes(pad, 'p')) + run;
        EXPECT_TRUE(expectSameAsReference(movie(tags), "pad " + std::to_string(pad)));
    }
}

/// A glyph outline of runs of alike edges (one kind and width, so that they are measured four
/// at a time), runs of one, edges too wide for a 64-bit window, and change records that leave
/// the bit stream at any bit.
Bytes edgeRuns(std::mt19937& rng, int runs) {
    BitWriter w;
    w.bits(1, 4).bits(1, 4);
    for (int run = 0; run < runs; ++run) {
        const uint32_t n = 2 + rng() % 16;
        const uint32_t kind = rng() % 3;
        const uint32_t vertical = rng() % 2;
        const uint32_t count = rng() % 3 == 0 ? 1 : 1 + rng() % 13;
        const auto payload = [&](uint32_t values) {
            for (uint32_t i = 0; i < values; ++i) w.bits(rng() & ((1u << n) - 1), n);
        };
        for (uint32_t i = 0; i < count; ++i) {
            w.bits(1, 1).bits(kind == 0 ? 0 : 1, 1).bits(n - 2, 4);
            if (kind == 0) {  // curve
                payload(4);
            } else if (kind == 1) {  // general line
                w.bits(1, 1);
                payload(2);
            } else {
                w.bits(0, 1).bits(vertical, 1);
                payload(1);
            }
        }
        if (rng() % 3 == 0) {
            writeChangeRecord(w, {.moveTo = {{static_cast<int32_t>(rng() % 300), -7}},
                                  .fill0 = 1,
                                  .fillBits = 1,
                                  .lineBits = 1});
        }
    }
    writeEndOfShape(w);
    return w.bytes();
}

/// A font whose one glyph has `outline`, and text drawn in it: the text shows only when the
/// outline is stepped over to exactly where the code table begins.
Bytes fontOverOutline(const Bytes& outline) {
    return font2Tag(4, 0, 1,
                    u16(4) + u16(static_cast<uint32_t>(4 + outline.size())) + outline + "z") +
           textTag(4, styleRecord({.fontId = 4, .y = 100}, false) + glyphRecord({0, 0}, 8, 8));
}

TEST(FastPaths, EdgeRunsEndWhereTheBitReaderEnds) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const Bytes m = movie(fontOverOutline(edgeRuns(rng, 1 + round)));
        expectSameAsReference(m, "round " + std::to_string(round));
        ASSERT_NE(convertWith(m, false, false).page.find("zz"), std::string::npos);
    }
    // The data ending anywhere in the outline, and the work bound falling anywhere in it.
    const Bytes outline = edgeRuns(rng, 30);
    const Bytes whole = movie(fontOverOutline(outline));
    for (size_t cut = 8; cut < whole.size(); ++cut) {
        Bytes m = whole.substr(0, cut);
        m.replace(4, 4, u32(cut));
        expectSameAsReference(m, "cut at " + std::to_string(cut));
    }
    for (size_t pad = 0; pad < 24; ++pad) {
        Bytes tags;
        for (int i = 0; i < 12; ++i) tags += recordHeader(TagSprite, 4) + u16(1) + u16(1);
        tags += tag(2, Bytes(pad * 7, 'p')) + fontOverOutline(outline);
        EXPECT_TRUE(expectSameAsReference(movie(tags), "pad " + std::to_string(pad)));
    }
}

TEST(FastPaths, LargeFontsBuildTheirFormsAsTheirGlyphsDraw) {
    // Fonts of more codes than are built at once: glyphs drawn for the first time and again,
    // past the stored codes and past the count, and codes replaced between texts.
    std::mt19937 rng(8);
    const std::vector<uint16_t> pool = {'a', '<', '&', '"', 0, '\r', 0xE9, 0x263A, 0x7FF, 0xFFFF};
    auto codes = [&](size_t count) {
        std::vector<uint16_t> out(count);
        for (uint16_t& c : out) c = pool[rng() % pool.size()];
        return out;
    };
    auto texts = [&](uint16_t font, uint32_t glyphs) {
        Bytes tags;
        for (int text = 0; text < 4; ++text) {
            Bytes records = styleRecord({.fontId = font, .y = 100}, false);
            for (int record = 0; record < 3; ++record) {
                std::vector<uint32_t> indices(1 + rng() % 127);
                for (uint32_t& index : indices) index = rng() % (glyphs + 200);
                records += glyphRecord(indices, 12, 5);
            }
            tags += textTag(font, records, 12, 5);
        }
        return tags;
    };
    for (const uint8_t version : {5, 6}) {
        for (const size_t count : {1025, 3000}) {
            const uint16_t n = static_cast<uint16_t>(count);
            const Bytes tags = font2(7, codes(count)) + texts(7, n) +
                               fontInfo(7, codes(count), true, version >= 6) + texts(7, n) +
                               font(8, count) + fontInfo(8, codes(count / 2), false, false) +
                               texts(8, n);
            expectSameAsReference(
                movie(tags, {.version = version}),
                "version " + std::to_string(version) + ", " + std::to_string(count) + " codes");
        }
    }
}

TEST(FastPaths, BuiltinSuffixLookupAgreesWithTheListWalk) {
    // Candidates ending in every built-in suffix and near misses, in mixed case, with the last
    // '.' before, at and after index 2, with and without a scheme and further slashes.
    const std::vector<std::string> ends = {
        "htm",  "HTML", "Qmv", "jpg", "jpeg", "gif",   "mp3",      "wav",  "cfm",
        "asp",  "aspx", "php", "jsp", "sHtm", "shtml", "ehtml",    "stm",  "php3",
        "php4", "nsf",  "pdf", "tm",  "",     "ml3",   "\xC3\xA9", "x.htm"};
    const std::vector<std::string> starts = {
        "", "a", "ab", "abc.", "http://h/", "http://h.x/d/", "ftp://a/b.", "HTTPS:///x/", "page"};
    ConverterProbe fast;
    ConverterProbe reference(Paths::Reference);
    for (const auto& suffixes : {std::string(), std::string("pdf|"), std::string("|")}) {
        fast.setSuffixes(suffixes);
        reference.setSuffixes(suffixes);
        for (const auto& start : starts) {
            for (const auto& end : ends) {
                for (const char* dot : {"", ".", "/."}) {
                    const std::string s = start + std::string(dot) + end;
                    EXPECT_EQ(fast.isLink(s), reference.isLink(s)) << s << " -s " << suffixes;
                }
            }
        }
    }
}

TEST(FastPaths, ActionStreamsAgreeUnderEveryList) {
    // The scanner refuses some candidates before the filter sees them, which must hold only
    // while no list could admit them.
    std::mt19937 rng(6);
    Bytes tags;
    for (int i = 0; i < 8; ++i) tags += linkActions(rng);
    const Bytes m = movie(tags);
    for (const auto& [p, x] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"mailto|", ""}, {"javascript", ""}, {"", "|txt"}, {"", "<x>"}, {"|", ""}}) {
        std::string pages[2];
        for (const bool reference : {false, true}) {
            ConverterProbe c(m, reference ? Paths::Reference : Paths::Shortcuts);
            c.setPrefixes(p);
            c.setSuffixes(x);
            ASSERT_TRUE(c.convertInput());
            pages[reference] = c.page();
        }
        EXPECT_EQ(pages[0], pages[1]) << "-p " << p << " -s " << x;
    }
}

TEST(FastPaths, LinkFilterAgreesWithTheListWalk) {
    // Schemes and colons in every place, against prefix and suffix lists with empty entries,
    // entries longer than a word, and entries in either case.
    const std::vector<std::string> starts = {"",
                                             ":",
                                             "h:",
                                             "http",
                                             "HTTP:",
                                             "htt:",
                                             "httpx:",
                                             "https:",
                                             "hTTps://",
                                             "http:a:b/",
                                             "mailto:",
                                             "MailTo:ab@c.d/",
                                             "ftp://files.example.com/",
                                             "javascript:",
                                             "a:/",
                                             "a:///",
                                             "abcdefgh:",
                                             "abcdefghijklmnop:/x/",
                                             "x/y/z/abcdefg:",
                                             "\xC8TTP:"};
    const std::vector<std::string> ends = {
        "", "x", "a.b", "/", "/.htm", "host.com", ".//", "x.html", "x.PdF", "a/b.c/d.e",
        "xyz.abcdef", ":", "a:b", "longer.text.txt",
        // The last '.' before and at index 2, in and beyond the last eight bytes.
        "a.bcdhtm", "ab.cdhtm", "a.bcdefghtm", "ab.cdefghtm"};
    const std::vector<std::string> prefixes = {
        "", "|", "mailto|", "|ftp", "ftp||news", "MAILTO|ftp://files", "abcdefghijklmnop:/x"};
    const std::vector<std::string> suffixes = {"",     "|",  "PDF|",   "doc||TXT",
                                               "|txt", "cd", "abcdef", "longer.text.txt|"};
    ConverterProbe fast;
    ConverterProbe reference(Paths::Reference);
    for (const auto& p : prefixes) {
        for (const auto& x : suffixes) {
            for (ConverterProbe* c : {&fast, &reference}) {
                c->setPrefixes(p);
                c->setSuffixes(x);
            }
            for (const auto& start : starts) {
                for (const auto& end : ends) {
                    const std::string s = start + end;
                    EXPECT_EQ(fast.isLink(s), reference.isLink(s))
                        << s << " -p " << p << " -s " << x;
                }
            }
        }
    }
}

TEST(FastPaths, AnchorsAgreeWithTheReference) {
    // Links of every length around the blocks the writer takes at once, with a byte that needs
    // escaping at every place, several in a row, or none.
    ConverterProbe fast;
    ConverterProbe reference(Paths::Reference);
    size_t links = 0;
    for (size_t length : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 250, 251, 252, 260}) {
        for (size_t at = 0; at <= length + 1; at += length > 40 ? 7 : 1) {
            for (const char* escape : {"&", "<", ">", "\"", "\r", "&&<<", ""}) {
                std::string body(length, 'a');
                for (size_t i = 0; i < length; ++i) body[i] = static_cast<char>('a' + i % 26);
                body.insert(std::min(at, length), escape);
                const std::string url = "ab." + body + ".htm";
                fast.emitLink(url);
                reference.emitLink(url);
                ++links;
            }
        }
    }
    EXPECT_EQ(fast.page(), reference.page());
    EXPECT_EQ(static_cast<size_t>(std::count(fast.page().begin(), fast.page().end(), '\n')), links);
}

TEST(FastPaths, EdgesDecodeAsTheBitReaderDoes) {
    // Record by record: the coordinates, which nothing writes to a page, and the whole reader
    // state, over edges of every width (curves of 17-bit deltas do not fit one window).
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        BitWriter w;
        w.bits(rng() % 8, 3);  // start the records at any bit of a byte
        for (int record = 0; record < 40; ++record) {
            const auto delta = [&] {
                const int bits = static_cast<int>(rng() % 17);
                return static_cast<int32_t>(rng() % (1u << bits)) - (1 << bits) / 2;
            };
            if (rng() % 2) {
                writeCurvedEdge(w, delta(), delta(), delta(), delta());
            } else {
                writeStraightEdge(w, delta(), rng() % 3 ? delta() : 0);
            }
        }
        writeEndOfShape(w);
        const Bytes data = w.bytes() + Bytes(rng() % 10, '\0');
        ConverterProbe fast, reference(Paths::Reference);
        int32_t fx = 0, fy = 0, rx = 0, ry = 0;
        for (ConverterProbe* c : {&fast, &reference}) {
            c->beginReading(data, 6);
            c->readBits(3);
        }
        for (bool end = false; !end;) {
            end = reference.readShapeRecord(rx, ry, false);
            ASSERT_EQ(fast.readShapeRecord(fx, fy, false), end);
            ASSERT_EQ(fx, rx);
            ASSERT_EQ(fy, ry);
            ASSERT_EQ(fast.cursor(), reference.cursor());
            ASSERT_EQ(fast.bitsBuffered(), reference.bitsBuffered());
            ASSERT_EQ(fast.bufferedBits(), reference.bufferedBits());
            ASSERT_EQ(fast.bytesLookedAt(), reference.bytesLookedAt());
        }
    }
}
