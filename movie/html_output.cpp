// The output primitives every part of the page body goes through.
#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::putEscapedChar(int c) {
    switch (static_cast<uint8_t>(c)) {
        case '\r': putString("<br>"); break;
        case '"': putString("&quot;"); break;
        case '&': putString("&amp;"); break;
        case '<': putString("&lt;"); break;
        case '>': putString("&gt;"); break;
        default: putChar(static_cast<uint8_t>(c)); break;  // only the low byte counts
    }
}

void MovieConverter::putEscapedString(std::string_view s) {
    // Runs of bytes that need no escaping go out in one call.
    size_t runStart = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        switch (s[i]) {
            case '\r': case '"': case '&': case '<': case '>':
                if (i > runStart) putString(s.substr(runStart, i - runStart));
                putEscapedChar(s[i]);
                runStart = i + 1;
                break;
            default: break;
        }
    }
    if (s.size() > runStart) putString(s.substr(runStart));
}

void MovieConverter::putParagraph(std::string_view s) {
    if (!textEnabled) return;
    putString("<p>");
    putEscapedString(s);
    putString("</p>\n");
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
