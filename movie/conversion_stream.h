// SPDX-License-Identifier: MIT
// Converting a movie without keeping what it shows: the page, the texts and the links go to a
// receiver as they are found, so the memory a conversion needs follows the movie, not its
// output. reelscan-batch streams pages into their files and items into JSON lines this way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "movie/embed.h"

namespace reelscan {

/// Where convertStreaming hands what a conversion shows, piece by piece as it is found.
class ConversionReceiver {
public:
    /// The movie's version, once its body is loaded and before anything else is handed over
    /// (below version 6, texts and links hold the movie's raw character codes). A conversion
    /// tried again after memory ran out while loading gives it again.
    virtual void movieVersion(unsigned /*version*/) {}
    /// The next bytes of the page.
    virtual void pageBytes(std::string_view bytes) = 0;
    /// The next text, as TextItem::text holds it.
    virtual void text(TextKind kind, std::string_view text) = 0;
    /// The next link, as LinkItem holds it.
    virtual void link(std::string_view url, LinkSource source,
                      const std::optional<std::string>& resolved) = 0;

protected:
    ~ConversionReceiver() = default;
};

/// Converts as convertToHtml does, but hands the page, the texts and the links to `receiver`
/// as they are found instead of keeping them, so the memory a conversion needs follows the
/// movie, not what it shows: the result holds no page, texts or links. A conversion that fails
/// may have handed over a part before it failed (memory ran out, or the page passed
/// `maxPageBytes`, after which nothing more is handed over): the receiver drops it.
/// `maxResultBytes` does not apply. An exception the receiver throws leaves the call; a
/// std::bad_alloc fails the conversion with ErrorCode::OutOfMemory instead.
Conversion convertStreaming(std::string_view movie, const ConvertOptions& options,
                            ConversionReceiver& receiver);

}  // namespace reelscan
