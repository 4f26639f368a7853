#pragma once
// The recognised text of a capture as the hourly analysis reads it: interface words, short tokens
// and blank runs gone, bounded in characters; and the text each record is embedded as.
#include <cstddef>
#include <string>
#include <string_view>

namespace app_lib::analytics::hourly::advisor_text {

// Limits: embedding and term texts, and sample lines.
inline constexpr std::size_t kEmbedChars = 300;
inline constexpr std::size_t kSampleChars = 7000;

// Words rejoined with single spaces; a token goes when, stripped of edge punctuation, it has fewer
// than 3 characters or is an interface word ("file", "menu", ...); kept tokens stay as they were.
// Cut to `max_chars` characters.
std::string clean_ocr_text(std::string_view text, std::size_t max_chars);

// "passage: {title} {title} {app} {ocr}" with the cleaned title written twice, or
// "passage: {app} {app} {ocr}" when the cleaned title is empty or the app; ends in a blank when
// the cleaned text is empty.
std::string make_advisor_text(std::string_view window_title, std::string_view app, std::string_view ocr_text);

}  // namespace app_lib::analytics::hourly::advisor_text
