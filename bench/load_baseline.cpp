// SPDX-License-Identifier: MIT
// The floor of the converter's design, timed beside it: what loading a movie costs before any
// tag is looked at.
//
//   load_baseline MOVIE
//
// A compressed movie ("KMQ"): read the file into memory and inflate its body with zlib's
// one-shot uncompress into a buffer of the size the header announces. A plain movie: read the
// file into a buffer of the announced size. Exit status 0 when the body was obtained whole.
//
// Built with REELSCAN_FLOOR_LIBDEFLATE (as load_baseline_libdeflate), it inflates with
// libdeflate instead: the floor of a converter that inflated with libdeflate alone.
#include <sys/stat.h>
#include <zlib.h>

#ifdef REELSCAN_FLOOR_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

// Allocated as the converter allocates its movie and scratch areas, so the floor pays the same
// page faults as the tool.
#include "movie/untouched_memory.h"

namespace {

using reelscan::allocateUntouched;

size_t readAll(std::FILE* in, uint8_t* dst, size_t count) {
    size_t total = 0;
    while (total < count) {
        const size_t n = std::fread(dst + total, 1, count - total, in);
        if (n == 0) break;
        total += n;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_baseline MOVIE\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) return 1;
    uint8_t header[8];
    if (readAll(in, header, 8) != 8) return 1;
    const uint32_t length = uint32_t{header[4]} | uint32_t{header[5]} << 8 |
                            uint32_t{header[6]} << 16 | uint32_t{header[7]} << 24;
    if (length < 8) return 1;
    std::unique_ptr<uint8_t[]> movie = allocateUntouched<uint8_t>(length);
    if (!movie) return 1;
    std::memcpy(movie.get(), header, 8);

    bool ok;
    if (std::memcmp(header, "KMQ", 3) == 0) {
        struct stat st;
        if (fstat(fileno(in), &st) != 0 || st.st_size < 8) return 1;
        const size_t streamSize = static_cast<size_t>(st.st_size) - 8;
        std::unique_ptr<uint8_t[]> stream = allocateUntouched<uint8_t>(streamSize);
        if (!stream) return 1;
        const size_t n = readAll(in, stream.get(), streamSize);
#ifdef REELSCAN_FLOOR_LIBDEFLATE
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        size_t produced = 0;
        ok = d && libdeflate_zlib_decompress(d, stream.get(), n, movie.get() + 8, length - 8,
                                             &produced) == LIBDEFLATE_SUCCESS;
        libdeflate_free_decompressor(d);
#else
        uLongf produced = length - 8;
        ok = uncompress(movie.get() + 8, &produced, stream.get(), n) == Z_OK;
#endif
    } else {
        ok = readAll(in, movie.get() + 8, length - 8) == length - 8;
    }
    std::fclose(in);
    return ok ? 0 : 1;
}
