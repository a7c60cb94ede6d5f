// SPDX-License-Identifier: MIT
// The embedding interface: options reach the converter, failures come back as diagnostics,
// and the page is the one the command-line tool writes.
#include "movie/embed.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "movie/area_pool.h"
#include "movie/conversion_stream.h"
#include "tests/support/convert.h"
#include "tests/support/converter_probe.h"
#include "tests/support/movie_builder.h"
#include "tests/support/program_run.h"

using namespace reelscan::test;
using reelscan::Content;
using reelscan::ConvertOptions;
using reelscan::convertToHtml;
using reelscan::ErrorCode;
using reelscan::keptAreaBytes;
using reelscan::keptAreaLimit;

namespace {

// A plain edit field, an HTML field, and links that only -p or -s let through.
Bytes mixedMovie() {
    return movie(
        editText({.text = "Hello <you>"}) + editText({.text = "<b>bold</b>", .html = true}) +
            actionsTag({urlAction("http://example.org/index.html"),
                        pushStrings({"mailto:someone@example.org", "docs/guide.pdf", "counter"})}),
        {.version = 6, .compressed = true});
}

/// What a conversion shows, down to the bytes it looked at.
struct Seen {
    bool ok;
    ErrorCode error;
    std::string page;
    std::vector<std::string> diagnostics;
    uint64_t looked;

