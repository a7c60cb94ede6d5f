// SPDX-License-Identifier: MIT
// The tag walk: read a header, remember the tag's end, hand the body to its handler, go on at
// the remembered end whatever the handler read.
#include "movie/movie_converter.h"
#include "movie/sprite_ends.h"

namespace reelscan {

void MovieConverter::walkTags(bool inSprite) {
    // A TagEnd closes one level and resumes the enclosing sequence at its sprite's end.
    SpriteEnds spriteEnds;
    if (inSprite) {
        seek(cursor() + 4);  // sprite identifier and frame count
    } else {
        seek(firstTagPosition);
    }
    for (;;) {
        const uint16_t code = readRecordHeader();
        const uint64_t end = currentTagEnd();
        if (code == TagSprite) {
            spriteEnds.push(end);
            seek(cursor() + 4);
            spriteEnds.walkRun(reader);
            continue;
        }
        if (code != TagEnd) dispatch(code);  // which has no handler for TagEnd
        seek(end);
        if (code == TagEnd) {
            if (spriteEnds.empty()) return;
            seek(spriteEnds.pop());
            spriteEnds.walkRun(reader);
        }
    }
}

void MovieConverter::dispatch(uint16_t code) {
    switch (code) {
        case TagButton:
            linkSource = LinkSource::Button;
            handleButton();
            break;
        case TagFont:
            handleFont();
            break;
        case TagText:
            handleText(false);
            break;
        case TagActions:
            linkSource = LinkSource::FrameActions;
            scanActions();
            break;
        case TagFontInfo:
            handleFontInfo(false);
            break;
        case TagPlace2:
            linkSource = LinkSource::ClipEvent;
            handlePlace2();
            break;
        case TagText2:
            handleText(true);
            break;
        case TagButton2:
            linkSource = LinkSource::Button;
            handleButton2();
            break;
        case TagEditText:
            handleEditText();
            break;
        case TagFont2:
            handleFont2();
            break;
        case TagInitActions:
            linkSource = LinkSource::InitActions;
            skip(2);  // sprite identifier
            scanActions();
            break;
        case TagFontInfo2:
            handleFontInfo(true);
            break;
        case TagScriptBlock:
        case TagNamedScriptBlock:
            if (extended) {
                linkSource = LinkSource::ScriptBlock;
                handleScriptBlock(code == TagNamedScriptBlock);
            }
            break;
        case TagFont3:
            // Its body reads like a TagFont2 as far as the code table; the finer coordinate
            // unit of its outlines and the layout data after the table do not matter here.
            if (extended) handleFont2();
            break;
        default:
            break;  // TagEnd, and codes the converter does not read
    }
}

}  // namespace reelscan
