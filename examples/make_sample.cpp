// Writes the bundled sample movie: `make_sample PATH`.
#include <cstdio>

#include "tests/support/movie_builder.h"

using namespace reelscan::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT\n");
        return 2;
    }
    const Bytes tags =
        fontAndLines(1, {"Welcome to the sample reel.", "Fonts & glyphs <decoded>", "Third line"}) +
        actionsTag({});
    const Bytes data = movie(tags, {.version = 6, .compressed = true});
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
