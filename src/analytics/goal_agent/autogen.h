#pragma once
// Suggested goals for a day, grounded in the last days with analysed activity: the context of up
// to three earlier days, one model call, and the suggestions whose evidence names a finished
// episode. Appending picked suggestions makes them ordinary goals of the day.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "account/auth.h"
#include "analytics/goal_agent/goal_records.h"
#include "base/clock.h"
#include "base/error.h"
#include "json/json.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics::goal_agent::autogen {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::goal_agent::autogen";
inline constexpr std::size_t kMaxSuggestions = 5;
inline constexpr std::size_t kWindowDays = 3;
inline constexpr std::size_t kCoachingChars = 1500;
inline constexpr std::string_view kNoData = "No data for even a single past day — nothing to suggest.";

// (date, hour, anchor rank): an episode, or the anchor of an analysed hour it comes from.
using EpisodeKey = std::tuple<std::string, uint32_t, int64_t>;

struct AutogenContext {
  std::vector<std::string> window;  // newest first, at most 3
  std::string day_summaries;
  std::string open_questions;
  std::string past_goals;
  std::string current_goals;
  std::string language_hint;  // "en" or "ru"
  // What a suggestion may cite: the finished episodes of the window and the anchors its day
  // summaries show (an hour whose note is not written yet is still evidence).
  std::set<EpisodeKey> valid_keys;
};

namespace context {
// The window is the last days before the target with analysed activity; when there is none and
// `target_is_today`, the target's own analysed hours (the first day of use).
Res<AutogenContext> build(sqlite::Connection& conn, std::string_view target_date, bool target_is_today = false);
// "ru" when more than a quarter of the alphabetic characters are Cyrillic (Ё, А-я, ё).
std::string language_hint(std::string_view past_goals);
}  // namespace context

namespace prompts {
const std::string& system_prompt();
std::string build_user_message(std::string_view target_date, std::string_view language_hint,
                               std::string_view day_summaries, std::string_view open_questions,
                               std::string_view past_goals, std::string_view current_goals);
}  // namespace prompts

// Nothing when the label is blank, a reference is malformed, or no reference names a valid key.
std::optional<GoalSuggestion> parse_suggestion(const json::Value& value, const std::set<EpisodeKey>& valid_keys);

// Milliseconds since the epoch (0 before it), then `random` (taken modulo 36^4) in base 36.
std::string short_id(int64_t unix_millis, uint32_t random);
// The same from the clock and a fresh uniform draw.
std::string short_id(const Clock& clock = system_clock());

// One new goal per suggestion: "g" + a short id, the label, no status, no analysis. `next_id`
// gives the short ids (default: short_id()); an id already given in this batch is drawn again.
std::vector<GoalItem> suggestions_to_goals(const std::vector<GoalSuggestion>& suggestions,
                                           const std::function<std::string()>& next_id = {});

// Appends after the date's last goal (all or nothing) and answers the date's goals.
Res<std::vector<GoalItem>> append_suggestions(sqlite::Connection& conn, std::string_view target_date,
                                              const std::vector<GoalSuggestion>& suggestions,
                                              const std::function<std::string()>& next_id = {});

struct Deps {
  std::filesystem::path data_dir;
  const sqlite::KeySource* keys = nullptr;  // null: the keyring's
  auth::Context llm{};
  const Clock* clock = nullptr;  // today's date; null: the system clock
};

// The body of the suggestion command: at most 5 suggestions in reply order.
Res<std::vector<GoalSuggestion>> autogenerate(const Deps& deps, std::string_view target_date);

}  // namespace app_lib::analytics::goal_agent::autogen
