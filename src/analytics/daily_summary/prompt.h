#pragma once
// The texts of the daily-summary model call: the day's timeline as the user text, and the two
// system texts (five parts with a main open question, four without).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/db/hourly.h"

namespace app_lib::analytics::daily_summary::prompt {

// (hour, anchor rank) → the non-blank open questions of that anchor's episode.
using OpenQuestionMap = std::map<std::pair<uint32_t, int64_t>, std::vector<std::string>>;

struct UserPrompt {
  std::string text;
  bool has_open_questions = false;  // at least one question was written
};

UserPrompt build_user_prompt(const std::vector<analytics_db::AnchorSummaryRow>& anchors,
                             const OpenQuestionMap& open_questions, std::string_view profile);

// The pieces joined with one empty line between them; an empty main-open-question piece is left out.
std::string build_system_prompt(std::string_view task_line, std::string_view bullets_and_archetype,
                                std::string_view reasoning, std::string_view main_insight,
                                std::string_view main_open_question, std::string_view closing);

// Built once per process on first use.
const std::string& system_prompt_five_parts();
const std::string& system_prompt_four_parts();

}  // namespace app_lib::analytics::daily_summary::prompt
