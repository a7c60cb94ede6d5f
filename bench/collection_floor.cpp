// SPDX-License-Identifier: MIT
// The floor of the collection benchmark: one process and the same number of threads as
// reelscan-batch, each reading and inflating movies of the list and doing nothing else.
//
//   collection_floor --jobs N LIST
//
// LIST holds one movie per line (the path, then optional tab-separated columns). A compressed
// movie is read whole into memory and its body inflated with zlib's one-shot uncompress into a
// buffer of the size its header announces; a plain movie is only read. Exit status 0 when
// every body was obtained whole.
//
// Built with REELSCAN_FLOOR_LIBDEFLATE (as collection_floor_libdeflate), it inflates with
// libdeflate instead, one decompressor per thread: the floor of the fastest inflater we know.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#ifdef REELSCAN_FLOOR_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Allocated as the converter allocates its movie, so the floor pays the same page faults.
#include "movie/untouched_memory.h"

namespace {

bool readWhole(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t size = lseek(fd, 0, SEEK_END);
    bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    return got == static_cast<ssize_t>(bytes.size());
}

bool load(const std::string& path) {
    std::string file;
    if (!readWhole(path, file) || file.size() < 8) return false;
    const auto* header = reinterpret_cast<const uint8_t*>(file.data());
    const uint32_t length = uint32_t{header[4]} | uint32_t{header[5]} << 8 |
                            uint32_t{header[6]} << 16 | uint32_t{header[7]} << 24;
    if (length < 8) return false;
    if (std::memcmp(header, "KMQ", 3) != 0) return true;
    std::unique_ptr<uint8_t[]> movie = reelscan::allocateUntouched<uint8_t>(length);
    if (!movie) return false;
#ifdef REELSCAN_FLOOR_LIBDEFLATE
    thread_local const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
        decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    size_t produced = 0;
    return decompressor &&
           libdeflate_zlib_decompress(decompressor.get(), header + 8, file.size() - 8,
                                      movie.get() + 8, length - 8, &produced) == LIBDEFLATE_SUCCESS;
#else
    uLongf produced = length - 8;
    return uncompress(movie.get() + 8, &produced, header + 8, file.size() - 8) == Z_OK;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "--jobs") != 0 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: collection_floor --jobs N LIST\n");
        return 2;
    }
    const int jobs = std::atoi(argv[2]);
    std::vector<std::string> paths;
    std::ifstream list(argv[3]);
    for (std::string line; std::getline(list, line);) {
        paths.push_back(line.substr(0, line.find('\t')));
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> allLoaded{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t) {
        threads.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                if (!load(paths[i])) allLoaded = false;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return allLoaded ? 0 : 1;
}
