// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "tests/support/convert.h"
#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan::test;
using reelscan::test::ConverterProbe;

namespace {

/// Scans `stream` as a loaded fragment; remembers where the cursor stopped and what was looked at.
struct Scan {
    std::string page;
    uint64_t cursor = 0;
    uint64_t looked = 0;
};

Scan scan(std::string_view stream) {
    ConverterProbe c;
    c.beginReading(stream, 6);
    c.scanActions();
    return {c.page(), c.cursor(), c.bytesLookedAt()};
}

TEST(ActionScanner, EmptyStreamEndsAfterItsZero) {
    const Scan s = scan(Bytes(1, '\0') + "page.html");
    EXPECT_EQ(s.page, "");
    EXPECT_EQ(s.cursor, 1u);
}

struct PushValue {
    uint8_t type;
    size_t size;
};

// Printed by its fields: gtest would otherwise print the object's bytes, padding included, which
// are uninitialised (memcheck reports each read).
void PrintTo(const PushValue& v, std::ostream* os) {
    *os << "type " << int{v.type} << ", " << v.size << " value bytes";
}

class PushValueTypes : public testing::TestWithParam<PushValue> {};

// Non-string values are stepped over unread: a value skipped short would have its bytes read
// as type bytes (and counted as looked at), one skipped long would swallow the string after it.
TEST_P(PushValueTypes, StepOverTheValueToTheStringAfterIt) {
    const auto [type, size] = GetParam();
    const Bytes stream =
        actionStream({action(0x96, u8(type) + Bytes(size, 'A') + pushString("page.html"))});
    const Scan s = scan(stream);
    EXPECT_EQ(s.page, anchor("page.html"));
    EXPECT_EQ(s.cursor, stream.size());
    // code and length, two type bytes, the string with its zero, the final zero.
    EXPECT_EQ(s.looked, 3u + 2u + 10u + 1u);
}

INSTANTIATE_TEST_SUITE_P(Types, PushValueTypes,
                         testing::Values(PushValue{1, 4}, PushValue{2, 0}, PushValue{3, 0},
                                         PushValue{4, 1}, PushValue{5, 1}, PushValue{6, 8},
                                         PushValue{7, 4}, PushValue{8, 1}, PushValue{9, 2},
                                         PushValue{10, 0}, PushValue{0x41, 0}, PushValue{255, 0}));

TEST(ActionScanner, PushOffersEachStringAmongOtherValues) {
    const Bytes push =
        action(0x96, u8(7) + u32(0x2E2E2E2E) + pushString("first.html") + u8(5) + u8(1) +
                         pushString("not a link") + pushString("http://second.org"));
    EXPECT_EQ(scan(actionStream({push})).page, anchor("first.html") + anchor("http://second.org"));
}

TEST(ActionScanner, EmptyPushReadsNoValue) {
    // Were a type byte read, it would be the stream's zero, and the string after it offered.
    const Scan s = scan(action(0x96) + u8(0) + cstr("page.html"));
    EXPECT_EQ(s.page, "");
    EXPECT_EQ(s.cursor, 4u);
}

TEST(ActionScanner, PushStringPastItsBodyIsOfferedWholeAndScanGoesOnInsideIt) {
    // The body claims 3 bytes: type, 'h', 't'. The next action code is then read at "tp://...",
    // whose bytes are all one-byte actions up to the string's zero, which ends the stream; the
    // push after it is never reached.
    const Bytes stream =
        u8(0x96) + u16(3) + pushString("http://example.com") + pushStrings({"second.html"}) + u8(0);
    const Scan s = scan(stream);
    EXPECT_EQ(s.page, anchor("http://example.com"));
    EXPECT_EQ(s.cursor, 3u + 1u + 19u);
}

TEST(ActionScanner, ConstantPoolOffersEveryEntryInOrder) {
    EXPECT_EQ(scan(actionStream({constantsAction({"one.html", "skip", "http://three.org"})})).page,
              anchor("one.html") + anchor("http://three.org"));
    EXPECT_EQ(scan(actionStream({constantsAction({}), urlAction("after.htm")})).page,
              anchor("after.htm"));
    // A count beyond the body reads on past it; the scan then resumes at the body's end.
    const Bytes body = u16(2) + cstr("a1.html");
    const Scan s = scan(action(0x88, body) + cstr("b2.html") + u8(0));
    EXPECT_EQ(s.page, anchor("a1.html") + anchor("b2.html"));
}

TEST(ActionScanner, FunctionNamesAreReadButNeverOfferedWhileItsCodeIs) {
    const Bytes inner = urlAction("http://inside.org", "_blank");
    const Bytes stream =
        actionStream({functionAction("http://name.org", {"p.html", "http://param.org"},
                                     static_cast<uint16_t>(inner.size())),
                      inner});
    const Scan s = scan(stream);
    EXPECT_EQ(s.page, anchor("http://inside.org"));
    EXPECT_EQ(s.cursor, stream.size());
    // Everything is looked at but the function's code size and the URL action's target.
    EXPECT_EQ(s.looked, stream.size() - 2 - 7);
}

TEST(ActionScanner, UnexaminedCodesAreSteppedOver) {
    const Bytes stream = actionStream({
        u8(0x07),
        u8(0x17),
        u8(0x7F),                                 // one-byte actions
        action(0x8B, cstr("http://target.org")),  // a body holding a string
        action(0x81, u16(3)),                     // a body of other bytes
        action(0x99, Bytes(300, '\x96')),         // a long body
        action(0x80),                             // a length of zero
        urlAction("http://last.org", "http://not-offered.org"),
    });
    const Scan s = scan(stream);
    EXPECT_EQ(s.page, anchor("http://last.org"));
    EXPECT_EQ(s.cursor, stream.size());
}

TEST(ActionScanner, StopsInsideTheDataWhenItEndsEarly) {
    // No zero code: the bytes after the data read as zero and end the stream.
    Scan s = scan(u8(0x07) + u8(0x07));
    EXPECT_EQ(s.cursor, 3u);

    // A string cut by the end of the data is offered up to there.
    s = scan(u8(0x96) + u16(40) + u8(0) + "http://cut.org");
    EXPECT_EQ(s.page, anchor("http://cut.org"));
    EXPECT_EQ(s.cursor, 3u + 40u + 1u);

    // Counts and lengths reaching far past the data only meet zeros.
    s = scan(u8(0x88) + u16(0xFFFF) + u16(0xFFFF) + cstr("xy.html"));
    EXPECT_EQ(s.page, anchor("xy.html"));
    EXPECT_EQ(s.cursor, 3u + 0xFFFFu + 1u);
    s = scan(u8(0x9B) + u16(2) + cstr("f") + u16(0xFFFF));
    EXPECT_EQ(s.page, "");
}

TEST(ActionScanner, BothActionTagsReachThePageAndTheWalkGoesOnAtTheTagEnd) {
    // The frame actions' stream ends early inside its tag; what follows in the tag is not code.
    const Bytes frame =
        tag(12, actionStream({urlAction("http://frame.org")}) + pushStrings({"hidden.html"}));
    const Bytes init = initActionsTag(7, {pushStrings({"init.html"})});
    EXPECT_EQ(convertBody(movie(frame + init)), anchor("http://frame.org") + anchor("init.html"));
}

}  // namespace
