// SPDX-License-Identifier: MIT
// Links made absolute against their movie's URL: the resolution examples of RFC 3986, the
// references strict parsing refuses, bases that cannot anchor, and the embedding options.
#include "movie/uri_resolver.h"

#include <gtest/gtest.h>

#include "movie/embed.h"
#include "tests/support/convert.h"
#include "tests/support/movie_builder.h"

using namespace reelscan::test;
using reelscan::UriResolver;

namespace {

// One row of the table: a reference and the exact string it must resolve to, compared character by
// character.
struct Example {
    const char* reference;
    const char* resolved;
};

// RFC 3986, section 5.4: every normal and abnormal example, against the base given there.
constexpr Example rfcExamples[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},  // strict: a scheme makes the reference absolute
};

// One const resolver serves all the rows, so a result may depend only on the base and the
// reference passed in. The base carries a path, a parameter and a query, which lets the rows show
// which of these survive: "?y" keeps "d;p" but replaces "q", while "g" replaces the whole last
// segment and drops the query.
TEST(UriResolver, ResolvesTheExamplesOfTheStandard) {
    const UriResolver resolver("http://a/b/c/d;p?q");
    ASSERT_TRUE(resolver.hasBase());
    for (const Example& e : rfcExamples) {
        // Wrapping the expected text in an optional makes a refused reference a plain mismatch,
        // with no empty optional dereferenced.
        EXPECT_EQ(resolver.resolve(e.reference), std::optional<std::string>(e.resolved))
            << e.reference;
    }
}

// Refusal is an unset optional, not a repaired or escaped string. Each entry breaks the URI
// grammar in its own way, such as a raw space, unescaped non-ASCII bytes, a percent sign without
// two hex digits, or a second "#".
TEST(UriResolver, RefusesWhatIsNotAReference) {
    const UriResolver resolver("http://www.example.org/movies/intro.qmv");
    // The last entry needs its explicit length of 3: built from the bare literal, the string would
    // stop at the zero byte and become "a", a valid reference.
    const std::string refused[] = {
        "help index.html", "caf\xC3\xA9.html", "a\tb", "50%.html",
        "a#b#c",           "http://[bad/",     "<x>",  std::string("a\0b", 3),
    };
    for (const std::string& r : refused) EXPECT_EQ(resolver.resolve(r), std::nullopt) << r;
    // Escaped, the same names are references.
    EXPECT_EQ(resolver.resolve("caf%C3%A9.html"), "http://www.example.org/movies/caf%C3%A9.html");
    // The escape is carried over undecoded, and "intro.qmv", the base's last segment, gives way to
    // the reference.
    EXPECT_EQ(resolver.resolve("help%20index.html"),
              "http://www.example.org/movies/help%20index.html");
}

TEST(UriResolver, OnlyAnAbsoluteBaseAnchors) {
    // These include relative paths, a host with a space in it and a network path that lacks only
    // its scheme.
    for (const char* base : {"", "movies/intro.qmv", "/movies/intro.qmv", "http://bad host/",
                             "//example.org/intro.qmv"}) {
        const UriResolver resolver(base);
        EXPECT_FALSE(resolver.hasBase()) << base;
        // Without a base even an absolute reference, which would need nothing from it, yields no
        // result.
        EXPECT_EQ(resolver.resolve("http://www.example.org/"), std::nullopt) << base;
    }
    // A fragment of the base plays no part.
    EXPECT_EQ(UriResolver("http://example.org/a/b#top").resolve("c"), "http://example.org/a/c");
}

TEST(UriResolver, ConversionsResolveTheirLinksAgainstTheBase) {
    // The four links are an absolute one, a relative one, one with a raw space, and one that
    // starts at the root.
    const Bytes data =
        movie(actionsTag({urlAction("http://www.example.com"), urlAction("help/index.html"),
                          urlAction("../img/logo gif.html"), urlAction("/top.html")}),
              {.version = 6, .compressed = true});
    reelscan::ConvertOptions options;
    const auto plain = reelscan::convertToHtml(data, options);
    ASSERT_TRUE(plain.ok);
    ASSERT_EQ(plain.links.size(), 4u);
    // With no base URL set, links are still listed but none is resolved, not even the absolute
    // one.
    for (const auto& link : plain.links) EXPECT_EQ(link.resolved, std::nullopt) << link.url;

    options.baseUrl = "https://site.example/movies/intro.qmv?v=2";
    const auto based = reelscan::convertToHtml(data, options);
    ASSERT_TRUE(based.ok);
    // The base affects only the link list; the page must stay identical.
    EXPECT_EQ(based.page, plain.page);
    ASSERT_EQ(based.links.size(), 4u);
    // The third link stays unresolved because of its space. The second replaces "intro.qmv?v=2",
    // so the base's query disappears with the file name.
    const std::optional<std::string> expected[] = {"http://www.example.com",
                                                   "https://site.example/movies/help/index.html",
                                                   std::nullopt, "https://site.example/top.html"};
    for (size_t i = 0; i < 4; ++i) {
        // A refused link keeps its place and its original text, so both lists can be compared
        // index by index.
        EXPECT_EQ(based.links[i].url, plain.links[i].url);
        EXPECT_EQ(based.links[i].resolved, expected[i]) << based.links[i].url;
    }
}

}  // namespace
