// SPDX-License-Identifier: MIT
// The byte and bit readers: values, the bytes they consume, and reads past the loaded data.
#include <gtest/gtest.h>

#include "movie/movie_reader.h"
#include "movie/span_walk.h"
#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

struct Reader : ConverterProbe {
    Reader(std::string_view bytes, uint16_t version = 6) { beginReading(bytes, version); }
};

}  // namespace

TEST(BitReader, ReadsMostSignificantBitFirstAndFetchesOnlyWhatItNeeds) {
    struct Case {
        const char* what;
        Bytes data;
        int buffered;  // bits consumed with readBits before the read under test
        uint32_t n;
        uint32_t expected;
        uint64_t cursorAfter;
        int bitsLeftAfter;
    };
    const Case cases[] = {
        {"3 of E0", u8(0xE0), 0, 3, 7, 1, 5},
        {"0 bits with nothing buffered", u8(0xFF), 0, 0, 0, 0, 0},
        {"0 bits with 4 buffered", u8(0xAF), 4, 0, 0, 1, 4},
        {"8 whole", u8(0xA5) + u8(0x01), 0, 8, 0xA5, 1, 0},
        {"32 whole", u8(0x12) + u8(0x34) + u8(0x56) + u8(0x78), 0, 32, 0x12345678, 4, 0},
        {"32 after 4", u8(0xAB) + u8(0xCD) + u8(0xEF) + u8(0x01) + u8(0x23), 4, 32, 0xBCDEF012, 5,
         4},
        {"spanning bytes", u8(0x0F) + u8(0xF0), 4, 8, 0xFF, 2, 4},
        {"40 keeps the low 32", u8(0x11) + u32(0x44332211) + u8(0x99), 0, 40, 0x11223344, 5, 0},
    };
    for (const auto& c : cases) {
        Reader r(c.data);
        if (c.buffered) r.readBits(c.buffered);
        EXPECT_EQ(r.readBits(c.n), c.expected) << c.what;
        EXPECT_EQ(r.cursor(), c.cursorAfter) << c.what;
        EXPECT_EQ(r.bitsBuffered(), c.bitsLeftAfter) << c.what;
    }
}

TEST(BitReader, ByteReadAfterBitsDropsTheRestOfTheByte) {
    Reader r(u8(0xE0) + u8(0x42));
    EXPECT_EQ(r.readBits(3), 7u);
    EXPECT_EQ(r.readU8(), 0x42);
    EXPECT_EQ(r.bitsBuffered(), 0);
    EXPECT_EQ(r.bufferedBits(), 0u);
}

TEST(BitReader, ZeroWidthReadLeavesStateUnchanged) {
    Reader r(u8(0xB0) + u8(0xFF));
    r.readBits(2);
    const uint32_t before = r.bufferedBits();
    EXPECT_EQ(r.readBits(0), 0u);
    EXPECT_EQ(r.cursor(), 1u);
    EXPECT_EQ(r.bitsBuffered(), 6);
    EXPECT_EQ(r.bufferedBits(), before);
}

TEST(BitReader, SignedFieldsExtendTheirTopBit) {
    EXPECT_EQ(Reader(u8(0x80)).readSignedBits(2), -2);  // bits 10
    EXPECT_EQ(Reader(u8(0x40)).readSignedBits(2), 1);   // bits 01
    EXPECT_EQ(Reader(u8(0)).readSignedBits(0), 0);
    EXPECT_LT(Reader(u32(0x80)).readSignedBits(31), 0);
    EXPECT_EQ(Reader(u8(0xFF) + u8(0xFE)).readSignedBits(16), -2);  // 0xFFFE
}

TEST(Rect, WidthFiveTakesFourBytesAndNextReadStartsOnTheFifth) {
    // n = 5, then -3, 4, -16, 15: 25 bits.
    BitWriter w;
    w.bits(5, 5).signedBits(-3, 5).signedBits(4, 5).signedBits(-16, 5).signedBits(15, 5);
    Reader r(w.bytes() + u8(0x77));
    Rect rect = r.readRect();
    EXPECT_EQ(rect.xMin, -3);
    EXPECT_EQ(rect.xMax, 4);
    EXPECT_EQ(rect.yMin, -16);
    EXPECT_EQ(rect.yMax, 15);
    EXPECT_EQ(r.readU8(), 0x77);
    EXPECT_EQ(r.cursor(), 5u);
}