    bool operator==(const Seen&) const = default;
};

Seen seenIn(const Bytes& movie) {
    ConverterProbe probe(movie);
    const bool ok = probe.convertInput();
    return {ok, probe.failure(), probe.page(), probe.diagnostics(), probe.bytesLookedAt()};
}

/// As a new process sees it: on a thread of its own, which has kept nothing.
Seen seenAfresh(const Bytes& movie) {
    Seen seen;
    std::thread([&] { seen = seenIn(movie); }).join();
    return seen;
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

TEST(Embed, FailuresGiveNoPageACodeAndOneDiagnostic) {
    Bytes damaged = mixedMovie();
    damaged[damaged.size() - 2] ^= 0x40;  // the stream's checksum
    struct Case {
        const char* what;
        Bytes input;
        ErrorCode error;
        std::string diagnostic;
    };
    const Case cases[] = {
        {"not a movie", "not a movie at all", ErrorCode::NotAMovie,
         "reelscan: error: Illegal Header - not a Corvane Tessel File\n"},
        {"empty", "", ErrorCode::HeaderCutShort,
         "reelscan: error: Can't read the header of file\n"},
        // The tool fails on the body without a message; the library names the reason.
        {"cut", mixedMovie().substr(0, 20), ErrorCode::BodyCutShort,
         "reelscan: error: the movie ends before its body does\n"},
        {"damaged", damaged, ErrorCode::BodyDamaged,
         "reelscan: error: the compressed body is damaged\n"},
    };
    for (const Case& c : cases) {
        const auto r = convertToHtml(c.input);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.page, "") << c.what;
        EXPECT_EQ(r.diagnostics, std::vector<std::string>{c.diagnostic}) << c.what;
    }
    EXPECT_EQ(convertToHtml(mixedMovie()).error, ErrorCode::None);
}

TEST(Embed, PageEqualsTheToolsPage) {
    const Bytes data = mixedMovie();
    EXPECT_EQ(convertToHtml(data).page, toolPage(REELSCAN_BINARY, data, ""));
    EXPECT_EQ(convertToHtml(data, options(Content::TextOnly)).page,
              toolPage(REELSCAN_BINARY, data, "-t"));
    EXPECT_EQ(convertToHtml(data, options(Content::LinksOnly, "|", "pdf")).page,
              toolPage(REELSCAN_BINARY, data, "-l -p '|' -s pdf"));
}

namespace {

using reelscan::LinkSource;
using reelscan::TextKind;

/// Items flattened to one line each, for comparing whole lists at a glance.
std::vector<std::string> itemsOf(const reelscan::Conversion& c) {
    std::vector<std::string> out;
    for (const auto& t : c.texts)
        out.push_back(std::to_string(static_cast<int>(t.kind)) + ":" + t.text);
    for (const auto& l : c.links)
        out.push_back(std::to_string(static_cast<int>(l.source)) + "@" + l.url);
    return out;
}

/// Text and links of every kind and source, the link in each source naming it.
Bytes everySource(uint8_t version) {
    Placement clip{.clipActions = std::vector<ClipAction>{
                       {.actions = actionStream({urlAction("http://clip.example.org")})}}};
    return movie(
        fontAndLines(1, {"one<", "two"}) + editText({.text = "plain & field"}) +
            editText({.text = "<i>markup</i>", .html = true}) +
            actionsTag({urlAction("http://frame.example.org")}) +
            initActionsTag(3, {urlAction("http://init.example.org")}) +
            buttonTag(actionStream({urlAction("http://button.example.org")})) +
            button2Tag(condition(actionStream({urlAction("http://button2.example.org")}), true)) +
            place2Tag(clip, version),
        {.version = version, .compressed = true});
}

}  // namespace

TEST(Embed, StructuredResultsFollowThePageItemByItem) {
    const auto v6 = convertToHtml(everySource(6));
    ASSERT_TRUE(v6.ok);
    EXPECT_EQ(v6.version, 6u);
    EXPECT_TRUE(v6.compressed);
    EXPECT_GT(v6.announcedLength, 8u);
    EXPECT_EQ(itemsOf(v6), (std::vector<std::string>{
                               "0:one<\ntwo",  // unescaped, a line feed where the page breaks
                               "1:plain & field",
                               "2:<i>markup</i>",
                               "0@http://frame.example.org",
                               "1@http://init.example.org",
                               "2@http://button.example.org",
                               "2@http://button2.example.org",
                               "3@http://clip.example.org",
                           }));

    // The switches leave out the same items the page leaves out; HTML markup stays.
    EXPECT_EQ(itemsOf(convertToHtml(everySource(6), options(Content::LinksOnly))).front(),
              "2:<i>markup</i>");
    EXPECT_TRUE(convertToHtml(everySource(6), options(Content::TextOnly)).links.empty());
}

TEST(Embed, ExtendedOptionReadsAsTheSwitchDoes) {
    // A third-form font's text, a script block's address, and an address of action code that
    // only the strict test lets through.
    const Bytes data =
        movie(font3(7, {'o', 'k'}) +
                  textTag(1, styleRecord({.fontId = 7}, false) + glyphRecord({0, 1}, 8, 8)) +
                  namedScriptTag("main", scriptBlock({.strings = {"http://block.example.org"}})) +
                  actionsTag({urlAction("http://frame.example.org/")}),
              {.version = 6, .compressed = true});
    ConvertOptions extended;
    extended.extended = true;
    const auto result = convertToHtml(data, extended);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(itemsOf(result), (std::vector<std::string>{
                                   "0:ok",
                                   "4@http://block.example.org",
                                   "0@http://frame.example.org/",
                               }));
    EXPECT_EQ(result.links[0].source, LinkSource::ScriptBlock);
    EXPECT_EQ(result.page, toolPage(REELSCAN_BINARY, data, "-x"));
    EXPECT_EQ(itemsOf(convertToHtml(data)), (std::vector<std::string>{"0:"}));
}

TEST(Embed, StructuredTextKeepsTheMoviesEncoding) {
    // Version 6 static text is UTF-8, code 0 showing nothing, as on the page; below it the raw
    // codes, a wide one as two bytes, code 0 as a zero byte.
    const Bytes font = font2(1, {0xE9, 0x1A2, 'a', 0});
    const Bytes text =
        textTag(2, styleRecord({.fontId = 1}, false) + glyphRecord({0, 3, 1, 2}, 8, 8));
    EXPECT_EQ(convertToHtml(movie(font + text, {.version = 6})).texts.at(0).text,
              "\xC3\xA9\xC6\xA2"
              "a");
    EXPECT_EQ(convertToHtml(movie(font + text, {.version = 5})).texts.at(0).text,
              std::string("\xE9\0\x01\xA2"
                          "a",
                          5));
}

TEST(Embed, HeaderFactsSurviveAFailedBody) {
    Bytes damaged = everySource(5);
    damaged.resize(20);
    const auto cut = convertToHtml(damaged);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.version, 5u);
    EXPECT_TRUE(cut.compressed);
    EXPECT_EQ(cut.announcedLength,
              uint64_t{uint8_t(damaged[4])} | uint64_t{uint8_t(damaged[5])} << 8 |
                  uint64_t{uint8_t(damaged[6])} << 16 | uint64_t{uint8_t(damaged[7])} << 24);
    EXPECT_TRUE(cut.texts.empty());

