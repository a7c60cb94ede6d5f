// SPDX-License-Identifier: MIT
// The web archive of the collection benchmark: every movie of a collection's list as an HTTP
// response record, each record in a gzip member of its own, as crawlers write them.
//
//   make_collection_warc LIST ARCHIVE
//
// LIST is make_collection's: one movie per line, its path first, then tab-separated columns.
// Each record's URL is the movie's path under http://collection.example/.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/archive_writer.h"

using namespace reelscan::test;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_collection_warc LIST ARCHIVE\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    std::ofstream out(argv[2], std::ios::binary);
    std::string line;
    unsigned count = 0;
    while (std::getline(list, line)) {
        const std::string path = line.substr(0, line.find('\t'));
        std::ifstream in(path, std::ios::binary);
        const Bytes movie{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.is_open() || movie.empty()) {
            std::fprintf(stderr, "make_collection_warc: cannot read %s\n", path.c_str());
            return 1;
        }
        // Numbered ids, so the archive is the same on every run.
        char id[64];
        std::snprintf(id, sizeof id, "<urn:uuid:00000000-0000-4000-8000-%012u>", ++count);
        const std::string name = path.substr(path.find_last_of('/', path.find_last_of('/') - 1));
        out << gzipMember(warcRecord({.url = "http://collection.example" + name,
                                      .id = id,
                                      .block = httpResponse({.body = movie})}));
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_collection_warc: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
