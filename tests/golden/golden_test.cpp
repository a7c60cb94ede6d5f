// SPDX-License-Identifier: MIT
// Whole movies converted under each switch and compared byte for byte with pages checked by
// hand. The movie uses every tag kind the converter reads, plus tags it must step over.
//
// After a deliberate change of the page, run the suite with REELSCAN_UPDATE_GOLDEN=1 to
// rewrite the golden pages from the converter, then read their diff before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"
#include "tests/support/program_run.h"

using namespace reelscan;
using namespace reelscan::test;

namespace {

/// Fonts: a TagFont given its codes by a TagFontInfo, a TagFont2 with wide offsets and codes
/// (defined twice: the first definition wins), and a narrow TagFont2 whose codes a
/// TagFontInfo2 replaces.
Bytes fonts() {
    const Bytes font1 = tag(TagFont, u16(1) + u16(6) + u16(8) + u16(10) + emptyOutline() +
                                         emptyOutline() + emptyOutline());
    return font1 + fontInfo(1, {'c', 'a', 't'}, false, false, "Sans") +
           font2(2, {'H', 0xE9, 'l', 'o', ' ', '<', '&', '>', 0x263A, '\r'}, true, true, "Serif") +
           font2(2, {'Z'}) + font2(3, {'x', 'y', 'z'}, false, false) +
           fontInfo(3, {'Q', 'R', 'S'}, true, true);
}

Bytes texts() {
    // Text 100 names no font: its glyphs decode through the fonts its style records choose.
    const Bytes lines = styleRecord({.fontId = 2, .y = 100}, false) +
                        glyphRecord({0, 1, 2, 2, 3}, 8, 8) + styleRecord({.y = 200}, false) +
                        glyphRecord({5, 6, 7}, 8, 8) + styleRecord({.y = 200}, false) +
                        glyphRecord({8, 9}, 8, 8) + styleRecord({.fontId = 3}, false) +
                        glyphRecord({0, 1, 2}, 8, 8);
    // Text 1 shares its id with font 1, which decodes its first glyphs.
    const Bytes own = glyphRecord({0, 1, 2}, 4, 12) +
                      styleRecord({.color = 0x80FF0000, .x = 30}, true) + glyphRecord({1}, 4, 12) +
                      styleRecord({.fontId = 99}, true) + glyphRecord({0}, 4, 12);
    return textTag(100, lines, 8, 8, false) + textTag(1, own, 4, 12, true);
}

Bytes fields() {
    return editText({.text = "a < b & c"}) +
           editText({.text = "<b>bold</b>",
                     .html = true,
                     .font = true,
                     .color = true,
                     .maxLength = true,
                     .layout = true}) +
           editText({.text = "secret", .html = true, .password = true}) +
           editText({.html = true, .variable = "noText"});
}

Bytes frameActions() {
    const Bytes mixedPush =
        action(OpPush, u8(7) + u32(5) + pushString("http://mixed.example") + u8(5) + u8(1));
    return actionsTag({
        pushStrings({"http://www.example.com", "notalink", "page.html", "ab.c", "x.htm",
                     "http://q.example?a=1&b=\"2\""}),
        mixedPush,
        constantsAction(
            {"image.JPG", "mailto:someone@example.com", "ftp://files.example.com/a.zip"}),
        action(0x8B, cstr("http://skipped.example")),
        action(0x07),
        urlAction("https://secure.example.org/path/index.php", "_blank"),
        functionAction("http://fn.example", {"http://param.example"}, 20),
        urlAction("http://infunction.example"),
        action(0x3E),
    });
}

Bytes controls(uint8_t version) {
    const Bytes conditions = condition(linkTo("http://cond1.example"), false) +
                             condition(linkTo("http://cond2.example"), true);
    std::vector<ClipAction> clips;
    if (version >= 6) {
        clips.push_back(
            {.events = 0x20000, .actions = linkTo("http://clip.example"), .keyCode = 13});
    } else {
        clips.push_back({.events = 0x0800, .actions = linkTo("http://clip.example")});
    }
    clips.push_back({.events = 0x4, .actions = linkTo("help.html")});
    return buttonTag(linkTo("http://button.example"), 2) + button2Tag(conditions, 2) +
           place2Tag({.matrix = MatrixSpec{.translateX = 40, .translateY = -40},
                      .colorTransform = true,
                      .name = "clip",
                      .clipActions = clips},
                     version);
}

Bytes nested() {
    const Bytes inner = actionsTag({urlAction("http://nested.example")});
    const Bytes text = textTag(101, styleRecord({.fontId = 2}, false) + glyphRecord({0}, 8, 8));
    return sprite(20, text + editText({.text = "<i>in sprite</i>", .html = true}) +
                          sprite(21, inner) + tag(1, ""));
}

Bytes fullMovie(uint8_t version) {
    const Bytes unknown = tag(9, u8(0xFF) + u8(0xFF) + u8(0xFF)) + tag(6, Bytes(70, '\x55'));
    const Bytes longForm = tag(TagActions, linkTo("http://long.example"), true);
    return movie(unknown + fonts() + texts() + fields() + frameActions() +
                     initActionsTag(7, {urlAction("movie.qmv")}) + longForm + controls(version) +
                     nested() + tag(2, "", true),
                 {.version = version});
}

std::string goldenPath(const std::string& name) {
    return std::string(REELSCAN_SOURCE_DIR) + "/tests/golden/" + name;
}

std::string readGolden(const std::string& name) { return readFile(goldenPath(name)); }

bool updatingGoldenPages() {
    const char* update = std::getenv("REELSCAN_UPDATE_GOLDEN");
    return update != nullptr && *update != '\0' && std::string_view(update) != "0";
}

/// Converts `movie` configured by `configure` and through the built tool with `args`, and
/// compares both with the golden page (rewriting it first in update mode).
void expectGoldenPage(const char* golden, const Bytes& movie,
                      const std::function<void(MovieConverter&)>& configure,
                      const std::string& args) {
    const auto result = convertMovie(movie, configure);
    EXPECT_TRUE(result.ok) << golden;
    EXPECT_TRUE(result.diagnostics.empty()) << golden;
    if (updatingGoldenPages()) std::ofstream(goldenPath(golden), std::ios::binary) << result.page;
    const std::string expected = readGolden(golden);
    ASSERT_FALSE(expected.empty()) << golden;
    EXPECT_EQ(result.page, expected) << golden;
    EXPECT_EQ(toolPage(REELSCAN_BINARY, movie, args), expected) << golden << " through the tool";
}

}  // namespace

