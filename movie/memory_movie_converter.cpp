// SPDX-License-Identifier: MIT
#include "movie/memory_movie_converter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "movie/area_pool.h"

namespace reelscan {

bool MemoryMovieConverter::convertInput() {
    pageStart = pageOut ? 0 : pageText.size();
    const size_t reported = messages.size();
    const auto attempt = [&] {
        consumed = 0;
        sent = 0;
        pageEnd =
            pageLimit == 0 || pageLimit > SIZE_MAX - pageStart ? SIZE_MAX : pageStart + pageLimit;
        pastLimit = false;
        return convert();
    };
    const bool areasKept = keptAreaBytes() > 0;
    bool ok = attempt();
    if (!ok && failure() == ErrorCode::OutOfMemory && areasKept && !(pageOut && sent > 0)) {
        // The memory this thread kept from earlier movies may be what was missing: a movie
        // that a new process converts must not fail for it, so it is converted again without.
        // (Not once a part of its page went out: memory runs short while loading, before.)
        releaseKeptAreas();
        pageText.resize(pageStart);
        messages.resize(reported);
        ok = attempt();
    }
    pageEnd = SIZE_MAX;
    if (pastLimit) {
        pageText.shrink_to_fit();  // the taken-back page may have held up to the limit
        setFailure(ErrorCode::PageTooLarge);
        ok = false;
    }
    // The converter reports only what the command-line tool always reported; every other
    // failure is named here, so that no failure goes without a diagnostic.
    if (!ok && messages.size() == reported) {
        try {
            const std::string line = "error: " + std::string(conversionMessage(failure())) + "\n";
            reportError(line.c_str());
        } catch (const std::bad_alloc&) {
            // Out of memory even for the message: the failure's code still tells why.
        }
    }
    return ok;
}

void MemoryMovieConverter::overLimit() {
    pastLimit = true;
    if (pageOut) {
        pageEnd = sent;
    } else {
        pageText.resize(pageStart);
        pageEnd = pageStart;
    }
}

size_t MemoryMovieConverter::readBytes(void* dst, size_t count) {
    const size_t n = std::min(count, input.size() - consumed);
    if (n) std::memcpy(dst, input.data() + consumed, n);
    consumed += n;
    return n;
}

}  // namespace reelscan
