// SPDX-License-Identifier: MIT
// The tag walk: stepping over tags, nested sprites, handlers that read too little or too much,
// and crafted lengths and nestings that must neither loop nor exhaust the stack.
#include <gtest/gtest.h>

#include <random>

#include "movie/sprite_ends.h"
#include "tests/support/convert.h"
#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

/// An HTML edit field: a tag whose text reaches the page unchanged, under every switch.
Bytes marker(const std::string& text) { return editText({.text = text, .html = true}); }

bool pageClosed(const std::string& page) {
    return page.size() >= 8 && page.compare(page.size() - 8, 8, "</html>\n") == 0;
}

/// `depth` sprites, each directly inside the one before, the innermost holding `inner`.
Bytes nestedSprites(size_t depth, const Bytes& inner) {
    // Built from lengths outward-in to stay linear in the depth.
    std::vector<uint64_t> lengths(depth);
    uint64_t content = inner.size();
    for (size_t level = depth; level-- > 0;) {
        lengths[level] = 4 + content + 2;  // id, frame count, content, end tag
        content = 6 + lengths[level];      // the long header of this level
    }
    Bytes out;
    out.reserve(content + 2 * depth);
    for (size_t level = 0; level < depth; ++level) {
        out += recordHeader(TagSprite, lengths[level], true) + u16(1) + u16(1);
    }
    out += inner;
    for (size_t level = 0; level < depth; ++level) out += endTag();
    return out;
}

}  // namespace

TEST(Walker, OnlyTheEndTagWritesTheFrameAlone) { EXPECT_EQ(convertBody(movie("")), ""); }

TEST(Walker, UnknownTagsInBothFormsAreSteppedOver) {
    const Bytes tags = tag(2, "abc") + marker("1") + tag(1023, Bytes(70, 'z')) + tag(9, "q", true) +
                       tag(7 + 100, "") + marker("2");
    EXPECT_EQ(convertBody(movie(tags)), "1\n2\n");
}

TEST(Walker, EachEndTagClosesOnlyItsOwnSprite) {
    const Bytes tags =
        marker("a") + sprite(1, marker("b") + sprite(2, marker("c")) + marker("d")) + marker("e");
    EXPECT_EQ(convertBody(movie(tags)), "a\nb\nc\nd\ne\n");
}

TEST(Walker, TheNextTagIsReadAtTheEndTheHeaderGives) {
    // An action stream with no zero action code runs on into the following tags; a field tag
    // carries bytes its handler never reads.
    const Bytes runaway = tag(TagActions, u8(0x01) + u8(0x02));
    const Bytes padded = tag(TagEditText, editText({.text = "x", .html = true}).substr(2) + "pad");
    EXPECT_EQ(convertBody(movie(runaway + marker("after") + padded + marker("end"))),
              "after\nx\nend\n");
}

TEST(Walker, LengthThatWouldWrapToTheTagItselfEndsTheWalk) {
    // 32-bit arithmetic would put this tag's end back on its own header: a walk without end.
    const Bytes tags = marker("before") + recordHeader(5, 0x100000000ull - 6, true);
    auto r = convertMovie(movie(tags));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(bodyOf(r.page), "before\n");
    EXPECT_TRUE(pageClosed(r.page));
}

TEST(Walker, SequenceWithoutEndTagStopsAtTheEndOfTheData) {
    Bytes m = movie(marker("only"));
    m.resize(m.size() - 2);  // drop the end tag
    m[4] = static_cast<char>(m.size());
    auto r = convertMovie(m);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(bodyOf(r.page), "only\n");
}

TEST(Walker, AMillionNestedSpritesConvert) {
    auto r = convertMovie(movie(nestedSprites(1'000'000, marker("deep")) + marker("top")));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(bodyOf(r.page), "deep\ntop\n");
}

TEST(Walker, SpritesStoppingShortOfTheirContentEndWithinTheWorkBound) {
    // Each zero-length sprite sends the enclosing walk back over all the sprites after it: the
    // walk revisits bytes exponentially often until the work bound turns them into zeros.
    Bytes tags;
    for (int i = 0; i < 300; ++i) tags += recordHeader(TagSprite, 0) + u16(1) + u16(1);
    ConverterProbe c;
    const Bytes m = movie(tags);
    c.setInput(m);
    EXPECT_TRUE(c.convertInput());
    EXPECT_TRUE(pageClosed(c.page()));
}

TEST(Walker, SpriteEndsGiveBackEveryEndInEveryForm) {
    // Against a plain stack: ends a few bytes apart (one slot each), at distances around the
    // largest a slot holds, above the end below them, and up to 2^33, pushed deep enough to
    // fill several blocks and popped across their edges.
    std::mt19937_64 rng(7);
    SpriteEnds ends;
    std::vector<uint64_t> model;
    uint64_t end = uint64_t{1} << 32;
    for (int round = 0; round < 40; ++round) {
        const size_t pushes = rng() % 3000;
        for (size_t i = 0; i < pushes; ++i) {
            if (end < 0x100000) end = uint64_t{1} << 32;  // ends never wrap below 0
            switch (rng() % 8) {
                case 0:
                    end -= 0xFFFD + rng() % 4;  // distances 0xFFFD to 0x10000
                    break;
                case 1:
                    end = rng() % (uint64_t{1} << 33);  // anywhere, often above
                    break;
                default:
                    end -= rng() % 40;
                    break;
            }
            ends.push(end);
            model.push_back(end);
        }
        const size_t pops = rng() % (model.size() + 1);
        for (size_t i = 0; i < pops; ++i) {
            ASSERT_FALSE(ends.empty());
            ASSERT_EQ(ends.pop(), model.back()) << "round " << round << ", depth " << model.size();
            model.pop_back();
        }
        EXPECT_EQ(ends.empty(), model.empty());
    }
    while (!model.empty()) {
        ASSERT_EQ(ends.pop(), model.back());
        model.pop_back();
    }
    EXPECT_TRUE(ends.empty());
}
