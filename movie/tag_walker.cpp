// SPDX-License-Identifier: MIT
// The tag walk: read a header, remember the tag's end, hand the body to its handler, go on at
// the remembered end whatever the handler read.
#include <algorithm>
#include <new>
#include <vector>

#include "movie/movie_converter.h"
#include "movie/untouched_memory.h"

namespace reelscan {

namespace {

/// The ends of the sprites enclosing the sequence being walked, innermost last. A crafted
/// movie nests millions of sprites, so the stack grows by blocks that are never copied, the
/// large ones in 2 MiB pages; an ordinary movie uses a few entries of the first small block.
class SpriteEnds {
public:
    bool empty() const { return depth == 0; }
    void push(uint64_t end) {
        if (used == room) nextBlock();
        top[used++] = end;
        ++depth;
    }
    /// The innermost end, removed. Not on an empty stack.
    uint64_t pop() {
        if (used == 0) {  // the block before is full
            --current;
            used = room = sizes[current];
            top = blocks[current].get();
        }
        --depth;
        return top[--used];
    }

private:
    void nextBlock() {
        if (blocks.empty()) {
            current = 0;
        } else {
            ++current;
        }
        if (current == blocks.size()) {
            const uint64_t size =
                blocks.empty() ? 256 : std::min<uint64_t>(2 * sizes.back(), 1 << 21);
            std::unique_ptr<uint64_t[]> block = allocateUntouched<uint64_t>(size);
            if (!block) throw std::bad_alloc();  // as a growing std::vector would
            blocks.push_back(std::move(block));
            sizes.push_back(size);
        }
        used = 0;
        room = sizes[current];
        top = blocks[current].get();
    }

    std::vector<std::unique_ptr<uint64_t[]>> blocks;  // kept when emptied, for the next push
    std::vector<uint64_t> sizes;
    size_t current = 0;       // the block in use
    uint64_t* top = nullptr;  // and its entries
    uint64_t used = 0;        // entries in the block in use
    uint64_t room = 0;        // its size
    uint64_t depth = 0;
};

}  // namespace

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
            continue;
        }
        if (code != TagEnd) dispatch(code);  // which has no handler for TagEnd
        seek(end);
        if (code == TagEnd) {
            if (spriteEnds.empty()) return;
            seek(spriteEnds.pop());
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
