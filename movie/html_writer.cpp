// SPDX-License-Identifier: MIT
// The HTML page: its frame, paragraphs, line breaks, anchors and the escaping of everything the
// movie supplies.
#include "movie/html_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "movie/utf8.h"

namespace reelscan {

namespace {

/// The same five bytes as a table, for scanning runs that need no escaping.
constexpr auto escaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = !HtmlWriter::escapeOf(static_cast<uint8_t>(c)).empty();
    return table;
}();
static_assert(
    [] {
        int count = 0;
        for (bool e : escaped) count += e;
        return count == 5 && escaped['\r'] && escaped['"'] && escaped['&'] && escaped['<'] &&
               escaped['>'];
    }(),
    "nextEscaped looks for these five bytes a word at a time");

/// Bit 7 of each byte of `word` that is 0 set, and possibly of bytes above such a byte (a
/// borrow runs upwards), never of bytes below the first one.
constexpr uint64_t zeroBytes(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    return (word - ones) & ~word & (ones << 7);
}

/// The index of the first byte of `s` at or after `from` that needs escaping, or its size.
size_t nextEscaped(std::string_view s, size_t from) {
    // Text runs for dozens of bytes between escapes: blocks of sixteen bytes, or words of
    // eight, are tested whole, where the first match can be told from the bit that marks it.
#ifdef __SSE2__
    for (; s.size() - from >= 16; from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + from));
        // '<' and '>' differ only in bit 1, '"' and '&' only in bit 2.
        const __m128i marks = _mm_or_si128(
            _mm_or_si128(
                _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(~0x02)), _mm_set1_epi8('<')),
                _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(~0x04)), _mm_set1_epi8('"'))),
            _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
        if (const int mask = _mm_movemask_epi8(marks)) {
            return from + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        }
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101ull;
        for (; s.size() - from >= 8; from += 8) {
            uint64_t word;
            std::memcpy(&word, s.data() + from, sizeof word);
            // '<' and '>' differ only in bit 1, '"' and '&' only in bit 2.
            const uint64_t marks = zeroBytes((word ^ ones * '<') & ones * 0xFD) |
                                   zeroBytes((word ^ ones * '"') & ones * 0xFB) |
                                   zeroBytes(word ^ ones * '\r');
            if (marks != 0) return from + static_cast<size_t>(std::countr_zero(marks)) / 8;
        }
    }
    while (from < s.size() && !escaped[static_cast<uint8_t>(s[from])]) ++from;
    return from;
}

/// Hands `s` to `emit` in its escaped form, piece by piece: each run of bytes that stand for
/// themselves whole, each escaped byte as its replacement. Empty runs are not handed on.
template <typename Emit>
void forEachEscapedPiece(std::string_view s, Emit emit) {
    for (size_t runStart = 0; runStart < s.size();) {
        const size_t stop = nextEscaped(s, runStart);
        if (stop > runStart) emit(s.substr(runStart, stop - runStart));
        if (stop == s.size()) break;
        emit(HtmlWriter::escapeOf(static_cast<uint8_t>(s[stop])));
        runStart = stop + 1;
    }
}

void appendEscaped(std::string& out, std::string_view s) {
    forEachEscapedPiece(s, [&out](std::string_view piece) { out.append(piece); });
}

/// Codes written per call: a glyph record holds at most 127.
constexpr size_t codesPerPiece = 127;
/// Room for a piece: each code takes at most 6 bytes escaped, and every code's bytes are stored
/// with one 8-byte copy, however few of them count.
constexpr size_t pieceRoom = codesPerPiece * 6 + 8;

/// A byte's form on the page, padded to eight bytes so it is stored with one copy.
struct PaddedForm {
    char bytes[8];
    size_t length;
};

/// The forms of bytes 0 to N - 1: each escaped byte's replacement; with `plainAsItself`, the
/// bytes that need no escaping stand for themselves (all but 0), else they are empty.
template <size_t N>
constexpr std::array<PaddedForm, N> paddedForms(bool plainAsItself) {
    std::array<PaddedForm, N> forms{};
    for (size_t c = 0; c < N; ++c) {
        const std::string_view replacement = HtmlWriter::escapeOf(static_cast<uint8_t>(c));
        if (replacement.empty() && plainAsItself && c != 0) {
            forms[c].bytes[0] = static_cast<char>(c);
            forms[c].length = 1;
        } else {
            for (size_t i = 0; i < replacement.size(); ++i) forms[c].bytes[i] = replacement[i];
            forms[c].length = replacement.size();
        }
    }
    return forms;
}