    const auto notAMovie = convertToHtml("KMX\x06\x10\0\0\0");
    EXPECT_EQ(notAMovie.version, 0u);
    EXPECT_FALSE(notAMovie.compressed);
}

TEST(Embed, PageLimitFailsALargerPageAndLeavesNoPart) {
    const Bytes data = mixedMovie();
    const std::string whole = convertToHtml(data).page;
    const std::vector<std::string> tooLarge{"reelscan: error: page larger than the limit\n"};
    struct Case {
        size_t limit;
        bool ok;
    };
    const Case cases[] = {{0, true}, {whole.size(), true}, {whole.size() - 1, false}, {1, false}};
    for (const auto& c : cases) {
        ConvertOptions o;
        o.maxPageBytes = c.limit;
        const auto result = convertToHtml(data, o);
        EXPECT_EQ(result.ok, c.ok) << "limit " << c.limit;
        EXPECT_EQ(result.page, c.ok ? whole : "") << "limit " << c.limit;
        EXPECT_EQ(result.diagnostics, c.ok ? std::vector<std::string>{} : tooLarge)
            << "limit " << c.limit;
        EXPECT_EQ(result.error, c.ok ? ErrorCode::None : ErrorCode::PageTooLarge);
    }

    // A page of tens of megabytes from a few hundred bytes, refused at one mebibyte.
    ConvertOptions small;
    small.maxPageBytes = 1 << 20;
    const auto amplified = convertToHtml(pageAmplifier(16), small);
    EXPECT_FALSE(amplified.ok);
    EXPECT_EQ(amplified.page, "");
    EXPECT_EQ(amplified.diagnostics, tooLarge);
}

TEST(Embed, PageLimitCountsEachConversionOfAnAccumulatingConverter) {
    const Bytes data = mixedMovie();
    const std::string whole = convertToHtml(data).page;
    reelscan::MemoryMovieConverter converter(data);
    converter.setPageLimit(whole.size());
    EXPECT_TRUE(converter.convertInput());
    EXPECT_TRUE(converter.convertInput());
    converter.setPageLimit(whole.size() - 1);
    EXPECT_FALSE(converter.convertInput());  // takes back only its own part
    EXPECT_EQ(converter.page(), whole + whole);
    EXPECT_EQ(converter.takePage(), whole + whole);
    EXPECT_EQ(converter.page(), "");
}

TEST(Embed, OneConverterConvertsEachMovieAsIfNew) {
    // Both movies define font 1; the second also draws in font 2, which only the first
    // defines, so it draws nothing there. A failure between them leaves nothing behind either.
    const Bytes first =
        movie(fontAndText(1, "first") + fontAndText(2, "extra", 1001), {.version = 6});
    const Bytes second =
        movie(fontAndText(1, "other") +
                  textTag(1002, styleRecord({.fontId = 2}, false) + glyphRecord({0, 1}, 8, 8)) +
                  editText({.text = "field"}),
              {.version = 5, .compressed = true});
    const Bytes cut = second.substr(0, second.size() - 4);
    const Bytes movies[] = {first, cut, second, first, second};

    reelscan::MemoryMovieConverter reused;
    for (const Bytes& m : movies) {
        const Converted fresh = convertMovie(m);
        const size_t pageBefore = reused.page().size();
        const size_t reportedBefore = reused.diagnostics().size();
        reused.setInput(m);
        EXPECT_EQ(reused.convertInput(), fresh.ok);
        EXPECT_EQ(reused.failure(), fresh.error);
        EXPECT_EQ(reused.page().substr(pageBefore), fresh.page);
        EXPECT_EQ(std::vector<std::string>(
                      reused.diagnostics().begin() + static_cast<std::ptrdiff_t>(reportedBefore),
                      reused.diagnostics().end()),
                  fresh.diagnostics);
    }
    EXPECT_EQ(bodyOf(convertMovie(second).page), "<p>other</p>\n<p></p>\n<p>field</p>\n");
}

