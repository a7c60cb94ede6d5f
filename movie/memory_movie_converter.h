// A converter that reads its movie from memory and collects the page and the diagnostics in
// memory: for embedding, tests and fuzzing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "movie/movie_converter.h"

namespace reelscan {

class MemoryMovieConverter : public MovieConverter {
public:
    MemoryMovieConverter() = default;
    /// The converter reads `movie` in place: the bytes must outlive every convert() call.
    explicit MemoryMovieConverter(std::string_view movie) : input(movie) {}
    explicit MemoryMovieConverter(std::string&&) = delete;  // would dangle

    /// The movie the next convert() reads; the bytes must outlive that call.
    void setInput(std::string_view movie) {
        input = movie;
        consumed = 0;
    }
    void setInput(std::string&&) = delete;  // would dangle
    /// Converts the movie set last; the page and diagnostics accumulate across calls.
    bool convertInput() {
        consumed = 0;
        return convert();
    }

    const std::string& page() const { return pageText; }
    /// Each diagnostic as reported: "reelscan: " followed by the message line.
    const std::vector<std::string>& diagnostics() const { return messages; }
    void clearOutput() {
        pageText.clear();
        messages.clear();
    }

protected:
    void putChar(int c) override { pageText.push_back(static_cast<char>(c)); }
    void putString(std::string_view s) override { pageText.append(s); }
    size_t readBytes(void* dst, size_t count) override;
    void reportError(const char* message) override {
        messages.push_back(std::string("reelscan: ") + message);
    }

private:
    std::string_view input;
    size_t consumed = 0;
    std::string pageText;
    std::vector<std::string> messages;
};

}  // namespace reelscan
