// SPDX-License-Identifier: MIT
// Extended reading of links: the string tables of compiled-script blocks, the strict web
// address test, and strict addresses in action code that the filter alone would drop.
#include <gtest/gtest.h>

#include "tests/support/convert.h"
#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

// Builds small movies in memory, converts them with extended reading on, and compares the HTML
// body with the anchors expected, in order. Strings of script blocks must pass both the strict
// address test and the link filter, while strings in action code need only one of the two.
// Conversions without the switch serve as the contrast: there script blocks give nothing and
// action code has the filter alone. The strict test is also checked directly, and the block reader
// is checked on its pools and on malformed blocks.
void extended(MovieConverter& c) { c.setExtended(true); }

/// The body of a movie of `tags` under extended reading.
std::string extendedBody(const Bytes& tags) { return convertBody(movie(tags), extended); }

// Sets the strings alone and leaves the block's other pools and its version at the builder's
// defaults. Since std::string carries its length, an entry may hold a zero byte.
Bytes stringTable(const std::vector<std::string>& strings) {
    return scriptBlock({.strings = strings});
}

}  // namespace

TEST(StrictWebAddress, AcceptsOnlyWellFormedAddresses) {
    // A host needs at least two labels, and a label of digits is fine except as the last one. A
    // port has one to five digits, and a path, query or fragment may follow the host directly.
    const char* accepted[] = {
        "http://example.com",
        "HTTPS://Www.Example.ORG",
        "http://a-b.c-d.example:8080/x?y=1#z",
        "http://example.com:1",
        "http://example.com:65535/",
        "http://example.com/",
        "http://example.com?",
        "http://example.com#top",
        "http://xn--bcher-kva.example/a/b.c~!$%&()*+,;=@[]^_`{|}",
        "http://1.example.com/",
    };
    for (const char* s : accepted) EXPECT_TRUE(ConverterProbe::isStrictWebAddress(s)) << s;
    const std::string_view rejected[] = {
        "",
        "http://",
        "https://",
        "http:/example.com",
        "ftp://example.com",
        " http://example.com",
        "http://localhost",
        "http://localhost/index.html",
        "http://127.0.0.1/index.html",
        "http://example.c",
        "http://example.c0m",
        "http://example..com",
        "http://.example.com",
        "http://example.com.",
        "http://-.-",
        "http://exa_mple.com",
        "http://user@example.com",
        "http://example.com:",
        "http://example.com:123456",
        "http://example.com:80x",
        "http://example.com/a b",
        "http://example.com/\"",
        "http://example.com/'",
        "http://example.com/<",
        "http://example.com/a>",
        "http://example.com/\x7F",
        "http://example.com/\xC3\xA9",
        "http://ex\xC3\xA9.com",
        "http://example.com\\",
        std::string_view("http://example.com/\0", 20),
    };
    for (const std::string_view s : rejected) {
        EXPECT_FALSE(ConverterProbe::isStrictWebAddress(s)) << s;
    }
}

TEST(ScriptBlocks, OfferStrictAddressesTheFilterAccepts) {
    // Status messages, handler names and file names fail the strict test; namespace
    // identifiers and addresses of folders fail the filter.
    const Bytes block = stringTable({
        "http://www.example.com",
        "HTTP status:",
        "http://",
        "httpErrorHandler: event=",
        "page.html",
        "http://ns.example.com/2006/xml",
        "http://example.com/dir/",
        "https://example.org/index.html",
        std::string("http://cut.example\0tail", 23),
        "http://localhost/index.html",
        // A site's home passes without a suffix; nothing longer or shorter than its one '/'.
        "http://www.example.org/",
        "HTTPS://shop.example.net:8443/",
        "http://example.org//",
        "http://example.org/?",
        "http://example.org/#top",
        "http://localhost/",
    });
    const std::string offered = anchor("http://www.example.com") +
                                anchor("https://example.org/index.html") +
                                anchor("http://cut.example") + anchor("http://www.example.org/") +
                                anchor("HTTPS://shop.example.net:8443/");
    EXPECT_EQ(extendedBody(scriptTag(block)), offered);
    // The named form puts a name ahead of the same block, which must not change what is found.
    EXPECT_EQ(extendedBody(namedScriptTag("frame1", block)), offered);
    // The user's lists take part: a suffix entry lets the folder through.
    EXPECT_EQ(convertBody(movie(scriptTag(block)),
                          [](MovieConverter& c) {
                              c.setExtended(true);
                              c.setSuffixes("pdf|/");
                          }),
              anchor("http://www.example.com") + anchor("http://example.com/dir/") +
                  anchor("https://example.org/index.html") + anchor("http://cut.example") +
                  anchor("http://www.example.org/") + anchor("HTTPS://shop.example.net:8443/") +
                  anchor("http://example.org//"));
}

