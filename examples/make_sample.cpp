// Writes the bundled sample movie: `make_sample PATH`.
#include <cstdio>

#include "tests/support/movie_builder.h"

using namespace reelscan::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT\n");
        return 2;
    }
    // A plain and an HTML edit field, then links: the filter keeps the web address, the page
    // and the image, and drops the variable name, the message and the mail address (which
    // `-p mailto` would let through).
    const Bytes tags = editText({.text = "Type your name & press <Enter>"}) +
                       editText({.text = "<p><b>Welcome</b> to the sample</p>", .html = true}, 2) +
                       actionsTag({
                           constantsAction({"score", "http://www.example.com"}),
                           pushStrings({"Well done!", "help/index.html"}),
                           urlAction("mailto:someone@example.com", "_blank"),
                       }) +
                       initActionsTag(3, {urlAction("images/logo.gif")});
    const Bytes data = movie(tags, {.version = 6, .compressed = true});
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
