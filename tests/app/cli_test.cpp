// The command line, run against the built binary: switches, exit statuses, standard error
// byte for byte, and how the input and output files are opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"

using namespace reelscan::test;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("reelscan-cli-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    /// Runs the tool in `dir` with `args`, feeding `stdinData` on standard input; standard
    /// output goes to `stdoutPath` when given.
    ToolRun run(const std::vector<std::string>& args, std::string_view stdinData = "",
            const char* stdoutPath = nullptr) {
        const fs::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
        writeFile(in, stdinData);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            int fdIn = open(in.c_str(), O_RDONLY);
            int fdOut = open(stdoutPath ? stdoutPath : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                             0644);
            int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fdIn, 0);
            dup2(fdOut, 1);
            dup2(fdErr, 2);
            std::vector<char*> argv{const_cast<char*>(REELSCAN_BINARY)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(REELSCAN_BINARY, argv.data());
            _exit(127);
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        ToolRun r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        if (!stdoutPath) r.out = readFile(out);
        r.err = readFile(err);
        return r;
    }

    fs::path dir;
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
        {{"-x", "a.qmv"}, unknown + usage},
        {{"-L", "a.qmv"}, unknown + usage},
        {{"-x", "a.qmv", "b.qmv"}, unknown + usage},  // the walk ends at the first error
        {{"-l"}, required + usage},
        {{"-o", "out.html"}, required + usage},
        {{"-p", "a.qmv"}, required + usage},  // the value is taken verbatim, not as an input
    };
    for (const auto& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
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
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(bodyOf(r.out), c.body);
    }
}

TEST_F(Cli, ReadsStandardInputAndWritesNamedFiles) {
    const Bytes m = mixedMovie();
    ToolRun fromStdin = run({"-"}, m);
    EXPECT_EQ(fromStdin.status, 0);
    EXPECT_EQ(fromStdin.out, convertMovie(m).page);

    // "-o -" names a file called "-", not standard output.
    ToolRun toDash = run({"-o", "-", "-"}, m);
    EXPECT_EQ(toDash.status, 0);
    EXPECT_EQ(toDash.out, "");
    EXPECT_EQ(readFile(dir / "-"), convertMovie(m).page);

    // A later -o replaces an earlier one.
    writeFile(dir / "m.qmv", m);
    ToolRun twiceO = run({"-o", "first.html", "m.qmv", "-o", "second.html"});
    EXPECT_EQ(twiceO.status, 0);
    EXPECT_FALSE(fs::exists(dir / "first.html"));
    EXPECT_EQ(readFile(dir / "second.html"), convertMovie(m).page);
}

TEST_F(Cli, OpenFailures) {
    ToolRun missing = run({"missing.qmv"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, cantOpen);

    ToolRun empty = run({""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, cantOpen);

    // The output is opened even though the input failed, and left empty.
    ToolRun withOutput = run({"-o", "new.html", "missing.qmv"});
    EXPECT_EQ(withOutput.status, 1);
    EXPECT_EQ(withOutput.err, cantOpen);
    ASSERT_TRUE(fs::exists(dir / "new.html"));
    EXPECT_EQ(fs::file_size(dir / "new.html"), 0u);

    ToolRun both = run({"-o", "no/such/dir.html", "missing.qmv"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err, cantOpen + cantWrite);
}

TEST_F(Cli, ConversionFailuresExitWithOne) {
    writeFile(dir / "bad.qmv", header("XYZ", 6, 20) + Bytes(12, '\0'));
    ToolRun r = run({"bad.qmv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "reelscan: error: Illegal Header - not a Corvane Tessel File\n\n");
}

TEST_F(Cli, WriteFailureIsReportedNotSuccess) {
    writeFile(dir / "m.qmv", mixedMovie());
    ToolRun named = run({"-o", "/dev/full", "m.qmv"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, cantWrite);

    ToolRun piped = run({"m.qmv"}, "", "/dev/full");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, cantWrite);
}

TEST_F(Cli, OutputNamingTheInputLeavesTheMovieIntact) {
    const Bytes m = mixedMovie();
    writeFile(dir / "m.qmv", m);
    fs::create_symlink(dir / "m.qmv", dir / "link.qmv");
    for (const char* output : {"m.qmv", "link.qmv"}) {
        ToolRun r = run({"-o", output, "m.qmv"});
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.err, cantWrite) << output;
        EXPECT_EQ(readFile(dir / "m.qmv"), m) << output;
    }
    // Also when standard input is redirected from the file the output names.
    ToolRun r = run({"-o", ".stdin", "-"}, m);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cantWrite);
    EXPECT_EQ(readFile(dir / ".stdin"), m);
}