TEST(Embed, CallsOnManyThreadsShareNothing) {
    // A compressed body whose stream passes 1 MiB (the inflater then starts a thread of its
    // own), a plain body of several growing steps, and a small movie, each converted on eight
    // threads at once: every result is the one a lone call gives.
    std::mt19937 random(7);
    Bytes noise(1200 << 10, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const Bytes field = editText({.text = "here"});
    const Bytes movies[] = {
        movie(tag(777, noise, true) + field, {.compressed = true}),
        movie(tag(777, Bytes(6 << 20, 'x'), true) + field),
        mixedMovie(),
    };
    std::vector<std::string> expected;
    for (const Bytes& m : movies) expected.push_back(convertToHtml(m).page);
    ASSERT_TRUE(expected[0].find("here") != std::string::npos);

    std::vector<int> differences(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < differences.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                for (size_t i = 0; i < std::size(movies); ++i) {
                    const auto result = convertToHtml(movies[(i + t) % std::size(movies)]);
                    differences[t] += result.page != expected[(i + t) % std::size(movies)];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(differences, std::vector<int>(8, 0));
}

TEST(Embed, AreasKeptFromEarlierMoviesShowNothingOfThem) {
    // A thread keeps its areas from one movie to the next, and what an earlier movie wrote
    // stays in them past the loaded bytes. Each movie after the large one stops where the
    // large one's fields go on (a stream that ends early, a cut body, a damaged stream), so a
    // byte of those fields read in place of a zero would show.
    Bytes fields;
    int count = 0;
    while (fields.size() < (600 << 10))
        fields += editText({.text = "field " + std::to_string(count++)});
    const Bytes large = movie(fields);
    const Bytes largePacked = movie(fields, {.compressed = true});
    const Bytes body = large.substr(8);
    // The first fields, then half of the next one, with the large one's announced length.
    const Bytes endsEarly = largePacked.substr(0, 8) + deflate(body.substr(0, 40000));
    Bytes damaged = largePacked;
    damaged[damaged.size() / 2] ^= 0x55;
    // Above the limit of what a thread keeps: 9 MiB of filler before a field.
    const Bytes huge =
        movie(tag(777, Bytes(keptAreaLimit + (1 << 20), '\0'), true) + editText({.text = "end"}));
    const Bytes small = mixedMovie();
    struct Case {
        const char* what;
        const Bytes& input;
    };
    const Case cases[] = {
        {"large, plain", large},
        {"a stream that ends early", endsEarly},
        {"large, compressed", largePacked},
        {"a plain body cut short", large.substr(0, large.size() / 2)},
        {"large, compressed", largePacked},
        {"a damaged stream", damaged},
        {"a compressed body cut short", largePacked.substr(0, largePacked.size() / 3)},
        {"small", small},
        {"above the limit", huge},
        {"small, after it", small},
    };
    for (const Case& c : cases) {
        const Seen fresh = seenAfresh(c.input);
        EXPECT_EQ(seenIn(c.input), fresh) << c.what;
        EXPECT_EQ(convertToHtml(c.input).page, fresh.page) << c.what;
        EXPECT_GT(keptAreaBytes(), 0u) << c.what;
        EXPECT_LE(keptAreaBytes(), 2 * keptAreaLimit) << c.what;
    }
    const Seen early = seenAfresh(endsEarly);
    ASSERT_TRUE(early.ok);
    EXPECT_NE(early.page.find("<p>field 0</p>"), std::string::npos);
    EXPECT_EQ(early.page.find("field " + std::to_string(count - 1)), std::string::npos);
}
namespace {

/// What a streamed conversion hands over, in the form itemsOf gives, and the page.
class Recorder final : public reelscan::ConversionReceiver {
public:
    void movieVersion(unsigned v) override {
        version = v;
        EXPECT_TRUE(page.empty() && items.empty());
    }
    void pageBytes(std::string_view bytes) override { page.append(bytes); }
    void text(TextKind kind, std::string_view text) override {
        items.push_back(std::to_string(static_cast<int>(kind)) + ":" + std::string(text));
        pageAtItem.push_back(page.size());
    }
    void link(std::string_view url, LinkSource source,
              const std::optional<std::string>& resolved) override {
        items.push_back(std::to_string(static_cast<int>(source)) + "@" + std::string(url) +
                        (resolved ? " " + *resolved : ""));
        pageAtItem.push_back(page.size());
    }

    unsigned version = 0;
    std::string page;
    std::vector<std::string> items;
    std::vector<size_t> pageAtItem;  // how much of the page had come before each item
};

/// itemsOf with each link's resolved form after it.
std::vector<std::string> resolvedItemsOf(const reelscan::Conversion& c) {
    std::vector<std::string> out = itemsOf(c);
    for (size_t i = 0; i < c.links.size(); ++i) {
        if (c.links[i].resolved) out[c.texts.size() + i] += " " + *c.links[i].resolved;
    }
    return out;
}

}  // namespace

TEST(Embed, StreamingHandsOverWhatTheCallKeeps) {
    ConvertOptions based;
    based.baseUrl = "http://example.net/a/movie.qmv";
    Bytes cut = everySource(6);
    cut.resize(30);
    struct Case {
        const char* name;
        Bytes movie;
        ConvertOptions options;
    };
    const Case cases[] = {
        {"every source", everySource(6), {}},
        {"below version 6", everySource(5), options(Content::LinksOnly)},
        {"with a base", mixedMovie(), based},
        {"cut short", cut, {}},
        {"not a movie", "KMX\x06\x10\0\0\0", {}},
    };
    for (const Case& c : cases) {
        const auto kept = convertToHtml(c.movie, c.options);
        Recorder recorder;
        const auto streamed = reelscan::convertStreaming(c.movie, c.options, recorder);
        EXPECT_EQ(streamed.ok, kept.ok) << c.name;
        EXPECT_EQ(streamed.error, kept.error) << c.name;
        EXPECT_EQ(streamed.diagnostics, kept.diagnostics) << c.name;
        EXPECT_EQ(streamed.version, kept.version) << c.name;
        EXPECT_EQ(recorder.version, kept.ok ? kept.version : 0u) << c.name;
        EXPECT_EQ(recorder.page, kept.page) << c.name;
        EXPECT_EQ(recorder.items, resolvedItemsOf(kept)) << c.name;
        EXPECT_TRUE(streamed.page.empty() && streamed.texts.empty() && streamed.links.empty());
    }
}

TEST(Embed, StreamingStopsAtThePageLimit) {
    // Tens of megabytes of page from a few hundred bytes, and text items all along it: none is
    // handed over once the page has passed its limit, and the page stops there.
    ConvertOptions small;
    small.maxPageBytes = 1 << 20;
    Recorder recorder;
    const auto result = reelscan::convertStreaming(pageAmplifier(16), small, recorder);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ErrorCode::PageTooLarge);
    EXPECT_LE(recorder.page.size(), small.maxPageBytes);
    ASSERT_FALSE(recorder.pageAtItem.empty());
    EXPECT_LE(recorder.pageAtItem.back(), small.maxPageBytes);
}

TEST(Embed, ResultLimitFailsLargerResults) {
    // Two texts of 11 bytes and a link of 29, each with 32 for its place; with a base, the
    // link counts its bytes and the base's once more.
    const Bytes data = mixedMovie();
    const std::string base = "http://example.net/";
    const std::vector<std::string> tooLarge{"reelscan: error: results larger than the limit\n"};
    struct Case {
        size_t limit;
        bool withBase;
        bool ok;
    };
    const Case cases[] = {
        {0, false, true},  {147, false, true}, {146, false, false},
        {195, true, true}, {194, true, false}, {1, false, false},
    };
    for (const Case& c : cases) {
        ConvertOptions o;
        o.maxResultBytes = c.limit;
        if (c.withBase) o.baseUrl = base;
        const auto result = convertToHtml(data, o);
        const std::string at = "limit " + std::to_string(c.limit);
        EXPECT_EQ(result.ok, c.ok) << at;
        EXPECT_EQ(result.error, c.ok ? ErrorCode::None : ErrorCode::ResultsTooLarge) << at;
        EXPECT_EQ(result.diagnostics, c.ok ? std::vector<std::string>{} : tooLarge) << at;
        EXPECT_EQ(itemsOf(result).size(), c.ok ? 3u : 0u) << at;
        EXPECT_EQ(result.page.empty(), !c.ok) << at;
    }
}
