// SPDX-License-Identifier: MIT
// Writes the movies the Python tests and engine recipes convert: `write_movies DIR`. Good movies
// of each kind the records tell apart, and damaged ones.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/movie_builder.h"

using namespace reelscan::test;

namespace {

Bytes linksTag() {
    return actionsTag({
        constantsAction({"score", "http://www.example.com"}),
        pushStrings({"help/../index.html", "docs/guide.pdf"}),
        urlAction("mailto:someone@example.com", "_blank"),
    });
}

/// Text, both kinds of field, and links, plain or compressed.
Bytes fullMovie(bool compressed) {
    return movie(fontAndLines(1, {"First line & more", "<second>"}) +
                     editText({.text = "a plain field"}, 2) +
                     editText({.text = "<p><b>bold</b> field</p>", .html = true}, 3) + linksTag() +
                     initActionsTag(4, {urlAction("images/logo.gif")}),
                 {.version = 6, .compressed = compressed});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_movies DIR\n");
        return 2;
    }
    const Bytes full = fullMovie(false);
    const std::vector<std::pair<std::string, Bytes>> movies = {
        {"full.qmv", full},
        {"packed.qmv", fullMovie(true)},
        // Below version 6 the bytes are Windows-1252.
        {"legacy.qmv",
         movie(fontAndText(1, "caf\xe9 \x80") + actionsTag({urlAction("menu/\xe9t\xe9.html")}),
               {.version = 5})},
        // Later forms that only extended reading sees.
        {"later.qmv",
         movie(scriptTag(scriptBlock({.strings = {"http://www.example.org/", "handler.html"}})) +
                   actionsTag({urlAction("http://www.example.org/start/")}),
               {.version = 9})},
        {"empty.qmv", movie("")},
        {"cut.qmv", full.substr(0, full.size() - 5)},
        {"not-a-movie.qmv", "GIF89a, not a movie at all"},
        {"damaged.qmv", header("KMQ", 6, 400) + "\x78\x9c garbage, not deflate"},
    };
    for (const auto& [name, bytes] : movies) {
        const std::string path = std::string(argv[1]) + "/" + name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (out) ok = std::fclose(out) == 0 && ok;
        if (!ok) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
