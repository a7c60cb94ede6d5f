// SPDX-License-Identifier: MIT
// Binds the converter to standard streams or named files.
#pragma once

#include <cstdio>
#include <memory>

#include "movie/movie_converter.h"

namespace reelscan {

class FileMovieConverter : public MovieConverter {
public:
    /// `inputName` absent or "-" reads standard input; `outputName` absent writes standard
    /// output. True when both streams were available, the page was converted and the output
    /// was written, flushed and closed without error.
    bool convertFile(const char* inputName, const char* outputName);

protected:
    void putChar(int c) override;
    void putString(std::string_view s) override;
    size_t readBytes(void* dst, size_t count) override;
    void reportError(const char* message) override;

private:
    /// Hands the gathered bytes to the output stream.
    void flushGathered();

    std::FILE* input = nullptr;   // borrowed, set only during convertFile
    std::FILE* output = nullptr;  // borrowed, set only during convertFile
    /// Page bytes gathered for the output stream, when it is not a terminal: a page comes in
    /// thousands of pieces of a few dozen bytes, each costly as a library call of its own.
    std::unique_ptr<char[]> gathered;
    size_t gatheredLength = 0;
};

}  // namespace reelscan
