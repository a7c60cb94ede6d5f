// SPDX-License-Identifier: MIT
// The digest and the byte encoding of the records, both from nettle (Debian: nettle-dev): a
// small, maintained library whose SHA-256 keeps pace with the reading of movies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelscan::batch {

/// The SHA-256 of `bytes`, as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

/// `bytes` in base64 (RFC 4648, with padding).
std::string toBase64(std::string_view bytes);

/// The bytes `text` holds in base64, or none when it is not base64.
std::optional<std::string> fromBase64(std::string_view text);

}  // namespace reelscan::batch
