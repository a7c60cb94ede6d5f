// The tag walk: read a header, remember the tag's end, hand the body to its handler, go on at
// the remembered end whatever the handler read.
#include <vector>

#include "movie/movie_converter.h"

namespace reelscan {

void MovieConverter::walkTags(bool inSprite) {
    // Ends of the sprite tags enclosing the sequence being walked, innermost last. A TagEnd
    // closes one level and resumes the enclosing sequence at its sprite's remembered end.
    std::vector<uint64_t> spriteEnds;
    if (inSprite) {
        seek(position + 4);  // sprite identifier and frame count
    } else {
        seek(firstTagPosition);
    }
    for (;;) {
        const uint16_t code = readRecordHeader();
        const uint64_t end = tagEnd;
        if (code == TagSprite) {
            spriteEnds.push_back(end);
            seek(position + 4);
            continue;
        }
        dispatch(code);
        seek(end);
        if (code == TagEnd) {
            if (spriteEnds.empty()) return;
            seek(spriteEnds.back());
            spriteEnds.pop_back();
        }
    }
}

void MovieConverter::dispatch(uint16_t code) {
    switch (code) {
        case TagButton: handleButton(); break;
        case TagFont: handleFont(); break;
        case TagText: handleText(false); break;
        case TagActions: scanActions(); break;
        case TagFontInfo: handleFontInfo(false); break;
        case TagPlace2: handlePlace2(); break;
        case TagText2: handleText(true); break;
        case TagButton2: handleButton2(); break;
        case TagEditText: handleEditText(); break;
        case TagFont2: handleFont2(); break;
        case TagInitActions:
            skip(2);  // sprite identifier
            scanActions();
            break;
        case TagFontInfo2: handleFontInfo(true); break;
        default: break;  // TagEnd, and codes the converter does not read
    }
}

}  // namespace reelscan
