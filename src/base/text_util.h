#pragma once
// Small text helpers: UTF-8 checks and lossy decoding, Unicode white-space trimming, debug quoting.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::text_util {

// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), or 0 where none starts there.
size_t utf8_len(std::string_view s, size_t i);
// True when every byte belongs to a valid UTF-8 sequence.
bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The bytes with each byte that belongs to no valid UTF-8 sequence replaced by `mask` (ASCII), the
// offsets of those bytes appended to `masked`: every offset of the text stays where it was.
std::string mask_invalid_utf8(std::string_view bytes, char mask, std::vector<size_t>& masked);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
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
// The words of a search typed by a user: the first `max_bytes` (cut on a character boundary), in
// NFC, each alphanumeric word once (compared case-insensitively; the first spelling kept), at most
// `max_words` of them. Quotes, colons, operators and other symbols only separate words, so no
// typed text can reach a full-text engine as syntax.
inline constexpr size_t kMaxSearchBytes = 1024;
inline constexpr size_t kMaxSearchWords = 32;
std::vector<std::string> search_words(std::string_view text, size_t max_bytes = kMaxSearchBytes,
                                      size_t max_words = kMaxSearchWords);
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