/// How each ASCII code is written from version 6: its escaped form (empty for code 0).
constexpr auto asciiForms = paddedForms<0x80>(true);

/// Writes `count` codes into `text` (pieceRoom bytes) as the page shows them; returns the
/// bytes written. Only ASCII needs escaping, and UTF-8 sequences of other codes hold no ASCII
/// bytes, so escaping code by code equals escaping the whole text.
size_t encodeCodes(const uint16_t* codes, size_t count, bool utf8, char* text) {
    size_t length = 0;
    if (!utf8) {
        // Older movies carry the page's own byte encoding: each code goes out as is, its high
        // byte first when it has one.
        for (size_t i = 0; i < count; ++i) {
            const uint16_t code = codes[i];
            if (code > 0xFF) text[length++] = static_cast<char>(code >> 8);
            text[length++] = static_cast<char>(code & 0xFF);
        }
        return length;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint16_t code = codes[i];
        if (code < 0x80) {
            std::memcpy(text + length, asciiForms[code].bytes, 8);
            length += asciiForms[code].length;
        } else {
            length += encodeUtf8(code, text + length);
        }
    }
    return length;
}

#ifdef __SSE2__
/// Bit i set where byte i of `block` needs escaping.
int escapeMarks(__m128i block) {
    // '<' and '>' differ only in bit 1, '"' and '&' only in bit 2.
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(
            _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(~0x02)), _mm_set1_epi8('<')),
            _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(~0x04)), _mm_set1_epi8('"'))),
        _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
    return _mm_movemask_epi8(marks);
}

/// Each escaped byte's replacement (empty for the others).
constexpr auto escapeForms = paddedForms<256>(false);

/// Copies `n` bytes from `from` to `to` (apart) in blocks of sixteen, the last one reaching back
/// over bytes already copied: nothing outside either run is read or written.
void copyBlocks(char* to, const char* from, size_t n) {
    if (n < 16) {
        std::memcpy(to, from, n);
        return;
    }
    for (size_t i = 0; i < n - 16; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
}

/// Writes `s` escaped at `out` and returns the end of what it wrote, taking sixteen bytes at a
/// time: each block is stored whole up to its first byte that needs escaping. Stores reach up
/// to 16 bytes past the returned end, so `out` needs room for 6 x (size) + 16 bytes.
char* writeEscapedBlocks(std::string_view s, char* out) {
    const char* in = s.data();
    const char* const end = in + s.size();
    // Bytes just before `out` that are plain copies of those just before `in`.
    size_t copied = 0;
    while (in != end) {
        const auto left = static_cast<size_t>(end - in);
        __m128i block;
        int marks;
        size_t back = 0;  // bytes of the block before `in`
        if (left >= 16) {
            block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            marks = escapeMarks(block);
        } else if (s.size() >= 16 && copied >= 16 - left) {
            // The last sixteen bytes, reaching back over bytes already copied as they are:
            // storing them again changes nothing.
            back = 16 - left;
            block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
            marks = escapeMarks(block) >> back;
        } else {
            // The last bytes, moved into a block of zeros (which need no escaping): nothing past
            // `s` is read.
            alignas(16) char tail[16] = {};
            std::memcpy(tail, in, left);
            block = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            marks = escapeMarks(block);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out - back), block);
        if (marks == 0) {
            const size_t taken = std::min<size_t>(left, 16);
            in += taken;
            out += taken;
            copied += taken;
            continue;
        }
        const auto plain = static_cast<size_t>(std::countr_zero(static_cast<unsigned>(marks)));
        const PaddedForm& form = escapeForms[static_cast<uint8_t>(in[plain])];
        std::memcpy(out + plain, form.bytes, sizeof form.bytes);
        out += plain + form.length;
        in += plain + 1;
        copied = 0;
    }
    return out;
}
#endif

}  // namespace

