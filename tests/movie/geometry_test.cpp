// SPDX-License-Identifier: MIT
// Stepping over drawing data: where each structure ends, what it yields, and that every byte of
// it is looked at (read, not skipped).
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

// Checks a movie converter's geometry readers by feeding them hand-built bytes through
// ConverterProbe. Byte-sized structures run from a table that pairs data with a read and the size
// it must consume, and separate tests then check the decoded values. Shape records need a walk
// instead: BitWriter packs them into one bit stream, and the test reads them one by one while the
// pen position and the style-index widths carry over from record to record. In each walk
// beginReading comes first, since it supplies the bytes that later reads continue through.
struct SizeCase {
    const char* name;
    Bytes data;
    std::function<void(ConverterProbe&)> read;
    uint64_t size;  // where the next read starts
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure shows the case's name
// and not a dump of the struct's bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class StructureSize : public testing::TestWithParam<SizeCase> {};

TEST_P(StructureSize, NextReadStartsAfterStructure) {
    const SizeCase& c = GetParam();
    ConverterProbe converter;
    // The four extra bytes give a read that goes too far real data to consume, so the mistake
    // shows up as a larger cursor and not as an end-of-data effect.
    converter.beginReading(c.data + "\x7F\x7F\x7F\x7F", 6);
    c.read(converter);
    EXPECT_EQ(converter.cursor(), c.size);
    EXPECT_EQ(converter.bytesLookedAt(), c.size);
}

auto matrixRead = [](ConverterProbe& m) { m.readMatrix(); };
// The flag is captured by value because the returned lambda outlives this call.
auto transformRead(bool withAlpha) {
    return [withAlpha](ConverterProbe& m) { m.readColorTransform(withAlpha); };
}
auto stylesRead(bool withAlpha) {
    return [withAlpha](ConverterProbe& m) { m.readStyleArrays(withAlpha); };
}

// Both terms of a group share the width of the larger one, sign bit included: 0x10000 takes 18
// bits, so -3 does too; 5 and 6 take 4, and 100 and -5 take 8.
const Bytes bigMatrix =
    matrix({.scale = {{0x10000, -3}}, .rotate = {{5, 6}}, .translateX = 100, .translateY = -5});
const Bytes solid = u8(0x00) + u8(1) + u8(2) + u8(3);

// Each fill is a type byte and three colour bytes. With 256 of them, a three-byte escaped count
// and a zero line count, the structure is 3 + 1024 + 1 = 1028 bytes.
Bytes solids(int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out += solid;
    return out;
}

// The style sizes are sums in wire order. The 0x50 gradient is count 1, type 1, matrix 10, entry
// count 1, two entries of 4 and line count 1, 22 bytes in all. Case names become test names, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Geometry, StructureSize,
    testing::Values(
        SizeCase{"PlainMatrixIsOneByte", matrix(), matrixRead, 1},
        // 1+5+2x18, 1+5+2x4, 5+2x8 bits = 77 bits.
        SizeCase{"MatrixGroupsHaveOwnWidths", bigMatrix, matrixRead, 10},
        SizeCase{"TransformWithoutTermsIsOneByte", plainColorTransform(), transformRead(false), 1},
        SizeCase{"TransformWithBothTermsOfWidth0",
                 colorTransform({.multiply = {{}}, .add = {{}}, .bits = 0}), transformRead(true),
                 1},
        // 6 + 6x9 bits = 60 bits without alpha; 6 + 8x9 = 78 bits with it.
        SizeCase{"TransformTermsWithoutAlpha",
                 colorTransform({.multiply = {{1, 2, 3}}, .add = {{4, 5, 6}}, .bits = 9}),
                 transformRead(false), 8},
        SizeCase{
            "TransformTermsWithAlpha",
            colorTransform(
                {.multiply = {{1, 2, 3, 4}}, .add = {{5, 6, 7, 8}}, .bits = 9, .withAlpha = true}),
            transformRead(true), 10},
        SizeCase{"EmptyStyleArraysAreTwoBytes", u8(0) + u8(0), stylesRead(false), 2},
        SizeCase{"EscapedFillCount", u8(0xFF) + u16(256) + solids(256) + u8(0), stylesRead(false),
                 3 + 256 * 4 + 1},
        SizeCase{"FillCount0xFEIsACount", u8(0xFE) + solids(254) + u8(0), stylesRead(false),
                 1 + 254 * 4 + 1},
        SizeCase{"Type0x50IsAGradient",
                 u8(1) + u8(0x50) + bigMatrix + u8(2) + u8(10) + u8(1) + u8(2) + u8(3) + u8(20) +
                     u8(4) + u8(5) + u8(6) + u8(0),
                 stylesRead(false), 1 + 1 + 10 + 1 + 2 * 4 + 1},
        SizeCase{"GradientWithoutEntries", u8(1) + u8(0x10) + bigMatrix + u8(0) + u8(0),
                 stylesRead(false), 1 + 1 + 10 + 1 + 1},
        SizeCase{"Type0x41IsABitmap", u8(1) + u8(0x41) + u16(7) + bigMatrix + u8(0),
                 stylesRead(false), 1 + 1 + 2 + 10 + 1},
        SizeCase{
            "ColoursWithAlpha",
            u8(1) + u8(0) + u32(0x11223344) + styleCount(2) + u16(20) + u32(1) + u16(40) + u32(2),
            stylesRead(true), 1 + 5 + 1 + 2 * 6},
        SizeCase{"EscapedLineCount", u8(0) + u8(0xFF) + u16(1) + u16(20) + u8(1) + u8(2) + u8(3),
                 stylesRead(false), 1 + 3 + 5}),
    [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST(Geometry, MatrixValues) {
    ConverterProbe converter;
    // A matrix without scale or rotate groups must read as the identity, so the missing scale
    // yields 0x10000 and not 0.
    converter.beginReading(matrix(), 6);
    Matrix plain = converter.readMatrix();
    EXPECT_EQ(plain.scaleX, 0x10000);
    EXPECT_EQ(plain.scaleY, 0x10000);
    EXPECT_EQ(plain.rotateSkew0, 0);
    EXPECT_EQ(plain.translateX, 0);

    converter.beginReading(bigMatrix, 6);
    Matrix m = converter.readMatrix();
    EXPECT_EQ(m.scaleX, 0x10000);
    // Proves sign extension: -3 stored in 18 bits would otherwise come out as 262141.
    EXPECT_EQ(m.scaleY, -3);
    EXPECT_EQ(m.rotateSkew0, 5);
    EXPECT_EQ(m.rotateSkew1, 6);
    EXPECT_EQ(m.translateX, 100);
    EXPECT_EQ(m.translateY, -5);
}

TEST(Geometry, MatrixStartsOnFreshByte) {
    ConverterProbe converter;
    converter.beginReading(u8(0xFF) + bigMatrix, 6);
    // Leaves five set bits unread in the first byte. A matrix that continued from them would take
    // them for its own flag and width.
    converter.readBits(3);
    // This is the last field of the matrix, so it comes out right only if every group before it
    // was read at its proper width.
    EXPECT_EQ(converter.readMatrix().translateY, -5);
    EXPECT_EQ(converter.cursor(), 11u);
}

TEST(Geometry, ColorTransformValues) {
    ConverterProbe converter;
    converter.beginReading(plainColorTransform(), 6);
    ColorTransform plain = converter.readColorTransform(true);
    EXPECT_EQ(plain.redMultiply, 256);
    EXPECT_EQ(plain.alphaMultiply, 256);
    EXPECT_EQ(plain.blueAdd, 0);

    // A term that is present with width 0 means zero, unlike an absent one, which means 256. No
    // alpha is written here, yet reading with alpha works because terms of width 0 take no bits.
    converter.beginReading(colorTransform({.multiply = {{0}}, .add = {{0}}, .bits = 0}), 6);
    ColorTransform zero = converter.readColorTransform(true);
    EXPECT_EQ(zero.redMultiply, 0);
    EXPECT_EQ(zero.alphaMultiply, 0);

    // Add flag first on the wire, multipliers first in the data.
    converter.beginReading(
        colorTransform(
            {.multiply = {{1, 2, 3, 4}}, .add = {{-5, 6, 7, -8}}, .bits = 9, .withAlpha = true}),
        6);
    ColorTransform t = converter.readColorTransform(true);
    EXPECT_EQ(t.redMultiply, 1);
    EXPECT_EQ(t.greenMultiply, 2);
    EXPECT_EQ(t.blueMultiply, 3);
    EXPECT_EQ(t.alphaMultiply, 4);
    EXPECT_EQ(t.redAdd, -5);
    EXPECT_EQ(t.alphaAdd, -8);

    // Without alpha the alpha terms keep their neutral values whatever the flags say.
    converter.beginReading(colorTransform({.add = {{-5, 6, 7}}, .bits = 9}), 6);
    // Only add terms are present, so the multipliers must fall back to 256 while blue still gets
    // its 7.
    ColorTransform noAlpha = converter.readColorTransform(false);
    EXPECT_EQ(noAlpha.blueAdd, 7);
    EXPECT_EQ(noAlpha.alphaAdd, 0);
    EXPECT_EQ(noAlpha.alphaMultiply, 256);
    EXPECT_EQ(noAlpha.redMultiply, 256);
}

// ---- shape records --------------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    std::function<void(BitWriter&)> write;  // records before the end of the shape
    int records;                            // not counting the end record
    // Position after the whole walk, which starts from 77, 88.
    int32_t x, y;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShapeWalk : public testing::TestWithParam<ShapeCase> {};

// Walks the records, then the end record, and checks that a byte read afterwards starts at the
// byte after the last one the bit reader took bits from.
TEST_P(ShapeWalk, RecordsShareOneBitStream) {
    const ShapeCase& c = GetParam();
    BitWriter w;
    c.write(w);
    writeEndOfShape(w);
    const Bytes stream = w.bytes();
    ConverterProbe converter;
    converter.beginReading(stream + "\x5A", 6);
    // The non-zero start tells a record that sets the position to zero from one that leaves it
    // alone.
    int32_t x = 77, y = 88;
    for (int i = 0; i < c.records; ++i) {
        // A true result means the end record was met, so going on would read past the shape; the
        // assertion stops the test there.
        ASSERT_FALSE(converter.readShapeRecord(x, y, false)) << "record " << i;
    }
    EXPECT_TRUE(converter.readShapeRecord(x, y, false));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    // Unused bits in the last byte count as consumed, and bytes the bit reader may have fetched
    // ahead must not.
    EXPECT_EQ(converter.cursor(), stream.size());
    EXPECT_EQ(converter.readU8(), 0x5A);
}

/// A change record that only sets the style-index widths.
void setWidths(BitWriter& w, int fillBits, int lineBits) {
    // The new widths travel with new style arrays, so two empty ones are sent, each just a zero
    // count.
    writeChangeRecord(
        w, {.newStyles = u8(0) + u8(0), .newFillBits = fillBits, .newLineBits = lineBits});
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, ShapeWalk,
    testing::Values(
        ShapeCase{"EndOfShapeAlone", [](BitWriter&) {}, 0, 77, 88},
        ShapeCase{"MoveToOfWidth0SetsZero",
                  [](BitWriter& w) {
                      // A move whose coordinates take no bits still sets the position, so 77, 88
                      // must become 0, 0.
                      writeChangeRecord(w, {.moveTo = {{0, 0}}});
                  },
                  1, 0, 0},
        ShapeCase{"MoveToThenEdges",
                  [](BitWriter& w) {
                      // A move is absolute: x becomes -300, not 77 - 300. The edges after it add
                      // their deltas, ending at -298, 1036.
                      writeChangeRecord(w, {.moveTo = {{-300, 40}}});
                      writeStraightEdge(w, 1, -2);  // width field 0: 2-bit deltas
                      writeStraightEdge(w, 0, 1000);
                      writeStraightEdge(w, -7, 0);
                      // A curve advances the position by both of its delta pairs: x by 3 + 5, y by
                      // 4 - 6.
                      writeCurvedEdge(w, 3, 4, 5, -6);
                  },
                  5, -300 + 1 - 7 + 3 + 5, 40 - 2 + 1000 + 4 - 6},
        ShapeCase{"StyleIndicesOfWidth0TakeNoBits",
                  [](BitWriter& w) {
                      // Both indices are present but have width 0. A reader that took even one bit
                      // for them would misread the edge that follows, which moves y from 88 to 93.
                      writeChangeRecord(w, {.fill0 = 0, .fill1 = 0});
                      writeStraightEdge(w, 0, 5);
                  },
                  2, 77, 93},
        ShapeCase{"NewStylesReplaceWidths",
                  [](BitWriter& w) {
                      writeStraightEdge(w, 1, 0);  // leaves the stream mid-byte
                      setWidths(w, 3, 7);
                      // The widths must match those set just before. The indices fill 3 + 3 + 7 =
                      // 13 bits, so a reader still using the old widths would lose its place
                      // before the last edge.
                      writeChangeRecord(
                          w, {.fill0 = 5, .fill1 = 2, .line = 100, .fillBits = 3, .lineBits = 7});
                      writeStraightEdge(w, 0, -1);
                  },
                  4, 78, 87},
        ShapeCase{"NewStylesWithContent",
                  [](BitWriter& w) {
                      // One gradient with a one-byte matrix and a single entry, then no lines:
                      // nine bytes of styles inside a record that also moves the position.
                      writeChangeRecord(w, {.moveTo = {{1, 2}},
                                            .newStyles = u8(1) + u8(0x10) + matrix() + u8(1) +
                                                         u8(0) + u8(1) + u8(2) + u8(3) + u8(0),
                                            .newFillBits = 1});
                      // Its one-bit index reads correctly only if the styles ended where they
                      // should and the new fill width took effect.
                      writeChangeRecord(w, {.fill0 = 1, .fillBits = 1});
                  },
                  2, 1, 2}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST(Geometry, ShapePastTheDataEnds) {
    // Zeros past the data form an end record: the walk stops instead of running on.
    ConverterProbe converter;
    BitWriter w;
    writeStraightEdge(w, 1000, 1000);
    const Bytes edge = w.bytes();
    // Keeps one byte of the edge. Each delta of 1000 needs 11 bits with its sign, so most of both
    // is cut off.
    converter.beginReading(edge.substr(0, 1), 6);
    int32_t x = 0, y = 0;
    int calls = 0;
    while (!converter.readShapeRecord(x, y, false) && calls < 10) ++calls;
    // The cut edge counts as one record, and the next call reports the end. The limit of 10 in the
    // loop keeps a walk that never ends from hanging the test.
    EXPECT_EQ(calls, 1);
}

}  // namespace
