// SPDX-License-Identifier: MIT
// Writes the collection the collection benchmark converts: thousands of small compressed movies
// shaped like those of real sites, in a tree of folders, and a list of them.
//
//   make_collection [--count N] DIR
//
// File sizes follow a log-normal spread with a median of about 50 KB, kept between 1 KB and
// 300 KB. Most of each body is drawing tags the converter skips (shapes, bitmaps, frame ends);
// a few hold texts, edit fields and actions with links. The same count always gives the same
// files, so a collection already in DIR (its list names the same version and count) is reused.
//
// Prints the path of the list: one line per movie, "PATH<TAB>FILE-BYTES<TAB>INFLATED-BYTES".
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/movie_builder.h"

using namespace reelscan::test;

namespace {

// Bump when the content changes, so an older collection is written again.
constexpr int collectionVersion = 1;

constexpr uint16_t tagShowFrame = 1, tagShape = 2, tagBits = 6, tagShape2 = 22;

/// Drawing data: small numbers with now and then a wide one, which deflate shrinks by a fifth
/// or so, like the shapes and bitmaps of real movies.
Bytes filler(std::mt19937_64& random, size_t size) {
    Bytes out(size, '\0');
    for (char& c : out) {
        const uint64_t r = random();
        c = static_cast<char>((r & 7) == 0 ? (r >> 8) : (r >> 8) & 0x1F);
    }
    return out;
}

Bytes movieOfAbout(std::mt19937_64& random, size_t inflated, int number) {
    const std::string n = std::to_string(number);
    Bytes tags;
    // A few texts, fields and actions spread through the drawing tags.
    const int texts = static_cast<int>(random() % 4) + 1;
    const int fields = static_cast<int>(random() % 3);
    const int actions = static_cast<int>(random() % 4) + 1;
    for (int i = 0; i < texts; ++i) {
        tags += fontAndText(static_cast<uint16_t>(10 + i),
                            "Welcome to page " + n + ", part " + std::to_string(i),
                            static_cast<uint16_t>(1000 + i));
    }
    for (int i = 0; i < fields; ++i) {
        tags +=
            editText({.text = "Field " + std::to_string(i) + " of movie " + n, .html = i % 2 == 1},
                     static_cast<uint16_t>(2000 + i));
    }
    const uint16_t shapeCodes[] = {tagShape, tagShape2, tagBits};
    int pendingActions = actions;
    while (tags.size() < inflated) {
        const size_t length = 40 + random() % std::min<size_t>(3000, inflated / 4 + 1);
        tags += tag(shapeCodes[random() % 3], filler(random, length), true);
        if (random() % 4 == 0) tags += tag(tagShowFrame, "");
        if (pendingActions > 0 && random() % 8 == 0) {
            tags += actionsTag({urlAction("http://www.example.com/" + n + "/page" +
                                          std::to_string(pendingActions) + ".html"),
                                pushStrings({"images/m" + n + ".gif", "_root.menu"})});
            --pendingActions;
        }
    }
    for (; pendingActions > 0; --pendingActions) {
        tags += actionsTag({urlAction("http://www.example.com/" + n + "/end.html")});
    }
    return movie(tags, {.version = static_cast<uint8_t>(5 + random() % 4), .compressed = true});
}

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    int count = 5000;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--count" && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (dir.empty() && !arg.starts_with("-")) {
            dir = arg;
        } else {
            dir.clear();
            break;
        }
    }
    if (dir.empty() || count < 1) {
        std::fprintf(stderr, "usage: make_collection [--count N] DIR\n");
        return 2;
    }
    const std::string listPath = dir + "/list.tsv";
    const std::string stamp = dir + "/version";
    const std::string wanted =
        std::to_string(collectionVersion) + " " + std::to_string(count) + "\n";
    if (readFile(stamp) == wanted) {
        std::printf("%s\n", listPath.c_str());
        return 0;
    }
    mkdir(dir.c_str(), 0777);
    std::remove(stamp.c_str());

    std::mt19937_64 random(20261216);
    // Deflate (at the builder's fastest level) leaves about 0.78 of the body; aim the body at
    // the file size wanted.
    std::lognormal_distribution<double> fileSize(std::log(50000.0), 0.9);
    std::string list;
    for (int i = 0; i < count; ++i) {
        const double target = std::clamp(fileSize(random), 1000.0, 300000.0);
        const Bytes m = movieOfAbout(random, static_cast<size_t>(target / 0.78), i);
        char site[16], name[32];
        std::snprintf(site, sizeof site, "/site%02d", i % 50);
        std::snprintf(name, sizeof name, "/movie%04d.qmv", i);
        const std::string folder = dir + site, path = folder + name;
        mkdir(folder.c_str(), 0777);
        const uint32_t length = static_cast<uint8_t>(m[4]) | static_cast<uint8_t>(m[5]) << 8 |
                                static_cast<uint8_t>(m[6]) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(m[7])) << 24;
        if (!writeFile(path, m)) {
            std::fprintf(stderr, "make_collection: cannot write %s\n", path.c_str());
            return 1;
        }
        list += path + "\t" + std::to_string(m.size()) + "\t" + std::to_string(length) + "\n";
    }
    if (!writeFile(listPath, list) || !writeFile(stamp, wanted)) {
        std::fprintf(stderr, "make_collection: cannot write %s\n", listPath.c_str());
        return 1;
    }
    std::printf("%s\n", listPath.c_str());
    return 0;
}
