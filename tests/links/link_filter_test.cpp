// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "tests/support/converter_probe.h"

using reelscan::BUILTIN_SUFFIXES;
using reelscan::MovieConverter;
using reelscan::test::ConverterProbe;

namespace {

// Drives the link filter through a probe converter and checks which candidates become anchors. The
// table gives each candidate to a fresh converter after its prefix and suffix lists are set. A
// candidate with a colon must first pass the prefix lists, and the text after the colon decides
// whether the suffix test follows; one without a colon meets the suffix test alone. The later
// tests take the pieces apart: the built-in suffixes, the list matcher, the prefix comparison, and
// lastly the anchors written to the page under the content switches.
struct FilterCase {
    const char* candidate;
    const char* prefixes;  // -p value
    const char* suffixes;  // -s value
    // Expected verdict with the built-in entries in force beside the two lists; an empty list adds
    // nothing to them.
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case with it; without it
// the parameter would print as raw bytes. The verdict is left out because the failed comparison
// prints it already.
std::ostream& operator<<(std::ostream& os, const FilterCase& c) {
    return os << '"' << c.candidate << "\" -p \"" << c.prefixes << "\" -s \"" << c.suffixes << '"';
}

// The instantiated suite is registered as Candidates/LinkFilter, so the plain tests below can
// share the name LinkFilter without a clash of fixture classes.
class LinkFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(LinkFilter, AcceptsOrRejects) {
    const FilterCase& c = GetParam();
    ConverterProbe converter;
    converter.setPrefixes(c.prefixes);
    converter.setSuffixes(c.suffixes);
    EXPECT_EQ(converter.isLink(c.candidate), c.accepted);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Candidates, LinkFilter, testing::Values(
    // Scheme test: "http" is a prefix of the whole candidate, compared without case.
    FilterCase{"http://www.example.com", "", "", true},
    FilterCase{"https://www.example.com", "", "", true},
    FilterCase{"HTTP://WWW.EXAMPLE.COM", "", "", true},
    FilterCase{"http:", "", "", true},
    FilterCase{"httpish:thing", "", "", true},
    FilterCase{"ftp://files.example.com", "", "", false},
    FilterCase{"javascript:open('page.html')", "", "", false},
    FilterCase{"javascript:page.html", "", "htm|html", false},
    FilterCase{"mailto:someone@example.com", "", "", false},
    FilterCase{"mailto:someone@example.com", "mailto", "", true},
    FilterCase{"MailTo:someone@example.com", "ftp|mailto", "", true},
    FilterCase{"mailto:someone@example.com/x", "mailto", "", false},
    // After the colon and its slashes, a further '/' sends the candidate to the suffix test.
    FilterCase{"http://example.com/", "", "", false},
    FilterCase{"http://example.com/page", "", "", false},
    FilterCase{"http://example.com/index.html", "", "", true},
    FilterCase{"http:/x/y.php", "", "", true},
    FilterCase{"http://example.com/report.pdf", "", "", false},
    FilterCase{"http://example.com/report.pdf", "", "pdf", true},
    // A -p entry reaching past the scheme admits only candidates that begin with all of it.
    FilterCase{"ftp://files.example.com", "ftp://files.", "", true},
    FilterCase{"ftp://other.example.com", "ftp://files.", "", false},
    FilterCase{"ftp://other.example.com", "ft", "", true},
    FilterCase{"fx://other.example.com", "ft", "", false},
    FilterCase{"ftp://files.example.com", "ftp://files.example.com.au", "", false},
    // A leading '|' makes an empty entry, which every candidate with a colon passes; a
    // trailing one does not.
    FilterCase{"gopher://example.org", "|ftp", "", true},
    FilterCase{"gopher://example.org", "ftp||news", "", true},
    FilterCase{"gopher://example.org", "ftp|", "", false},
    FilterCase{"gopher://example.org/menu.txt", "|", "", false},
    FilterCase{"gopher://example.org/menu.html", "|", "", true},
    // No colon: the suffix test alone, which wants the last '.' at index 2 or later.
    FilterCase{"page.html", "", "", true},
    FilterCase{"images/photo.JPG", "", "", true},
    FilterCase{"ab.htm", "", "", true},
    FilterCase{"a.htm", "", "", false},
    FilterCase{".html", "", "", false},
    FilterCase{"x.y.htm", "", "", true},
    FilterCase{"abc.d/xhtml", "", "", true},
    FilterCase{"pagehtml", "", "", false},
    FilterCase{"page", "", "", false},
    FilterCase{"", "", "", false},
    FilterCase{"my.variable.path", "", "", false},
    FilterCase{"3.14159", "", "", false},
    FilterCase{"page.html?id=3", "", "", false},
    FilterCase{"page.htmx", "", "", false},
    FilterCase{"www.example.com", "", "", false},
    FilterCase{"www.example.com", "", "com", true},
    // -s entries come after the built-in list, with the same list rules.
    FilterCase{"report.pdf", "", "", false},
    FilterCase{"report.pdf", "", "txt|pdf", true},
    FilterCase{"report.PDF", "", "pdf|", true},
    FilterCase{"report.pdf", "", "txt|", false},
    FilterCase{"notes.txt", "", "|", true},
    FilterCase{"notes.txt", "", "doc||rtf", true},
    FilterCase{"a.txt", "", "|", false},
    FilterCase{"ab.pdf", "", "ab.pdf", true},
    FilterCase{"ab.pdf", "", "xab.pdf", false},
    // The prefix list plays no part without a colon.
    FilterCase{"readme", "|", "", false}));
// clang-format on

TEST(LinkFilter, EveryBuiltInSuffixQualifiesInEitherCase) {
    ConverterProbe converter;
    std::string_view list = BUILTIN_SUFFIXES;
    int entries = 0;
    while (!list.empty()) {
        // find gives npos once no bar is left; the clamp turns that into the list's length, so the
        // last entry runs to the end.
        const size_t bar = std::min(list.find('|'), list.size());
        const std::string entry(list.substr(0, bar));
        // Steps over the entry and its bar. The clamp matters for the last entry, since removing
        // more than the view holds is undefined. With "htm|html", 4 characters go first, then
        // min(5, 4) = 4, which empties the view and ends the loop.
        list.remove_prefix(std::min(bar + 1, list.size()));
        ++entries;
        std::string upper = entry;
        // toupper is undefined for negative values other than EOF, hence the step through unsigned
        // char.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(converter.isLink("files/page." + entry)) << entry;
        // The colon and the '/' after the host bring this candidate to the suffix test by the
        // other route, in upper case.
        EXPECT_TRUE(converter.isLink("http://host/PAGE." + upper)) << entry;
        // An entry has to end the candidate, not just occur in it. A new built-in entry that
        // equals another one plus "z" would break this line.
        EXPECT_FALSE(converter.isLink("page." + entry + "z")) << entry;
    }
    // Pins the list's length, so adding or removing a built-in suffix means changing this number.
    // It also catches an empty list, for which the loop would check nothing.
    EXPECT_EQ(entries, 20);
}

// The last argument chooses the end that is compared: false matches an entry against the start of
// the text, true against its end. A bar closes the entry before it, and an empty entry matches any
// text.
TEST(LinkFilter, ListEntriesAndTheirSeparators) {
    ConverterProbe c;
    EXPECT_FALSE(c.matchesList("anything", "", false));
    EXPECT_TRUE(c.matchesList("anything", "|", false));
    EXPECT_TRUE(c.matchesList("anything", "x||y", false));
    // The last bar only closes "y"; nothing follows it, so there is no empty entry to match.
    EXPECT_FALSE(c.matchesList("anything", "x|y|", false));
    // Here the second bar closes an empty entry, and that one matches.
    EXPECT_TRUE(c.matchesList("anything", "x|y||", false));
    EXPECT_TRUE(c.matchesList("yes", "x|Y", false));
    EXPECT_TRUE(c.matchesList("file.doc", "x|DOC", true));
    EXPECT_FALSE(c.matchesList("file.doc", "x|doc2", true));
}

TEST(LinkFilter, StartsWithNoCase) {
    using Rest = std::optional<std::string_view>;
    EXPECT_EQ(ConverterProbe::startsWithNoCase("HTTP://x", "http"), Rest("://x"));
    // A full match gives an empty rest, which is distinct from the nullopt of a mismatch; callers
    // must test for presence, not for emptiness.
    EXPECT_EQ(ConverterProbe::startsWithNoCase("http", "hTtP"), Rest(""));
    EXPECT_EQ(ConverterProbe::startsWithNoCase("abc", ""), Rest("abc"));
    EXPECT_EQ(ConverterProbe::startsWithNoCase("", ""), Rest(""));
    EXPECT_EQ(ConverterProbe::startsWithNoCase("ht", "http"), std::nullopt);
    EXPECT_EQ(ConverterProbe::startsWithNoCase("hxtp", "http"), std::nullopt);
    // Only a to z fold: bytes from 0x80 and the neighbours of the letters compare as they are.
    EXPECT_EQ(ConverterProbe::startsWithNoCase("\xE9t\xE9", "\xC9T\xC9"), std::nullopt);
    // Each pair differs by just 0x20, as a letter's two cases do (0x40 and 0x60, 0x5B and 0x7B),
    // so folding that bit without a range check would wrongly match them.
    EXPECT_EQ(ConverterProbe::startsWithNoCase("@[", "`{"), std::nullopt);
}

TEST(LinkFilter, AnchorCarriesTheEscapedLinkTwice) {
    ConverterProbe c;
    c.emitLink("http://x.org?a=1&b=<2>\"");
    // Without a colon or a '.' this fails the filter and leaves no trace on the page, not even an
    // empty line.
    c.emitLink("not a link");
    c.emitLink("page.html");
    c.emitLink("page.html");  // nothing is remembered between candidates
    EXPECT_EQ(c.page(),
              "<a href=\"http://x.org?a=1&amp;b=&lt;2&gt;&quot;\">"
              "http://x.org?a=1&amp;b=&lt;2&gt;&quot;</a>\n"
              "<a href=\"page.html\">page.html</a>\n"
              "<a href=\"page.html\">page.html</a>\n");
}

// The candidate passes the filter in both halves, so the switch alone accounts for the difference.
// Each half has its own converter, which keeps the first switch out of the second.
TEST(LinkFilter, SwitchesDecideWhetherAnchorsAreWritten) {
    ConverterProbe textOnly;
    textOnly.setTextOnly();
    textOnly.emitLink("http://example.com");
    EXPECT_EQ(textOnly.page(), "");

    ConverterProbe linksOnly;
    linksOnly.setLinksOnly();
    linksOnly.emitLink("http://example.com");
    EXPECT_EQ(linksOnly.page(), "<a href=\"http://example.com\">http://example.com</a>\n");
}

}  // namespace