TEST(ScriptBlocks, AnchorsFollowTheSwitchesAndTheWalk) {
    // Script blocks stand between two action tags, one of them inside a sprite, so the order of
    // the anchors shows that blocks are read where they occur in the walk and not gathered at the
    // end.
    const Bytes tags = actionsTag({urlAction("http://before.example")}) +
                       scriptTag(stringTable({"http://one.example", "http://two.example"})) +
                       sprite(3, namedScriptTag("s", stringTable({"http://three.example"}))) +
                       actionsTag({urlAction("http://after.example")});
    const std::string around = anchor("http://before.example");
    // Without the switch the blocks are passed over, and the actions on both sides are still read.
    EXPECT_EQ(convertBody(movie(tags)), around + anchor("http://after.example"));
    const std::string all = around + anchor("http://one.example") + anchor("http://two.example") +
                            anchor("http://three.example") + anchor("http://after.example");
    EXPECT_EQ(extendedBody(tags), all);
    EXPECT_EQ(convertBody(movie(tags),
                          [](MovieConverter& c) {
                              c.setExtended(true);
                              c.setLinksOnly();
                          }),
              all);
    EXPECT_EQ(convertBody(movie(tags),
                          [](MovieConverter& c) {
                              // Extended reading does not override the text-only switch: the links
                              // are found in the same places but none is written.
                              c.setExtended(true);
                              c.setTextOnly();
                          }),
              "");
}

// The strings come after the number pools, so a value read with the wrong width would shift the
// reader and lose the anchor. The values 0x7F and 0x80, and 0x3FFF and 0x4000, lie on either side
// of the 7-bit and 14-bit limits at which a varint grows by a byte.
TEST(ScriptBlocks, PoolsBeforeTheStringsAreSteppedOver) {
    const Bytes block = scriptBlock({.integers = {0, 0x7F, 0x80, 0xFFFFFFFF},
                                     .unsignedIntegers = {1, 0x3FFF, 0x4000},
                                     .doubles = {0.5, -1e300},
                                     .strings = {"http://pools.example"}});
    EXPECT_EQ(extendedBody(scriptTag(block)), anchor("http://pools.example"));
    // Pool counts of 0 and 1 both mean no entries.
    const std::string url = "http://ones.example";
    // Written by hand to fix the counts. A count is one more than its entries: the three number
    // pools say 1 and hold nothing, and the string pool says 2 and holds one string, given as its
    // length of 19 and then its bytes.
    const Bytes ones = u16(16) + u16(46) + varint(1) + varint(1) + varint(1) + varint(2) +
                       varint(url.size()) + url;
    EXPECT_EQ(extendedBody(scriptTag(ones)), anchor("http://ones.example"));
}

// A block that departs from the expected form is dropped whole, and the conversion goes on without
// an anchor from it.
TEST(ScriptBlocks, OnlyTheirOwnFormIsRead) {
    struct Case {
        const char* name;
        Bytes tag;
    };
    // This address passes both tests, so an empty body can only come from the form of the block.
    const std::string url = "http://wrong.example";
    const Bytes strings = varint(2) + varint(url.size()) + url;
    // In the last case the bytes after the next tag's first zero make up a complete block holding
    // the address. A search for the name's end that ran past its own tag would therefore produce
    // an anchor instead of the empty body.
    const Case cases[] = {
        {"OtherMajorVersion", scriptTag(scriptBlock({.strings = {url}, .majorVersion = 47}))},
        {"NameWithoutItsZero", tag(TagNamedScriptBlock, u32(1) + "name")},
        {"FlagsCutShort", tag(TagNamedScriptBlock, u16(1))},
        {"VersionCutShort", scriptTag(u16(16) + u8(46))},
        // The name is searched for its zero only up to the tag end; the zero after it belongs
        // to the next tag.
        {"NameRunningIntoTheNextTag",
         tag(TagNamedScriptBlock, u32(1) + "n") +
             tag(1000, u8(0) + u16(16) + u16(46) + u8(0) + u8(0) + u8(0) + strings)},
    };
    for (const auto& c : cases) EXPECT_EQ(extendedBody(c.tag), "") << c.name;
}

TEST(ScriptBlocks, StrictAddressesInActionCodePassWithTheSwitch) {
    const Bytes tags =
        actionsTag({pushStrings({"http://www.example.com/", "http://example.com/dir/",
                                 "HTTP status:", "http://", "notalink"}),
                    urlAction("http://example.com/?q=1")});
    // The filter alone: a bare scheme and a status message (both have nothing but a host
    // after the colon).
    const std::string filtered = anchor("HTTP status:") + anchor("http://");
    // The addresses with a '/' after the host fall to the suffix test and fail it, among them the
    // one from the URL action.
    EXPECT_EQ(convertBody(movie(tags)), filtered);
    // The strict addresses join the filtered ones in the order of the code. "notalink" fails both
    // tests and stays out.
    EXPECT_EQ(extendedBody(tags), anchor("http://www.example.com/") +
                                      anchor("http://example.com/dir/") + filtered +
                                      anchor("http://example.com/?q=1"));
    EXPECT_EQ(convertBody(movie(tags),
                          [](MovieConverter& c) {
                              c.setExtended(true);
                              c.setTextOnly();
                          }),
              "");
}
