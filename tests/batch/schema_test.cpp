// SPDX-License-Identifier: MIT
// The records of reelscan-batch and the schemas they follow: the schema files agree with each
// other and with the code, the validator refuses what they forbid, and a line is put together
// from the pieces a streaming writer will use.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "batch/digest.h"
#include "batch/records.h"
#include "movie/error_code.h"
#include "movie/version.h"
#include "tests/batch/schema_check.h"
#include "tests/support/movie_builder.h"

using namespace reelscan;
using namespace reelscan::batch;
using reelscan::test::checkAgainstSchema;
using reelscan::test::validateLines;
using json = nlohmann::json;

namespace {

// A file that cannot be opened leaves the text empty, and parsing that throws, which fails the
// test that asked for it.
json schemaFile(const std::string& name) {
    std::ifstream in(REELSCAN_SOURCE_DIR "/schema/" + name + ".schema.json");
    std::ostringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

/// A line as the program writes it, kept for the schema check.
std::string checked(std::string line) {
    // This only stores the line. A schema fault appears when the program ends, outside the test
    // that made the line.
    checkAgainstSchema(line);
    return line;
}

/// The outcome of converting `movie` in memory, as the batch program fills it.
Outcome outcomeOf(std::string_view movie, const ConvertOptions& options = {}) {
    Outcome outcome;
    outcome.read = true;
    outcome.size = movie.size();
    outcome.sha256 = sha256Hex(movie);
    outcome.conversion = convertToHtml(movie, options);
    outcome.ok = outcome.conversion.ok;
    // A failed conversion has its error copied into the outcome itself; after a good one there is
    // nothing to take.
    if (!outcome.ok) takeFailure(outcome, outcome.conversion);
    return outcome;
}

// Converts to exactly two texts, the plain field and then the HTML one, and two links. The tests
// below index texts and links by that order and count.
test::Bytes movieWithTextsAndLinks() {
    return test::movie(test::editText({.text = "field"}) +
                       test::editText({.text = "<b>bold</b>", .html = true}) +
                       test::actionsTag({test::urlAction("http://example.com/a.html"),
                                         test::pushStrings({"pages/b.html"})}));
}

}  // namespace

TEST(Schema, OneNameMeansOneThingInBothKindsOfLine) {
    const json movie = schemaFile("movie"), index = schemaFile("index");
    // The code's constant, the file's $id and the value a line must carry in its schema member are
    // held equal, so changing one alone fails here.
    EXPECT_EQ(movie["$id"], movieLineSchema);
    EXPECT_EQ(index["$id"], indexLineSchema);
    EXPECT_EQ(movie["properties"]["schema"]["const"], movieLineSchema);
    EXPECT_EQ(index["properties"]["schema"]["const"], indexLineSchema);

    // A member or a definition both kinds have is described the same way in both.
    size_t shared = 0;
    for (const char* part : {"properties", "$defs"}) {
        for (const auto& [name, description] : movie[part].items()) {
            // The schema member is skipped because its const has to differ between the two kinds
            // of line.
            if (!index[part].contains(name) || name == "schema") continue;
            EXPECT_EQ(description, index[part][name]) << part << " " << name;
            ++shared;
        }
    }
    // Without a floor, the loop would also pass if the files shared no names and nothing was
    // compared.
    EXPECT_GE(shared, 20u);
    // The counts of the index are named as counts: no name stands for both a list and a count.
    for (const char* list : {"texts", "links"}) {
        EXPECT_TRUE(movie["properties"].contains(list));
        EXPECT_FALSE(index["properties"].contains(list));
    }

    // The codes the schema allows are the library's, all of them.
    std::set<std::string> codes;
    for (const ErrorCode code : allErrorCodes) codes.emplace(errorCodeName(code));
    // The set drops duplicates, so equal sizes mean that no two codes share a name.
    EXPECT_EQ(codes.size(), std::size(allErrorCodes));
    const json& code = movie["$defs"]["error"]["oneOf"][1]["properties"]["code"]["enum"];
    // Compared as sets, so the order of the enum in the schema file is free.
    EXPECT_EQ(std::set<std::string>(code.begin(), code.end()), codes);
}

TEST(Schema, TheValidatorRefusesWhatTheSchemasForbid) {
    // The valid line that each fault below spoils in a copy of its own. The lines go straight to
    // validateLines, not through checked(), because spoiled lines kept there would fail the whole
    // program at its end.
    const json good = json::parse(movieRecord("m.qmv", {}, outcomeOf(movieWithTextsAndLinks())));
    const std::vector<std::pair<const char*, std::function<void(json&)>>> faults = {
        {"no sha256", [](json& l) { l.erase("sha256"); }},
        {"a member of no schema", [](json& l) { l["extra"] = 1; }},
        {"path and path_bytes", [](json& l) { l["path_bytes"] = "AA=="; }},
        {"path_bytes not base64", [](json& l) { l.erase("path"), l["path_bytes"] = "a b"; }},
        {"ok with an error",
         [](json& l) {
             // ok stays true here, so the added error contradicts it although its code is a known
             // one.
             l["error"] = {{"code", "cannot_open"}, {"message", "x"}};
         }},
        {"a code not in the list",
         [](json& l) {
             // The line is first made a proper failure with empty lists, which leaves the unknown
             // code as the fault.
             l["ok"] = false, l["texts"] = l["links"] = json::array();
             l["error"] = {{"code", "mystery"}, {"message", "x"}};
         }},
        {"texts of a failed movie",
         [](json& l) {
             // The code is a known one and the lists keep their items, so it is the items that
             // must be refused.
             l["ok"] = false, l["error"] = {{"code", "body_damaged"}, {"message", "x"}};
         }},
        {"a short digest", [](json& l) { l["sha256"] = "abc"; }},
        {"an unknown kind of text", [](json& l) { l["texts"][0]["kind"] = "bold"; }},
        {"a time without nanoseconds", [](json& l) { l["mtime"] = "2026-12-17T08:38:08Z"; }},
        {"an unknown schema", [](json& l) { l["schema"] = "urn:reelscan:movie:2"; }},
        {"an unknown content", [](json& l) { l["options"]["content"] = "all"; }},
    };
    std::vector<std::string> lines{good.dump()};
    for (const auto& [what, spoil] : faults) {
        json line = good;
        spoil(line);
        lines.push_back(line.dump());
    }
    // One run of the validator covers all the lines; it must go on past the first fault for the
    // loop below to find a message for each.
    const auto verdict = validateLines(lines);
    EXPECT_EQ(verdict.status, 1);
    EXPECT_EQ(verdict.output.find("line 1:"), std::string::npos) << verdict.output;
    for (size_t i = 0; i < faults.size(); ++i) {
        EXPECT_NE(verdict.output.find("line " + std::to_string(i + 2) + ":"), std::string::npos)
            << faults[i].first << "\n"
            << verdict.output;
    }
}

TEST(Records, AMovieLineIsPutTogetherFromItsPieces) {
    const Outcome outcome = outcomeOf(movieWithTextsAndLinks());
    // These are assertions because the items at 0 and 1 are read below, and a shorter list would
    // be read past its end.
    ASSERT_EQ(outcome.conversion.texts.size(), 2u);
    ASSERT_EQ(outcome.conversion.links.size(), 2u);
    // No name: a movie held in memory, or read from standard input.
    const std::string line = checked(movieRecord(std::nullopt, {}, outcome));
    const auto& c = outcome.conversion;
    // The items carry no separators, so whoever writes a line in pieces puts the comma between two
    // texts or two links; textsToLinks closes one list and opens the next.
    EXPECT_EQ(line, movieLineHead(std::nullopt, {}, outcome) + textItem(c.texts[0], false) + "," +
                        textItem(c.texts[1], false) + std::string(textsToLinks) +
                        linkItem(c.links[0], false) + "," + linkItem(c.links[1], false) +
                        std::string(lineTail));
    // The small members first, the lists last.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(line);
    // ordered_json keeps the members as the line has them; plain json sorts them by name, which
    // would hide the order checked here.
    std::vector<std::string> names;
    for (const auto& [name, value] : parsed.items()) names.push_back(name);
    EXPECT_EQ(names.front(), "schema");
    EXPECT_EQ(names[names.size() - 2], "texts");
    EXPECT_EQ(names.back(), "links");
    // A movie without a name still has the path member, as null.
    EXPECT_EQ(parsed["path"], nullptr);
    EXPECT_EQ(parsed["release"], REELSCAN_VERSION_STRING);
    EXPECT_EQ(parsed["texts"][1], json({{"kind", "html"}, {"text", "<b>bold</b>"}}));
}

TEST(Records, BytesThatAreNotUtf8AreKeptExactly) {
    // The byte E9 needs continuation bytes after it in UTF-8 and "/" is not one, while FF and FE
    // never occur there. A hex escape takes in every hex digit that follows, so the character
    // after each must not be one.
    const std::string name = "caf\xe9/\xff\xfe.qmv", page = "pages/caf\xe9/\xff\xfe.html";
    ConvertOptions options;
    // One option is not UTF-8 and the other is, to show that the form is chosen for each value by
    // itself: prefixes_bytes beside a plain suffixes.
    options.prefixes = "\xe9t\xe9";
    options.suffixes = "pdf";
    Outcome outcome = outcomeOf(movieWithTextsAndLinks(), options);
    // outcomeOf converts in memory and sets no page, so the test names one.
    outcome.page = page;
    for (const std::string& text : {checked(movieRecord(name, options, outcome)),
                                    checked(indexRecord(name, options, outcome))}) {
        const json line = json::parse(text);
        EXPECT_FALSE(line.contains("path"));
        // fromBase64 returns an optional, so text that does not decode fails the comparison
        // instead of throwing.
        EXPECT_EQ(fromBase64(line["path_bytes"].get<std::string>()), name);
        EXPECT_EQ(fromBase64(line["options"]["prefixes_bytes"].get<std::string>()),
                  options.prefixes);
        EXPECT_EQ(line["options"]["suffixes"], "pdf");
    }
    const json index = json::parse(indexRecord(name, options, outcome));
    EXPECT_EQ(fromBase64(index["page_bytes"].get<std::string>()), page);
    // Valid UTF-8, whatever its characters, stays a string.
    const json plain = json::parse(checked(indexRecord("caf\xc3\xa9.qmv", {}, outcome)));
    // The outcome still has its page that is not UTF-8, so a plain path does not depend on the
    // other names in the line.
    EXPECT_EQ(plain["path"], "caf\xc3\xa9.qmv");
}

TEST(Records, TimesAndDigests) {
    // Five nanoseconds are padded to nine digits, so the fraction has a fixed width.
    EXPECT_EQ(modificationTime({0, 5}), "1970-01-01T00:00:00.000000005Z");
    EXPECT_EQ(modificationTime({1797496688, 123456789}), "2026-12-17T08:38:08.123456789Z");
    // The test vectors of FIPS 180-2.
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The length is given because a string_view made from the literal alone would stop at the zero
    // byte. The 24 bits of FF FE 00 split into 63, 63, 56 and 0, which are "/", "/", "4" and "A",
    // with no padding.
    EXPECT_EQ(toBase64(std::string_view("\xff\xfe\0", 3)), "//4A");
    // The space and the "!" are outside the base64 alphabet; the whole input is refused, with no
    // partly decoded result.
    EXPECT_EQ(fromBase64("not base64!"), std::nullopt);
}
