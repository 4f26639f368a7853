#pragma once
// Small text helpers of the capture path: lossy UTF-8 decoding and Unicode white-space trimming.
#include <string>
#include <string_view>

namespace app_lib::text_util {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Trims Unicode white space (White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view s);
// Full Unicode lower-case mapping (locale independent).
std::string to_lower_unicode(std::string_view s);
// The first `n` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n);

}  // namespace app_lib::text_util
