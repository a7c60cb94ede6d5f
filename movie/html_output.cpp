// The output primitives every part of the page body goes through.
#include <algorithm>
#include <array>

#include "movie/movie_converter.h"

namespace reelscan {

namespace {

/// The same five bytes as a table, for scanning long runs that need no escaping.
constexpr auto escaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = !MovieConverter::escapeOf(static_cast<uint8_t>(c)).empty();
    return table;
}();

/// The index of the first byte of `s` at or after `from` that needs escaping, or its size.
size_t nextEscaped(std::string_view s, size_t from) {
    while (from < s.size() && !escaped[static_cast<uint8_t>(s[from])]) ++from;
    return from;
}

/// Hands `s` to `emit` in its escaped form, piece by piece: each run of bytes that stand for
/// themselves whole, each escaped byte as its replacement. Empty runs are not handed on.
template <typename Emit>
void forEachEscapedPiece(std::string_view s, Emit emit) {
    for (size_t runStart = 0; runStart < s.size();) {
        const size_t stop = nextEscaped(s, runStart);
        if (stop > runStart) emit(s.substr(runStart, stop - runStart));
        if (stop == s.size()) break;
        emit(MovieConverter::escapeOf(static_cast<uint8_t>(s[stop])));
        runStart = stop + 1;
    }
}

}  // namespace

void MovieConverter::putEscapedChar(int c) {
    const std::string_view replacement = escapeOf(static_cast<uint8_t>(c));
    if (replacement.empty()) {
        putChar(static_cast<uint8_t>(c));  // only the low byte counts
    } else {
        putString(replacement);
    }
}

void MovieConverter::putEscapedString(std::string_view s) {
    // Runs of bytes that need no escaping go out in one call.
    forEachEscapedPiece(s, [this](std::string_view piece) { putString(piece); });
}

void MovieConverter::appendEscaped(std::string& out, std::string_view s) {
    forEachEscapedPiece(s, [&out](std::string_view piece) { out.append(piece); });
}

size_t MovieConverter::escapeAscii(uint8_t c, char* out) {
    const std::string_view replacement = escapeOf(c);
    if (replacement.empty()) {
        *out = static_cast<char>(c);
        return 1;
    }
    std::copy(replacement.begin(), replacement.end(), out);
    return replacement.size();
}

void MovieConverter::putParagraph(std::string_view s) {
    if (!textEnabled) return;
    // One call for the paragraph, however many bytes of it need escaping.
    assembly.assign("<p>");
    appendEscaped(assembly, s);
    assembly.append("</p>\n");
    putString(assembly);
}

void MovieConverter::encodeUtf8(uint16_t code, char out[4]) {
    auto byte = [](unsigned v) { return static_cast<char>(static_cast<uint8_t>(v)); };
    if (code < 0x80) {
        out[0] = byte(code);
        out[1] = 0;
    } else if (code < 0x800) {
        out[0] = byte(0xC0 | code >> 6);
        out[1] = byte(0x80 | (code & 0x3F));
        out[2] = 0;
    } else {
        out[0] = byte(0xE0 | code >> 12);
        out[1] = byte(0x80 | (code >> 6 & 0x3F));
        out[2] = byte(0x80 | (code & 0x3F));
        out[3] = 0;
    }
}

}  // namespace reelscan
