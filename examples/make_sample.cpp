// SPDX-License-Identifier: MIT
// Writes the bundled sample movie: `make_sample PATH`.
#include <cstdio>

#include "tests/support/movie_builder.h"

using namespace reelscan::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT\n");
        return 2;
    }
    // Three lines of static text; a plain and an HTML edit field; then links: the filter keeps
    // the web address, the page and the image, and drops the variable name, the message and
    // the mail address (which `-p mailto` would let through).
    const Bytes tags =
        fontAndLines(1, {"Welcome to the sample reel.", "Fonts & glyphs <decoded>", "Third line"}) +
        editText({.text = "Type your name & press <Enter>"}, 2) +
        editText({.text = "<p><b>Welcome</b> to the sample</p>", .html = true}, 3) +
        actionsTag({
            constantsAction({"score", "http://www.example.com"}),
            pushStrings({"Well done!", "help/index.html"}),
            urlAction("mailto:someone@example.com", "_blank"),
        }) +
        initActionsTag(4, {urlAction("images/logo.gif")});
    const Bytes data = movie(tags, {.version = 6, .compressed = true});
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
