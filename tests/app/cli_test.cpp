// SPDX-License-Identifier: MIT
// The command line, run against the built binary: switches, exit statuses, standard error
// byte for byte, and how the input and output files are opened.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "movie/version.h"
#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_dir.h"

using namespace reelscan::test;
namespace fs = std::filesystem;

namespace {

constexpr char cliPrefix[] = "reelscan-cli";

class Cli : public reelscan::test::ScratchDirTest<cliPrefix> {
protected:
    /// Runs the tool in `dir` with `args`, feeding `stdinData` on standard input; standard
    /// output goes to `stdoutPath` when given.
    ProgramRun run(const std::vector<std::string>& args, std::string_view stdinData = "",
                   const char* stdoutPath = nullptr) {
        ProgramSetup setup{.user = runAs};
        if (fileSizeLimit) setup.limits.push_back({RLIMIT_FSIZE, *fileSizeLimit});
        return finishProgram(startProgram(REELSCAN_BINARY, dir, args, stdinData, stdoutPath, setup),
                             dir, stdoutPath == nullptr);
    }

    /// Applied to the tool's process only: a file-size limit in bytes, and a user to run as.
    std::optional<rlim_t> fileSizeLimit;
    std::optional<uid_t> runAs;
};

const std::string usage =
    "reelscan: Convert QMV to HTML [build 11]\n"
    "Writes the text a movie shows and the links its actions open as one HTML page.\n\n"
    "usage: reelscan [-l][-t][-o outputFile][-p prefixes][-s suffixes] inputFile\n\n"
    "       -l dumps links only\n"
    "       -t dumps text only\n"
    "       -o to specify a filename for the output\n"
    "       -p to specify a prefixes filter string in the form \"pre1|pre2\"\n"
    "       -s to specify a suffixes filter string in the form \"suf1|suf2\"\n"
    "       use - for inputFile if using stdin for the qmv buffer\n";

const std::string twice = "reelscan: error: inputFile specified more than once!\n";
const std::string unknown = "reelscan: error: unknown command line switch!\n";
const std::string required = "reelscan: error: inputFile is a required parameter!\n";
const std::string cantOpen = "reelscan: error: Can't open file\n\n";
const std::string cantWrite = "reelscan: error: Can't write to text file\n\n";

/// A movie with a plain field (text), an HTML field (written under every switch) and a link.
Bytes mixedMovie() {
    return movie(editText({.text = "plain"}) + editText({.text = "<i>h</i>", .html = true}) +
                 actionsTag({urlAction("http://example.com")}));
}

}  // namespace

TEST_F(Cli, CommandLineErrorsPrintTheirLineAndUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{}, usage},
        {{"a.qmv", "b.qmv"}, twice + usage},
        {{"-", "-"}, twice + usage},
        {{"a.qmv", "-"}, twice + usage},
        {{"-q", "a.qmv"}, unknown + usage},
        {{"-L", "a.qmv"}, unknown + usage},
        {{"-X", "a.qmv"}, unknown + usage},
        {{"-q", "a.qmv", "b.qmv"}, unknown + usage},  // the walk ends at the first error
        {{"-l"}, required + usage},
        {{"-o", "out.html"}, required + usage},
        {{"-p", "a.qmv"}, required + usage},  // the value is taken verbatim, not as an input
    };
    for (const auto& c : cases) {
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Cli, HelpAndVersionAreExactWholeArguments) {
    writeFile(dir / "m.qmv", mixedMovie());
    const std::string help = usage +
                             "       -x reads later forms too: third-form fonts, the string "
                             "tables of compiled\n          scripts, and well-formed web "
                             "addresses the filters would drop\n"
                             "\nTo convert many movies in one process (directories, lists of "
                             "names, JSON lines),\nuse reelscan-batch. Manual pages: reelscan(1), "
                             "reelscan-batch(1).\n";
    const std::string version = "reelscan " REELSCAN_VERSION_STRING " [build 11]\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"--help"}, 0, help, ""},
        {{"--version"}, 0, version, ""},
        {{"m.qmv", "--version", "--help"}, 0, version, ""},  // met in order, nothing converted
        {{"-X", "--help"}, 255, "", unknown + usage},        // the walk ended before it
        {{"--helpx"}, 255, "", unknown + usage},             // anything else: two characters
        {{"--HELP"}, 255, "", unknown + usage},
        {{"--"}, 255, "", unknown + usage},
        {{"-h"}, 255, "", unknown + usage},
    };
    for (const auto& c : cases) {
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The value of -o is taken verbatim, even when it is "--help".
    ProgramRun named = run({"-o", "--help", "m.qmv"});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(readFile(dir / "--help"), convertMovie(mixedMovie()).page);
}

