#pragma once
// Bounds of the model-written texts we store. A reply is outside input: one label of megabytes
// would be kept for good, rendered by every view and sent again inside each later prompt.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/text_util.h"

namespace app_lib::analytics::llm {

inline constexpr std::size_t kMaxLabelChars = 200;     // labels, titles, names, tags, statuses
inline constexpr std::size_t kMaxSummaryChars = 2000;  // summaries, insights, notes, definitions, facts

// The first `max_chars` characters of a reply's text, cut at a character boundary.
inline std::string reply_text(std::string_view text, std::size_t max_chars) {
  return std::string(text_util::first_chars(text, max_chars));
}

}  // namespace app_lib::analytics::llm
