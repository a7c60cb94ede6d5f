// SPDX-License-Identifier: MIT
// Fonts seen so far in a movie: per font id, the table that maps a glyph index back to the
// character code it draws.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace reelscan {

struct FontRecord {
    /// Whether the movie stored this font's codes as 16-bit values; kept for completeness,
    /// nothing in the converter reads it.
    bool wideCodes = false;
    /// Number of glyphs, and the length of the code table.
    int32_t glyphCount = 0;

    /// Character code of each glyph index; absent until a definition or an information tag
    /// supplies one. It may stop short of `glyphCount`: codes stored past the loaded movie (or
    /// past the work bound) read as 0 and are not kept, so a crafted glyph count costs no
    /// memory. The missing entries are 0.
    const std::optional<std::vector<uint16_t>>& codes() const { return table; }
    /// Puts `codes` in place of the code table (none drops it).
    void setCodes(std::optional<std::vector<uint16_t>> codes) {
        table = std::move(codes);
        ++changes;
    }
    /// Changes with every setCodes, so that what is derived from the codes can tell when it is
    /// out of date.
    uint64_t generation() const { return changes; }

    /// The character code of glyph `index`, or none when the font has no codes or the index
    /// is not below `glyphCount`.
    std::optional<uint16_t> codeOf(uint32_t index) const {
        if (!table || glyphCount <= 0 || index >= static_cast<uint32_t>(glyphCount)) {
            return std::nullopt;
        }
        return index < table->size() ? (*table)[index] : uint16_t{0};
    }

private:
    std::optional<std::vector<uint16_t>> table;
    uint64_t changes = 0;
};

class FontTable {
public:
    /// The record registered under `id`, or null.
    FontRecord* find(uint16_t id) {
        auto it = records.find(id);
        return it == records.end() ? nullptr : &it->second;
    }

    /// Registers `record` under `id` unless the id is taken; the first definition of an id
    /// wins. Returns the stored record, or null when the id was already present (the new
    /// record is then discarded).
    FontRecord* insertIfAbsent(uint16_t id, FontRecord record) {
        auto [it, inserted] = records.try_emplace(id, std::move(record));
        return inserted ? &it->second : nullptr;
    }

    size_t size() const { return records.size(); }

private:
    std::map<uint16_t, FontRecord> records;
};

}  // namespace reelscan
