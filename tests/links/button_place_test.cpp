// SPDX-License-Identifier: MIT
// Links in the action streams of buttons and of placed objects' clip events.
#include <gtest/gtest.h>

#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

std::string bodyV(const Bytes& tags, uint8_t version) {
    return convertBody(movie(tags, {.version = version}));
}

}  // namespace

TEST(Button, StreamAfterTheRecordsIsScanned) {
    EXPECT_EQ(bodyV(buttonTag(linkTo("http://a.example"), 1), 6), anchor("http://a.example"));
    // Each record carries a matrix that must be stepped over bit-exactly.
    EXPECT_EQ(bodyV(buttonTag(linkTo("http://b.example"), 3), 6), anchor("http://b.example"));
    EXPECT_EQ(bodyV(sprite(5, buttonTag(linkTo("http://c.example"))), 6),
              anchor("http://c.example"));
}

TEST(Button2, ActionOffsetZeroScansNothing) {
    const Bytes records = u8(0x08) + u16(2) + u16(1) + matrix() + plainColorTransform() + u8(0);
    const Bytes body =
        u16(1) + u8(0) + u16(0) + records + condition(linkTo("http://no.example"), true);
    EXPECT_EQ(bodyV(tag(TagButton2, body), 6), "");
}

TEST(Button2, EveryConditionRecordIsScanned) {
    const Bytes conditions = condition(linkTo("http://one.example"), false) +
                             condition(linkTo("http://two.example"), true);
    EXPECT_EQ(bodyV(button2Tag(conditions, 2), 6),
              anchor("http://one.example") + anchor("http://two.example"));
}

TEST(Button2, NextRecordIsFoundThroughTheSizeNotTheScanner) {
    // The first record's size covers padding after its stream; read where the scanner stopped,
    // that padding would look like a record with a link of its own.
    const Bytes first = linkTo("http://one.example");
    const Bytes padding = u16(0) + u16(0) + linkTo("http://wrong.example");
    const Bytes conditions = u16(static_cast<uint32_t>(4 + first.size() + padding.size())) +
                             u16(8) + first + padding +
                             condition(linkTo("http://two.example"), true);
    EXPECT_EQ(bodyV(button2Tag(conditions), 6),
              anchor("http://one.example") + anchor("http://two.example"));
}

TEST(Place2, WithoutClipActionsNothingIsScanned) {
    // The bytes after the fields would be a clip-action list with a link.
    const Bytes tail = u16(0) + u32(4) + u32(4) + u32(1) + linkTo("http://no.example") + u32(0);
    const Bytes body = place2Tag({.clipDepth = 3}, 6).substr(2) + tail;
    EXPECT_EQ(bodyV(tag(TagPlace2, body), 6), "");
}

TEST(Place2, ClipActionsByVersion) {
    const std::vector<ClipAction> clips = {
        {.events = 0x0004, .actions = linkTo("http://first.example")},
        {.events = 0x8001, .actions = linkTo("http://second.example")},
    };
    const Placement allFields{.character = 7,
                              .matrix = MatrixSpec{.scale = {{3, -5}}, .translateX = 100},
                              .colorTransform = true,
                              .ratio = 9,
                              .name = "button",
                              .clipDepth = 2,
                              .clipActions = clips};
    const std::string both = anchor("http://first.example") + anchor("http://second.example");
    EXPECT_EQ(bodyV(place2Tag(allFields, 5), 5), both);
    EXPECT_EQ(bodyV(place2Tag(allFields, 6), 6), both);
    EXPECT_EQ(bodyV(sprite(1, place2Tag({.clipActions = clips}, 6)), 6), both);
}

TEST(Place2, KeyCodeByteComesBeforeTheStreamFromVersionSix) {
    const std::vector<ClipAction> clips = {
        {.events = 0x20000, .actions = linkTo("http://key.example"), .keyCode = 0x83},
        {.events = 0x1, .actions = linkTo("http://next.example")},
    };
    EXPECT_EQ(bodyV(place2Tag({.clipActions = clips}, 6), 6),
              anchor("http://key.example") + anchor("http://next.example"));
}

TEST(Place2, RecordSizeIsNotTrusted) {
    const std::vector<ClipAction> clips = {
        {.events = 0x4, .actions = linkTo("http://a.example"), .recordSize = 1},
        {.events = 0x4, .actions = linkTo("http://b.example"), .recordSize = 0xFFFFFFFF},
    };
    EXPECT_EQ(bodyV(place2Tag({.clipActions = clips}, 6), 6),
              anchor("http://a.example") + anchor("http://b.example"));
}

TEST(Place2, ReservedFieldIsReadAsRecordHeadersUntilCodeZero) {
    const std::vector<ClipAction> clips = {{.events = 0x4, .actions = linkTo("http://r.example")}};
    Placement p{.clipActions = clips};
    p.reserved = tag(5, "abc") + tag(6, "") + endTag();
    EXPECT_EQ(bodyV(place2Tag(p, 6) + editText({.text = "next", .html = true}), 6),
              anchor("http://r.example") + "next\n");

    // A length near 2^32 sends the header loop past the data, where it ends; the walk goes on
    // at the tag's own end.
    p.reserved = recordHeader(5, 0xFFFFFFF0, true) + endTag();
    auto r = convertMovie(movie(place2Tag(p, 6) + editText({.text = "next", .html = true})));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(bodyOf(r.page), "next\n");
}
