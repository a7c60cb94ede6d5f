// SPDX-License-Identifier: MIT
// Hostile string tables of compiled-script blocks under extended reading: counts and lengths
// that lie, variable-length integers of five bytes and more, tables running past the tag end
// and past the data, and tables long enough to meet the work bound. Each movie converts with
// the page closed and the bytes looked at within the bound.
#include <gtest/gtest.h>

#include "tests/support/convert.h"
#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

/// A string of the table: its length, then its bytes.
Bytes entry(std::string_view s) { return varint(s.size()) + Bytes(s); }

/// Versions and three empty pools: what comes next is the string pool's count.
const Bytes beforeStrings = u16(16) + u16(46) + varint(0) + varint(0) + varint(0);

/// A plain movie of `tags` with no end tag of its own: the last tag runs into the end of the
/// data.
Bytes movieEndingIn(const Bytes& tags) {
    const Bytes body = rect(0, 100, 0, 100) + u16(0) + u16(1) + tags;
    return header("VMQ", 6, static_cast<uint32_t>(8 + body.size())) + body;
}

/// The header of a script tag whose body claims `length` bytes, however many follow.
Bytes claimedScriptTag(uint64_t length) { return recordHeader(TagScriptBlock, length, true); }

}  // namespace

TEST(HostileScriptTables, EndWhereTheyStopMakingSense) {
    struct Case {
        const char* name;
        Bytes movie;
        std::string body;
    };
    const std::string a = "http://a.example", b = "http://b.example";
    const Case cases[] = {
        // A count whose entries cannot fit ends the block before a string is read.
        {"CountBeyondTheTag", movie(scriptTag(beforeStrings + varint(1000) + entry(a) + entry(b))),
         ""},
        {"CountBeyondTheTagInAnEarlierPool",
         movie(scriptTag(u16(16) + u16(46) + varint(3) + u8(1) + u8(2) + varint(0) +
                         varint(0x10000000) + u8(0) + varint(2) + entry(a))),
         ""},
        // A string running past the tag end ends the block; those before it stay offered.
        // Here the end tag after it would have ended the string well formed.
        {"LengthPastTheTagEnd",
         movie(scriptTag(beforeStrings + varint(3) + entry(a) + varint(b.size() + 2) + b)),
         anchor(a)},
        // A variable-length integer ends after five bytes, whatever the fifth says: the next
        // byte is the next value.
        {"FiveByteInteger",
         movie(scriptTag(u16(16) + u16(46) + varint(2) + "\xFF\xFF\xFF\xFF\xFF" + varint(0) +
                         varint(0) + varint(2) + entry(a))),
         anchor(a)},
        // A count of six bytes: its sixth byte is the length of an empty first string, so the
        // one string it allows is that one.
        {"SixByteCount",
         movie(scriptTag(beforeStrings + "\x82\x80\x80\x80\x80" + u8(0) + entry(a))), ""},
        {"IntegerCutByTheTagEnd",
         movie(scriptTag(u16(16) + u16(46) + varint(2) + "\xFF\xFF") + tag(1000, u8(0) + entry(a))),
         ""},
        // The tag claims far more than the data holds: everything past the data reads as 0.
        {"PastTheData",
         movieEndingIn(claimedScriptTag(1 << 20) + beforeStrings + varint(100'000) + entry(a) +
                       entry(b)),
         anchor(a) + anchor(b)},
        // A string running off the data is the part of it the data holds; a length of 2^30
        // is refused however much the tag claims.
        {"StringOffTheData",
         movieEndingIn(claimedScriptTag(uint64_t{1} << 31) + beforeStrings + varint(2) +
                       varint((1 << 30) - 1) + a),
         anchor(a)},
        {"LengthOfTwoToTheThirty",
         movieEndingIn(claimedScriptTag(uint64_t{1} << 31) + beforeStrings + varint(2) +
                       varint(1 << 30) + a),
         ""},
        // A million empty strings and then an address.
        {"MillionEmptyStrings",
         movie(scriptTag(beforeStrings + varint(1'000'002) + Bytes(1'000'000, '\0') + entry(a))),
         anchor(a)},
    };
    for (const auto& c : cases) {
        ConverterProbe converter(c.movie);
        converter.setExtended(true);
        EXPECT_TRUE(converter.convertInput()) << c.name;
        EXPECT_TRUE(converter.page().ends_with("</body>\n</html>\n")) << c.name;
        EXPECT_EQ(bodyOf(converter.page()), c.body) << c.name;
        EXPECT_LE(converter.bytesLookedAt(), converter.lookLimit()) << c.name;
    }
}

TEST(HostileScriptTables, RevisitedTablesStopAtTheWorkBound) {
    // Sprites that stop short of their content make the walk revisit the block, whose pool of
    // single-byte integers is counted on every visit, until the bound turns it into zeros.
    Bytes sprites;
    for (int i = 0; i < 40; ++i) sprites += recordHeader(TagSprite, 4) + u16(1) + u16(1);
    const Bytes block = u16(16) + u16(46) + varint(200'001) + Bytes(200'000, '\x05') + varint(0) +
                        varint(0) + varint(2) + entry("http://a.example");
    const Bytes m = movie(sprites + scriptTag(block));
    ConverterProbe converter(m);
    converter.setExtended(true);
    EXPECT_TRUE(converter.convertInput());
    EXPECT_TRUE(converter.page().ends_with("</body>\n</html>\n"));
    EXPECT_EQ(converter.bytesLookedAt(), converter.lookLimit());
    // Visits before the bound offered the address, each having looked at the whole block but
    // the three bytes after the strings; none after it did.
    const std::string body = bodyOf(converter.page());
    size_t anchors = 0;
    for (size_t at = body.find("<a "); at != std::string::npos; at = body.find("<a ", at + 1)) {
        ++anchors;
    }
    EXPECT_GE(anchors, 1u);
    EXPECT_LE(anchors, converter.lookLimit() / (block.size() - 3));
    EXPECT_EQ(body, [&] {
        std::string all;
        for (size_t i = 0; i < anchors; ++i) all += anchor("http://a.example");
        return all;
    }());
}
