// Binds the converter to standard streams or named files.
#pragma once

#include <cstdio>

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
    std::FILE* input = nullptr;   // borrowed, set only during convertFile
    std::FILE* output = nullptr;  // borrowed, set only during convertFile
};

}  // namespace reelscan
