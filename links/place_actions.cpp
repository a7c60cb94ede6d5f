// SPDX-License-Identifier: MIT
// Action streams in the clip events of placed objects.
#include "movie/movie_converter.h"

namespace reelscan {

namespace {

enum PlaceFlags : uint8_t {
    HasCharacter = 0x02,
    HasMatrix = 0x04,
    HasColorTransform = 0x08,
    HasRatio = 0x10,
    HasName = 0x20,
    HasClipDepth = 0x40,
    HasClipActions = 0x80,
};

constexpr uint32_t KeyPressEvent = 0x20000;  // the record carries a key-code byte

}  // namespace

void MovieConverter::handlePlace2() {
    const uint8_t flags = readU8();
    skip(2);  // depth
    if (flags & HasCharacter) skip(2);
    if (flags & HasMatrix) readMatrix();
    if (flags & HasColorTransform) readColorTransform(true);
    if (flags & HasRatio) skip(2);
    if (flags & HasName) readString();
    if (flags & HasClipDepth) skip(2);
    if (!(flags & HasClipActions)) return;

    // The reserved field is consumed as record headers until one with code 0. The walker keeps
    // its own copy of this tag's end, so overwriting tagEnd here is harmless; tag ends are 64-bit,
    // so a crafted length cannot bring the loop back onto itself.
    while (readRecordHeader() != TagEnd) seek(currentTagEnd());

    readEventFlags();  // all events
    // Each record's size is not trusted: the next record starts where its stream ended.
    for (uint32_t events = readEventFlags(); events != 0; events = readEventFlags()) {
        skip(4);  // record size
        if (events & KeyPressEvent) skip(1);
        scanActions();
    }
}

}  // namespace reelscan
