// SPDX-License-Identifier: MIT
#include "batch/records.h"

#include <nlohmann/json.hpp>

#include "movie/utf8.h"

namespace reelscan::batch {

namespace {

// Keys in the order written, so every line reads path first.
using json = nlohmann::ordered_json;

/// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves unassigned map to themselves.
constexpr uint16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

/// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t validSequence(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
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

json errorValue(const Outcome& outcome) {
    return outcome.error.empty() ? json(nullptr) : json(toUtf8(outcome.error, false));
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
            appendUtf8(out, c < 0xA0 ? windows1252High[c - 0x80] : uint16_t{c});
            ++i;
        } else if (const size_t length = validSequence(bytes.substr(i))) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            appendUtf8(out, 0xFFFD);
            ++i;
        }
    }
    return out;
}

std::string movieRecord(std::string_view path, const Outcome& outcome) {
    const Conversion& c = outcome.conversion;
    // Movies below version 6 carry no charset; their bytes are taken as Windows-1252.
    const bool legacy = c.version < 6;
    json texts = json::array();
    for (const TextItem& item : c.texts) {
        texts.push_back({{"kind", kindName(item.kind)}, {"text", toUtf8(item.text, legacy)}});
    }
    json links = json::array();
    for (const LinkItem& item : c.links) {
        links.push_back({{"source", sourceName(item.source)}, {"url", toUtf8(item.url, legacy)}});
    }
    json record = json::object();
    record["path"] = toUtf8(path, false);
    record["ok"] = outcome.ok;
    record["error"] = errorValue(outcome);
    record["version"] = c.version;
    record["compressed"] = c.compressed;
    record["size"] = outcome.read ? json(outcome.size) : json(nullptr);
    record["texts"] = std::move(texts);
    record["links"] = std::move(links);
    return dump(record);
}

std::string indexRecord(std::string_view path, const Outcome& outcome) {
    const Conversion& c = outcome.conversion;
    size_t paragraphs = 0, fields = 0;
    for (const TextItem& item : c.texts) {
        (item.kind == TextKind::StaticText ? paragraphs : fields) += 1;
    }
    json record = json::object();
    record["path"] = toUtf8(path, false);
    record["ok"] = outcome.ok;
    record["error"] = errorValue(outcome);
    record["page"] = outcome.page.empty() ? json(nullptr) : json(toUtf8(outcome.page, false));
    if (outcome.skipped) {
        record["skipped"] = true;
    } else {
        record["paragraphs"] = paragraphs;
        record["fields"] = fields;
        record["links"] = c.links.size();
    }
    // Whole microseconds are plenty, and keep the line short.
    record["ms"] = static_cast<double>(static_cast<int64_t>(outcome.milliseconds * 1000)) / 1000;
    return dump(record);
}

}  // namespace reelscan::batch
