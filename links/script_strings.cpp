// SPDX-License-Identifier: MIT
// Compiled-script blocks, read only with extended reading: the string table of a block offers
// its well-formed web addresses to the link filter. Only the four constant pools at the block's
// start are read, and every read stays inside the tag.
#include <cstring>

#include "movie/movie_converter.h"

namespace reelscan {

namespace {

/// The only major version whose pools are read.
constexpr uint16_t ScriptMajorVersion = 46;
/// Strings at least this long are not strings of a real table.
constexpr uint64_t MaxStringLength = uint64_t{1} << 30;

/// Whether strict web address `s` names a site's home: its host (and port) followed by a single
/// '/' and nothing more. Tables hold such addresses as often as any page, and the suffix rule
/// would drop them.
bool isSiteHome(std::string_view s) {
    const std::string_view rest = s.substr(s.find("://") + 3);
    return rest.find_first_of("/?#") == rest.size() - 1 && rest.back() == '/';
}

/// Reads of one block, each held against the tag end: a read that would pass it fails, and
/// the caller ends the block.
class BlockReader {
public:
    BlockReader(MovieReader& reader, uint64_t end) : reader(reader), end(end) {}

    uint64_t left() const { return reader.cursor() < end ? end - reader.cursor() : 0; }
    /// Every byte from here on reads as 0: no string can be offered any more.
    bool exhausted() const { return reader.exhausted(); }

    bool u16(uint16_t& value) {
        if (left() < 2) return false;
        value = reader.readU16();
        return true;
    }
    /// 1 to 5 bytes of 7 bits each, least significant first; a set top bit means another
    /// byte follows, except after the fifth.
    bool varint(uint64_t& value) {
        value = 0;
        for (int i = 0; i < 5; ++i) {
            if (left() == 0) return false;
            const uint8_t byte = reader.readU8();
            value |= uint64_t{byte & 0x7Fu} << (7 * i);
            if (!(byte & 0x80)) break;
        }
        return true;
    }
    /// A pool's count and its number of entries (one fewer; none for 0 or 1), when entries of
    /// at least `size` bytes each fit in the bytes left.
    bool pool(uint64_t size, uint64_t& entries) {
        uint64_t count;
        if (!varint(count)) return false;
        entries = count < 2 ? 0 : count - 1;
        return entries <= left() / size;
    }
    /// Up to and past the next zero byte, looking no further than the tag end.
    bool skipName() {
        while (left() > 0) {
            if (reader.readU8() == 0) return true;
        }
        return false;
    }
    void skip(uint64_t n) { reader.skip(n); }
    /// The next string of the table, or none when its length passes the limit or the tag end.
    bool string(std::string_view& s) {
        uint64_t n;
        if (!varint(n) || n >= MaxStringLength || n > left()) return false;
        s = reader.readRun(n);
        return true;
    }

private:
    MovieReader& reader;
    const uint64_t end;
};

}  // namespace

void MovieConverter::handleScriptBlock(bool named) {
    // Nothing in a block but its links reaches the page.
    if (!linksEnabled) return;
    BlockReader block(reader, currentTagEnd());
    if (named) {
        if (block.left() < 4) return;
        block.skip(4);  // flags
        if (!block.skipName()) return;
    }
    uint16_t minor, major;
    if (!block.u16(minor) || !block.u16(major) || major != ScriptMajorVersion) return;

    // Integers, then unsigned integers: variable-length, at least a byte each.
    for (int kind = 0; kind < 2; ++kind) {
        uint64_t entries;
        if (!block.pool(1, entries)) return;
        for (uint64_t i = 0; i < entries; ++i) {
            uint64_t value;
            if (block.exhausted() || !block.varint(value)) return;
        }
    }
    uint64_t doubles;
    if (!block.pool(8, doubles)) return;
    block.skip(doubles * 8);  // fits in the tag, as pool() checked

    uint64_t strings;
    if (!block.pool(1, strings)) return;
    for (uint64_t i = 0; i < strings; ++i) {
        std::string_view s;
        if (block.exhausted() || !block.string(s)) return;
        s = s.substr(0, s.find('\0'));
        if (isStrictWebAddress(s) && (isLink(s) || isSiteHome(s))) {
            sink->link(s, LinkSource::ScriptBlock);
        }
    }
}

}  // namespace reelscan
