// SPDX-License-Identifier: MIT
// reelscan-batch, run as a program: inputs, pages, JSON lines, the index, failures, exit
// statuses and interruption; and the text conversion its JSON relies on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "batch/digest.h"
#include "batch/records.h"
#include "movie/embed.h"
#include "movie/version.h"
#include "tests/batch/schema_check.h"
#include "tests/support/archive_writer.h"
#include "tests/support/movie_builder.h"
#include "tests/support/program_run.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scratch_dir.h"

using namespace reelscan::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

/// The JSON lines of a jsonl output or an index, each also kept for the schema check.
std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        reelscan::test::checkAgainstSchema(line);
        lines.push_back(json::parse(line));
    }
    return lines;
}

/// The bytes of a name a line gives as a string, or exactly in base64 under `name`_bytes.
std::string bytesOf(const json& line, const std::string& name) {
    if (line.contains(name)) return line[name].get<std::string>();
    return reelscan::batch::fromBase64(line[name + "_bytes"].get<std::string>()).value();
}

json error(const char* code, const std::string& message) {
    return {{"code", code}, {"message", message}};
}

/// A movie with a plain field, an HTML field and a link that names it.
Bytes movieNamed(const std::string& name, MovieOptions options = {}) {
    return movie(editText({.text = "field " + name}) +
                     editText({.text = "<b>" + name + "</b>", .html = true}) +
                     actionsTag({urlAction("http://example.com/" + name + ".html")}),
                 options);
}

std::string pageOf(std::string_view movie) { return reelscan::convertToHtml(movie).page; }

constexpr uid_t nobody = 65534;

constexpr char batchPrefix[] = "reelscan-batch";

class Batch : public reelscan::test::ScratchDirTest<batchPrefix> {
protected:
    /// Starts the program in `dir` with the fixture's setup; standard output goes to
    /// `stdoutPath` when given.
    pid_t start(const std::vector<std::string>& args, std::string_view stdinData = "",
                const char* stdoutPath = nullptr) {
        ProgramSetup setup{.user = runAs, .limits = limits, .errorTerminal = terminal};
        if (term) {
            setup.environment.push_back("TERM=" + *term);
        } else {
            setup.unset.push_back("TERM");
        }
        setup.environment.insert(setup.environment.end(), environment.begin(), environment.end());
        return startProgram(REELSCAN_BATCH_BINARY, dir, args, stdinData, stdoutPath, setup);
    }

    ProgramRun finish(pid_t pid, bool stdoutCaptured = true) {
        ProgramRun r = finishProgram(pid, dir, stdoutCaptured);
        if (r.hung) ADD_FAILURE() << "reelscan-batch hung; killed";
        return r;
    }

    ProgramRun run(const std::vector<std::string>& args, std::string_view stdinData = "",
                   const char* stdoutPath = nullptr) {
        return finish(start(args, stdinData, stdoutPath), stdoutPath == nullptr);
    }

    /// Runs the program with standard error on a terminal, TERM set to `termValue` (unset when
    /// none); what it writes there is the run's `err`.
    ProgramRun runOnTerminal(const std::vector<std::string>& args,
                             std::optional<std::string> termValue) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
        terminal = ptsname(master);
        term = std::move(termValue);
        const pid_t pid = start(args);
        std::string written;
        char buffer[4096];
        // The program's end closes the terminal's other side: reading then fails.
        for (pollfd ready{master, POLLIN, 0}; poll(&ready, 1, 20000) > 0;) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            written.append(buffer, static_cast<size_t>(got));
        }
        close(master);
        terminal.reset();
        ProgramRun r = finish(pid);
        r.err = written;
        return r;
    }

    /// Files under `dir` whose name marks an unfinished page.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.path().filename().string().starts_with(".reelscan-batch-")) {
                found.push_back(e.path());
            }
        }
        return found;
    }

    /// Runs the program as nobody when this process is root (whom permissions and some
    /// limits do not hold back), with the scratch directory handed to nobody.
    void runAsNobodyWhenRoot() {
        if (geteuid() != 0) return;
        runAs = nobody;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            ASSERT_EQ(lchown(e.path().c_str(), nobody, nobody), 0);
        }
        ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
    }

    /// Applied to the program's process only.
    std::optional<std::string> terminal;  // standard error goes to this terminal
    std::optional<std::string> term = "dumb";
    std::optional<uid_t> runAs;
    std::vector<std::pair<decltype(RLIMIT_AS), rlim_t>> limits;
    std::vector<std::string> environment;  // NAME=value
};

}  // namespace