void HtmlWriter::beginPage(uint16_t version) {
    movieVersion = version;
    out.putString("<html>\n");
    out.putString("<head>\n");
    if (version >= 6) {
        out.putString("<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">\n");
    }
    out.putString("<title></title>\n");
    out.putString("</head>\n");
    out.putString("<body>\n");
}

void HtmlWriter::endPage() {
    out.putString("</body>\n");
    out.putString("</html>\n");
}

void HtmlWriter::beginParagraph() { out.putString("<p>"); }

void HtmlWriter::glyphCodes(const uint16_t* codes, size_t count) {
    // One call per glyph record instead of one per glyph.
    char text[pieceRoom];
    for (size_t done = 0; done < count;) {
        const size_t piece = std::min(count - done, codesPerPiece);
        const size_t length = encodeCodes(codes + done, piece, movieVersion >= 6, text);
        if (length > 0) out.putString({text, length});
        done += piece;
    }
}

bool HtmlWriter::glyphForms(const uint16_t* codes, size_t count, GlyphForm* forms) {
    for (size_t i = 0; i < count; ++i) {
        char text[8 + 8];  // one code takes at most 6 bytes, and encodeCodes copies 8 at once
        const size_t length = encodeCodes(codes + i, 1, movieVersion >= 6, text);
        std::memcpy(forms[i].bytes, text, sizeof forms[i].bytes);
        forms[i].length = static_cast<uint8_t>(length);
    }
    return true;
}

void HtmlWriter::glyphText(std::string_view text) {
    if (!text.empty()) out.putString(text);
}

void HtmlWriter::lineBreak() { out.putString("<br>"); }

void HtmlWriter::endParagraph() { out.putString("</p>\n"); }

void HtmlWriter::paragraph(std::string_view text) {
    // One call for the paragraph, however many bytes of it need escaping.
    assembly.assign("<p>");
    appendEscaped(assembly, text);
    assembly.append("</p>\n");
    out.putString(assembly);
}

void HtmlWriter::markup(std::string_view html) {
    out.putString(html);
    out.putChar('\n');
}

void HtmlWriter::link(std::string_view url, LinkSource) {
    // The anchor goes out in one piece: a movie may hold links by the hundred thousand. Most
    // are short enough to be put together on the stack, without the string's bookkeeping.
    constexpr std::string_view open = "<a href=\"", middle = "\">", close = "</a>\n";
    constexpr size_t shortLink = 256;
#ifdef __SSE2__
    // Escaped sixteen bytes at a time, the copy for the text taken from the escaped form.
    if (url.size() <= shortLink && !settings.referencePaths) {
        char text[open.size() + 2 * 6 * shortLink + middle.size() + close.size() + 16];
        std::memcpy(text, open.data(), open.size());
        char* const escaped = text + open.size();
        char* end = writeEscapedBlocks(url, escaped);
        const auto escapedLength = static_cast<size_t>(end - escaped);
        std::memcpy(end, middle.data(), middle.size());
        end += middle.size();
        copyBlocks(end, escaped, escapedLength);
        end += escapedLength;
        std::memcpy(end, close.data(), close.size());
        end += close.size();
        out.putString({text, static_cast<size_t>(end - text)});
        return;
    }
#endif
    if (url.size() <= shortLink) {
        char text[open.size() + 2 * 6 * shortLink + middle.size() + close.size()];
        char* end = std::copy(open.begin(), open.end(), text);
        char* const escaped = end;
        forEachEscapedPiece(url, [&end](std::string_view piece) {
            end = std::copy(piece.begin(), piece.end(), end);
        });
        const size_t escapedLength = static_cast<size_t>(end - escaped);
        end = std::copy(middle.begin(), middle.end(), end);
        end = std::copy(escaped, escaped + escapedLength, end);
        end = std::copy(close.begin(), close.end(), end);
        out.putString({text, static_cast<size_t>(end - text)});
        return;
    }
    assembly.assign(open.data());
    appendEscaped(assembly, url);
    const size_t escapedLength = assembly.size() - open.size();
    assembly.append(middle.data());
    assembly.reserve(assembly.size() + escapedLength + close.size());  // the copy reads from it
    assembly.append(assembly.data() + open.size(), escapedLength);
    assembly.append(close.data());
    out.putString(assembly);
}

}  // namespace reelscan
