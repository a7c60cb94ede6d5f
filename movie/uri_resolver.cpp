// SPDX-License-Identifier: MIT
#include "movie/uri_resolver.h"

#include <uriparser/Uri.h>

namespace reelscan {

/// A parsed URI; its ranges point into the text it was parsed from.
struct UriResolver::Parsed {
    UriUriA uri{};
    bool filled = false;

    Parsed() = default;
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    ~Parsed() {
        if (filled) uriFreeUriMembersA(&uri);
    }

    /// Strict parsing of the whole of `text`: nothing before or after the reference is skipped.
    bool parse(std::string_view text) {
        const char* errorAt = nullptr;
        const int status =
            uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorAt);
        filled = status == URI_SUCCESS;
        return filled;
    }
};

UriResolver::UriResolver(std::string_view text) : baseText(text) {
    auto parsed = std::make_unique<Parsed>();
    // A base without a scheme cannot anchor anything.
    if (parsed->parse(baseText) && parsed->uri.scheme.first != nullptr) base = std::move(parsed);
}

UriResolver::~UriResolver() = default;

std::optional<std::string> UriResolver::resolve(std::string_view reference) const {
    if (!base) return std::nullopt;
    Parsed relative;
    if (!relative.parse(reference)) return std::nullopt;
    Parsed absolute;
    if (uriAddBaseUriExA(&absolute.uri, &relative.uri, &base->uri, URI_RESOLVE_STRICTLY) !=
        URI_SUCCESS) {
        return std::nullopt;
    }
    absolute.filled = true;
    int length = 0;
    if (uriToStringCharsRequiredA(&absolute.uri, &length) != URI_SUCCESS) return std::nullopt;
    std::string out(static_cast<size_t>(length) + 1, '\0');
    if (uriToStringA(out.data(), &absolute.uri, length + 1, nullptr) != URI_SUCCESS) {
        return std::nullopt;
    }
    out.pop_back();  // the terminator
    return out;
}

}  // namespace reelscan
