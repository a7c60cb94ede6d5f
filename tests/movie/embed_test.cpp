// The embedding interface: options reach the converter, failures come back as diagnostics,
// and the page is the one the command-line tool writes.
#include "movie/embed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"

using namespace reelscan::test;
using reelscan::Content;
using reelscan::ConvertOptions;
using reelscan::convertToHtml;

namespace {

// A plain edit field, an HTML field, and links that only -p or -s let through.
Bytes mixedMovie() {
    return movie(
        editText({.text = "Hello <you>"}) + editText({.text = "<b>bold</b>", .html = true}) +
            actionsTag({urlAction("http://example.org/index.html"),
                        pushStrings({"mailto:someone@example.org", "docs/guide.pdf", "counter"})}),
        {.version = 6, .compressed = true});
}

/// The page the built tool writes for `data` with `args` before the input name.
std::string toolPage(const Bytes& data, const std::string& args) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("reelscan-embed-" + std::to_string(getpid()) + ".qmv");
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    const std::string command = std::string(REELSCAN_BINARY) + " " + args + " " + path.string();
    std::string page;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) page.append(chunk, n);
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return page;
}

ConvertOptions options(Content content, std::string prefixes = "", std::string suffixes = "") {
    ConvertOptions o;
    o.content = content;
    o.prefixes = std::move(prefixes);
    o.suffixes = std::move(suffixes);
    return o;
}

}  // namespace

TEST(Embed, OptionsChooseContentAndExtendTheFilter) {
    const Bytes data = mixedMovie();

    const auto all = convertToHtml(data);
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(bodyOf(all.page),
              "<p>Hello &lt;you&gt;</p>\n"
              "<b>bold</b>\n"
              "<a href=\"http://example.org/index.html\">http://example.org/index.html</a>\n");

    EXPECT_EQ(bodyOf(convertToHtml(data, options(Content::TextOnly)).page),
              "<p>Hello &lt;you&gt;</p>\n<b>bold</b>\n");

    const auto links = convertToHtml(data, options(Content::LinksOnly, "mailto", "pdf"));
    EXPECT_EQ(bodyOf(links.page),
              "<b>bold</b>\n"
              "<a href=\"http://example.org/index.html\">http://example.org/index.html</a>\n"
              "<a href=\"mailto:someone@example.org\">mailto:someone@example.org</a>\n"
              "<a href=\"docs/guide.pdf\">docs/guide.pdf</a>\n");
}

TEST(Embed, FailuresGiveNoPageAndTheToolsDiagnostic) {
    const auto bad = convertToHtml("not a movie at all");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.page, "");
    EXPECT_EQ(
        bad.diagnostics,
        std::vector<std::string>{"reelscan: error: Illegal Header - not a Corvane Tessel File\n"});

    const auto empty = convertToHtml("");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.diagnostics,
              std::vector<std::string>{"reelscan: error: Can't read the header of file\n"});

    // A damaged compressed body fails without a message.
    Bytes damaged = mixedMovie();
    damaged.resize(20);
    const auto cut = convertToHtml(damaged);
    EXPECT_FALSE(cut.ok);
    EXPECT_TRUE(cut.diagnostics.empty());
}

TEST(Embed, PageEqualsTheToolsPage) {
    const Bytes data = mixedMovie();
    EXPECT_EQ(convertToHtml(data).page, toolPage(data, ""));
    EXPECT_EQ(convertToHtml(data, options(Content::TextOnly)).page, toolPage(data, "-t"));
    EXPECT_EQ(convertToHtml(data, options(Content::LinksOnly, "|", "pdf")).page,
              toolPage(data, "-l -p '|' -s pdf"));
}
