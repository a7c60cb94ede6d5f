// SPDX-License-Identifier: MIT
// Edit fields: the initial text of an input or dynamic field reaches the page.
#include "movie/movie_converter.h"

namespace reelscan {

namespace {

// First flag byte.
constexpr uint8_t HasText = 0x80;
constexpr uint8_t Password = 0x10;
constexpr uint8_t HasColor = 0x04;
constexpr uint8_t HasMaxLength = 0x02;
constexpr uint8_t HasFont = 0x01;
// Second flag byte.
constexpr uint8_t HasFontClass = 0x80;  // read only with extended reading
constexpr uint8_t HasLayout = 0x20;
constexpr uint8_t HtmlText = 0x02;

}  // namespace

void MovieConverter::handleEditText() {
    skip(2);  // character id
    readRect();
    const uint8_t first = readU8();
    const uint8_t second = readU8();
    // What the user types into a password field is nobody's business, the initial text included.
    if (first & Password) return;
    if (extended && (second & HasFontClass)) {
        if (first & HasFont) skip(2);  // font id
        readString();                  // font class
        skip(2);                       // font height
    } else if (first & HasFont) {
        skip(4);  // font id and height
    }
    if (first & HasColor) readColor(true);
    if (first & HasMaxLength) skip(2);
    if (second & HasLayout) skip(9);  // alignment, margins, indent, leading
    readString();                     // variable name
    if (!(first & HasText)) return;
    const std::string_view text = readString();
    if (second & HtmlText) {
        // The field's own markup belongs to the page whatever the switches say.
        sink->markup(text);
    } else {
        putParagraph(text);
    }
}

}  // namespace reelscan
