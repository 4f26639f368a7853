#pragma once
// One anchor of an analysed hour → one episode note: the three screen texts of the hour closest
// to the anchor, the anchor and the hour's metadata go to the model in one JSON-mode call, and the
// reply is normalised into the note the expander stores.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/episode_expander/index.h"
#include "analytics/llm/api.h"
#include "analytics/llm/config.h"
#include "analytics/llm/llm_error.h"
#include "base/error.h"
#include "json/json_value.h"

namespace app_lib::analytics::episode_expander {

// What the single pass needs of one anchor, built by the expander.
struct AnchorBrief {
  std::string label;
  std::string summary;
  std::string date;
  std::vector<std::string> apps;
  double duration_min = 0.0;
  uint32_t hour = 0;
};

namespace single_pass {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::episode_expander::single_pass";
inline constexpr std::size_t kTopK = 3;
inline constexpr std::size_t kFragmentChars = 1500;
inline constexpr std::size_t kMaxEntities = 6;

// The label trimmed, a space, the summary trimmed.
std::string search_query(const AnchorBrief& brief);
// "[{time}] {app} | {window_title}\n{text}": the 8 characters after the first "T" of the
// date-time (its first 8 without one); the text trimmed, line feeds as spaces, first 1500 characters.
std::string fragment(const index::OcrIndexEntry& entry);
// The hits' fragments, best first, joined with "\n\n---\n\n".
std::string join_fragments(const std::vector<index::Hit>& hits);

// The usable note (title and gist non-blank texts; the three lists arrays, entities the first six
// objects with text "name" and "note"), or the empty object.
json::Value normalize(json::Value reply);

llm::LlmCallOptions call_options();

// The note (possibly the empty object), or the search's or the model call's error.
Res<json::Value> run(const llm::config::LlmConfig& config, const AnchorBrief& brief, const index::OcrIndex& index,
                     const auth::Context& ctx = {});

}  // namespace single_pass
}  // namespace app_lib::analytics::episode_expander
