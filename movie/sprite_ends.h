// SPDX-License-Identifier: MIT
// The tag walk's stack of sprite ends, and the walk over runs of sprite headers and end tags
// that keeps it in locals.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "movie/movie_converter.h"
#include "movie/span_walk.h"
#include "movie/untouched_memory.h"

namespace reelscan {

/// The ends of the sprites enclosing the sequence being walked. A crafted movie nests millions
/// of sprites, so the stack is kept small and grows by blocks that are never copied, the large
/// ones in 2 MiB pages; an ordinary movie uses a few slots of the first small block.
///
/// The innermost end is held apart. Each end below it is stored as its distance above the end
/// nested in it: one 16-bit slot when that is 0 to 0xFFFE (a sprite mostly ends a few bytes
/// after its last child), otherwise an escape of four slots, the end itself in the low 48 bits
/// of three and then the mark 0xFFFF. An end lies within the loaded movie plus a 32-bit body
/// length, far below 2^48, so both forms give it back exactly; an escape never straddles two
/// blocks.
class SpriteEnds {
public:
    bool empty() const { return depth == 0; }
    void push(uint64_t end) {
        store(innermost, end);
        innermost = end;
        ++depth;
    }
    /// The innermost end, removed. Not on an empty stack.
    uint64_t pop() {
        const uint64_t end = innermost;
        innermost = load(end);
        --depth;
        return end;
    }

    /// The run of sprite headers and end tags at the cursor, as walkTags would walk it: the
    /// bulk of a deeply nested movie, taken with the cursor, the count and the stack's top in
    /// locals. Stops, leaving the cursor on it, at a header of any other tag, at an end tag
    /// with no sprite left open, or at a header that does not lie whole inside the data and
    /// the work bound (readRecordHeader's own gate); stops after resuming at a sprite end
    /// where no header fits. Does nothing on reference paths.
    void walkRun(MovieReader& reader) {
        SpanWalk walk(reader);
        // The stack's top in locals; the members take them over around block changes and
        // escapes.
        uint16_t* s = slots;
        uint64_t u = used, r = room, d = depth, inner = innermost;
        // Either form of header is loaded from six bytes and taken as long as it is.
        while (walk.fits(6)) {
            const RecordHeader header = decodeRecordHeader(walk.peek(6));
            if (header.code == TagSprite) {
                walk.take(header.headerLength);
                const uint64_t end = walk.offset() + header.bodyLength;
                // Wraps to a large distance when the end lies above the one below.
                const uint64_t distance = inner - end;
                if (distance < escape && u < r) {
                    s[u++] = static_cast<uint16_t>(distance);
                } else {
                    used = u;
                    store(inner, end);
                    s = slots, u = used, r = room;
                }
                inner = end;
                ++d;
                walk.skip(4);  // sprite identifier and frame count
                continue;
            }
            if (header.code != TagEnd || d == 0) break;
            walk.take(header.headerLength);
            const uint64_t resume = inner;
            if (u != 0 && s[u - 1] != escape) {
                inner += s[--u];
            } else {
                used = u;
                inner = load(inner);
                s = slots, u = used, r = room;
            }
            --d;
            walk.moveTo(resume);  // where no header fits, the walk ends there
        }
        used = u;
        depth = d;
        innermost = inner;
        walk.commit();
    }

private:
    static constexpr uint16_t escape = 0xFFFF;

    /// Stores `below`, the end under a new innermost one at `end`.
    void store(uint64_t below, uint64_t end) {
        if (below >= end && below - end < escape) {
            if (used == room) nextBlock();
            slots[used++] = static_cast<uint16_t>(below - end);
            return;
        }
        if (room - used < 4) nextBlock();
        uint16_t* e = slots + used;
        e[0] = static_cast<uint16_t>(below);
        e[1] = static_cast<uint16_t>(below >> 16);
        e[2] = static_cast<uint16_t>(below >> 32);
        e[3] = escape;
        used += 4;
    }
    /// The end stored under the innermost one at `end`, removed.
    uint64_t load(uint64_t end) {
        if (used == 0) previousBlock();
        const uint16_t slot = slots[--used];
        if (slot != escape) return end + slot;
        used -= 3;
        const uint16_t* e = slots + used;
        return uint64_t{e[0]} | uint64_t{e[1]} << 16 | uint64_t{e[2]} << 32;
    }

    /// On to the next block, with at least four free slots; the one left keeps its fill.
    void nextBlock() {
        if (slots == nullptr) {
            current = 0;
        } else {
            fills[current] = used;
            ++current;
        }
        if (current == blocks.size()) {
            const uint64_t size =
                blocks.empty() ? 256 : std::min<uint64_t>(2 * sizes.back(), 1 << 23);
            std::unique_ptr<uint16_t[]> block = allocateUntouched<uint16_t>(size);
            if (!block) throw std::bad_alloc();  // as a growing std::vector would
            blocks.push_back(std::move(block));
            sizes.push_back(size);
            fills.push_back(0);
        }
        slots = blocks[current].get();
        used = 0;
        room = sizes[current];
    }
    /// Back to the block before, left when its last escape no longer fitted: never empty.
    void previousBlock() {
        --current;
        slots = blocks[current].get();
        used = fills[current];
        room = sizes[current];
    }

    std::vector<std::unique_ptr<uint16_t[]>> blocks;  // kept when emptied, for the next push
    std::vector<uint64_t> sizes;
    std::vector<uint64_t> fills;  // slots in use in each block below the current one
    size_t current = 0;           // the block in use
    uint16_t* slots = nullptr;    // and its slots
    uint64_t used = 0;            // slots filled in it
    uint64_t room = 0;            // its size
    uint64_t depth = 0;           // ends held, the innermost included
    uint64_t innermost = 0;       // meaningful while depth > 0
};

}  // namespace reelscan
