// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "app/file_movie_converter.h"
#include "app/version.h"

namespace reelscan {

namespace {

/// The usage text, on `out`.
void printUsage(FILE* out) {
    std::fprintf(out, "reelscan: Convert QMV to HTML [build %d]\n", buildNumber);
    std::fputs("Writes the text a movie shows and the links its actions open as one HTML page.\n\n",
               out);
    std::fputs("usage: reelscan [-l][-t][-o outputFile][-p prefixes][-s suffixes] inputFile\n\n",
               out);
    std::fputs("       -l dumps links only\n", out);
    std::fputs("       -t dumps text only\n", out);
    std::fputs("       -o to specify a filename for the output\n", out);
    std::fputs("       -p to specify a prefixes filter string in the form \"pre1|pre2\"\n", out);
    std::fputs("       -s to specify a suffixes filter string in the form \"suf1|suf2\"\n", out);
    std::fputs("       use - for inputFile if using stdin for the qmv buffer\n", out);
}

int usage() {
    printUsage(stderr);
    return -1;
}

/// --help: the usage text and where to read more, on standard output.
int help() {
    printUsage(stdout);
    std::fputs(
        "       -x reads later forms too: third-form fonts, the string tables of compiled\n"
        "          scripts, and well-formed web addresses the filters would drop\n"
        "\nTo convert many movies in one process (directories, lists of names, JSON lines),\n"
        "use reelscan-batch. Manual pages: reelscan(1), reelscan-batch(1).\n",
        stdout);
    return 0;
}

int printVersion() {
    std::printf("reelscan %s [build %d]\n", projectVersion, buildNumber);
    return 0;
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
        // Only these exact words; anything else starting with "--" is still an unknown switch
        // by its first two characters.
        if (std::strcmp(arg, "--help") == 0) return help();
        if (std::strcmp(arg, "--version") == 0) return printVersion();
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
            case 'l':
                converter.setLinksOnly();
                break;
            case 't':
                converter.setTextOnly();
                break;
            case 'x':
                converter.setExtended(true);
                break;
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
            default:
                return commandLineError("reelscan: error: unknown command line switch!\n");
        }
    }
    if (inputName == nullptr) {
        return commandLineError("reelscan: error: inputFile is a required parameter!\n");
    }
    return converter.convertFile(inputName, outputName) ? 0 : 1;
}

}  // namespace reelscan