TEST_F(Cli, SwitchesChooseWhatIsWritten) {
    writeFile(dir / "m.qmv", mixedMovie());
    const std::string both = "<p>plain</p>\n<i>h</i>\n";
    const std::string link = "<a href=\"http://example.com\">http://example.com</a>\n";
    struct Case {
        std::vector<std::string> args;
        std::string body;
    };
    const Case cases[] = {
        {{"m.qmv"}, both + link},
        {{"-l", "m.qmv"}, "<i>h</i>\n" + link},
        {{"-t", "m.qmv"}, both},
        {{"-t", "-l", "m.qmv"}, "<i>h</i>\n" + link},
        {{"-l", "-t", "m.qmv"}, both},
        {{"-ltx", "m.qmv"}, "<i>h</i>\n" + link},  // only two characters count
        {{"m.qmv", "-t"}, both},                   // options may follow the input
        {{"m.qmv", "-o"}, both + link},            // a dangling -o is ignored
    };
    for (const auto& c : cases) {
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(bodyOf(r.out), c.body);
    }
}

TEST_F(Cli, ExtendedReadingIsOptIn) {
    // A text in a third-form font, which only extended reading decodes.
    const Bytes text = textTag(1, styleRecord({.fontId = 7}, false) + glyphRecord({0, 1}, 8, 8));
    writeFile(dir / "m.qmv", movie(font3(7, {'o', 'k'}) + text));
    struct Case {
        std::vector<std::string> args;
        std::string body;
    };
    const Case cases[] = {
        {{"m.qmv"}, "<p></p>\n"},
        {{"-x", "m.qmv"}, "<p>ok</p>\n"},
        {{"-xl", "m.qmv"}, "<p>ok</p>\n"},  // only two characters count
        {{"m.qmv", "-x", "-t"}, "<p>ok</p>\n"},
        {{"-x", "-l", "m.qmv"}, ""},
    };
    for (const auto& c : cases) {
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(bodyOf(r.out), c.body);
    }
}

TEST_F(Cli, ReadsStandardInputAndWritesNamedFiles) {
    const Bytes m = mixedMovie();
    ProgramRun fromStdin = run({"-"}, m);
    EXPECT_EQ(fromStdin.status, 0);
    EXPECT_EQ(fromStdin.out, convertMovie(m).page);

    // "-o -" names a file called "-", not standard output.
    ProgramRun toDash = run({"-o", "-", "-"}, m);
    EXPECT_EQ(toDash.status, 0);
    EXPECT_EQ(toDash.out, "");
    EXPECT_EQ(readFile(dir / "-"), convertMovie(m).page);
    // A file named "-" is not standard input, so writing it again is no hazard.
    EXPECT_EQ(run({"-o", "-", "-"}, m).status, 0);

    // A later -o replaces an earlier one.
    writeFile(dir / "m.qmv", m);
    ProgramRun twiceO = run({"-o", "first.html", "m.qmv", "-o", "second.html"});
    EXPECT_EQ(twiceO.status, 0);
    EXPECT_FALSE(fs::exists(dir / "first.html"));
    EXPECT_EQ(readFile(dir / "second.html"), convertMovie(m).page);
}

