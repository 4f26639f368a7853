#pragma once
// Small text helpers: UTF-8 checks and lossy decoding, Unicode white-space trimming, debug quoting.
#include <functional>
#include <string>
#include <string_view>

namespace app_lib::text_util {

// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), or 0 where none starts there.
size_t utf8_len(std::string_view s, size_t i);
// True when every byte belongs to a valid UTF-8 sequence.
bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Trims Unicode white space (White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view s);
// Full Unicode lower-case mapping (locale independent).
std::string to_lower_unicode(std::string_view s);
// A letter (the Alphabetic property) or a number (decimal digit, letter or other number): what
// word tokens of search and name keys are made of.
bool is_alnum_unicode(char32_t c);
// Calls `on_word` with each maximal run of alphanumeric characters of UTF-8 text, in order;
// everything else (invalid bytes included) separates words.
void for_each_alnum_word(std::string_view s, const std::function<void(std::string_view)>& on_word);
// Canonical composition (NFC), so that text with combining accents compares equal to the same
// text written precomposed. Invalid UTF-8 comes out with U+FFFD in place of the bad bytes.
std::string to_nfc(std::string_view s);
// The first `n` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n);
// Unicode scalar values of UTF-8 text (each invalid sequence as U+FFFD), and back.
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);


// Which characters a debug rendering escapes besides `"`, `\`, newline, carriage return and tab.
enum class DebugEscapes {
  basic,     // nothing more: every other byte is copied
  controls,  // also NUL as \0 and other control characters as \u{1f}; other bytes are copied
  full,      // as `controls`, and each byte outside valid UTF-8 as \xNN
};

// A JSON string literal that is also a JavaScript one (scripts run in the pages take it as is):
// `"` and `\` escaped, control characters and DEL as \u00XX, U+2028 and U+2029 as \u2028, \u2029.
std::string json_quoted(std::string_view s);

// The text in double quotes with the escapes of a debug rendering.
std::string debug_quoted(std::string_view s, DebugEscapes escapes = DebugEscapes::full);

}  // namespace app_lib::text_util