TEST(Rect, ZeroWidthIsOneByteOfZeros) {
    Reader r(u8(0) + u8(9));
    Rect rect = r.readRect();
    EXPECT_EQ(rect.xMin | rect.xMax | rect.yMin | rect.yMax, 0);
    EXPECT_EQ(r.cursor(), 1u);
}

TEST(Rect, StartsOnAFreshByte) {
    Reader r(u8(0xFF) + rect(-1, 1, 2, 3));
    r.readBits(1);
    Rect rc = r.readRect();
    EXPECT_EQ(rc.xMin, -1);
    EXPECT_EQ(rc.yMax, 3);
}

TEST(RecordHeader, ShortAndLongForms) {
    struct Case {
        Bytes bytes;
        uint16_t code;
        uint64_t end;  // tag end relative to the header's start
    };
    const Case cases[] = {
        {u8(0x00) + u8(0x00), 0, 2},
        {u8(0x3F) + u8(0x00) + u32(0), 0, 6},
        {u8(0xBF) + u8(0x00) + u32(5), 2, 11},
        {u8(0x3E) + u8(0x03), 12, 64},
        {u8(0xFF) + u8(0xFF) + u32(1), 1023, 7},
    };
    for (const auto& c : cases) {
        Reader r(u8(0xEE) + c.bytes);
        r.skip(1);
        EXPECT_EQ(r.readRecordHeader(), c.code);
        EXPECT_EQ(r.currentTagEnd(), 1 + c.end);
    }
}

TEST(RecordHeader, LongLengthNearFourGigabytesDoesNotWrap) {
    Reader r(Bytes(100, '\0') + recordHeader(5, 0xFFFFFFFF, true));
    r.skip(100);
    r.readRecordHeader();
    EXPECT_EQ(r.currentTagEnd(), 106u + 0xFFFFFFFFull);
}

TEST(ByteReader, IntegersColoursAndEventFlags) {
    Reader r(u16(0xBEEF) + u32(0xDEADBEEF) + u8(1) + u8(2) + u8(3) + u8(1) + u8(2) + u8(3) + u8(4));
    EXPECT_EQ(r.readU16(), 0xBEEF);
    EXPECT_EQ(r.readU32(), 0xDEADBEEFu);
    EXPECT_EQ(r.readColor(false), 0xFF010203u);
    EXPECT_EQ(r.cursor(), 9u);
    EXPECT_EQ(r.readColor(true), 0x04010203u);
    EXPECT_EQ(r.cursor(), 13u);

    Reader v5(u32(0x00020001), 5);
    EXPECT_EQ(v5.readEventFlags(), 1u);
    EXPECT_EQ(v5.cursor(), 2u);
    Reader v6(u32(0x00020001), 6);
    EXPECT_EQ(v6.readEventFlags(), 0x20001u);
    EXPECT_EQ(v6.cursor(), 4u);
}

TEST(ByteReader, SkipAndSeekDropTheBitState) {
    Reader r(u8(0xFF) + u8(0xFF) + u8(0x80));
    r.readBits(3);
    r.skip(1);
    EXPECT_EQ(r.bitsBuffered(), 0);
    EXPECT_EQ(r.readBits(1), 1u);  // first bit of the third byte
    r.seek(0);
    EXPECT_EQ(r.bitsBuffered(), 0);
    EXPECT_EQ(r.readBits(8), 0xFFu);
}

TEST(ByteReader, Strings) {
    Reader r(cstr("") + cstr("abc") + "tail");
    EXPECT_EQ(r.readString(), "");
    EXPECT_EQ(r.cursor(), 1u);
    EXPECT_EQ(r.readString(), "abc");
    EXPECT_EQ(r.cursor(), 5u);
    // A string that runs into the end of the data ends there; the cursor passes the end by one.
    EXPECT_EQ(r.readString(), "tail");
    EXPECT_EQ(r.cursor(), 10u);
    EXPECT_EQ(r.readString(), "");
    EXPECT_EQ(r.cursor(), 11u);
}

TEST(ByteReader, PastTheDataEveryByteAndBitIsZero) {
    Reader r(u8(0xFF));
    r.seek(1000);
    EXPECT_EQ(r.readU32(), 0u);
    EXPECT_EQ(r.readBits(13), 0u);
    EXPECT_EQ(r.readColor(false), 0xFF000000u);
    EXPECT_EQ(r.readRecordHeader(), TagEnd);
    r.seek(0);
    EXPECT_EQ(r.readU16(), 0x00FF);  // the high byte lies past the end
}

