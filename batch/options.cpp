// SPDX-License-Identifier: MIT
#include "batch/options.h"

#include <getopt.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/version.h"
#include "movie/uri_resolver.h"

namespace reelscan::batch {

namespace {

// Turns the command line into one Options value, in two stages. parseCommandLine takes
// getopt_long's results one by one, then refuses combinations that cannot work whatever the
// arguments turn out to be; a result without options tells the caller to stop with its exit
// status. settleFormat comes second, once web archives have been looked for among the arguments,
// and may still turn html into jsonl or refuse the run. Parsing works through getopt's global
// variables, so only one parse may run at a time.
constexpr const char* helpText =
    "Usage: reelscan-batch [OPTION]... [FILE|DIRECTORY|-]...\n"
    "Convert many QMV movies in one process: one HTML page per movie, or one JSON object\n"
    "per movie. Directories are walked recursively for files named *.qmv (any case); -\n"
    "reads one movie from standard input (its page goes to standard output). Web archives\n"
    "(*.warc, *.warc.gz, *.arc, *.arc.gz) give one JSON object per movie record; in\n"
    "directories and lists they are taken only when the output is JSON objects.\n"
    "\n"
    "Inputs:\n"
    "      --from FILE         also convert the movies named in FILE, one per line, each\n"
    "                          name optionally followed by a tab and the movie's URL\n"
    "                          (- for standard input)\n"
    "  -0, --null              entries in --from lists end in NUL instead of a line feed\n"
    "      --sniff             take files by their start, whatever their name: in\n"
    "                          directories, those that start like a movie or a web\n"
    "                          archive; among named files, web archives\n"
    "      --base URL          resolve links against URL where the movie's own URL is not\n"
    "                          known (JSON lines' \"resolved\")\n"
    "\n"
    "What to write (as reelscan's -l, -t, -p, -s and -x):\n"
    "  -l, --links-only        links only\n"
    "  -t, --text-only         text only\n"
    "  -p, --prefixes LIST     extra link prefixes, \"pre1|pre2\"\n"
    "  -s, --suffixes LIST     extra link suffixes, \"suf1|suf2\"\n"
    "  -x, --extended          read the later forms of movies\n"
    "      --max-page-bytes N  fail a movie whose page would exceed N bytes (0: no limit)\n"
    "\n"
    "Output:\n"
    "  -f, --format FORMAT     html (default without web archives): a page beside each\n"
    "                          movie, .qmv replaced by .html; jsonl: one JSON object per\n"
    "                          movie, in input order\n"
    "  -d, --out-dir DIR       html: write the pages under DIR, mirroring the movies' paths\n"
    "      --index FILE        html: one JSON line per movie in FILE (path, result, counts)\n"
    "      --skip-existing     html: skip the movies the --index FILE of an earlier run shows\n"
    "                          converted by this release with the same options, unchanged\n"
    "                          since, their page still there\n"
    "  -o, --output FILE       jsonl: write to FILE instead of standard output\n"
    "Every JSON line names its schema (installed in share/reelscan/schema), the release and\n"
    "the options that made it; a failed movie has an error code and a message.\n"
    "\n"
    "Running:\n"
    "  -j, --jobs N            convert N movies at a time (default: the processor count)\n"
    "  -q, --quiet             report nothing on standard error, not even failures\n"
    "  -h, --help              print this help and exit\n"
    "  -V, --version           print the version and exit\n"
    "\n"
    "Exit status: 0 when every movie converted, 1 when some failed or the output could not\n"
    "be written, 2 for a usage error, 130 or 143 when interrupted.\n"
    "See reelscan-batch(1) and reelscan(1).\n";

// The values of options without a short form. They start at 256, above the character codes, so in
// parseCommandLine's switch none can be taken for a letter such as 'l' or for the '?' that
// getopt_long returns on an error.
enum LongOnly {
    OptFrom = 256,
    OptSniff,
    OptMaxPageBytes,
    OptSkipExisting,
    OptIndex,
    OptBase,
};

// The third field is null in each row, so getopt_long returns the fourth: --null gives '0' just as
// -0 does and shares its case. A short form added here must also stand in the string passed to
// getopt_long, and the row of zeros must stay last, as it ends the table.
const option longOptions[] = {
    {"from", required_argument, nullptr, OptFrom},
    {"null", no_argument, nullptr, '0'},
    {"sniff", no_argument, nullptr, OptSniff},
    {"base", required_argument, nullptr, OptBase},
    {"links-only", no_argument, nullptr, 'l'},
    {"text-only", no_argument, nullptr, 't'},
    {"prefixes", required_argument, nullptr, 'p'},
    {"suffixes", required_argument, nullptr, 's'},
    {"extended", no_argument, nullptr, 'x'},
    {"max-page-bytes", required_argument, nullptr, OptMaxPageBytes},
    {"format", required_argument, nullptr, 'f'},
    {"out-dir", required_argument, nullptr, 'd'},
    {"skip-existing", no_argument, nullptr, OptSkipExisting},
    {"index", required_argument, nullptr, OptIndex},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Prints the message and gives the result that ends the run with status 2; settleFormat uses only
// the printing. `format` goes to fprintf, so it may hold one %s at most and must not contain the
// user's own text, which belongs in `detail`.
CommandLine usageError(const char* format, const char* detail = "") {
    std::fputs("reelscan-batch: ", stderr);
    std::fprintf(stderr, format, detail);
    std::fputs("\nTry 'reelscan-batch --help' for more information.\n", stderr);
    return {std::nullopt, 2};
}

/// A whole decimal number, nothing before or after it.
bool parseCount(const char* text, unsigned long long& value) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so
    // the first character must be a digit. This refuses an empty string too.
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    // Overflow shows only in errno, which strtoull leaves alone on success, hence the reset. "64"
    // ends at the terminator and passes; "64k" stops at the k and fails.
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

}  // namespace

// Counts the processors this process may run on, not those of the machine: bound to two of
// sixteen, it gives 2. When the mask cannot be read the answer is 1, so the default job count is
// never zero.
unsigned processorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return 1;
}

// Options apply in the order given: a repeated --format replaces the earlier one, while each
// --from adds a list. The first invalid value ends the parse, and so does --help or --version,
// before later options are seen. Checks between options wait until after the loop, so that
// --out-dir may come before or after --format.
CommandLine parseCommandLine(int argc, char** argv) {
    Options options;
    options.jobs = processorCount();
    // getopt_long reports unknown options and missing values itself, under argv[0]; the
    // program's own messages use its plain name, whatever path started it.
    opterr = 1;
    optind = 1;
    // argv[0] still points here after the function returns, so the array must be static; it is
    // writable because argv holds char*, not const char*.
    static char programName[] = "reelscan-batch";
    argv[0] = programName;
    for (;;) {
        const int c = getopt_long(argc, argv, "0ltp:s:xf:d:o:j:qhV", longOptions, nullptr);
        if (c == -1) break;
        unsigned long long number = 0;
        switch (c) {
            case OptFrom:
                options.lists.emplace_back(optarg);
                break;
            case '0':
                options.nulSeparated = true;
                break;
            case OptSniff:
                options.sniff = true;
                break;
            case OptBase:
                if (!UriResolver(optarg).hasBase()) {
                    return usageError("invalid base URL '%s' (an absolute URL is needed)", optarg);
                }
                options.convert.baseUrl = optarg;
                break;
            case 'l':
                options.convert.content = Content::LinksOnly;
                break;
            case 't':
                options.convert.content = Content::TextOnly;
                break;
            case 'p':
                options.convert.prefixes = optarg;
                break;
            case 's':
                options.convert.suffixes = optarg;
                break;
            case 'x':
                options.convert.extended = true;
                break;
            case OptMaxPageBytes:
                if (!parseCount(optarg, number)) {
                    return usageError("invalid page size '%s'", optarg);
                }
                options.convert.maxPageBytes = static_cast<size_t>(number);
                break;
            case 'f':
                options.formatGiven = true;
                if (std::strcmp(optarg, "html") == 0) {
                    options.format = Format::Html;
                } else if (std::strcmp(optarg, "jsonl") == 0) {
                    options.format = Format::Jsonl;
                } else {
                    return usageError("unknown format '%s' (html or jsonl)", optarg);
                }
                break;
            case 'd':
                options.outDir = optarg;
                break;
            case OptSkipExisting:
                options.skipExisting = true;
                break;
            case OptIndex:
                options.index = optarg;
                break;
            case 'o':
                options.output = optarg;
                break;
            case 'j':
                // More threads than this only cost memory.
                if (!parseCount(optarg, number) || number < 1 || number > 1024) {
                    return usageError("invalid job count '%s' (1 to 1024)", optarg);
                }
                // The range was checked before this narrowing, so the cast loses nothing.
                options.jobs = static_cast<unsigned>(number);
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'h':
                std::fputs(helpText, stdout);
                return {std::nullopt, 0};
            case 'V':
                std::printf("reelscan-batch %s [build %d]\n", projectVersion, buildNumber);
                return {std::nullopt, 0};
            default:
                std::fputs("Try 'reelscan-batch --help' for more information.\n", stderr);
                return {std::nullopt, 2};
        }
    }
    // By default GNU getopt_long moves operands behind the options as it goes, so "a.qmv -q b.qmv"
    // leaves both names from optind on. A lone "-" counts as an operand.
    for (int i = optind; i < argc; ++i) options.paths.emplace_back(argv[i]);

    size_t fromStandardInput = 0;
    // Each comparison adds 0 or 1. A "-" among the files together with "--from -" makes 2 and is
    // refused, since both would read the same stream.
    for (const std::string& path : options.paths) fromStandardInput += path == "-";
    for (const std::string& list : options.lists) fromStandardInput += list == "-";
    if (fromStandardInput > 1) {
        return usageError("standard input (-) can be read only once: as one movie, or one list");
    }
    const bool html = options.format == Format::Html;
    if (!html && !options.outDir.empty()) return usageError("--out-dir needs --format html");
    if (!html && options.skipExisting) return usageError("--skip-existing needs --format html");
    if (!html && !options.index.empty()) return usageError("--index needs --format html");
    if (options.skipExisting && (options.index.empty() || options.index == "-")) {
        return usageError("--skip-existing needs --index FILE: the index of the earlier run");
    }
    // Without --format, an archive among the arguments makes the run jsonl, so --output is
    // left to be checked once they are looked at.
    if (html && options.formatGiven && !options.output.empty()) {
        return usageError("--output needs --format jsonl");
    }
    if (options.paths.empty() && options.lists.empty()) {
        return usageError("no movies given: name files or directories, or use --from");
    }
    return {std::move(options), 0};
}

// Settles what parseCommandLine left open; `archive` is a web archive named among the arguments,
// or null. Without --format, "-o out a.warc" becomes a jsonl run, while "-o out a.qmv" is refused.
// False means the reason is already printed and the options are unchanged.
bool settleFormat(Options& options, const std::string* archive) {
    if (!archive) {
        // An explicit html with --output was refused while parsing, so after parseCommandLine this
        // meets only runs without --format.
        if (options.format == Format::Html && !options.output.empty()) {
            usageError("--output needs --format jsonl");
            return false;
        }
        return true;
    }
    // Null for a jsonl run, since parseCommandLine refuses these three with that format. When
    // several are given, the message names the first in this order.
    const char* pageOption = !options.outDir.empty()  ? "--out-dir"
                             : options.skipExisting   ? "--skip-existing"
                             : !options.index.empty() ? "--index"
                                                      : nullptr;
    if (options.formatGiven && options.format == Format::Html) {
        usageError(
            "--format html cannot take the web archive '%s': its movie records are "
            "written as JSON lines (--format jsonl)",
            archive->c_str());
        return false;
    }
    if (pageOption) {
        // The option's name is one of the fixed strings above, so it brings no stray % into the
        // format; the archive's name still goes in as the detail.
        std::string text = std::string(pageOption) +
                           " needs --format html, which cannot take the web archive '%s': its "
                           "movie records are written as JSON lines";
        usageError(text.c_str(), archive->c_str());
        return false;
    }
    options.format = Format::Jsonl;
    return true;
}

}  // namespace reelscan::batch
