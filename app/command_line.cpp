#include "app/command_line.h"

#include <cstdio>

#include "app/file_movie_converter.h"

namespace reelscan {

namespace {

constexpr int buildNumber = 11;

int usage() {
    std::fprintf(stderr, "reelscan: Convert QMV to HTML [build %d]\n", buildNumber);
    std::fputs("Writes the text a movie shows and the links its actions open as one HTML page.\n\n",
               stderr);
    std::fputs("usage: reelscan [-l][-t][-o outputFile][-p prefixes][-s suffixes] inputFile\n\n",
               stderr);
    std::fputs("       -l dumps links only\n", stderr);
    std::fputs("       -t dumps text only\n", stderr);
    std::fputs("       -o to specify a filename for the output\n", stderr);
    std::fputs("       -p to specify a prefixes filter string in the form \"pre1|pre2\"\n", stderr);
    std::fputs("       -s to specify a suffixes filter string in the form \"suf1|suf2\"\n", stderr);
    std::fputs("       use - for inputFile if using stdin for the qmv buffer\n", stderr);
    return -1;
}

int commandLineError(const char* line) {
    std::fputs(line, stderr);
    return usage();
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    if (argc <= 1) return usage();

    FileMovieConverter converter;
    const char* inputName = nullptr;
    const char* outputName = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Anything not starting with '-' names the input, the empty argument included; a lone
        // "-" names standard input.
        if (arg[0] != '-' || arg[1] == '\0') {
            if (inputName != nullptr) {
                return commandLineError("reelscan: error: inputFile specified more than once!\n");
            }
            inputName = arg;
            continue;
        }
        // Only the first two characters of a switch count.
        switch (arg[1]) {
            case 'l': converter.setLinksOnly(); break;
            case 't': converter.setTextOnly(); break;
            case 'o':
            case 'p':
            case 's': {
                // The value is the next argument taken verbatim; a switch with no value left
                // is ignored.
                if (i + 1 >= argc) break;
                const char* value = argv[++i];
                if (arg[1] == 'o') outputName = value;
                if (arg[1] == 'p') converter.setPrefixes(value);
                if (arg[1] == 's') converter.setSuffixes(value);
                break;
            }
            default: return commandLineError("reelscan: error: unknown command line switch!\n");
        }
    }
    if (inputName == nullptr) {
        return commandLineError("reelscan: error: inputFile is a required parameter!\n");
    }
    return converter.convertFile(inputName, outputName) ? 0 : 1;
}

}  // namespace reelscan
