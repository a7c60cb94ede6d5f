// SPDX-License-Identifier: MIT
// The link filter: decides which strings found in action code are links, and writes those as
// anchors.
#include <array>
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

/// The built-in suffixes grouped by their last byte, upper-cased: a candidate need only be
/// compared with the few entries that end like it.
const std::array<std::vector<std::string_view>, 256>& builtinSuffixesByLastByte() {
    static const auto table = [] {
        std::array<std::vector<std::string_view>, 256> byLastByte;
        std::string_view rest = BUILTIN_SUFFIXES;  // no empty entries, no '|' at either end
        while (!rest.empty()) {
            const size_t bar = rest.find('|');
            const std::string_view entry = rest.substr(0, bar);
            byLastByte[static_cast<uint8_t>(upper(entry.back()))].push_back(entry);
            rest.remove_prefix(bar == std::string_view::npos ? rest.size() : bar + 1);
        }
        return byLastByte;
    }();
    return table;
}

/// matchesList(s, BUILTIN_SUFFIXES, true), looking only at the entries that end like `s`.
bool matchesBuiltinSuffixes(std::string_view s) {
    if (s.empty() || !hasSuffixDot(s)) return false;
    for (const std::string_view entry :
         builtinSuffixesByLastByte()[static_cast<uint8_t>(upper(s.back()))]) {
        if (endsWithNoCase(s, entry)) return true;
    }
    return false;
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
    const size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
        // The built-in prefix list is the one entry "http".
        if (!startsWithNoCase(s, "http") && !matchesList(s, prefixes, false)) return false;
        std::string_view rest = s.substr(colon + 1);
        const size_t slashes = rest.find_first_not_of('/');
        rest.remove_prefix(slashes == std::string_view::npos ? rest.size() : slashes);
        if (rest.find('/') == std::string_view::npos) return true;  // a bare host
    }
    const bool builtin = reader.onReferencePaths() ? matchesList(s, BUILTIN_SUFFIXES, true)
                                                   : matchesBuiltinSuffixes(s);
    return builtin || matchesList(s, suffixes, true);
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
