// SPDX-License-Identifier: MIT
// Converts the movie named on the command line in memory and prints its page, links only when
// "-l" comes first: `consumer [-l] MOVIE`.
#include <reelscan/movie/embed.h>
#include <reelscan/movie/version.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    // A library of another release than the headers is a broken install.
    if (std::strcmp(reelscan::version(), REELSCAN_VERSION_STRING) != 0) {
        std::cerr << "consumer: headers " REELSCAN_VERSION_STRING ", library "
                  << reelscan::version() << "\n";
        return 3;
    }
    reelscan::ConvertOptions options;
    int arg = 1;
    if (argc > 1 && std::string_view(argv[1]) == "-l") {
        options.content = reelscan::Content::LinksOnly;
        ++arg;
    }
    if (arg + 1 != argc) {
        std::cerr << "usage: consumer [-l] MOVIE\n";
        return 2;
    }
    std::ifstream in(argv[arg], std::ios::binary);
    const std::string movie{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const reelscan::Conversion result = reelscan::convertToHtml(movie, options);
    for (const std::string& line : result.diagnostics) std::cerr << line;
    if (!result.ok) std::cerr << "code: " << reelscan::errorCodeName(result.error) << "\n";
    std::cout << result.page;
    return result.ok ? 0 : 1;
}
