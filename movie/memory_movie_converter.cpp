#include "movie/memory_movie_converter.h"

#include <algorithm>
#include <cstring>

namespace reelscan {

size_t MemoryMovieConverter::readBytes(void* dst, size_t count) {
    const size_t n = std::min(count, input.size() - consumed);
    if (n) std::memcpy(dst, input.data() + consumed, n);
    consumed += n;
    return n;
}

}  // namespace reelscan
