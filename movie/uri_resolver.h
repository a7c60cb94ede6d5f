// SPDX-License-Identifier: MIT
// Links made absolute: a reference resolved against the URL its movie came from, as RFC 3986
// section 5 resolves it, through uriparser.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace reelscan {

class UriResolver {
public:
    /// `base` is parsed once here; every resolve() reuses it.
    explicit UriResolver(std::string_view base);
    ~UriResolver();
    UriResolver(const UriResolver&) = delete;
    UriResolver& operator=(const UriResolver&) = delete;

    /// Whether the base is an absolute URI (a scheme, strictly parsed), which alone can resolve
    /// references.
    bool hasBase() const { return base != nullptr; }

    /// `reference` resolved against the base; none when there is no usable base or `reference`
    /// is not a URI reference under strict parsing (a space, a raw byte outside ASCII, a stray
    /// '%' or '#').
    std::optional<std::string> resolve(std::string_view reference) const;

private:
    struct Parsed;
    std::string baseText;  // the parsed base points into it
    std::unique_ptr<Parsed> base;
};

}  // namespace reelscan