TEST(WorkBound, BytesLookedAtBeyondTheBoundReadAsZero) {
    // One byte of data gives a bound of 8 + 1 MiB looked-at bytes.
    Reader r(u8(0x5A));
    const uint64_t bound = r.lookLimit();
    EXPECT_EQ(bound, 8u + (1u << 20));
    for (uint64_t i = 0; i + 1 < bound; ++i) {
        r.seek(0);
        r.readU8();
    }
    r.seek(0);
    EXPECT_EQ(r.readU8(), 0x5A);  // the last byte inside the bound
    r.seek(0);
    EXPECT_EQ(r.readU8(), 0);
    r.seek(0);
    EXPECT_EQ(r.readString(), "");
    EXPECT_EQ(r.cursor(), 1u);  // the position still advances as usual
}

TEST(WorkBound, SkipsLookAtNothing) {
    Reader r(Bytes(64, 'x'));
    r.skip(50);
    r.seek(3);
    EXPECT_EQ(r.bytesLookedAt(), 0u);
    r.readU16();
    r.readBits(9);
    r.readString();
    EXPECT_EQ(r.bytesLookedAt(), 2u + 2u + 58u);  // 57 bytes to the end, then the zero past it
}

TEST(ReaderPrimitives, GatedRunsTakeAllOrNothing) {
    const Bytes data = "abcdef";
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    MovieReader r;
    r.attach(bytes, data.size(), 6);
    r.readBits(3);  // fetches 'a'; its other five bits are dropped by the byte-level take
    const uint8_t* run = r.takeBytes(4);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run), 4), "bcde");
    EXPECT_EQ(r.cursor(), 5u);
    EXPECT_EQ(r.bitsBuffered(), 0);
    EXPECT_EQ(r.bytesLookedAt(), 5u);
    EXPECT_EQ(r.takeBytes(2), nullptr);  // one byte short of the data: nothing taken
    EXPECT_EQ(r.cursor(), 5u);
    EXPECT_EQ(r.peekBytes(1), bytes + 5);
    EXPECT_EQ(r.bytesAhead(), 1u);
    r.useReferencePaths(true);
    EXPECT_EQ(r.takeBytes(1), nullptr);
    EXPECT_EQ(r.readU8(), 'f');
}

TEST(ReaderWalks, SpanWalksCountWhatTheyTakeAndHandBackOnce) {
    const Bytes data("xab\0cd\0efgh", 11);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    MovieReader r;
    r.attach(bytes, data.size(), 6);
    r.readU8();
    r.readBits(3);
    SpanWalk w(r);
    EXPECT_EQ(w.offset(), 2u);
    EXPECT_EQ(w.peek(2), bytes + 2);  // looked at, not taken
    EXPECT_EQ(w.take(1), bytes + 2);
    w.skip(1);                                 // the zero, stepped over
    EXPECT_EQ(w.takeString(6), std::nullopt);  // its zero is at 6
    EXPECT_EQ(w.offset(), 4u);
    EXPECT_EQ(w.takeString(7), "cd");
    EXPECT_EQ(w.takeString(11), std::nullopt);  // no zero before the end of the data
    EXPECT_TRUE(w.fits(4));
    EXPECT_FALSE(w.fits(5));  // one byte past the data
    EXPECT_EQ(w.peek(5), nullptr);
    EXPECT_EQ(r.bytesLookedAt(), 2u);
    w.commit();
    EXPECT_EQ(r.cursor(), 7u);
    EXPECT_EQ(r.bitsBuffered(), 0);
    EXPECT_EQ(r.bytesLookedAt(), 2u + 1 + 3);
    EXPECT_FALSE(w.fits(1));  // a walk ends with its hand-back
    w.commit();
    EXPECT_EQ(r.bytesLookedAt(), 6u);

    // Only what may still be counted fits. A walk may go back: what it takes there counts.
    r.seek(1);
    r.charge(r.lookLimit() - r.bytesLookedAt() - 2);
    SpanWalk bound(r);
    EXPECT_TRUE(bound.fits(2));
    EXPECT_FALSE(bound.fits(3));
    bound.moveTo(0);
    EXPECT_EQ(bound.take(2), bytes);
    EXPECT_FALSE(bound.fits(1));
    bound.commit();
    EXPECT_EQ(r.cursor(), 2u);
    EXPECT_EQ(r.bytesLookedAt(), r.lookLimit());

    MovieReader reference;
    reference.useReferencePaths(true);
    reference.attach(bytes, data.size(), 6);
    EXPECT_EQ(SpanWalk(reference).peek(1), nullptr);
}

