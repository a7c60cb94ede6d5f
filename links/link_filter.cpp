// SPDX-License-Identifier: MIT
// The link filter: decides which strings found in action code are links, and writes those as
// anchors.
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "movie/movie_converter.h"

namespace reelscan {

namespace {

/// ASCII upper-casing: only a to z change, whatever the process locale says.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

/// Whether `s` has a file suffix worth a link: its last '.' has at least two bytes before it
/// (so "a.b" or ".htm" alone does not qualify). Every suffix entry asks for this.
bool hasSuffixDot(std::string_view s) {
    const size_t dot = s.rfind('.');
    return dot != std::string_view::npos && dot >= 2;
}

/// Whether `s` ends with `entry`, ignoring ASCII case. The last bytes are compared first:
/// that alone settles most entries of a list.
bool endsWithNoCase(std::string_view s, std::string_view entry) {
    if (entry.size() > s.size()) return false;
    if (!entry.empty() && upper(entry.back()) != upper(s.back())) return false;
    return equalNoCase(s.substr(s.size() - entry.size()), entry);
}

// ---- the fast filter: words of eight bytes instead of bytes --------------------------------

constexpr uint64_t onesWord = 0x0101010101010101ull;

uint64_t loadWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

/// Bit 7 of the first byte of `word` that is 0 set (and possibly of later bytes, never of
/// earlier ones): the lowest set bit marks the first zero byte exactly.
constexpr uint64_t zeroBytes(uint64_t word) { return (word - onesWord) & ~word & (onesWord << 7); }

/// `word` with every byte from 'A' to 'Z' turned into its lower-case letter and every other
/// byte (0x80 and above included) left alone: the byte-wise counterpart of comparing upper().
constexpr uint64_t foldWord(uint64_t word) {
    const uint64_t low = word & (onesWord * 0x7F);
    const uint64_t fromA = low + onesWord * (0x80 - 'A');      // bit 7 set where low >= 'A'
    const uint64_t pastZ = low + onesWord * (0x80 - 'Z' - 1);  // bit 7 set where low > 'Z'
    const uint64_t capitals = fromA & ~pastZ & ~word & (onesWord << 7);
    return word | capitals >> 2;
}

/// The index of the first `byte` in `s` at or after `from` (at most its size), or npos.
size_t findByte(std::string_view s, size_t from, char byte) {
    const size_t n = s.size();
    const uint64_t pattern = onesWord * static_cast<uint8_t>(byte);
    size_t i = from;
    for (; n - i >= 8; i += 8) {
        if (const uint64_t marks = zeroBytes(loadWord(s.data() + i) ^ pattern)) {
            return i + static_cast<size_t>(std::countr_zero(marks)) / 8;
        }
    }
    if (i == n) return std::string_view::npos;
    if (n >= 8) {
        // The last eight bytes, those before `i` made non-zero: they may hold `byte` (before
        // `from`), and a zero among them could mark a later byte falsely.
        const uint64_t before = (uint64_t{1} << 8 * (i - (n - 8))) - 1;
        const uint64_t marks = zeroBytes((loadWord(s.data() + n - 8) ^ pattern) | before);
        if (marks == 0) return std::string_view::npos;
        return n - 8 + static_cast<size_t>(std::countr_zero(marks)) / 8;
    }
    for (; i < n; ++i) {
        if (s[i] == byte) return i;
    }
    return std::string_view::npos;
}

/// Whether the `n` bytes at `a` and `b` are equal, ignoring ASCII case.
bool equalNoCaseWords(const char* a, const char* b, size_t n) {
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        if (foldWord(loadWord(a + i)) != foldWord(loadWord(b + i))) return false;
    }
    for (; i < n; ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

/// The last eight bytes of non-empty `s` folded as foldWord does, s.back() in the top byte;
/// below a short string's first byte the word holds zeros.
uint64_t foldedTail(std::string_view s) {
    if (s.size() >= 8) return foldWord(loadWord(s.data() + s.size() - 8));
    uint64_t word = 0;
    for (const char c : s) word = word >> 8 | uint64_t{static_cast<uint8_t>(c)} << 56;
    return foldWord(word);
}

/// The built-in suffixes as words, grouped by the last byte in either case: entry `i` of byte `b`'s
/// group is the entry's bytes, lower case, first byte lowest, so that it equals a folded tail
/// shifted right by 64 - 8 x (its length).
struct SuffixWord {
    uint64_t word;
    uint32_t length;
};
constexpr size_t suffixGroupSize = 4;
struct SuffixGroup {
    SuffixWord entries[suffixGroupSize];
    uint32_t count;
};
constexpr auto builtinSuffixWords = [] {
    std::array<SuffixGroup, 256> groups{};
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    std::string_view rest = BUILTIN_SUFFIXES;
    while (!rest.empty()) {
        const size_t bar = std::min(rest.find('|'), rest.size());
        const std::string_view entry = rest.substr(0, bar);
        rest.remove_prefix(std::min(bar + 1, rest.size()));
        if (entry.empty() || entry.size() > 8) throw "built-in suffixes hold 1 to 8 bytes";
        uint64_t word = 0;
        for (size_t i = 0; i < entry.size(); ++i) {
            word |= uint64_t{static_cast<uint8_t>(fold(entry[i]))} << 8 * i;
        }
        SuffixGroup& group = groups[static_cast<uint8_t>(fold(entry.back()))];
        if (group.count == suffixGroupSize) throw "too many built-in suffixes end alike";
        group.entries[group.count++] = {word, static_cast<uint32_t>(entry.size())};
    }
    // Capitals reach their letter's group directly, without folding the last byte.
    for (char c = 'a'; c <= 'z'; ++c) groups[static_cast<uint8_t>(c - 'a' + 'A')] = groups[c];
    return groups;
}();

/// Whether non-empty `s` ends with a built-in suffix, ignoring ASCII case (the '.' condition
/// aside).
bool endsWithBuiltinSuffix(std::string_view s) {
    const SuffixGroup& group = builtinSuffixWords[static_cast<uint8_t>(s.back())];
    if (group.count == 0) return false;
    const uint64_t tail = foldedTail(s);
    for (uint32_t i = 0; i < group.count; ++i) {
        const SuffixWord& entry = group.entries[i];
        if (entry.length <= s.size() && tail >> (64 - 8 * entry.length) == entry.word) return true;
    }
    return false;
}

/// hasSuffixDot looking for the last '.' among the last eight bytes first.
bool hasSuffixDotWords(std::string_view s) {
    const size_t n = s.size();
    if (n < 8) return hasSuffixDot(s);
    const uint64_t low = onesWord * 0x7F;
    const uint64_t word = loadWord(s.data() + n - 8) ^ onesWord * '.';
    // Bit 7 of exactly the bytes that are zero here, so the highest one marks the last '.'.
    const uint64_t dots = ~(((word & low) + low) | word | low);
    if (dots == 0) return hasSuffixDot(s.substr(0, n - 8));
    return n - 8 + static_cast<size_t>(63 - std::countl_zero(dots)) / 8 >= 2;
}

/// matchesList without the '.' condition, comparing a word at a time.
bool matchesListWords(std::string_view s, std::string_view list, bool asSuffix) {
    if (list.empty()) return false;
    for (size_t start = 0;;) {
        const size_t bar = list.find('|', start);
        const size_t stop = bar == std::string_view::npos ? list.size() : bar;
        const size_t length = stop - start;
        if (length <= s.size()) {
            const char* at = asSuffix ? s.data() + s.size() - length : s.data();
            if (equalNoCaseWords(at, list.data() + start, length)) return true;
        }
        if (bar == std::string_view::npos || bar + 1 == list.size()) return false;
        start = bar + 1;
    }
}

/// isLink off the reference paths: the same verdicts, with the cheap refusals first. A
/// candidate that neither begins with a prefix nor ends like any suffix entry is refused before
/// its bytes are searched at all.
bool isLinkWords(std::string_view s, std::string_view prefixes, std::string_view suffixes) {
    if (s.empty()) return false;
    constexpr uint32_t http = 'h' | 't' << 8 | 't' << 16 | 'p' << 24;  // all letters: OR 0x20 folds
    uint32_t head = 0;
    if (s.size() >= 4) std::memcpy(&head, s.data(), 4);
    const bool isHttp = s.size() >= 4 && (head | 0x20202020u) == http;
    const bool suffixPossible =
        !suffixes.empty() || builtinSuffixWords[static_cast<uint8_t>(s.back())].count != 0;
    if (!isHttp && prefixes.empty() && !suffixPossible) return false;

    size_t colon;
    if (isHttp) {
        // Past the four letters, most often right after them or after one more.
        colon = s.size() > 4 && s[4] == ':'   ? 4
                : s.size() > 5 && s[5] == ':' ? 5
                                              : findByte(s, 4, ':');
    } else {
        colon = findByte(s, 0, ':');
    }
    const auto suffixMatches = [&] {
        return suffixPossible &&
               (endsWithBuiltinSuffix(s) || matchesListWords(s, suffixes, true)) &&
               hasSuffixDotWords(s);
    };
    if (colon == std::string_view::npos) return suffixMatches();
    if (!isHttp && !matchesListWords(s, prefixes, false)) return false;
    // A bare host, or an address whose path ends in a suffix: the suffix is the cheaper test.
    if (suffixMatches()) return true;
    size_t rest = colon + 1;
    while (rest < s.size() && s[rest] == '/') ++rest;
    return findByte(s, rest, '/') == std::string_view::npos;
}

}  // namespace

void MovieConverter::emitLink(std::string_view candidate) {
    if (!linksEnabled) return;
    // Real addresses often end in '/' or '?', which the filter drops; extended reading keeps
    // those that are well formed.
    if (!isLink(candidate) && !(extended && isStrictWebAddress(candidate))) return;
    sink->link(candidate, linkSource);
}

bool MovieConverter::isStrictWebAddress(std::string_view s) {
    std::optional<std::string_view> rest = startsWithNoCase(s, "http://");
    if (!rest) rest = startsWithNoCase(s, "https://");
    if (!rest) return false;
    const std::string_view r = *rest;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };

    // The host: labels separated by single dots; the last one names a top-level domain, so
    // bare IP addresses and single names such as localhost do not pass.
    size_t i = 0;
    size_t labels = 0;
    bool lastLettersOnly = false;
    size_t lastLength = 0;
    for (;;) {
        const size_t start = i;
        bool lettersOnly = true;
        while (i < r.size() && (letter(r[i]) || digit(r[i]) || r[i] == '-')) {
            lettersOnly = lettersOnly && letter(r[i]);
            ++i;
        }
        if (i == start) return false;
        ++labels;
        lastLettersOnly = lettersOnly;
        lastLength = i - start;
        if (i == r.size() || r[i] != '.') break;
        ++i;
    }
    if (labels < 2 || !lastLettersOnly || lastLength < 2) return false;

    if (i < r.size() && r[i] == ':') {
        const size_t start = ++i;
        while (i < r.size() && digit(r[i])) ++i;
        if (i == start || i - start > 5) return false;
    }
    if (i == r.size()) return true;
    if (r[i] != '/' && r[i] != '?' && r[i] != '#') return false;
    for (++i; i < r.size(); ++i) {
        const char c = r[i];
        if (c < 0x21 || c > 0x7E || c == '"' || c == '\'' || c == '<' || c == '>') return false;
    }
    return true;
}

bool MovieConverter::isLink(std::string_view s) const {
    // The word-wise filter reads bytes in little-endian order.
    if (std::endian::native == std::endian::little && paths == Paths::Shortcuts) {
        return isLinkWords(s, prefixes, suffixes);
    }
    const size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
        // The built-in prefix list is the one entry "http".
        if (!startsWithNoCase(s, "http") && !matchesList(s, prefixes, false)) return false;
        std::string_view rest = s.substr(colon + 1);
        const size_t slashes = rest.find_first_not_of('/');
        rest.remove_prefix(slashes == std::string_view::npos ? rest.size() : slashes);
        if (rest.find('/') == std::string_view::npos) return true;  // a bare host
    }
    return matchesList(s, BUILTIN_SUFFIXES, true) || matchesList(s, suffixes, true);
}

