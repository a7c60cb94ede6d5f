// SPDX-License-Identifier: MIT
// PageSink: what a conversion shows, as events in page order. Handlers decide what is text and
// what is a link; a sink decides how it looks. The HTML writer turns the events into the page's
// bytes, which it hands to a ByteOutput; other sinks may collect them as structured results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reelscan {

/// Where a piece of text on the page came from.
enum class TextKind {
    StaticText,  // a static text tag: one paragraph
    PlainField,  // the initial text of a plain edit field: one paragraph
    HtmlField,   // the initial markup of an HTML edit field, written unescaped
};

/// Where a link was found.
enum class LinkSource {
    FrameActions,  // frame action tags
    InitActions,   // initialisation actions of a sprite
    Button,        // a button's actions
    ClipEvent,     // a clip event of a placed object
    ScriptBlock,   // the string table of a compiled-script block (extended reading only)
};

/// How a sink writes one glyph code wherever it stands: `length` bytes (at most 7), the first
/// `length` of `bytes`. Eight bytes in all, so a run of forms is put together with one 8-byte
/// copy per glyph.
struct GlyphForm {
    char bytes[7];
    uint8_t length;
};
static_assert(sizeof(GlyphForm) == 8);

/// Where a sink's bytes go: the converter's own output, a file, a string.
class ByteOutput {
public:
    /// Byte `c`: only its low 8 bits count.
    virtual void putChar(int c) = 0;
    virtual void putString(std::string_view s) = 0;

protected:
    ~ByteOutput() = default;
};

class PageSink {
public:
    virtual ~PageSink() = default;

    /// The page opens, for a movie of `version` (which decides how glyph codes are written).
    virtual void beginPage(uint16_t version) = 0;
    /// The page closes after the last tag.
    virtual void endPage() = 0;

    /// A paragraph is put together from runs of glyph codes and line breaks, between these two.
    virtual void beginParagraph() = 0;
    /// Character codes of static text, in the movie's encoding for its version: 16-bit
    /// characters from version 6, raw byte codes (one or two bytes each) below it.
    virtual void glyphCodes(const uint16_t* codes, size_t count) = 0;
    /// For sinks that write every glyph code as the same bytes wherever it stands: fills
    /// `forms` with the form of each of the `count` codes and returns true. Then static text
    /// may hand over runs already in that form through glyphText, which must write exactly
    /// what glyphCodes would. Sinks that write codes some other way keep this default.
    virtual bool glyphForms(const uint16_t* /*codes*/, size_t /*count*/, GlyphForm* /*forms*/) {
        return false;
    }
    /// Glyph codes put together from the forms glyphForms gave.
    virtual void glyphText(std::string_view /*text*/) {}
    /// The text moves to a new line.
    virtual void lineBreak() = 0;
    virtual void endParagraph() = 0;

    /// A whole paragraph of plain text (a plain field's initial text), bytes as stored.
    virtual void paragraph(std::string_view text) = 0;
    /// Markup of the movie's own (an HTML field's initial text), to be written unchanged.
    virtual void markup(std::string_view html) = 0;
    /// An accepted link and where it was found.
    virtual void link(std::string_view url, LinkSource source) = 0;
};

}  // namespace reelscan
