// SPDX-License-Identifier: MIT
// A converter whose inside is open to tests: readers, walkers, handlers and the state they
// leave, driven directly on fragments of movies.
#pragma once

#include "movie/memory_movie_converter.h"

namespace reelscan::test {

// Opens the converter's internals to tests by redeclaring inherited members as public, so that a
// test can call a reader or handler directly and then look at the state it left. It adds no
// behaviour or state of its own. Each name must be accessible to a derived class for its
// using-declaration to compile, so making one private in the base, or renaming it, breaks this
// class.
class ConverterProbe : public MemoryMovieConverter {
public:
    /// Reads `movie` in place, as MemoryMovieConverter does, on the shortcuts or the reference.
    explicit ConverterProbe(std::string_view movie = {}, Paths paths = Paths::Shortcuts)
        : MemoryMovieConverter(movie, paths) {}
    // The movie is held as a view, so a temporary string would be gone before the first read. A
    // temporary std::string prefers this overload and fails to compile, while a named string still
    // converts to a view and must outlive the probe.
    explicit ConverterProbe(std::string&&, Paths = Paths::Shortcuts) = delete;  // would dangle
    // Lets a test choose the paths without giving a movie; the input is then empty.
    explicit ConverterProbe(Paths paths) : MemoryMovieConverter({}, paths) {}

    using MovieConverter::beginReading;
    using MovieConverter::walkTags;

    using MovieConverter::readBits;
    using MovieConverter::readColor;
    using MovieConverter::readEventFlags;
    using MovieConverter::readRecordHeader;
    using MovieConverter::readRect;
    using MovieConverter::readSignedBits;
    using MovieConverter::readString;
    using MovieConverter::readU16;
    using MovieConverter::readU32;
    using MovieConverter::readU8;
    using MovieConverter::seek;
    using MovieConverter::skip;

    using MovieConverter::readColorTransform;
    using MovieConverter::readMatrix;
    using MovieConverter::readShapeRecord;
    using MovieConverter::readStyleArrays;

    using MovieConverter::putParagraph;

    using MovieConverter::handleButton;
    using MovieConverter::handleButton2;
    using MovieConverter::handleEditText;
    using MovieConverter::handleFont;
    using MovieConverter::handleFont2;
    using MovieConverter::handleFontInfo;
    using MovieConverter::handlePlace2;
    using MovieConverter::handleScriptBlock;
    using MovieConverter::handleText;

    using MovieConverter::emitLink;
    using MovieConverter::isLink;
    using MovieConverter::isStrictWebAddress;
    using MovieConverter::matchesList;
    using MovieConverter::scanActions;
    using MovieConverter::startsWithNoCase;

    using MovieConverter::bitsBuffered;
    using MovieConverter::bufferedBits;
    using MovieConverter::bytesLookedAt;
    using MovieConverter::currentTagEnd;
    using MovieConverter::cursor;
    using MovieConverter::fontTable;
    using MovieConverter::loadedLength;
    using MovieConverter::lookLimit;
    using MovieConverter::movieHeader;
};

}  // namespace reelscan::test
