// SPDX-License-Identifier: MIT
// The action scanner: walks one action stream in stored order and offers every string operand
// that could be a link to the filter. Nothing is executed and no jump is followed.
#include <cstdint>
#include <optional>

#include "links/link_prefilter.h"
#include "movie/movie_converter.h"
#include "movie/span_walk.h"

namespace reelscan {

namespace {

/// Bytes of a push value after its type byte, for every type but the string (0). Types above
/// 9 carry nothing, so the next byte is the next type.
uint32_t pushValueSize(uint8_t type) {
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

bool MovieConverter::scanActionsWhole() {
    // The gate: the reader's walk over the loaded bytes at the cursor. An action is taken from
    // it when all of it fits: its strings found there, the bytes it looks at counted by the
    // walk. Where an action does not fit, the reader takes over at its start; where a string
    // runs on past its action, from the string's start.
    SpanWalk walk(reader);
    // Candidates that the filter refuses at a glance are not offered to it.
    const bool noLists = prefixes.empty() && suffixes.empty();
    const auto offer = [&](std::string_view candidate) {
        if (mayBeLink(candidate, noLists)) emitLink(candidate);
    };
    for (;;) {
        if (!walk.fits(3)) break;
        const uint8_t* head = walk.peek(3);
        const uint8_t code = head[0];
        if (code < 0x80) {
            walk.take(1);
            if (code != 0) continue;
            walk.commit();
            return true;
        }
        const uint32_t size = 3 + (head[1] | head[2] << 8);
        if (code != OpUrl && code != OpConstants && code != OpPush && code != OpFunction) {
            walk.take(3);
            walk.skip(size - 3);
            continue;
        }
        // Once the whole action fits, what is taken of it needs no further check.
        if (!walk.fits(size) || (code == OpConstants && size < 5)) break;
        const uint64_t end = walk.offset() + size;
        walk.take(3);
        bool handedOver = false;
        const auto handOver = [&] {
            walk.commit();
            handedOver = true;
        };
        switch (code) {
            case OpUrl:
                if (const auto url = walk.takeString(end)) {
                    offer(*url);
                } else {
                    handOver();
                    emitLink(readString());
                }
                break;
            case OpConstants: {
                const uint8_t* n = walk.take(2);
                for (uint32_t count = n[0] | n[1] << 8; count > 0; --count) {
                    const auto entry = walk.takeString(end);
                    if (!entry) {
                        handOver();
                        for (; count > 0; --count) emitLink(readString());
                        break;
                    }
                    offer(*entry);
                }
                break;
            }
            case OpPush:
                while (walk.offset() < end) {
                    const uint8_t type = *walk.take(1);
                    if (type != 0) {
                        walk.skip(pushValueSize(type));
                    } else if (const auto value = walk.takeString(end)) {
                        offer(*value);
                    } else {
                        handOver();
                        emitLink(readString());
                        break;
                    }
                }
                break;
            default: {  // OpFunction: names only, never links
                const bool named = walk.takeString(end).has_value();
                if (!named || end - walk.offset() < 2) {
                    handOver();
                    if (!named) readString();
                    for (uint16_t count = readU16(); count > 0; --count) readString();
                    break;
                }
                const uint8_t* n = walk.take(2);
                uint32_t count = n[0] | n[1] << 8;
                for (; count > 0; --count) {
                    if (!walk.takeString(end)) break;
                }
                if (count > 0) {
                    handOver();
                    for (; count > 0; --count) readString();
                }
            }
        }
        if (handedOver) {
            seek(end);
            return false;
        }
        walk.moveTo(end);
    }
    walk.commit();
    return false;
}

void MovieConverter::scanActions() {
    if (scanActionsWhole()) return;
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
