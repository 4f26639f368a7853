#pragma once
// Bytes as text: standard Base64 (RFC 4648 section 4 alphabet, "=" padding, no line breaks) and
// lower-case hexadecimal.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib {

std::string base64_encode(std::span<const uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The URL-safe alphabet ("-" and "_" for "+" and "/"), without padding: tokens and identifiers.
std::string base64url_encode(std::span<const uint8_t> bytes);

// Strict decoding: the standard alphabet only, length a multiple of 4, canonical padding (unused
// low bits of the last symbol must be zero). The error describes the fault and its offset.
Result<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

// Two lower-case hex digits per byte.
std::string hex_encode(std::span<const uint8_t> bytes);
// Hex digits of either case, two per byte. The error names the fault and its position without
// echoing the text (which may be a key).
Result<std::vector<uint8_t>, std::string> hex_decode(std::string_view text);

}  // namespace app_lib