TEST(BatchText, ConvertsToValidUtf8) {
    using reelscan::batch::toUtf8;
    struct Case {
        std::string in;
        bool windows1252;
        std::string out;
    };
    const Case cases[] = {
        {"plain", false, "plain"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e", false,
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e"},
        {"a\xff"
         "b",
         false,
         "a\xef\xbf\xbd"
         "b"},                                                            // never valid
        {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
        {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"\xf4\x90\x80\x80", false,
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},            // past U+10FFFF
        {"end\xe2\x82", false, "end\xef\xbf\xbd\xef\xbf\xbd"},           // cut short
        {"caf\xe9 \x80", true, "caf\xc3\xa9 \xe2\x82\xac"},              // Windows-1252
        {"\x81\x9f\xa0\xff", true, "\xc2\x81\xc5\xb8\xc2\xa0\xc3\xbf"},  // unassigned 0x81 kept
    };
    for (const auto& c : cases) EXPECT_EQ(toUtf8(c.in, c.windows1252), c.out) << c.in;
}

TEST_F(Batch, ConvertsATreeBesideItsMovies) {
    const Bytes a = movieNamed("a");
    const Bytes b = movie(fontAndText(1, "old text"), {.version = 5, .compressed = true});
    const Bytes c = movieNamed("c", {.compressed = true});
    writeFile(dir / "movies/a.qmv", a);
    writeFile(dir / "movies/sub/B.QMV", b);
    writeFile(dir / "movies/sub/deeper/c.Qmv", c);
    writeFile(dir / "movies/sub/notes.txt", a);  // a movie, but not by its name
    writeFile(dir / "movies/bad.qmv", "not a movie at all");

    const ProgramRun r = run({"--jobs", "2", "movies"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Not a terminal: only the failure, named.
    EXPECT_EQ(r.err,
              "reelscan-batch: movies/bad.qmv: error: Illegal Header - not a Corvane Tessel "
              "File\n");
    EXPECT_EQ(readFile(dir / "movies/a.html"), pageOf(a));
    EXPECT_EQ(readFile(dir / "movies/sub/B.html"), pageOf(b));
    EXPECT_EQ(readFile(dir / "movies/sub/deeper/c.html"), pageOf(c));
    EXPECT_FALSE(fs::exists(dir / "movies/bad.html"));
    EXPECT_FALSE(fs::exists(dir / "movies/sub/notes.html"));
    EXPECT_TRUE(temporaries().empty());

    // Every movie converted: status 0 and nothing on standard error.
    fs::remove(dir / "movies/bad.qmv");
    const ProgramRun again = run({"movies"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
}

TEST_F(Batch, SniffTakesFilesBySignature) {
    const Bytes plain = movieNamed("plain");
    const Bytes packed = movieNamed("packed", {.compressed = true});
    writeFile(dir / "tree/plain.bin", plain);
    writeFile(dir / "tree/packed", packed);
    writeFile(dir / "tree/named.qmv", "no signature");
    writeFile(dir / "tree/short", "VM");

    const ProgramRun r = run({"--sniff", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "tree/plain.bin.html"), pageOf(plain));
    EXPECT_EQ(readFile(dir / "tree/packed.html"), pageOf(packed));
    EXPECT_FALSE(fs::exists(dir / "tree/named.html"));
    EXPECT_FALSE(fs::exists(dir / "tree/short.html"));
}

TEST_F(Batch, OutDirMirrorsPathsAndTheIndexNamesEveryFailure) {
    const Bytes a = movieNamed("a");
    writeFile(dir / "movies/a.qmv", a);
    writeFile(dir / "movies/x/y.qmv", a);
    writeFile(dir / "movies/cut.qmv", a.substr(0, a.size() - 5));
    fs::create_directories(dir / "work");
    writeFile(dir / "up.qmv", a);

    const ProgramRun r = run({"-d", "pages", "--index", "index.jsonl", "movies", "./missing.qmv",
                              "work/../up.qmv", dir.string() + "/up.qmv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "pages/movies/a.html"), pageOf(a));
    EXPECT_EQ(readFile(dir / "pages/movies/x/y.html"), pageOf(a));
    // An absolute name is placed under the directory without its root.
    EXPECT_EQ(readFile(dir / ("pages" + dir.string() + "/up.html")), pageOf(a));

    const std::vector<json> index = jsonLines(readFile(dir / "index.jsonl"));
    ASSERT_EQ(index.size(), 6u);
    const std::string order[] = {"movies/a.qmv",  "movies/cut.qmv", "movies/x/y.qmv",
                                 "./missing.qmv", "work/../up.qmv", dir.string() + "/up.qmv"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(index[i]["path"], order[i]);
    EXPECT_EQ(index[0]["ok"], true);
    EXPECT_EQ(index[0]["error"], nullptr);
    EXPECT_EQ(index[0]["page"], "pages/movies/a.html");
    EXPECT_EQ(index[0]["skipped"], false);
    EXPECT_EQ(index[0]["text_count"], 2);
    EXPECT_EQ(index[0]["link_count"], 1);
    EXPECT_EQ(index[0]["size"], a.size());
    EXPECT_TRUE(index[0]["ms"].is_number());
    const std::string cut = "the movie ends before its body does";
    const std::string missing = "cannot open: No such file or directory";
    const std::string outside =
        "the path leads out of the current directory, so it has no place under the output "
        "directory";
    EXPECT_EQ(index[1]["error"], error("body_cut_short", cut));
    EXPECT_EQ(index[3]["error"], error("cannot_open", missing));
    EXPECT_EQ(index[4]["error"], error("outside_out_dir", outside));
    for (size_t i : {1, 3, 4}) {
        EXPECT_EQ(index[i]["ok"], false);
        EXPECT_EQ(index[i]["page"], nullptr);
        EXPECT_EQ(index[i]["text_count"], 0);
    }
    // Each failure reported once, in input order.
    EXPECT_EQ(r.err, "reelscan-batch: movies/cut.qmv: error: " + cut +
                         "\nreelscan-batch: ./missing.qmv: error: " + missing +
                         "\nreelscan-batch: work/../up.qmv: error: " + outside + "\n");
}

TEST_F(Batch, JsonLinesComeInInputOrderWithTextsAndLinks) {
    std::string list;
    std::vector<Bytes> movies;
    for (int i = 0; i < 40; ++i) {
        // Names with spaces and line feeds need -0.
        const std::string name = "m " + std::to_string(i) + (i % 7 == 0 ? "\nx" : "") + ".qmv";
        movies.push_back(movieNamed(std::to_string(i), {.compressed = i % 2 == 1}));
        writeFile(dir / name, movies.back());
        list += name + '\0';
    }
    const ProgramRun r = run({"--format", "jsonl", "-0", "--from", "-", "--jobs", "4"}, list);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        const json& line = lines[static_cast<size_t>(i)];
        const std::string n = std::to_string(i);
        EXPECT_EQ(line["path"], "m " + n + (i % 7 == 0 ? "\nx" : "") + ".qmv");
        EXPECT_EQ(line["ok"], true);
        EXPECT_EQ(line["error"], nullptr);
        EXPECT_EQ(line["version"], 6);
        EXPECT_EQ(line["compressed"], i % 2 == 1);
        EXPECT_EQ(line["size"], movies[static_cast<size_t>(i)].size());
        EXPECT_EQ(line["texts"],
                  json::parse(R"([{"kind":"field","text":"field )" + n +
                              R"("},{"kind":"html","text":"<b>)" + n + R"(</b>"}])"));
        EXPECT_EQ(line["links"], json::parse(R"([{"source":"frame","url":"http://example.com/)" +
                                             n + R"(.html"}])"));
    }
    // The members come in a fixed order, the lists last.
    EXPECT_TRUE(r.out.starts_with("{\"schema\":\"urn:reelscan:movie:1\",\"release\":"));
    EXPECT_NE(r.out.find(",\"path\":\"m 0\\nx.qmv\",\"size\":"), std::string::npos);
}

TEST_F(Batch, JsonLinesAreValidUtf8) {
    // Below version 6, static text holds raw codes: Windows-1252.
    writeFile(dir / "old.qmv", movie(fontAndText(1, "caf\xe9 \x80"), {.version = 5}));
    writeFile(dir / "new.qmv", movie(editText({.text = "a\xff"
                                                       "b"})));
    writeFile(dir / "bad \xff.qmv", "junk");
    const ProgramRun r = run({"-f", "jsonl", "old.qmv", "new.qmv", "bad \xff.qmv"});
    EXPECT_EQ(r.status, 1);
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["texts"][0]["kind"], "static");
    EXPECT_EQ(lines[0]["texts"][0]["text"], "caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(lines[1]["texts"][0]["text"],
              "a\xef\xbf\xbd"
              "b");
    // A name that is not UTF-8 is kept exactly, in base64.
    EXPECT_FALSE(lines[2].contains("path"));
    EXPECT_EQ(lines[2]["path_bytes"], "YmFkIP8ucW12");
    EXPECT_EQ(bytesOf(lines[2], "path"), "bad \xff.qmv");
    EXPECT_EQ(lines[2]["ok"], false);
    EXPECT_EQ(lines[2]["error"], error("header_cut_short", "Can't read the header of file"));
    EXPECT_EQ(lines[2]["version"], nullptr);
    EXPECT_EQ(lines[2]["size"], 4);
    EXPECT_EQ(lines[2]["texts"], json::array());
}

TEST_F(Batch, SwitchesAndThePageCapReachTheConverter) {
    const Bytes m = movieNamed("m");
    writeFile(dir / "m.qmv", m);
    reelscan::ConvertOptions linksOnly;
    linksOnly.content = reelscan::Content::LinksOnly;
    EXPECT_EQ(run({"-l", "m.qmv"}).status, 0);
    EXPECT_EQ(readFile(dir / "m.html"), reelscan::convertToHtml(m, linksOnly).page);

    // Text in a third-form font is decoded only when the later forms are read.
    const Bytes later =
        movie(font3(7, {'a', 'b', 'c'}) +
              textTag(1000, styleRecord({.fontId = 7}, false) + glyphRecord({0, 1, 2}, 8, 8)));
    writeFile(dir / "later.qmv", later);
    reelscan::ConvertOptions extended;
    extended.extended = true;
    ASSERT_NE(reelscan::convertToHtml(later, extended).page, pageOf(later));
    EXPECT_EQ(run({"--extended", "later.qmv"}).status, 0);
    EXPECT_EQ(readFile(dir / "later.html"), reelscan::convertToHtml(later, extended).page);

    const ProgramRun capped = run({"--max-page-bytes", "100", "-f", "jsonl", "m.qmv"});
    EXPECT_EQ(capped.status, 1);
    EXPECT_EQ(capped.err, "reelscan-batch: m.qmv: error: page larger than the limit\n");
    const json line = jsonLines(capped.out).at(0);
    EXPECT_EQ(line["texts"], json::array());
    EXPECT_EQ(line["error"], error("page_too_large", "page larger than the limit"));
    EXPECT_EQ(line["version"], 6);
    EXPECT_EQ(run({"--max-page-bytes", std::to_string(pageOf(m).size()), "m.qmv"}).status, 0);
}

TEST_F(Batch, SkipExistingPassesOverOnlyWhatIsReallyDone) {
    // Text in a third-form font shows only with --extended.
    const Bytes later =
        movie(font3(7, {'a', 'b', 'c'}) +
              textTag(1000, styleRecord({.fontId = 7}, false) + glyphRecord({0, 1, 2}, 8, 8)));
    reelscan::ConvertOptions extended;
    extended.extended = true;
    const std::string laterPage = pageOf(later),
                      laterExtended = reelscan::convertToHtml(later, extended).page;
    ASSERT_NE(laterPage, laterExtended);
    writeFile(dir / "m/later.qmv", later);
    writeFile(dir / "m/touched.qmv", movieNamed("touched"));
    writeFile(dir / "m/grown.qmv", movieNamed("grown"));
    writeFile(dir / "m/unpaged.qmv", movieNamed("unpaged"));
    writeFile(dir / "m/bad.qmv", "not yet a movie");
    const std::vector<std::string> names = {"later", "touched", "grown", "unpaged", "bad"};
    const auto args = [](std::vector<std::string> switches) {
        for (const char* a : {"--out-dir", "out", "--index", "i.jsonl", "--skip-existing", "m"})
            switches.push_back(a);
        return switches;
    };
    const auto skippedOf = [&](const std::string& index) {
        std::map<std::string, bool> skipped;
        for (const json& line : jsonLines(index)) skipped[line["path"]] = line["skipped"];
        return skipped;
    };
    const auto markPages = [&] {
        for (const std::string& name : names) {
            if (fs::exists(dir / ("out/m/" + name + ".html"))) {
                writeFile(dir / ("out/m/" + name + ".html"), "kept");
            }
        }
    };

    // No earlier index: everything is converted.
    EXPECT_EQ(run(args({})).status, 1);
    EXPECT_EQ(readFile(dir / "out/m/later.html"), laterPage);
    const std::vector<json> first = jsonLines(readFile(dir / "i.jsonl"));

    // Then: touched.qmv gets a new time, grown.qmv other bytes under its old time, the page of
    // unpaged.qmv goes, bad.qmv becomes a movie. Only later.qmv is done.
    markPages();
    const timespec newTime[2] = {{UTIME_OMIT, 0}, {2000000000, 0}};
    utimensat(AT_FDCWD, (dir / "m/touched.qmv").c_str(), newTime, 0);
    struct stat grown;
    stat((dir / "m/grown.qmv").c_str(), &grown);
    writeFile(dir / "m/grown.qmv", movieNamed("grown, and longer"));
    const timespec oldTime[2] = {{UTIME_OMIT, 0}, grown.st_mtim};
    utimensat(AT_FDCWD, (dir / "m/grown.qmv").c_str(), oldTime, 0);
    fs::remove(dir / "out/m/unpaged.html");
    writeFile(dir / "m/bad.qmv", movieNamed("bad"));
    const ProgramRun second = run(args({}));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(readFile(dir / "out/m/later.html"), "kept");
    for (const std::string name : {"touched", "grown", "unpaged", "bad"}) {
        EXPECT_EQ(readFile(dir / ("out/m/" + name + ".html")),
                  pageOf(readFile(dir / ("m/" + name + ".qmv"))))
            << name;
    }
    const std::string secondIndex = readFile(dir / "i.jsonl");
    EXPECT_EQ(skippedOf(secondIndex), (std::map<std::string, bool>{{"m/bad.qmv", false},
                                                                   {"m/grown.qmv", false},
                                                                   {"m/later.qmv", true},
                                                                   {"m/touched.qmv", false},
                                                                   {"m/unpaged.qmv", false}}));
    // A skipped movie's line is the earlier run's, so the next run can skip it again.
    json carried = jsonLines(secondIndex).at(2), earlier = first.at(2);
    ASSERT_EQ(carried["path"], "m/later.qmv");
    EXPECT_EQ(carried["sha256"], reelscan::batch::sha256Hex(later));
    EXPECT_EQ(carried["text_count"], 1);
    for (json* line : {&carried, &earlier}) line->erase("ms"), line->erase("skipped");
    EXPECT_EQ(carried, earlier);

    // The same again skips every movie.
    markPages();
    EXPECT_EQ(run(args({})).status, 0);
    for (const auto& [path, skipped] : skippedOf(readFile(dir / "i.jsonl"))) {
        EXPECT_TRUE(skipped) << path;
    }

    // Other options: nothing is done yet, and the pages gain what --extended adds.
    EXPECT_EQ(run(args({"-x"})).status, 0);
    EXPECT_EQ(readFile(dir / "out/m/later.html"), laterExtended);
    for (const auto& [path, skipped] : skippedOf(readFile(dir / "i.jsonl"))) {
        EXPECT_FALSE(skipped) << path;
    }

    // Another release's record is not this one's.
    std::string index = readFile(dir / "i.jsonl");
    for (size_t at;
         (at = index.find("\"release\":\"" REELSCAN_VERSION_STRING "\"")) != std::string::npos;) {
        index.replace(at, 19 + std::string_view(REELSCAN_VERSION_STRING).size(),
                      "\"release\":\"0.0.1\"");
    }
    writeFile(dir / "i.jsonl", index);
    markPages();
    EXPECT_EQ(run(args({"-x"})).status, 0);
    EXPECT_EQ(readFile(dir / "out/m/later.html"), laterExtended);
}

TEST_F(Batch, FailuresAreReportedOnceAndNeverStopTheOthers) {
    const Bytes m = movieNamed("m");
    writeFile(dir / "good.qmv", m);
    writeFile(dir / "secret.qmv", m);
    fs::create_directories(dir / "folder.qmv");
    fs::create_directories(dir / "ro");
    // Unreadable and unwritable for whoever runs the program; root is not held back by
    // permissions, so as root it runs as nobody.
    if (geteuid() == 0) {
        runAs = nobody;
        ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown((dir / "good.qmv").c_str(), nobody, nobody), 0);
    }
    fs::permissions(dir / "secret.qmv", fs::perms::none);
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);

    const std::string list = "good.qmv\nsecret.qmv\nfolder.qmv\ngone.qmv\n\n";
    writeFile(dir / "list", list);
    const ProgramRun beside = run({"--from", "list"});
    EXPECT_EQ(beside.status, 1);
    EXPECT_EQ(beside.err,
              "reelscan-batch: secret.qmv: error: cannot open: Permission denied\n"
              "reelscan-batch: folder.qmv: error: cannot read: Is a directory\n"
              "reelscan-batch: gone.qmv: error: cannot open: No such file or directory\n");
    EXPECT_EQ(readFile(dir / "good.html"), pageOf(m));

    // A read-only output directory fails each page, and only that.
    const ProgramRun readOnly = run({"-d", "ro/pages", "good.qmv", "good.qmv"});
    EXPECT_EQ(readOnly.status, 1);
    const std::string line =
        "reelscan-batch: good.qmv: error: cannot create the directory of "
        "ro/pages/good.html: Permission denied\n";
    EXPECT_EQ(readOnly.err, line + line);
    EXPECT_TRUE(temporaries().empty());

    // A list that cannot be opened is reported; the named movies still convert.
    const ProgramRun noList = run({"--from", "absent", "good.qmv"});
    EXPECT_EQ(noList.status, 1);
    EXPECT_EQ(noList.err,
              "reelscan-batch: absent: error: cannot open the list: No such file or directory\n");
}

TEST_F(Batch, WalksFollowLinksToFilesOnly) {
    const Bytes m = movieNamed("m");
    writeFile(dir / "movies/real.qmv", m);
    fs::create_symlink("real.qmv", dir / "movies/link.qmv");
    fs::create_symlink("nowhere.qmv", dir / "movies/dangling.qmv");
    fs::create_symlink(".", dir / "movies/loop.qmv");  // a directory: never entered

    const ProgramRun r = run({"movies"});
    EXPECT_EQ(r.status, 1);
    // A name that cannot be looked at while the directory is walked (here a dangling link;
    // likewise a file removed meanwhile) is reported once, like any failed movie.
    EXPECT_EQ(r.err,
              "reelscan-batch: movies/dangling.qmv: error: cannot open: No such file or "
              "directory\n");
    EXPECT_EQ(readFile(dir / "movies/link.html"), pageOf(m));
    EXPECT_EQ(readFile(dir / "movies/real.html"), pageOf(m));
    EXPECT_FALSE(fs::exists(dir / "movies/loop.html"));
}

TEST_F(Batch, APageThatCannotBeWrittenWholeLeavesNothing) {
    // The file-size limit stands in for a full disk: the page's write fails partway.
    const Bytes big = movie(editText({.text = std::string(20000, 'x')}));
    const Bytes small = movieNamed("s");
    writeFile(dir / "big.qmv", big);
    writeFile(dir / "small.qmv", small);
    limits = {{RLIMIT_FSIZE, 8192}};
    const ProgramRun r = run({"big.qmv", "small.qmv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "reelscan-batch: big.qmv: error: cannot write big.html: File too large\n");
    EXPECT_FALSE(fs::exists(dir / "big.html"));
    EXPECT_EQ(readFile(dir / "small.html"), pageOf(small));
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(Batch, AFailedOutputStreamStopsTheRun) {
    writeFile(dir / "m.qmv", movieNamed("m"));
    const ProgramRun full = run({"-f", "jsonl", "m.qmv"}, "", "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "reelscan-batch: error: cannot write to standard output: No space left on "
              "device\n");
    const ProgramRun index = run({"--index", "/dev/full", "m.qmv"});
    EXPECT_EQ(index.status, 1);
    EXPECT_EQ(index.err,
              "reelscan-batch: error: cannot write to /dev/full: No space left on device\n");
    const ProgramRun cannotOpen = run({"-f", "jsonl", "-o", "no/such/dir/out", "m.qmv"});
    EXPECT_EQ(cannotOpen.status, 1);
    EXPECT_EQ(cannotOpen.err,
              "reelscan-batch: error: cannot write to no/such/dir/out: No such file or "
              "directory\n");
}

TEST_F(Batch, ListsSplitIntoChunksGiveTheLinesOfOneRun) {
    // What a mapper under a distributed engine relies on: no state between movies, one line
    // per name, in order.
    std::string whole;
    std::vector<std::string> chunks(3);
    for (int i = 0; i < 30; ++i) {
        const std::string name = "m" + std::to_string(i) + ".qmv";
        if (i % 5 != 3) writeFile(dir / name, movieNamed(name, {.compressed = i % 2 == 0}));
        if (i % 5 == 4) writeFile(dir / name, "broken");
        whole += name + "\n";
        chunks[static_cast<size_t>(i) * 3 / 30] += name + "\n";
    }
    const ProgramRun all = run({"--from", "-", "-f", "jsonl", "-l", "-j", "3"}, whole);
    EXPECT_EQ(all.status, 1);
    std::string joined;
    for (const std::string& chunk : chunks) {
        joined += run({"--from", "-", "-f", "jsonl", "-l", "-j", "2"}, chunk).out;
    }
    EXPECT_EQ(jsonLines(all.out).size(), 30u);
    EXPECT_EQ(joined, all.out);
}

TEST_F(Batch, CommandLine) {
    writeFile(dir / "m.qmv", movieNamed("m"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errStart;
    };
    const std::string hint = "\nTry 'reelscan-batch --help' for more information.\n";
    const Case cases[] = {
        {{}, 2, "reelscan-batch: no movies given: name files or directories, or use --from"},
        {{"--jobs", "0", "m.qmv"}, 2, "reelscan-batch: invalid job count '0' (1 to 1024)"},
        {{"-j", "2x", "m.qmv"}, 2, "reelscan-batch: invalid job count '2x' (1 to 1024)"},
        {{"--format", "xml", "m.qmv"}, 2, "reelscan-batch: unknown format 'xml'"},
        {{"--max-page-bytes", "-1", "m.qmv"}, 2, "reelscan-batch: invalid page size '-1'"},
        {{"--output", "o", "m.qmv"}, 2, "reelscan-batch: --output needs --format jsonl"},
        {{"-f", "jsonl", "-d", "p", "m.qmv"}, 2, "reelscan-batch: --out-dir needs --format html"},
        {{"-f", "jsonl", "--index", "i", "m.qmv"}, 2, "reelscan-batch: --index needs"},
        {{"--bogus", "m.qmv"}, 2, "reelscan-batch: unrecognized option '--bogus'"},
        {{"-", "m.qmv", "-"}, 2, "reelscan-batch: standard input (-) can be read only once"},
        {{"--from", "-", "-"}, 2, "reelscan-batch: standard input (-) can be read only once"},
        {{"--skip-existing", "m.qmv"}, 2, "reelscan-batch: --skip-existing needs --index FILE"},
        {{"--skip-existing", "--index", "-", "m.qmv"}, 2, "reelscan-batch: --skip-existing needs"},
        {{"--from"}, 2, "reelscan-batch: option '--from' requires an argument"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
        EXPECT_TRUE(r.err.ends_with(hint)) << r.err;
        EXPECT_FALSE(fs::exists(dir / "m.html"));
    }
    const ProgramRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: reelscan-batch [OPTION]... [FILE|DIRECTORY|-]...\n"));
    EXPECT_EQ(help.err, "");
    const ProgramRun version = run({"--version", "m.qmv"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "reelscan-batch " REELSCAN_VERSION_STRING " [build 11]\n");
    EXPECT_FALSE(fs::exists(dir / "m.html"));
}

TEST_F(Batch, AnInterruptFinishesWhatIsUnderWayAndStops) {
    // The index goes to a pipe this test stops reading, so the run is certainly under way,
    // and far from done, when the signal comes.
    constexpr int count = 3000;
    std::string list;
    for (int i = 0; i < count; ++i) {
        const std::string name = "movies/" + std::to_string(i) + ".qmv";
        writeFile(dir / name, movieNamed(std::to_string(i)));
        list += name + "\n";
    }
    writeFile(dir / "list", list);
    ASSERT_EQ(mkfifo((dir / "index").c_str(), 0600), 0);
    const pid_t pid = start({"--index", "index", "--from", "list", "-j", "2"});
    const int fd = open((dir / "index").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string index;
    char buffer[4096];
    ssize_t got;
    while (index.find('\n') == std::string::npos && (got = read(fd, buffer, sizeof buffer)) > 0) {
        index.append(buffer, static_cast<size_t>(got));
    }
    kill(pid, SIGTERM);
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        index.append(buffer, static_cast<size_t>(got));
    close(fd);
    const ProgramRun r = finish(pid);
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(r.err, "");

    // The index holds whole lines for a prefix of the list, each movie of it has its page,
    // and no movie after it has one.
    const std::vector<json> lines = jsonLines(index);
    ASSERT_GT(lines.size(), 0u);
    ASSERT_LT(lines.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string page = "movies/" + std::to_string(i) + ".html";
        if (static_cast<size_t>(i) < lines.size()) {
            EXPECT_EQ(lines[static_cast<size_t>(i)]["page"], page);
            EXPECT_TRUE(fs::exists(dir / page));
        } else {
            EXPECT_FALSE(fs::exists(dir / page)) << page;
        }
    }
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(Batch, FailuresCarryACodeFromOneListAndTheLibrarysWords) {
    const Bytes plain = movieNamed("p"), packed = movieNamed("z", {.compressed = true});
    Bytes damaged = packed;
    damaged[damaged.size() - 2] ^= 0x40;  // the stream's checksum
    struct Case {
        const char* name;
        Bytes data;
        const char* code;
        std::string message;  // empty: the library's own
        bool headerRead;
    };
    const Case cases[] = {
        {"not-a-movie.qmv", "not a movie at all", "not_a_movie", "", false},
        {"short.qmv", "VMQ", "header_cut_short", "", false},
        {"bad-header.qmv", header("VMQ", 6, 7), "bad_header", "", true},
        {"cut.qmv", plain.substr(0, plain.size() - 3), "body_cut_short", "", true},
        {"cut-stream.qmv", packed.substr(0, packed.size() - 6), "body_cut_short", "", true},
        {"damaged.qmv", damaged, "body_damaged", "", true},
        {"missing.qmv", "", "cannot_open", "cannot open: No such file or directory", false},
        {"folder.qmv", "", "cannot_read", "cannot read: Is a directory", false},
    };
    // Named in a list, so that a directory is a movie that cannot be read, not a tree.
    std::string list;
    std::string expectedErr;
    for (const Case& c : cases) {
        if (c.code == std::string("cannot_read")) {
            fs::create_directories(dir / c.name);
        } else if (c.code != std::string("cannot_open")) {
            writeFile(dir / c.name, c.data);
        }
        list += c.name + std::string("\n");
    }
    const ProgramRun r = run({"-f", "jsonl", "--from", "-"}, list);
    EXPECT_EQ(r.status, 1);
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        const Case& c = cases[i];
        std::string message = c.message;
        if (message.empty()) {
            // The conversion's code and words, as an embedder gets them.
            const reelscan::Conversion conversion = reelscan::convertToHtml(c.data);
            EXPECT_EQ(reelscan::errorCodeName(conversion.error), c.code) << c.name;
            message = reelscan::conversionMessage(conversion.error);
        }
        EXPECT_EQ(lines[i]["error"], error(c.code, message)) << c.name;
        EXPECT_EQ(lines[i]["ok"], false);
        EXPECT_EQ(lines[i]["version"].is_null(), !c.headerRead) << c.name;
        expectedErr += "reelscan-batch: " + std::string(c.name) + ": error: " + message + "\n";
    }
    EXPECT_EQ(r.err, expectedErr);
}

TEST_F(Batch, DigestsFindTheSameMovieUnderAnyName) {
    const Bytes m = movieNamed("m"), other = movieNamed("other");
    writeFile(dir / "a.qmv", m);
    writeFile(dir / "copies/b.qmv", m);
    writeFile(dir / "c.qmv", other);
    writeFile(dir / "abc.qmv", "abc");
    const ProgramRun r = run({"-f", "jsonl", "a.qmv", "copies/b.qmv", "c.qmv", "abc.qmv"});
    EXPECT_EQ(r.status, 1);
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["sha256"], lines[1]["sha256"]);
    EXPECT_NE(lines[0]["sha256"], lines[2]["sha256"]);
    // Of the bytes as read, whether they make a movie or not (FIPS 180-2's "abc").
    EXPECT_EQ(lines[3]["sha256"],
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(lines[3]["size"], 3);
}

TEST_F(Batch, LinesNameTheirSchemaReleaseAndOptions) {
    writeFile(dir / "m.qmv", movieNamed("m"));
    const ProgramRun plain = run({"-f", "jsonl", "m.qmv"});
    const ProgramRun all = run({"-f", "jsonl", "-l", "-p", "mailto", "-s", "pdf|txt", "-x",
                                "--max-page-bytes", "100000", "m.qmv"});
    const ProgramRun bytes = run({"-t", "-p", "caf\xe9", "--index", "i.jsonl", "m.qmv"});
    ASSERT_EQ(plain.status + all.status + bytes.status, 0) << plain.err << all.err << bytes.err;
    const json line = jsonLines(plain.out).at(0),
               index = jsonLines(readFile(dir / "i.jsonl")).at(0);
    EXPECT_EQ(line["schema"], "urn:reelscan:movie:1");
    EXPECT_EQ(index["schema"], "urn:reelscan:index:1");
    EXPECT_EQ(line["release"], REELSCAN_VERSION_STRING);
    EXPECT_EQ(index["release"], REELSCAN_VERSION_STRING);
    EXPECT_EQ(line["options"], json::parse(R"({"content":"text_and_links","prefixes":"",
        "suffixes":"","extended":false,"max_page_bytes":null})"));
    EXPECT_EQ(jsonLines(all.out).at(0)["options"],
              json::parse(R"({"content":"links_only","prefixes":"mailto","suffixes":"pdf|txt",
                  "extended":true,"max_page_bytes":100000})"));
    EXPECT_EQ(index["options"]["content"], "text_only");
    EXPECT_EQ(bytesOf(index["options"], "prefixes"), "caf\xe9");
}

TEST_F(Batch, StandardInputIsOneMovie) {
    const Bytes m = movieNamed("in"), named = movieNamed("named");
    writeFile(dir / "named.qmv", named);
    // A page to standard output, as reelscan writes it.
    const ProgramRun page = run({"--index", "i.jsonl", "-"}, m);
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.out, pageOf(m));
    const json index = jsonLines(readFile(dir / "i.jsonl")).at(0);
    EXPECT_EQ(index["path"], nullptr);
    EXPECT_EQ(index["page"], nullptr);
    EXPECT_EQ(index["ok"], true);
    EXPECT_EQ(index["mtime"], nullptr);

    const ProgramRun lines = run({"-f", "jsonl", "named.qmv", "-"}, m);
    EXPECT_EQ(lines.status, 0) << lines.err;
    const std::vector<json> both = jsonLines(lines.out);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["path"], "named.qmv");
    EXPECT_EQ(both[1]["path"], nullptr);
    EXPECT_EQ(both[1]["size"], m.size());
    EXPECT_EQ(both[1]["texts"][0]["text"], "field in");

    const ProgramRun bad = run({"-"}, "junk");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "reelscan-batch: standard input: error: Can't read the header of file\n");
    // In a list, "-" is a file's name.
    writeFile(dir / "-", named);
    EXPECT_EQ(run({"--from", "-"}, "-\n").status, 0);
    EXPECT_EQ(readFile(dir / "-.html"), pageOf(named));
}

TEST_F(Batch, ProgressUsesControlSequencesOnlyWhereTheTerminalTakesThem) {
    writeFile(dir / "a.qmv", movieNamed("a"));
    writeFile(dir / "b.qmv", movieNamed("b"));
    writeFile(dir / "bad.qmv", "junk");
    const std::string failure = "reelscan-batch: bad.qmv: error: Can't read the header of file\n";
    for (const std::optional<std::string>& plainTerm :
         {std::optional<std::string>("dumb"), std::optional<std::string>()}) {
        const ProgramRun one = runOnTerminal({"a.qmv"}, plainTerm);
        EXPECT_EQ(one.status, 0);
        EXPECT_TRUE(
            one.err.starts_with("reelscan-batch: 1 movie, 1 converted, 0 skipped, 0 "
                                "failed in "))
            << one.err;
        const ProgramRun three = runOnTerminal({"a.qmv", "b.qmv", "bad.qmv"}, plainTerm);
        EXPECT_EQ(three.status, 1);
        EXPECT_TRUE(three.err.starts_with(failure + "reelscan-batch: 3 movies, 2 converted, 0 "
                                                    "skipped, 1 failed in "))
            << three.err;
        for (const std::string& err : {one.err, three.err}) {
            EXPECT_EQ(err.find_first_of("\r\033"), std::string::npos) << err;
            EXPECT_TRUE(err.ends_with(" movies/s, 0.0 MB/s)\n") || err.ends_with(" MB/s)\n"))
                << err;
        }
    }
    // A terminal that takes them has the line cleared before each report.
    const ProgramRun capable = runOnTerminal({"a.qmv", "bad.qmv"}, "xterm");
    EXPECT_TRUE(capable.err.starts_with("\r\033[K" + failure)) << capable.err;
    EXPECT_NE(capable.err.find("\r\033[Kreelscan-batch: 2 movies, 1 converted"), std::string::npos)
        << capable.err;
    // Not a terminal: failures alone.
    EXPECT_EQ(run({"a.qmv", "bad.qmv"}).err, failure);
}

namespace {

/// A movie with a text naming it and a relative and an absolute link.
Bytes crawled(const std::string& name) {
    return movie(editText({.text = name}) +
                 actionsTag({urlAction("../" + name + ".html"),
                             urlAction("http://example.com/" + name + ".html")}));
}

/// A WARC response record for `body`, sent as an HTTP response.
Bytes warcResponse(const std::string& url, const Bytes& body, bool chunked = false) {
    return warcRecord({.url = url, .block = httpResponse({.body = body, .chunked = chunked})});
}

}  // namespace

TEST_F(Batch, ArchivesGiveALinePerMovieRecordInArchiveOrder) {
    const std::vector<Bytes> records = {
        warcRecord({.type = "warcinfo", .block = "software: test\r\n"}),
        warcResponse("http://site.test/a/one.qmv", crawled("one"), true),
        warcResponse("http://site.test/page.html", "<html>not a movie</html>"),
        warcRecord({.type = "resource",
                    .url = "<http://site.test/b/c/two.qmv>",
                    .id = "<urn:uuid:22222222-2222-4222-8222-222222222222>",
                    .block = crawled("two")}),
        warcRecord({.type = "revisit", .url = "http://site.test/a/one.qmv"}),
    };
    writeFile(dir / "crawl.WARC.GZ", gzipEach(records));
    writeFile(dir / "old.arc",
              arcFileHeader("old.arc") + arcRecord("http://old.test/x/three.qmv",
                                                   httpResponse({.body = crawled("three")}),
                                                   "19990102030405"));
    writeFile(dir / "a.qmv", crawled("file"));

    const ProgramRun r =
        run({"crawl.WARC.GZ", "old.arc", "a.qmv", "--base", "http://base.test/d/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;

    // Each gzip member's place, as a CDX index gives it.
    std::vector<uint64_t> offsets;
    uint64_t at = 0;
    for (const Bytes& record : records) {
        offsets.push_back(at);
        at += gzipEach({record}).size();
    }
    struct Expected {
        std::string name, url;
        json warc;
        std::string base;
    };
    const Expected expected[] = {
        {"one",
         "http://site.test/a/one.qmv",
         {{"file", "crawl.WARC.GZ"},
          {"offset", offsets[1]},
          {"length", offsets[2] - offsets[1]},
          {"record_id", "<urn:uuid:00000000-0000-4000-8000-000000000000>"},
          {"date", "2026-01-02T03:04:05Z"}},
         "http://site.test/"},
        {"two",
         "http://site.test/b/c/two.qmv",
         {{"file", "crawl.WARC.GZ"},
          {"offset", offsets[3]},
          {"length", offsets[4] - offsets[3]},
          {"record_id", "<urn:uuid:22222222-2222-4222-8222-222222222222>"},
          {"date", "2026-01-02T03:04:05Z"}},
         "http://site.test/b/"},
        {"three",
         "http://old.test/x/three.qmv",
         {{"file", "old.arc"},
          {"offset", arcFileHeader("old.arc").size()},
          {"length", arcRecord("http://old.test/x/three.qmv",
                               httpResponse({.body = crawled("three")}), "19990102030405")
                         .size()},
          {"record_id", nullptr},
          {"date", "19990102030405"}},
         "http://old.test/"},
    };
    for (size_t i = 0; i < 3; ++i) {
        const json& line = lines[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(line["path"], nullptr);
        EXPECT_EQ(line["mtime"], nullptr);
        EXPECT_EQ(line["ok"], true);
        EXPECT_EQ(line["size"], crawled(e.name).size());
        EXPECT_EQ(line["url"], e.url);
        EXPECT_EQ(line["warc"], e.warc);
        EXPECT_EQ(line["texts"][0]["text"], e.name);
        const json links = {
            {{"source", "frame"},
             {"url", "../" + e.name + ".html"},
             {"resolved", e.base + e.name + ".html"}},
            {{"source", "frame"},
             {"url", "http://example.com/" + e.name + ".html"},
             {"resolved", "http://example.com/" + e.name + ".html"}},
        };
        EXPECT_EQ(line["links"], links);
    }
    // A file of its own: no place in an archive, links resolved against --base.
    EXPECT_EQ(lines[3]["path"], "a.qmv");
    EXPECT_FALSE(lines[3].contains("url"));
    EXPECT_FALSE(lines[3].contains("warc"));
    EXPECT_EQ(lines[3]["links"][0]["resolved"], "http://base.test/file.html");

    // The counts of records, on a terminal.
    const ProgramRun shown = runOnTerminal({"crawl.WARC.GZ", "old.arc"}, "dumb");
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.err.find("reelscan-batch: 3 movies, 3 converted, 0 skipped, 0 failed in "),
              std::string::npos)
        << shown.err;
    EXPECT_TRUE(shown.err.ends_with("; archives: 7 records read, 3 movies, 4 skipped, 0 failed\n"))
        << shown.err;
}

TEST_F(Batch, ArchivesAreFoundByNameInWalksAndByContentWithSniff) {
    const Bytes archive = warcRecord(
        {.type = "resource", .url = "http://site.test/one.qmv", .block = crawled("one")});
    writeFile(dir / "in/deep/crawl.warc", archive);
    writeFile(dir / "in/crawl.data", gzipMember(archive));
    writeFile(dir / "in/z.qmv", crawled("z"));

    // A walk that writes pages leaves archives alone, as it did before archives were read.
    const ProgramRun pages = run({"in"});
    EXPECT_EQ(pages.status, 0) << pages.err;
    EXPECT_EQ(pages.out, "");
    EXPECT_TRUE(fs::exists(dir / "in/z.html"));
    fs::remove(dir / "in/z.html");

    const ProgramRun byName = run({"--format", "jsonl", "in"});
    EXPECT_EQ(byName.status, 0) << byName.err;
    const std::vector<json> named = jsonLines(byName.out);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0]["warc"]["file"], "in/deep/crawl.warc");
    EXPECT_EQ(named[1]["path"], "in/z.qmv");
    EXPECT_FALSE(fs::exists(dir / "in/z.html"));

    // A named archive makes the run JSON lines, and then the walk's archives are taken too.

    const std::vector<json> sniffed = jsonLines(run({"--sniff", "in", "in/crawl.data"}).out);
    ASSERT_EQ(sniffed.size(), 4u);
    EXPECT_EQ(sniffed[0]["warc"]["file"], "in/crawl.data");
    EXPECT_EQ(sniffed[1]["warc"]["file"], "in/deep/crawl.warc");
    EXPECT_EQ(sniffed[3]["warc"]["file"], "in/crawl.data");

    // In a list, a tab and the movie's URL after its name.
    writeFile(dir / "list", "in/z.qmv\thttp://list.test/p/z.qmv\nin/deep/crawl.warc\n");
    const ProgramRun listed = run({"-f", "jsonl", "--from", "list", "-o", "out.jsonl"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    const std::vector<json> fromList = jsonLines(readFile(dir / "out.jsonl"));
    ASSERT_EQ(fromList.size(), 2u);
    EXPECT_EQ(fromList[0]["path"], "in/z.qmv");
    EXPECT_EQ(fromList[0]["url"], "http://list.test/p/z.qmv");
    EXPECT_EQ(fromList[0]["links"][0]["resolved"], "http://list.test/z.html");
    EXPECT_EQ(fromList[1]["url"], "http://site.test/one.qmv");

    // A list is not read ahead to settle the format: in a run that writes pages, an archive
    // it names fails, saying why, and the others convert.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--from", "list"},
          std::vector<std::string>{"-f", "html", "--index", "index.jsonl", "--from", "list"}}) {
        const ProgramRun pagesFromList = run(args);
        EXPECT_EQ(pagesFromList.status, 1);
        EXPECT_EQ(pagesFromList.err,
                  "reelscan-batch: in/deep/crawl.warc: error: a web archive: its movie records "
                  "are written as JSON lines (--format jsonl)\n");
        EXPECT_TRUE(fs::exists(dir / "in/z.html"));
        fs::remove(dir / "in/z.html");
    }
    const std::vector<json> index = jsonLines(readFile(dir / "index.jsonl"));
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[1]["error"]["code"], "not_a_movie");
}

TEST_F(Batch, ArchivesTakeNoPageOptions) {
    writeFile(
        dir / "c.warc",
        warcRecord({.type = "resource", .url = "http://s.test/m.qmv", .block = crawled("m")}));
    writeFile(dir / "a.qmv", crawled("a"));
    const std::string why =
        "cannot take the web archive 'c.warc': its movie records are "
        "written as JSON lines";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-f", "html", "a.qmv", "c.warc"}, "--format html " + why + " (--format jsonl)"},
        {{"--out-dir", "pages", "c.warc"}, "--out-dir needs --format html, which " + why},
        {{"--index", "index.jsonl", "c.warc"}, "--index needs --format html, which " + why},
        {{"-o", "out.jsonl", "a.qmv"}, "--output needs --format jsonl"},
        {{"--base", "relative/", "a.qmv"},
         "invalid base URL 'relative/' (an absolute URL is needed)"},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "reelscan-batch: " + c.message +
                             "\nTry 'reelscan-batch --help' for more information.\n");
    }
    EXPECT_FALSE(fs::exists(dir / "a.html"));
    EXPECT_FALSE(fs::exists(dir / "pages"));
    EXPECT_FALSE(fs::exists(dir / "index.jsonl"));
    EXPECT_FALSE(fs::exists(dir / "out.jsonl"));
}

TEST_F(Batch, DamagedArchiveIsNamedOnceAfterTheRecordsBeforeIt) {
    std::vector<Bytes> records;
    for (const char* name : {"one", "two", "three"}) {
        records.push_back(
            warcResponse(std::string("http://s.test/") + name + ".qmv", crawled(name)));
    }
    const size_t third = records[0].size() + records[1].size();
    const Bytes plain = records[0] + records[1] + records[2];
    writeFile(dir / "cut.warc", plain.substr(0, plain.size() - 100));
    // A member per record: the damaged one is passed over, reading goes on at the next.
    Bytes members = gzipEach({records[0]});
    const size_t second = members.size();
    Bytes damaged = gzipEach({records[1]});
    damaged[damaged.size() / 2] ^= 0x55;
    members += damaged + gzipEach({records[2]});
    writeFile(dir / "flipped.warc.gz", members);

    struct Case {
        std::string file;
        std::vector<std::string> names;
        size_t offset;
    };
    for (const Case& c : {Case{"cut.warc", {"one", "two"}, third},
                          Case{"flipped.warc.gz", {"one", "three"}, second}}) {
        SCOPED_TRACE(c.file);
        const ProgramRun r = run({c.file, "a-missing.qmv"});
        EXPECT_EQ(r.status, 1);
        const std::vector<json> lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), c.names.size() + 1);
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(lines[i]["texts"][0]["text"], c.names[i]);
        }
        EXPECT_EQ(lines.back()["error"]["code"], "cannot_open");
        const std::string named =
            "reelscan-batch: " + c.file + ": error: at offset " + std::to_string(c.offset) + ": ";
        EXPECT_TRUE(r.err.starts_with(named)) << r.err;
        // Once, then the missing file's failure.
        EXPECT_EQ(r.err.find(c.file, named.size()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nreelscan-batch: a-missing.qmv: error: cannot open"),
                  std::string::npos)
            << r.err;
    }

    // A movie record that fails to convert has its line, and is named by its place.
    const Bytes good = warcResponse("http://s.test/good.qmv", crawled("good"));
    writeFile(dir / "bad.warc", good + warcResponse("http://s.test/bad.qmv", "VMQ"));
    const ProgramRun r = run({"bad.warc"});
    EXPECT_EQ(r.status, 1);
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["ok"], false);
    EXPECT_EQ(lines[1]["error"]["code"], "header_cut_short");
    EXPECT_EQ(lines[1]["url"], "http://s.test/bad.qmv");
    EXPECT_EQ(lines[1]["warc"]["offset"], good.size());
    EXPECT_EQ(r.err, "reelscan-batch: bad.warc: error: at offset " + std::to_string(good.size()) +
                         ": Can't read the header of file\n");
}

