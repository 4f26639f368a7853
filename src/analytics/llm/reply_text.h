#pragma once
// Bounds of the model-written texts we store. A reply is outside input: one label of megabytes
// would be kept for good, rendered by every view and sent again inside each later prompt.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/text_util.h"
#include "json/json_value.h"

namespace app_lib::analytics::llm {

inline constexpr std::size_t kMaxLabelChars = 200;     // labels, titles, names, tags, statuses
inline constexpr std::size_t kMaxSummaryChars = 2000;  // summaries, insights, notes, definitions, facts

// The first `max_chars` characters of a reply's text, cut at a character boundary.
inline std::string reply_text(std::string_view text, std::size_t max_chars) {
  return std::string(text_util::first_chars(text, max_chars));
}

// Every text inside a reply's value (lists of facts, questions, names) cut the same way, and each
// list to at most `max_items`.
inline void bound_reply_value(json::Value& v, std::size_t max_chars, std::size_t max_items = 50) {
  if (v.is_string()) {
    if (v.get_string().size() > max_chars) v.get_string() = reply_text(v.get_string(), max_chars);
  } else if (v.is_array()) {
    auto& a = v.get_array();
    if (a.size() > max_items) a.resize(max_items);
    for (auto& item : a) bound_reply_value(item, max_chars, max_items);
  } else if (v.is_object()) {
    for (auto& [key, member] : v.get_object()) bound_reply_value(member, max_chars, max_items);
  }
}

}  // namespace app_lib::analytics::llm
