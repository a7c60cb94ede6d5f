// SPDX-License-Identifier: MIT
#include "batch/earlier_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "batch/digest.h"
#include "batch/records.h"
#include "movie/version.h"

namespace reelscan::batch {

namespace {

using json = nlohmann::ordered_json;

/// The bytes of a member written as a string, or as base64 under `name` + "_bytes".
std::optional<std::string> bytesMember(const json& line, const std::string& name) {
    // The plain string wins. The base64 form is tried only when that member is absent or not a
    // string, and text there that fails to decode gives none, just as a missing member does.
    if (const auto it = line.find(name); it != line.end() && it->is_string()) {
        return it->get<std::string>();
    }
    if (const auto it = line.find(name + "_bytes"); it != line.end() && it->is_string()) {
        return fromBase64(it->get<std::string>());
    }
    return std::nullopt;
}

/// The member `name` of `line` when it is of the type `is` checks, or null.
const json* member(const json& line, const char* name, bool (json::*is)() const noexcept) {
    // A missing member and one of the wrong type both give null, so callers need a single test.
    // The pointer leads into `line` and is good only as long as that is.
    const auto it = line.find(name);
    return it != line.end() && ((*it).*is)() ? &*it : nullptr;
}

/// The record a line gives of a movie done by this release with these options, or none.
std::optional<std::pair<std::string, EarlierRecord>> recordOf(const json& line,
                                                              const std::string& options) {
    if (!line.is_object()) return std::nullopt;
    const json* schema = member(line, "schema", &json::is_string);
    const json* release = member(line, "release", &json::is_string);
    const json* given = member(line, "options", &json::is_object);
    const json* ok = member(line, "ok", &json::is_boolean);
    // Options are compared as serialized text, and ordered_json keeps members in file order, so
    // {"a":1,"b":2} does not match {"b":2,"a":1}. Any change in how the options are written
    // therefore makes older lines unusable.
    if (!schema || *schema != indexLineSchema || !release || *release != reelscan::version() ||
        !given || given->dump() != options || !ok || !ok->get<bool>()) {
        return std::nullopt;
    }
    std::optional<std::string> path = bytesMember(line, "path");
    std::optional<std::string> page = bytesMember(line, "page");
    // The parser marks non-negative integers as unsigned, so -1 or 12.0 in a size or count drops
    // the line.
    const json* size = member(line, "size", &json::is_number_unsigned);
    const json* modified = member(line, "mtime", &json::is_string);
    const json* sha256 = member(line, "sha256", &json::is_string);
    const json* version = member(line, "version", &json::is_number_unsigned);
    const json* compressed = member(line, "compressed", &json::is_boolean);
    const json* texts = member(line, "text_count", &json::is_number_unsigned);
    const json* links = member(line, "link_count", &json::is_number_unsigned);
    // All or nothing: one absent or mistyped member rejects the line, so no record is left with a
    // default in place of a missing value.
    if (!path || !page || !size || !modified || !sha256 || !version || !compressed || !texts ||
        !links) {
        return std::nullopt;
    }
    EarlierRecord record;
    record.size = size->get<uint64_t>();
    record.modified = modified->get<std::string>();
    record.page = std::move(*page);
    record.sha256 = sha256->get<std::string>();
    record.version = version->get<unsigned>();
    record.compressed = compressed->get<bool>();
    record.textCount = texts->get<uint64_t>();
    record.linkCount = links->get<uint64_t>();
    return std::make_pair(std::move(*path), std::move(record));
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

// Gives an empty run when the file can't be opened or isn't regular, with no error reported.
// O_NONBLOCK keeps the open from waiting on a pipe that has no writer, before the type can be
// checked.
EarlierRun EarlierRun::read(const std::string& path, const ConvertOptions& options) {
    EarlierRun run;
    // Only a regular file is read: a pipe or a device holds no earlier run, and reading one
    // would take what is meant for the new index.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (fd < 0) return run;
    // Checks the open descriptor rather than the path, so the answer holds for the very file that
    // is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return run;
    }
    std::unique_ptr<FILE, FileCloser> in(fdopen(fd, "rb"));
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only on failure
    // must it be closed here.
    if (!in) {
        close(fd);
        return run;
    }
    const std::string wanted = optionsRecord(options);
    // getline allocates this buffer, grows it as needed and reuses it for each line, so it is
    // freed once, after the loop.
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&buffer, &capacity, in.get())) > 0) {
        // With exceptions off, a malformed line, such as a last one cut short, comes back
        // discarded and is passed over without losing the others. The newline getline keeps is
        // whitespace to the parser.
        const json line = json::parse(buffer, buffer + length, nullptr, false);
        if (line.is_discarded()) continue;
        if (auto record = recordOf(line, wanted)) {
            // When a path occurs more than once, the last line that recordOf accepts wins.
            run.records.insert_or_assign(std::move(record->first), std::move(record->second));
        }
    }
    std::free(buffer);
    return run;
}

// The result points into this run's own records, so it must not outlive the run. Null means no
// usable line was read for the path.
const EarlierRecord* EarlierRun::find(std::string_view path) const {
    const auto it = records.find(std::string(path));
    return it == records.end() ? nullptr : &it->second;
}

}  // namespace reelscan::batch
