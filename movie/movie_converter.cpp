// SPDX-License-Identifier: MIT
// The converter's life: construction, a fresh start for every movie and its release, the sink
// its handlers write to, and reading fragments.
#include "movie/movie_converter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "movie/area_pool.h"
#include "movie/html_writer.h"
#include "movie/untouched_memory.h"
#include "text/font_table.h"
#include "text/static_text.h"

namespace reelscan {

MovieConverter::MovieConverter(Paths paths)
    : paths(paths),
      fonts(std::make_unique<FontTable>()),
      glyphForms(std::make_unique<GlyphFormCache>()),
      html(std::make_unique<HtmlWriter>(
          static_cast<ByteOutput&>(*this),
          HtmlWriter::Settings{.referencePaths = paths == Paths::Reference})) {
    buffer.bytes = std::make_unique<GrowingArea>();
    reader.useReferencePaths(paths == Paths::Reference);
    sink = html.get();
}

MovieConverter::~MovieConverter() = default;

void MovieConverter::startMovie() {
    header = {};
    failed = ErrorCode::None;
    *fonts = FontTable();
    fillBits = 0;
    lineBits = 0;
    linkSource = LinkSource::FrameActions;
}

void MovieConverter::release() {
    reader.detach();
    glyphForms->clear();
    returnArea(AreaUse::Movie, std::move(*buffer.bytes));
    buffer.loaded = 0;
    movieLength = 0;
    firstTagPosition = 0;
}

void MovieConverter::usePageSink(PageSink* other) { sink = other ? other : html.get(); }

PageSink& MovieConverter::htmlWriter() { return *html; }

void MovieConverter::beginReading(std::string_view bytes, uint16_t movieVersion) {
    release();
    // One byte at least, so the reader always has an address to stand on.
    if (!buffer.bytes->resize(std::max<size_t>(bytes.size(), 1))) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(buffer.bytes->data(), bytes.data(), bytes.size());
    buffer.loaded = bytes.size();
    movieLength = static_cast<uint32_t>(bytes.size());
    reader.attach(buffer.bytes->data(), buffer.loaded, movieVersion);
    html->useVersion(movieVersion);
}

void MovieConverter::putParagraph(std::string_view s) {
    if (textEnabled) sink->paragraph(s);
}

}  // namespace reelscan