TEST_F(Batch, ANamedPipeAsAListWaitsOnlyUntilASignal) {
    ASSERT_EQ(mkfifo((dir / "names").c_str(), 0600), 0);
    const pid_t pid = start({"--from", "names"});
    // The signal comes once the program waits in the open of the list: seen there twice, a
    // while apart, as no passing open is.
    // Where the system does not show it, a pause has to do.
    const std::string syscallFile = "/proc/" + std::to_string(pid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int seen = 0; seen < 2 && std::chrono::steady_clock::now() < deadline;) {
        std::ifstream state(syscallFile);
        long number = -1;
        if (!state) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            break;
        }
        seen = state >> number && number == SYS_openat ? seen + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGINT);
    const ProgramRun r = finish(pid);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "");
}

TEST_F(Batch, MoviesConvertWhileTheListIsStillRead) {
    const Bytes a = movieNamed("a"), b = movieNamed("b");
    writeFile(dir / "a.qmv", a);
    writeFile(dir / "b.qmv", b);
    ASSERT_EQ(mkfifo((dir / "names").c_str(), 0600), 0);
    const pid_t pid = start({"--from", "names", "-j", "2", "--index", "index"});
    const int names = open((dir / "names").c_str(), O_WRONLY);  // once the program opens it
    ASSERT_GE(names, 0);
    // Each page and its index line appear while the list is still open; a minute bounds the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    size_t lines = 0;
    for (const std::string name : {"a", "b"}) {
        const std::string entry = name + ".qmv\n";
        ASSERT_EQ(write(names, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
        ++lines;
        while ((!fs::exists(dir / (name + ".html")) ||
                std::ranges::count(readFile(dir / "index"), '\n') < static_cast<long>(lines)) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(jsonLines(readFile(dir / "index")).size(), 2u);
    EXPECT_EQ(readFile(dir / "a.html"), pageOf(a));
    EXPECT_EQ(readFile(dir / "b.html"), pageOf(b));
    // A signal ends the wait for the next name.
    kill(pid, SIGINT);
    const ProgramRun r = finish(pid);
    close(names);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "");
}

TEST_F(Batch, LongListsConvertInOrderWithTheirFailuresInPlace) {
    // One movie named many times, each time with another URL: far more names than the run
    // holds at once.
    writeFile(dir / "m.qmv", movieNamed("m"));
    std::string first, second;
    for (int i = 0; i < 400; ++i) {
        const std::string name = i % 100 == 50 ? "gone" + std::to_string(i) + ".qmv" : "m.qmv";
        (i < 200 ? first : second) += name + "\thttp://s.test/" + std::to_string(i) + "\n";
    }
    writeFile(dir / "first", first);
    writeFile(dir / "second", second);
    fs::create_directories(dir / "folder");
    const ProgramRun r = run({"-f", "jsonl", "-j", "3", "--from", "first", "--from", "absent",
                              "--from", "folder", "--from", "second"});
    EXPECT_EQ(r.status, 1);
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 400u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["url"], "http://s.test/" + std::to_string(i));
        EXPECT_EQ(lines[i]["ok"], i % 100 != 50);
    }
    // Every failure is reported in input order, the lists' among the movies'.
    const auto gone = [](int i) {
        return "reelscan-batch: gone" + std::to_string(i) +
               ".qmv: error: cannot open: No such file or directory\n";
    };
    EXPECT_EQ(r.err, gone(50) + gone(150) +
                         "reelscan-batch: absent: error: cannot open the list: No such file or "
                         "directory\n"
                         "reelscan-batch: folder: error: cannot read the list: Is a directory\n" +
                         gone(250) + gone(350));
}

TEST_F(Batch, RunningOutOfDescriptorsIsNamed) {
    // Movies at three depths of a tree 30 folders deep, found by their signature.
    fs::path deep = dir / "tree";
    for (int depth = 1; depth <= 30; ++depth) {
        deep /= "d";
        if (depth % 10 == 0) writeFile(deep / "movie", movieNamed(std::to_string(depth)));
    }
    limits = {{RLIMIT_NOFILE, 16}};
    const ProgramRun r = run({"--sniff", "-f", "jsonl", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonLines(r.out).size(), 3u);

#ifndef REELSCAN_SANITIZED  // the sanitizers' checks open files of their own
    // One descriptor beyond the standard streams, which the walk and the worker share as the
    // run goes: each movie converts, or fails by name when the other side held it.
    limits = {{RLIMIT_NOFILE, 4}};
    const ProgramRun oneLeft = run({"--sniff", "-j", "1", "-f", "jsonl", "tree"});
    const std::vector<json> lines = jsonLines(oneLeft.out);
    ASSERT_EQ(lines.size(), 3u);
    std::string named;
    for (const json& line : lines) {
        if (line["ok"] == true) continue;
        EXPECT_EQ(line["error"]["code"], "out_of_descriptors");
        named += "reelscan-batch: " + line["path"].get<std::string>() +
                 ": error: cannot open: Too many open files\n";
    }
    EXPECT_EQ(oneLeft.err, named);
    EXPECT_EQ(oneLeft.status, named.empty() ? 0 : 1);

    // A page needs two more (its folder and the file): no movie gets them, and each fails by
    // name, at its opening or at its page.
    const ProgramRun starved = run({"--sniff", "-j", "1", "tree"});
    EXPECT_EQ(starved.status, 1);
    std::istringstream failures(starved.err);
    std::string path = "tree", line;
    std::vector<std::string> paths;
    for (int depth = 1; depth <= 30; ++depth) {
        path += "/d";
        if (depth % 10 == 0) paths.insert(paths.begin(), path);
    }
    for (const std::string& movie : paths) {
        ASSERT_TRUE(std::getline(failures, line)) << starved.err;
        const std::string prefix = "reelscan-batch: " + movie + "/movie: error: ";
        EXPECT_TRUE(line == prefix + "cannot open: Too many open files" ||
                    line == prefix + "cannot write " + movie + "/movie.html: Too many open files")
            << line;
    }
    EXPECT_FALSE(std::getline(failures, line)) << starved.err;
#endif
}

TEST_F(Batch, NoInputEndsTheRun) {
    const Bytes m = movieNamed("m");
    writeFile(dir / "good.qmv", m);
    ASSERT_EQ(mkfifo((dir / "pipe.qmv").c_str(), 0600), 0);
    constexpr uint64_t GiB = uint64_t{1} << 30;
    // A file of 3 GiB that holds little (sparse): a small movie.
    writeFile(dir / "small in large.qmv", m);
    fs::resize_file(dir / "small in large.qmv", 3 * GiB);
    writeFile(dir / "list", "pipe.qmv\n/dev/zero\ngood.qmv\n");
    std::vector<std::string> args = {"-f", "jsonl", "pipe.qmv", "small in large.qmv"};
#ifndef REELSCAN_SHADOW_MEMORY
    // Under an address-space limit of 2 GiB, a plain movie that announces all of its 3 GiB
    // cannot be read; the small one still can.
    writeFile(dir / "large.qmv", header("VMQ", 6, static_cast<uint32_t>(3 * GiB)));
    fs::resize_file(dir / "large.qmv", 3 * GiB);
    args.push_back("large.qmv");
    limits = {{RLIMIT_AS, 2 * GiB}};
#endif
    args.insert(args.end(), {"--from", "list"});

    const ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1);
    std::map<std::string, json> lines;
    for (const json& line : jsonLines(r.out)) lines[line["path"]] = line;
    const std::string pipe = "cannot read: not a regular file but a named pipe";
    const std::string device = "cannot read: not a regular file but a character device";
    EXPECT_EQ(lines["pipe.qmv"]["error"], error("not_a_file", pipe));
    EXPECT_EQ(lines["/dev/zero"]["error"], error("not_a_file", device));
    EXPECT_EQ(lines["small in large.qmv"]["ok"], true);
    EXPECT_EQ(lines["small in large.qmv"]["size"], m.size());  // as far as its header says
    EXPECT_EQ(lines["small in large.qmv"]["links"], lines["good.qmv"]["links"]);
    EXPECT_EQ(lines["good.qmv"]["ok"], true);
    std::string expected = "reelscan-batch: pipe.qmv: error: " + pipe + "\n";
#ifndef REELSCAN_SHADOW_MEMORY
    EXPECT_EQ(lines["large.qmv"]["error"], error("out_of_memory", "out of memory"));
    expected += "reelscan-batch: large.qmv: error: out of memory\n";
#endif
    expected += "reelscan-batch: pipe.qmv: error: " + pipe +
                "\nreelscan-batch: /dev/zero: error: " + device + "\n";
    EXPECT_EQ(r.err, expected);
}

TEST_F(Batch, WithoutThreadsTheMainThreadConverts) {
    for (const char* name : {"a", "b", "c"}) {
        writeFile(dir / (std::string(name) + ".qmv"), movieNamed(name));
    }
    // Root is not held to the process limit; nobody, with no process of its own, is.
    runAsNobodyWhenRoot();
    limits = {{RLIMIT_NPROC, 1}};
#ifdef REELSCAN_ASAN
    environment = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak check needs a thread at exit
#endif
    const ProgramRun r = run({"-j", "2", "-f", "jsonl", "a.qmv", "b.qmv", "c.qmv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "reelscan-batch: warning: 0 of 2 worker threads could start: Resource "
              "temporarily unavailable\n");
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    for (const json& line : lines) EXPECT_EQ(line["ok"], true);
}

TEST_F(Batch, PagesStayInsideTheOutputDirectory) {
    const Bytes m = movieNamed("m");
    writeFile(dir / "tree/a.qmv", m);
    writeFile(dir / "tree/sub/b.qmv", m);
    writeFile(dir / "c.qmv", m);
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // Whoever may write into the output directory plants links in the way of the pages.
    fs::create_directory_symlink("../elsewhere", dir / "out/tree");
    writeFile(dir / "victim", "kept");
    fs::create_symlink("../victim", dir / "out/c.html");
    // The output directory itself is taken as named, a link included.
    fs::create_directory_symlink("out", dir / "named");

    const ProgramRun r = run({"-d", "named", "tree", "c.qmv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "reelscan-batch: tree/a.qmv: error: cannot write named/tree/a.html: named/tree is "
              "a symbolic link\n"
              "reelscan-batch: tree/sub/b.qmv: error: cannot write named/tree/sub/b.html: "
              "named/tree is a symbolic link\n");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // A link in the page's own place is replaced, not followed.
    EXPECT_EQ(readFile(dir / "victim"), "kept");
    EXPECT_FALSE(fs::is_symlink(dir / "out/c.html"));
    EXPECT_EQ(readFile(dir / "out/c.html"), pageOf(m));
}

TEST_F(Batch, ASecondSignalEndsTheRunAtOnceLeavingNoTemporaryPages) {
    // Pages of 4 MB, all from one movie named many times: some are being written when the
    // signals come. Two different signals, so that the second is never merged into the first.
    writeFile(dir / "m.qmv", movie(editText({.text = std::string(4'000'000, 'x')})));
    std::string list;
    for (int i = 0; i < 400; ++i) list += "m.qmv\n";
    writeFile(dir / "list", list);
    for (const int gap : {0, 2, 8}) {
        fs::remove(dir / "m.html");
        const pid_t pid = start({"--from", "list", "-j", "4"});
        while (!fs::exists(dir / "m.html")) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap));
        kill(pid, SIGTERM);
        const ProgramRun r = finish(pid);
        // Ended by the signal handled second (two pending at once come in either order),
        // unless the movies under way were finished first, which takes longer than the
        // shorter gaps.
        if (gap <= 2 || r.status != 130) {
            EXPECT_TRUE(r.signal == SIGTERM || r.signal == SIGINT)
                << "gap " << gap << " ms, status " << r.status;
        }
        EXPECT_EQ(temporaries(), std::vector<std::string>()) << "gap " << gap << " ms";
    }
}

TEST_F(Batch, MemoryFollowsTheMovieNotWhatItShows) {
#ifdef REELSCAN_SHADOW_MEMORY
    GTEST_SKIP() << "the sanitizer's shadow memory and quarantine make peaks mean nothing";
#else
    // A compressed movie of a few hundred KB whose 16 MiB body names one link half a million
    // times: a line of tens of MB and a page of tens of MB, neither held whole. Before they
    // streamed, the line alone took over 200 MiB.
    constexpr long bodyKiB = 16 << 10;
    writeFile(dir / "flood.qmv", linkFlood(bodyKiB << 10));
    const ProgramRun lines = run({"-j", "1", "-f", "jsonl", "-o", "lines", "flood.qmv"});
    const ProgramRun pages = run({"-j", "1", "--out-dir", "pages", "flood.qmv"});
    for (const ProgramRun* r : {&lines, &pages}) {
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->err, "");
        // The body, the 32 MiB the bound allows, and the program itself.
        EXPECT_LT(r->peakKiB, bodyKiB + (32 << 10) + (8 << 10));
    }
    const auto count = [](const std::string& text, std::string_view what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    const std::string line = readFile(dir / "lines");
    const size_t links = count(line, "\"url\":\"http://example.com/index.html\"");
    EXPECT_GT(links, size_t{400'000});
    EXPECT_EQ(count(readFile(dir / "pages/flood.html"), "<a href="), links);
    EXPECT_NE(line.substr(0, 1000).find("\"ok\":true,"), std::string::npos);
    EXPECT_TRUE(line.ends_with("\"}]}\n"));
    EXPECT_NO_THROW(checkAgainstSchema(line.substr(0, line.find("},{") + 1) + "]}"));

    // The line does not fit the memory it may take, and its temporary file cannot be made.
    environment = {"TMPDIR=" + (dir / "missing").string()};
    const ProgramRun failed = run({"-f", "jsonl", "flood.qmv"});
    EXPECT_EQ(failed.status, 1);
    const std::string why = "cannot hold the JSON line: No such file or directory";
    EXPECT_EQ(failed.err, "reelscan-batch: flood.qmv: error: " + why + "\n");
    const std::vector<json> failure = jsonLines(failed.out);
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_EQ(failure[0]["error"], error("write_failed", why));
    EXPECT_EQ(failure[0]["links"], json::array());
#endif
}

TEST_F(Batch, AMovieReadAfterALargerOneIsItself) {
    // One worker reads a large movie, then a file cut short and a small one into the memory
    // it keeps: each line is the line of that movie read alone.
    const Bytes large = movie(editText({.text = std::string(200'000, 'L')}));
    const Bytes small = movieNamed("s");
    writeFile(dir / "large.qmv", large);
    writeFile(dir / "cut.qmv", large.substr(0, 5000));
    writeFile(dir / "small.qmv", small);
    const ProgramRun together =
        run({"-j", "1", "-f", "jsonl", "large.qmv", "cut.qmv", "small.qmv"});
    const std::vector<json> lines = jsonLines(together.out);
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        const std::string name = lines[i]["path"];
        std::vector<json> alone = jsonLines(run({"-f", "jsonl", name}).out);
        ASSERT_EQ(alone.size(), 1u);
        json line = lines[i];
        for (json* l : {&line, &alone[0]}) l->erase("ms");
        EXPECT_EQ(line, alone[0]) << name;
    }
}
