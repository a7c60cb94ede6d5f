// SPDX-License-Identifier: MIT
#include "batch/records.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "batch/digest.h"
#include "movie/utf8.h"
#include "movie/version.h"

namespace reelscan::batch {

namespace {

// Members in the order written: the small ones first, "texts" and "links" last.
using json = nlohmann::ordered_json;

/// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves unassigned map to themselves.
constexpr uint16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

/// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t validSequence(std::string_view s) {
    // The cast keeps bytes from 0x80 up positive where char is signed, so the range tests work.
    // `s` must not be empty, since its first byte is read before any size check; both callers pass
    // what is left from an index below the size.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // Leads 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms
    // of ASCII, so all of these fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // A second byte below 0x90 here would encode a value under U+10000, which has a shorter
        // form.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off at the end of the input is refused before
    // its second byte is read. For E0 80 80 the size fits, but 0x80 is below the raised `low` of
    // 0xA0, so the result is 0.
    if (s.size() < length || b(1) < low || b(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    }
    return length;
}

const char* kindName(TextKind kind) {
    switch (kind) {
        case TextKind::StaticText:
            return "static";
        case TextKind::PlainField:
            return "field";
        case TextKind::HtmlField:
            return "html";
    }
    // Reached only for a value outside the enumerators. Without a default case, compilers that
    // check switches can point out an enumerator added later.
    return "static";
}

const char* sourceName(LinkSource source) {
    switch (source) {
        case LinkSource::FrameActions:
            return "frame";
        case LinkSource::InitActions:
            return "init";
        case LinkSource::Button:
            return "button";
        case LinkSource::ClipEvent:
            return "clip";
        case LinkSource::ScriptBlock:
            return "script";
    }
    return "frame";
}

const char* contentName(Content content) {
    switch (content) {
        case Content::TextAndLinks:
            return "text_and_links";
        case Content::TextOnly:
            return "text_only";
        case Content::LinksOnly:
            return "links_only";
    }
    return "text_and_links";
}

/// Bytes that may not be UTF-8 (names, command-line values): as a string under `name` when
/// they are, otherwise exactly, in base64 under `name` + "_bytes".
void putBytes(json& record, const std::string& name, std::string_view bytes) {
    // Exactly one of the two members is written, so a reader has to look for both names. A name
    // ending in a lone 0xE9 goes to base64, because that byte opens a three-byte sequence; an
    // empty string counts as valid and stays a string.
    if (isValidUtf8(bytes)) {
        record[name] = bytes;
    } else {
        record[name + "_bytes"] = toBase64(bytes);
    }
}

json optionsValue(const ConvertOptions& options) {
    json value = json::object();
    value["content"] = contentName(options.content);
    putBytes(value, "prefixes", options.prefixes);
    putBytes(value, "suffixes", options.suffixes);
    value["extended"] = options.extended;
    // Zero is written as null, not as a number. Both arms are made json because the conditional
    // needs a common type.
    value["max_page_bytes"] =
        options.maxPageBytes == 0 ? json(nullptr) : json(uint64_t{options.maxPageBytes});
    return value;
}

/// Whether the movie's header was read, so that its version and compression are known.
bool headerKnown(const Outcome& outcome) {
    // A skipped movie has its version and compression copied from the earlier index. For others
    // the conversion's own error is tested, not the outcome's: a page that could not be written
    // fails the movie but leaves its header known.
    if (outcome.skipped) return true;
    const ErrorCode code = outcome.conversion.error;
    return outcome.read && code != ErrorCode::HeaderCutShort && code != ErrorCode::NotAMovie;
}

/// The members both kinds of line begin with, in this order.
json commonMembers(std::string_view schema, MoviePath path, const ConvertOptions& options,
                   const Outcome& outcome) {
    json record = json::object();
    record["schema"] = schema;
    record["release"] = reelscan::version();
    record["options"] = optionsValue(options);
    if (path) {
        putBytes(record, "path", *path);
    } else {
        record["path"] = nullptr;
    }
    // Null means the bytes were not read, which keeps an unread movie apart from an empty one,
    // whose size is 0.
    record["size"] = outcome.read ? json(outcome.size) : json(nullptr);
    record["mtime"] = outcome.modified.empty() ? json(nullptr) : json(outcome.modified);
    record["sha256"] = outcome.sha256.empty() ? json(nullptr) : json(outcome.sha256);
    record["ok"] = outcome.ok;
    if (outcome.ok) {
        record["error"] = nullptr;
    } else {
        // Messages may quote names and system errors: any bytes.
        record["error"] = {{"code", errorCodeName(outcome.error)},
                           {"message", toUtf8(outcome.message, false)}};
    }
    const bool known = headerKnown(outcome);
    record["version"] = known ? json(outcome.conversion.version) : json(nullptr);
    record["compressed"] = known ? json(outcome.conversion.compressed) : json(nullptr);
    return record;
}

std::string dump(const json& record) {
    // Everything is valid UTF-8 already; replacing is only the library's last resort.
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string toUtf8(std::string_view bytes, bool windows1252) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (windows1252) {
            // Byte 0x93 takes entry 0x13 (19) of the table, U+201C; from 0xA0 up the byte is its
            // own code point, so 0xE9 becomes U+00E9.
            appendUtf8(out, c < 0xA0 ? windows1252High[c - 0x80] : uint16_t{c});
            ++i;
        } else if (const size_t length = validSequence(bytes.substr(i))) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // Only one byte is passed over, so decoding picks up again at the next possible start.
            // E2 82 41 gives two U+FFFD and then "A", not one replacement that swallows the
            // letter.
            appendUtf8(out, 0xFFFD);
            ++i;
        }
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = validSequence(bytes.substr(i));
        if (length == 0) return false;
        // The length is at least 1 here, so the loop moves on; empty input never enters it and is
        // valid.
        i += length;
    }
    return true;
}

