// SPDX-License-Identifier: MIT
// The action scanner: walks one action stream in stored order and offers every string operand
// that could be a link to the filter. Nothing is executed and no jump is followed.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "links/link_prefilter.h"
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

/// The offset from `from` of the first zero among the bytes from `from` to `end`, or `end` -
/// `from` when there is none. All `loaded` bytes may be loaded, though not looked at: blocks of
/// sixteen are tested in place, the last bytes through the library search.
uint64_t zeroOffset(const uint8_t* bytes, uint64_t from, uint64_t end, uint64_t loaded) {
    uint64_t at = from;
#ifdef __SSE2__
    // Blocks start before `end` and lie inside the loaded bytes.
    const uint64_t blocks = std::min(end, loaded >= 16 ? loaded - 15 : 0);
    for (; at < blocks; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        if (const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128()))) {
            return std::min(at + std::countr_zero(static_cast<unsigned>(zeros)), end) - from;
        }
    }
    if (at >= end) return end - from;
#endif
    const void* zero = std::memchr(bytes + at, 0, end - at);
    return (zero ? static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - bytes) : end) - from;
}

}  // namespace

bool MovieConverter::scanActionsWhole() {
    // The gate: the reader's span of loaded bytes at the cursor. An action is taken from it when
    // all of it lies inside the span and inside what may still be counted: its strings found
    // there, its bytes looked at counted together. Where an action does not fit, the reader
    // takes over at its start; where a string runs on past its action, from the string's start.
    const MovieReader::Span span = reader.peekSpan();
    if (span.size == 0) return false;
    const uint8_t* const bytes = span.bytes;
    const uint64_t start = cursor();
    uint64_t at = 0;      // the next byte of the span
    uint64_t looked = 0;  // bytes of the span looked at, at most span.countable
    const auto handOver = [&] { reader.takeSpan(looked, start + at); };
    // Candidates that the filter refuses at a glance are not offered to it.
    const bool noLists = prefixes.empty() && suffixes.empty();
    const auto offer = [&](std::string_view candidate) {
        if (mayBeLink(candidate, noLists)) emitLink(candidate);
    };
    // The string at `at` when its zero lies before `end`.
    const auto string = [&](uint64_t end) -> std::optional<std::string_view> {
        const uint64_t n = zeroOffset(bytes, at, end, span.size);
        if (at + n == end) return std::nullopt;
        const std::string_view s(reinterpret_cast<const char*>(bytes + at), static_cast<size_t>(n));
        at += n + 1;
        looked += n + 1;
        return s;
    };
    for (;;) {
        if (at + 3 > span.size || looked + 3 > span.countable) break;
        const uint8_t code = bytes[at];
        if (code < 0x80) {
            ++at;
            ++looked;
            if (code != 0) continue;
            handOver();
            return true;
        }
        const uint64_t size = 3 + (bytes[at + 1] | bytes[at + 2] << 8);
        if (code != OpUrl && code != OpConstants && code != OpPush && code != OpFunction) {
            at += size;
            looked += 3;
            continue;
        }
        if (at + size > span.size || looked + size > span.countable ||
            (code == OpConstants && size < 5)) {
            break;
        }
        const uint64_t end = at + size;
        at += 3;
        looked += 3;
        bool handedOver = false;
        switch (code) {
            case OpUrl:
                if (const auto url = string(end)) {
                    offer(*url);
                } else {
                    handOver();
                    handedOver = true;
                    emitLink(readString());
                }
                break;
            case OpConstants: {
                uint32_t count = bytes[at] | bytes[at + 1] << 8;
                at += 2;
                looked += 2;
                for (; count > 0; --count) {
                    const auto entry = string(end);
                    if (!entry) {
                        handOver();
                        handedOver = true;
                        for (; count > 0; --count) emitLink(readString());
                        break;
                    }
                    offer(*entry);
                }
                break;
            }
            case OpPush:
                while (at < end) {
                    const uint8_t type = bytes[at++];
                    ++looked;
                    if (type != 0) {
                        at += pushValueSize(type);
                    } else if (const auto value = string(end)) {
                        offer(*value);
                    } else {
                        handOver();
                        handedOver = true;
                        emitLink(readString());
                        break;
                    }
                }
                break;
            default: {  // OpFunction: names only, never links
                const bool named = string(end).has_value();
                if (!named || end - at < 2) {
                    handOver();
                    handedOver = true;
                    if (!named) readString();
                    for (uint16_t n = readU16(); n > 0; --n) readString();
                    break;
                }
                uint32_t count = bytes[at] | bytes[at + 1] << 8;
                at += 2;
                looked += 2;
                for (; count > 0; --count) {
                    if (!string(end)) break;
                }
                if (count > 0) {
                    handOver();
                    handedOver = true;
                    for (; count > 0; --count) readString();
                }
            }
        }
        if (handedOver) {
            seek(start + end);
            return false;
        }
        at = end;
    }
    handOver();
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