TEST(Golden, WholeMoviesUnderEverySwitch) {
    struct Case {
        const char* golden;
        uint8_t version;
        std::function<void(MovieConverter&)> configure;
        std::string args;  // the same switches on the command line
    };
    const Case cases[] = {
        {"full_v6.html", 6, {}, ""},
        {"full_v6_links.html", 6, [](MovieConverter& c) { c.setLinksOnly(); }, "-l"},
        {"full_v6_text.html", 6, [](MovieConverter& c) { c.setTextOnly(); }, "-t"},
        {"full_v6_filters.html", 6,
         [](MovieConverter& c) {
             c.setPrefixes("mailto|ftp");
             c.setSuffixes("|txt");
         },
         "-p 'mailto|ftp' -s '|txt'"},
        {"full_v5.html", 5, {}, ""},
    };
    for (const auto& c : cases)
        expectGoldenPage(c.golden, fullMovie(c.version), c.configure, c.args);
}

TEST(Golden, CompressedMovieGivesTheSamePage) {
    const Bytes plain = fullMovie(6);
    const Bytes packed = header("KMQ", 6, static_cast<uint32_t>(plain.size())) +
                         deflate(std::string_view(plain).substr(8));
    EXPECT_EQ(convertMovie(packed).page, readGolden("full_v6.html"));
}

namespace {

/// The later forms: a third-form font and text in it, compiled-script blocks, a field with a
/// font class, and in the action code a web address the filter drops for its ending.
Bytes laterMovie() {
    const Bytes text = textTag(31, styleRecord({.fontId = 30, .x = {}, .y = 100}, false) +
                                       glyphRecord({0, 1, 1, 0}, 8, 8));
    const Bytes scripts =
        scriptTag(scriptBlock({.integers = {7},
                               .strings = {"http://www.example.org", "status: http://x",
                                           "https://docs.example.net/guide/", "handler.html"}})) +
        namedScriptTag("frame1", scriptBlock({.strings = {"http://cdn.example.com/a.swz"}}));
    return movie(font3(30, {'o', 'k'}, 12) + text + scripts +
                     editText({.text = "classy", .fontClass = "body"}) +
                     actionsTag({urlAction("http://www.example.org/start/")}),
                 {.version = 9});
}

}  // namespace

TEST(Golden, LaterFormsOnlyWithExtendedReading) {
    struct Case {
        const char* golden;
        bool extended;
        std::string args;
    };
    const Case cases[] = {{"later_v9.html", false, ""}, {"later_v9_x.html", true, "-x"}};
    for (const auto& c : cases) {
        expectGoldenPage(
            c.golden, laterMovie(), [&c](MovieConverter& m) { m.setExtended(c.extended); }, c.args);
    }
}