bool MovieConverter::matchesList(std::string_view s, std::string_view list, bool asSuffix) const {
    // Entries run to the next '|'. A '|' at the very end opens no further entry, while a
    // leading '|' or two adjacent ones stand for an empty entry.
    if (list.empty()) return false;
    // The '.' condition holds for every suffix entry alike: test it once, not per entry.
    if (asSuffix && !hasSuffixDot(s)) return false;
    for (size_t start = 0;;) {
        // Entries are a few bytes long: a plain scan beats a library search per entry.
        size_t stop = start;
        while (stop < list.size() && list[stop] != '|') ++stop;
        const size_t bar = stop < list.size() ? stop : std::string_view::npos;
        const std::string_view entry = list.substr(start, stop - start);
        const bool match =
            asSuffix ? endsWithNoCase(s, entry) : startsWithNoCase(s, entry).has_value();
        if (match) return true;
        if (bar == std::string_view::npos || bar + 1 == list.size()) return false;
        start = bar + 1;
    }
}

std::optional<std::string_view> MovieConverter::startsWithNoCase(std::string_view s,
                                                                 std::string_view prefix) {
    if (prefix.size() > s.size() || !equalNoCase(s.substr(0, prefix.size()), prefix)) {
        return std::nullopt;
    }
    return s.substr(prefix.size());
}

}  // namespace reelscan