std::string modificationTime(const timespec& time) {
    tm utc{};
    // The reentrant form is needed because workers call this at the same time.
    gmtime_r(&time.tv_sec, &utc);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // This writes over the terminator strftime left. The fraction is padded to nine digits, so 5
    // ns reads ".000000005Z"; the check for unchanged movies compares these texts for equality, so
    // a change of format would make them all look modified.
    std::snprintf(text + length, sizeof text - length, ".%09ldZ", static_cast<long>(time.tv_nsec));
    return text;
}

void takeFailure(Outcome& outcome, const Conversion& conversion) {
    std::string text;
    for (std::string_view line : conversion.diagnostics) {
        // Each prefix is tried once and in this order, so "reelscan: error: bad tag" becomes "bad
        // tag".
        for (const std::string_view prefix : {"reelscan: ", "error: "}) {
            if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
        }
        while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!text.empty()) text += "; ";
        text += line;
    }
    // `conversion` may be the outcome's own member, as the runner passes it; that works because
    // fail sets only the error and message. `ok` is left as it was.
    outcome.fail(conversion.error, std::move(text));
}

std::string optionsRecord(const ConvertOptions& options) { return dump(optionsValue(options)); }

std::string movieLineHead(MoviePath path, const ConvertOptions& options, const Outcome& outcome) {
    json record = commonMembers(movieLineSchema, path, options, outcome);
    // Unlike the members that turn null, an unknown URL is left out altogether.
    if (!outcome.url.empty()) putBytes(record, "url", outcome.url);
    if (const auto& place = outcome.archive) {
        json warc = json::object();
        putBytes(warc, "file", place->file);
        warc["offset"] = place->offset;
        warc["length"] = place->length;
        // Both are ASCII in any archive that keeps to its format.
        warc["record_id"] = place->recordId ? json(toUtf8(*place->recordId, false)) : json(nullptr);
        warc["date"] = toUtf8(place->date, false);
        record["warc"] = std::move(warc);
    }
    std::string head = dump(record);
    // The record always has members by now, so the comma added next follows one:
    // `..."compressed":false}` becomes `..."compressed":false,"texts":[`. The result is not JSON
    // until the remaining pieces are added.
    head.pop_back();  // the closing brace: the items follow
    head += ",\"texts\":[";
    return head;
}

std::string textItem(TextKind kind, std::string_view text, bool windows1252) {
    // Each inner pair starts with a string, which makes the library build an object here and not
    // an array of arrays.
    return dump({{"kind", kindName(kind)}, {"text", toUtf8(text, windows1252)}});
}

std::string linkItem(LinkSource source, std::string_view url,
                     const std::optional<std::string>& resolved, bool windows1252) {
    json value = {{"source", sourceName(source)}, {"url", toUtf8(url, windows1252)}};
    // Present only where a base URL was known and the link is a URI reference.
    if (resolved) value["resolved"] = toUtf8(*resolved, windows1252);
    return dump(value);
}

// Builds the line from the items kept in the conversion. The runner writes the same pieces from
// items held while converting, so a change to the order or separators has to be made in both
// places.
std::string movieRecord(MoviePath path, const ConvertOptions& options, const Outcome& outcome) {
    const Conversion& c = outcome.conversion;
    const bool windows1252 = inWindows1252(c);
    std::string line = movieLineHead(path, options, outcome);
    for (size_t i = 0; i < c.texts.size(); ++i) {
        if (i > 0) line += ',';
        line += textItem(c.texts[i], windows1252);
    }
    // With no items at all, the pieces still join to `"texts":[],"links":[]}`.
    line += textsToLinks;
    for (size_t i = 0; i < c.links.size(); ++i) {
        if (i > 0) line += ',';
        line += linkItem(c.links[i], windows1252);
    }
    line += lineTail;
    return line;
}

// A skipped movie gets a full line too, filled with the earlier run's values, so the new index can
// stand in for the old one in a later run.
std::string indexRecord(MoviePath path, const ConvertOptions& options, const Outcome& outcome) {
    json record = commonMembers(indexLineSchema, path, options, outcome);
    if (outcome.page.empty()) {
        record["page"] = nullptr;
    } else {
        putBytes(record, "page", outcome.page);
    }
    record["skipped"] = outcome.skipped;
    const Conversion& c = outcome.conversion;
    // Items are either counted in the outcome or kept in the conversion, and the sum covers both.
    // An item present in both would be counted twice.
    record["text_count"] = outcome.textCount + c.texts.size();
    record["link_count"] = outcome.linkCount + c.links.size();
    // Whole microseconds are plenty, and keep the line short.
    record["ms"] = static_cast<double>(static_cast<int64_t>(outcome.milliseconds * 1000)) / 1000;
    return dump(record);
}

}  // namespace reelscan::batch
