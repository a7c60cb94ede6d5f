// SPDX-License-Identifier: MIT
// The UTF-8 form of a 16-bit character code, for all that writes text as UTF-8: the HTML page,
// the structured results and the batch records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace reelscan {

/// Writes the UTF-8 form of `code` at `out` and returns its length, 1 to 3 bytes. Surrogate
/// values are encoded like their neighbours: movies store codes as they are, not in pairs.
inline size_t encodeUtf8(uint16_t code, char* out) {
    const auto byte = [](unsigned v) { return static_cast<char>(static_cast<uint8_t>(v)); };
    if (code < 0x80) {
        out[0] = byte(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = byte(0xC0 | code >> 6);
        out[1] = byte(0x80 | (code & 0x3F));
        return 2;
    }
    out[0] = byte(0xE0 | code >> 12);
    out[1] = byte(0x80 | (code >> 6 & 0x3F));
    out[2] = byte(0x80 | (code & 0x3F));
    return 3;
}

inline void appendUtf8(std::string& out, uint16_t code) {
    char form[3];
    out.append(form, encodeUtf8(code, form));
}

}  // namespace reelscan