TEST_F(Cli, OpenFailures) {
    ProgramRun missing = run({"missing.qmv"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, cantOpen);

    ProgramRun empty = run({""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, cantOpen);

    // The output is opened even though the input failed, and left empty.
    ProgramRun withOutput = run({"-o", "new.html", "missing.qmv"});
    EXPECT_EQ(withOutput.status, 1);
    EXPECT_EQ(withOutput.err, cantOpen);
    ASSERT_TRUE(fs::exists(dir / "new.html"));
    EXPECT_EQ(fs::file_size(dir / "new.html"), 0u);

    ProgramRun both = run({"-o", "no/such/dir.html", "missing.qmv"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err, cantOpen + cantWrite);
}

TEST_F(Cli, ConversionFailuresExitWithOne) {
    writeFile(dir / "bad.qmv", header("XYZ", 6, 20) + Bytes(12, '\0'));
    ProgramRun r = run({"bad.qmv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "reelscan: error: Illegal Header - not a Corvane Tessel File\n\n");

    // A body that cannot be loaded fails without a message, as the tool always has (the
    // library names the reason to those that embed it).
    const Bytes plain = mixedMovie(), packed = movie(editText({.text = "x"}), {.compressed = true});
    Bytes damaged = packed;
    damaged[damaged.size() - 2] ^= 0x40;
    for (const Bytes& m : {plain.substr(0, plain.size() - 1), packed.substr(0, 20), damaged}) {
        writeFile(dir / "body.qmv", m);
        const ProgramRun body = run({"body.qmv"});
        EXPECT_EQ(body.status, 1);
        EXPECT_EQ(body.out, "");
        EXPECT_EQ(body.err, "");
    }
}

TEST_F(Cli, WriteFailureIsReportedNotSuccess) {
    writeFile(dir / "m.qmv", mixedMovie());
    ProgramRun named = run({"-o", "/dev/full", "m.qmv"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, cantWrite);

    ProgramRun piped = run({"m.qmv"}, "", "/dev/full");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, cantWrite);
}

TEST_F(Cli, FileSizeLimitFailsTheRunAndLeavesTheOutputEmpty) {
    // A page several times the output buffer, so that parts go out while the walk goes on.
    const Bytes m = movie(editText({.text = std::string(300'000, 'x')}));
    writeFile(dir / "m.qmv", m);
    const size_t page = convertMovie(m).page.size();
    struct Case {
        const char* what;
        size_t limit;
    };
    const Case cases[] = {
        {"all but the last line feed fits", page - 1},
        {"the limit falls in the middle", page / 2},
        {"the first buffer already fails", 1000},
    };
    for (const auto& c : cases) {
        fileSizeLimit = c.limit;
        writeFile(dir / "out.html", "an earlier page");
        ProgramRun r = run({"-o", "out.html", "m.qmv"});
        ASSERT_NE(r.status, cannotArrange);
        EXPECT_EQ(r.signal, 0) << c.what;  // not killed for exceeding the limit
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, cantWrite) << c.what;
        EXPECT_EQ(fs::file_size(dir / "out.html"), 0u) << c.what;
    }

    // A page that just fits is written whole.
    fileSizeLimit = page;
    ProgramRun fits = run({"-o", "out.html", "m.qmv"});
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(readFile(dir / "out.html"), convertMovie(m).page);

    // Standard output cannot be taken back: what went out stays, and the run fails all the same.
    fileSizeLimit = page / 2;
    ProgramRun toStdout = run({"m.qmv"});
    EXPECT_EQ(toStdout.signal, 0);
    EXPECT_EQ(toStdout.status, 1);
    EXPECT_EQ(toStdout.err, cantWrite);
    EXPECT_EQ(toStdout.out.size(), page / 2);
}

TEST_F(Cli, OutputNamingTheInputLeavesTheMovieIntact) {
    const Bytes m = mixedMovie();
    writeFile(dir / "m.qmv", m);
    fs::create_symlink(dir / "m.qmv", dir / "link.qmv");
    for (const char* output : {"m.qmv", "link.qmv"}) {
        ProgramRun r = run({"-o", output, "m.qmv"});
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.err, cantWrite) << output;
        EXPECT_EQ(readFile(dir / "m.qmv"), m) << output;
    }
    // Also when standard input is redirected from the file the output names.
    ProgramRun r = run({"-o", ".stdin", "-"}, m);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cantWrite);
    EXPECT_EQ(readFile(dir / ".stdin"), m);
}

TEST_F(Cli, OutputNamingAnInputThatCannotBeReadLeavesItIntact) {
    // The movie exists but its reader may only write it: opening it for reading fails, and
    // opening the output would truncate it. Root reads anything, so as root the tool runs as an
    // unprivileged user who owns the movie.
    const Bytes m = mixedMovie();
    const fs::path moviePath = dir / "m.qmv";
    fs::create_symlink(moviePath, dir / "link.qmv");
    for (const char* output : {"m.qmv", "link.qmv"}) {
        writeFile(moviePath, m);
        fs::permissions(moviePath, fs::perms::owner_write);
        if (geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            ASSERT_EQ(chown(moviePath.c_str(), nobody, nobody), 0);
            runAs = nobody;
        } else if (access(moviePath.c_str(), R_OK) == 0) {
            GTEST_SKIP() << "this user can read a file of mode 0200";
        }
        ProgramRun r = run({"-o", output, "m.qmv"});
        if (r.status == cannotArrange) GTEST_SKIP() << "cannot run the tool as another user";
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.err, cantOpen + cantWrite) << output;
        fs::permissions(moviePath, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(readFile(moviePath), m) << output;
    }
}
