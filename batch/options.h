// SPDX-License-Identifier: MIT
// The command line of reelscan-batch: GNU-style options read with getopt_long.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "movie/embed.h"

namespace reelscan::batch {

enum class Format {
    Html,   // one page per movie
    Jsonl,  // one JSON object per movie on one stream
};

struct Options {
    ConvertOptions convert;
    Format format = Format::Html;
    /// --format was given; without it, a run with a web archive among its arguments is jsonl.
    bool formatGiven = false;
    /// File and directory arguments, in the order given.
    std::vector<std::string> paths;
    /// Files holding one name per entry, read after the arguments; "-" for standard input.
    std::vector<std::string> lists;
    bool nulSeparated = false;  // -0: list entries end in NUL instead of a line feed
    bool sniff = false;         // walks take files by their signature instead of their name
    std::string outDir;         // html: empty for pages beside their movies
    bool skipExisting = false;  // html: leave movies the earlier run's index shows done
    std::string output;         // jsonl: empty for standard output
    std::string index;          // html: empty for no index; read first with skipExisting
    unsigned jobs = 1;
    bool quiet = false;
};

/// Either options to run with, or the exit status of a run that ends here: 0 after --help or
/// --version (printed on standard output), 2 after a usage error (reported on standard error).
struct CommandLine {
    std::optional<Options> options;
    int exitStatus = 0;
};

CommandLine parseCommandLine(int argc, char** argv);

/// Settles the format once the arguments are looked at. With a web archive among them
/// (`archive`, the first one) the format becomes jsonl; when html was asked for, or an option
/// that only pages take was given, or --output without one, a usage error is reported and
/// false returned.
bool settleFormat(Options& options, const std::string* archive);

/// The processors this process may run on.
unsigned processorCount();

}  // namespace reelscan::batch
