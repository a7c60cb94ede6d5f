// SPDX-License-Identifier: MIT
// The action scanner: walks one action stream in stored order and offers every string operand
// that could be a link to the filter. Nothing is executed and no jump is followed.
#include "movie/movie_converter.h"

namespace reelscan {

namespace {

/// Bytes of a push value after its type byte, for every type but the string (0). Types above
/// 9 carry nothing, so the next byte is the next type.
uint64_t pushValueSize(uint8_t type) {
    switch (type) {
        case 1:
        case 7:
            return 4;
        case 4:
        case 5:
        case 8:
            return 1;
        case 6:
            return 8;
        case 9:
            return 2;
        default:
            return 0;  // 2, 3 and 10 and above
    }
}

}  // namespace

void MovieConverter::scanActions() {
    // Every turn looks at the action code at least, so the work bound, the zeros past the data
    // and the end of the stream all end the loop; `end` always lies past the code, so even a
    // body read beyond its length cannot pull the scan back onto the same action.
    for (;;) {
        const uint8_t code = readU8();
        if (code == 0) return;
        const uint64_t length = code >= 0x80 ? readU16() : 0;
        const uint64_t end = cursor() + length;
        switch (code) {
            case OpUrl:
                emitLink(readString());
                break;
            case OpConstants:
                for (uint16_t n = readU16(); n > 0; --n) emitLink(readString());
                break;
            case OpPush:
                while (cursor() < end) {
                    const uint8_t type = readU8();
                    if (type == 0) {
                        emitLink(readString());
                    } else {
                        skip(pushValueSize(type));
                    }
                }
                break;
            case OpFunction:
                // Names of the function and its parameters are identifiers, never links; the
                // function's code follows this action and is scanned as usual.
                readString();
                for (uint16_t n = readU16(); n > 0; --n) readString();
                break;
            default:
                break;
        }
        seek(end);
    }
}

}  // namespace reelscan
