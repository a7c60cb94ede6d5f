// SPDX-License-Identifier: MIT
#include "batch/digest.h"

#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <cstdint>

namespace reelscan::batch {

namespace {

// Nettle takes unsigned bytes and a separate length, so the view needs no terminator and may hold
// zero bytes.
const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytesOf(bytes));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    // High nibble first: 0x3f gives "3f", so the 32 digest bytes fill the 64 characters reserved.
    for (const uint8_t byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

std::string toBase64(std::string_view bytes) {
    // Exact size with padding, 4 characters for each 3 bytes begun: 4 bytes give 8. Nettle adds no
    // terminator.
    std::string text(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(text.data(), bytes.size(), bytesOf(bytes));
    return text;
}

std::optional<std::string> fromBase64(std::string_view text) {
    base64_decode_ctx context;
    base64_decode_init(&context);
    // An upper bound, since padding is counted as data: "TQ==" gets room for 3 bytes but decodes
    // to 1, hence the resize below.
    std::string bytes(BASE64_DECODE_LENGTH(text.size()), '\0');
    size_t length = bytes.size();
    if (!base64_decode_update(&context, &length, reinterpret_cast<uint8_t*>(bytes.data()),
                              text.size(), text.data()) ||
        !base64_decode_final(&context)) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace reelscan::batch
