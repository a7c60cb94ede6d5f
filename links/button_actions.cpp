// SPDX-License-Identifier: MIT
// Action streams inside button definitions.
#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::handleButton() {
    // Button id, then the first record's flag byte, which is taken as non-zero untested.
    skip(3);
    do {
        skip(4);  // character id and depth
        readMatrix();
    } while (readU8() != 0);
    scanActions();
}

void MovieConverter::handleButton2() {
    const uint64_t bodyStart = cursor();
    skip(3);  // button id and flags
    const uint16_t actionOffset = readU16();
    if (actionOffset == 0) return;
    // Condition records are found through the stored offset and sizes alone, never through
    // where the scanner stopped: a stream may end before or after its record's size says.
    uint64_t record = bodyStart + 3 + actionOffset;
    for (;;) {
        seek(record);
        const uint16_t size = readU16();
        skip(2);  // condition flags
        scanActions();
        if (size == 0) return;
        record += size;
    }
}

}  // namespace reelscan
