// SPDX-License-Identifier: MIT
// The movie whose output dwarfs its input, for measuring the memory a conversion needs: a
// compressed body of URL actions that names the same link about two million times.
//
//   link_flood write FILE [MIB]   writes the movie, a body of MIB MiB (default 64)
//   link_flood embed FILE         converts FILE with the embedding call, as a program would
//
// bench/peak runs the tools and `embed` under run_timed and reports their peak memory.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "movie/embed.h"
#include "tests/support/movie_builder.h"

int main(int argc, char** argv) {
    const std::string command = argc >= 3 ? argv[1] : "";
    if (command == "write" && argc <= 4) {
        const size_t mib = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 64;
        const std::string movie = reelscan::test::linkFlood(mib << 20);
        std::ofstream(argv[2], std::ios::binary) << movie;
        return 0;
    }
    if (command == "embed" && argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string movie((std::istreambuf_iterator<char>(in)), {});
        const reelscan::Conversion result = reelscan::convertToHtml(movie);
        std::printf("%s, page %zu bytes, %zu texts, %zu links\n", result.ok ? "ok" : "failed",
                    result.page.size(), result.texts.size(), result.links.size());
        return result.ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: link_flood write FILE [MIB] | link_flood embed FILE\n");
    return 2;
}