TEST(ReaderWalks, BitWalksStartWithTheBufferedBits) {
    const Bytes data = "\xA5\x0F\x33\x44\x55\x66\x77\x88\x99";
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    MovieReader r;
    r.attach(bytes, data.size(), 6);
    r.readBits(3);  // 101; the bits 00101 stay buffered
    BitWalk w(r);
    ASSERT_TRUE(w.open());
    EXPECT_EQ(w.bufferedBits(), 5u);
    const uint64_t word = 0x0F33445566778899;  // the eight bytes after the cursor
    EXPECT_EQ(w.first(), uint64_t{0x05} << 59 | word >> 5);
    EXPECT_EQ(w.bitsTakeable(), 5u + 64);
    EXPECT_EQ(w.loadableBits(), 8u);  // a window at the next byte would pass the data
    EXPECT_EQ(w.window(4), word << 4);
    w.commit(9);  // the five, then four of 0x0F
    EXPECT_EQ(r.cursor(), 2u);
    EXPECT_EQ(r.bytesLookedAt(), 2u);
    EXPECT_EQ(r.readBits(4), 0xFu);

    r.seek(2);  // seven bytes ahead: no window can be loaded
    EXPECT_FALSE(BitWalk(r).open());
    MovieReader reference;
    reference.useReferencePaths(true);
    reference.attach(bytes, data.size(), 6);
    EXPECT_FALSE(BitWalk(reference).open());
}

TEST(ReaderPrimitives, ZerosAndChargesStopAtTheBound) {
    const Bytes data(4, '\x7F');
    MovieReader r;
    r.attach(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 6);
    const uint64_t bound = r.lookLimit();
    EXPECT_EQ(bound, 8 * 4 + (1u << 20));
    EXPECT_FALSE(r.exhausted());
    r.seek(4);
    EXPECT_TRUE(r.exhausted());  // past the data
    r.skipZeros(10);
    EXPECT_EQ(r.cursor(), 14u);
    EXPECT_EQ(r.bytesLookedAt(), 10u);
    r.charge(bound);  // more than is left: counted up to the bound only
    EXPECT_EQ(r.bytesLookedAt(), bound);
    r.seek(0);
    EXPECT_TRUE(r.exhausted());  // inside the data, but the bound is reached
    EXPECT_EQ(r.readU8(), 0);
    EXPECT_EQ(r.takeBytes(1), nullptr);
    EXPECT_EQ(r.bytesLookedAt(), bound);
}

TEST(ReaderPrimitives, BitWindowsLeaveTheStateOfReadingTheirBits) {
    // Every width from every starting bit: the bits a window consumes and readBits agree on
    // cursor, bit state and count, and the window shows the bits readBits returns.
    const Bytes data = u32(0x89ABCDEF) + u32(0x01234567) + u32(0xFEDCBA98) + u32(0x76543210);
    for (uint32_t start = 0; start < 8; ++start) {
        for (uint32_t n = 0; n <= 40; ++n) {
            MovieReader fast, slow;
            for (MovieReader* r : {&fast, &slow}) {
                r->attach(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 6);
                r->readBits(start);
            }
            uint64_t window = 0;
            const bool consumed = fast.readBitWindow([&](uint64_t w) {
                window = w;
                return n;
            });
            ASSERT_EQ(consumed, n > 0);  // a window that uses no bits declines
            const uint32_t value = slow.readBits(n);
            if (n > 0 && n <= 32) {
                EXPECT_EQ(window >> (64 - n), value) << start << "+" << n;
            }
            EXPECT_EQ(fast.cursor(), slow.cursor()) << start << "+" << n;
            EXPECT_EQ(fast.bitsBuffered(), slow.bitsBuffered()) << start << "+" << n;
            EXPECT_EQ(fast.bufferedBits(), slow.bufferedBits()) << start << "+" << n;
            EXPECT_EQ(fast.bytesLookedAt(), slow.bytesLookedAt()) << start << "+" << n;
        }
    }
    MovieReader near;
    near.attach(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 6);
    near.seek(9);
    EXPECT_FALSE(near.readBitWindow([](uint64_t) { return 1; }));  // fewer than 8 bytes follow
    EXPECT_FALSE(near.consumeBits(64));  // the bytes it would take pass the data
    EXPECT_EQ(near.cursor(), 9u);
}
