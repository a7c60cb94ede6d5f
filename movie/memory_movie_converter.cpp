// SPDX-License-Identifier: MIT
#include "movie/memory_movie_converter.h"

#include <algorithm>
#include <cstring>

namespace reelscan {

bool MemoryMovieConverter::convertInput() {
    consumed = 0;
    pageStart = pageText.size();
    pageEnd = pageLimit == 0 || pageLimit > SIZE_MAX - pageStart ? SIZE_MAX : pageStart + pageLimit;
    pastLimit = false;
    const bool ok = convert();
    pageEnd = SIZE_MAX;
    if (!pastLimit) return ok;
    pageText.shrink_to_fit();  // the taken-back page may have held up to the limit
    reportError("error: page larger than the limit\n");
    return false;
}

void MemoryMovieConverter::overLimit() {
    pastLimit = true;
    pageText.resize(pageStart);
    pageEnd = pageStart;
}

size_t MemoryMovieConverter::readBytes(void* dst, size_t count) {
    const size_t n = std::min(count, input.size() - consumed);
    if (n) std::memcpy(dst, input.data() + consumed, n);
    consumed += n;
    return n;
}

}  // namespace reelscan
