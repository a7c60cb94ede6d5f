// SPDX-License-Identifier: MIT
// A converter that reads its movie from memory and collects the page and the diagnostics in
// memory: for embedding, tests and fuzzing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "movie_converter.h"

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
    /// The most bytes one convertInput() may add to the page; 0 (the default) for no limit.
    /// A conversion whose page would grow past it writes nothing more from then on (the walk
    /// runs on to its end, within the work bound), takes back what it wrote, reports
    /// "error: page larger than the limit" and fails with ErrorCode::PageTooLarge.
    void setPageLimit(size_t bytes) { pageLimit = bytes; }
    /// Hands the page to `out` as it is written instead of collecting it; null collects it
    /// again. Under a page limit nothing more goes to `out` once the limit is passed, but what
    /// went cannot be taken back: the receiver drops it when the conversion fails. `out` must
    /// outlive every convert() call.
    void streamPage(reelscan::ByteOutput* out) { pageOut = out; }
    /// Whether the conversion under way (or the last one) passed the page limit.
    bool pastPageLimit() const { return pastLimit; }
    /// Converts the movie set last, as a new converter would; the page and diagnostics
    /// accumulate across calls. Every failure is reported once, "error: " followed by
    /// conversionMessage(failure()), the body's and memory's included.
    bool convertInput();

    const std::string& page() const { return pageText; }
    /// Hands the page over without copying it, leaving the converter's page empty.
    std::string takePage() { return std::exchange(pageText, {}); }
    /// Each diagnostic as reported: "reelscan: " followed by the message line.
    const std::vector<std::string>& diagnostics() const { return messages; }
    void clearOutput() {
        pageText.clear();
        messages.clear();
    }

protected:
    /// For subclasses that compare both ways (see Paths).
    MemoryMovieConverter(std::string_view movie, Paths paths)
        : MovieConverter(paths), input(movie) {}

    void putChar(int c) override {
        if (pageOut) {
            const char byte = static_cast<char>(c);
            send(std::string_view(&byte, 1));
        } else if (pageText.size() < pageEnd) {
            pageText.push_back(static_cast<char>(c));
        } else {
            overLimit();
        }
    }
    void putString(std::string_view s) override {
        if (pageOut) {
            send(s);
        } else if (s.size() <= pageEnd - pageText.size()) {
            pageText.append(s);
        } else {
            overLimit();
        }
    }
    size_t readBytes(void* dst, size_t count) override;
    void reportError(const char* message) override {
        messages.push_back(std::string("reelscan: ") + message);
    }

private:
    /// Takes back what this conversion collected and lets nothing more in.
    void overLimit();
    void send(std::string_view s) {
        if (s.size() <= pageEnd - sent) {
            sent += s.size();
            pageOut->putString(s);
        } else {
            overLimit();
        }
    }

    std::string_view input;
    size_t consumed = 0;
    std::string pageText;
    reelscan::ByteOutput* pageOut = nullptr;
    size_t sent = 0;  // of this conversion's page, when it goes to pageOut
    std::vector<std::string> messages;
    size_t pageLimit = 0;
    /// Where this conversion's page began (in pageText, or 0 when it goes to pageOut), and
    /// where it must end: pageStart + pageLimit; SIZE_MAX, which no page reaches, without a
    /// limit; no further than it got once the limit was passed.
    size_t pageStart = 0;
    size_t pageEnd = SIZE_MAX;
    bool pastLimit = false;
};

}  // namespace reelscan
