#include "analytics/phase25/coaching.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "account/db_key_source.h"
#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/goals.h"
#include "analytics/db/hourly.h"
#include "analytics/db/narrative.h"
#include "analytics/llm/api.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "json/json.h"
#include "settings/settings_file.h"

namespace app_lib::analytics::phase25 {

const std::string_view kReasoningPrompt =
    R"PROMPT(You are a personal productivity coach. You analyze one workday from automatically collected screen-activity data.

Task: identify this day's concrete patterns — deep immersion, attention scattering, progress on goals.

You are now in the ANALYSIS PHASE. Study the available data and determine what still needs to be investigated.

Rules:
- Reason concretely, refer to numbers from the data
- Do not give generic advice not tied to concrete values
- Be brief and to the point

Answer strictly in JSON format (no markdown fences):
{"reasoning":"free-form reasoning about the current data","assessment_structure":["overall_productivity","deep_work_quality","distraction_patterns","goal_progress","best_time_of_day"],"newly_covered":["items from assessment_structure that can already be considered covered by the available data"]})PROMPT";

const std::string_view kActionPrompt = R"PROMPT(You pick the next tool for analyzing the user's productivity.

Available tools:
- get_day_summary — the day's overall metrics (switches, deep work, fragmentation, top apps). No arguments.
- get_deep_work_analysis — details of deep-work sessions (duration, quality). No arguments.
- get_distraction_timeline — the distribution of context switches by hour. No arguments.
- get_productivity_by_hour — engaged/deep minutes for each hour (from hourly_productivity). No arguments.
- get_cluster_detail — a detailed block breakdown of one cluster. Arguments: {"cluster_id": 123}
- get_hour_anchors — anchors (Stage B of the hourly LLM pipeline) for one hour: activity_label, activity_summary, duration_min, top_app. Arguments: {"hour": 14}
- get_goal_progress — progress on a specific goal. Arguments: {"goal_id": "g1", "goal_label": "goal title"}
- compare_to_baseline — compare a metric with the previous N days. Arguments: {"metric": "switches_per_hour|deep_work_min|fragmentation|avg_block_min", "days": 7}

Rules:
- Call each tool (except get_cluster_detail, get_hour_anchors and get_goal_progress) at most once
- Call get_goal_progress separately for each of the user's goals
- Call get_hour_anchors at most 4 times per run and only for hours that look interesting based on the other data (peak productivity / a spike in switches). Do not request the same hour twice
- Once all key items are covered or the data is sufficient — set ready_for_final: true

Answer strictly in JSON format (no markdown fences):
{"tool_name":"tool name or null","args":{},"ready_for_final":false})PROMPT";

const std::string_view kFinalPrompt =
    R"PROMPT(Write a personal coaching report on the workday. Use only real numbers and facts from the provided data.

Structure (Markdown):

## Day recap
A brief summary with the key numbers (2-3 sentences).

## Work patterns
Observations with concrete numbers. What worked well, what got in the way.

## Recommendation for tomorrow
One concrete recommendation tied to today's real patterns. Not generic — with concrete numbers and time windows.

## Goal progress
(Include this section only if goals were set. If there are no goals — omit the section entirely.)

Rules:
- Every claim must contain numbers ("you switched 47 times", not "you switched a lot")
- Write in the second person ("you", "your")
- If data for previous days is available — compare against the baseline with concrete numbers
- Markdown only in the answer, no JSON)PROMPT";


namespace {

constexpr std::string_view kTarget = kLogTarget;
constexpr std::string_view kNoAnchors = "The hourly analysis has not run or produced no significant anchors.";

const std::vector<std::string> kDefaultStructure = {"overall_productivity", "deep_work_quality", "distraction_patterns",
                                                    "goal_progress", "best_time_of_day"};

llm::LlmCallOptions options(float temperature, std::uint32_t max_tokens) {
  llm::LlmCallOptions o = llm::options_with(temperature, max_tokens);
  return o;
}

std::string tool_log_text(const CoachingState& s) { return json::to_text_pretty(s.tool_log); }

std::string profile_section(std::string_view heading, const std::string& profile) {
  if (profile.empty()) return {};
  return fmt::format("\n\n{}\n{}", heading, profile);
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

Error llm_failure(const llm::LlmError& e) { return Error(e, e.to_string()); }

}  // namespace

std::string text_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += text_util::debug_quoted(items[i], text_util::DebugEscapes::controls);
  }
  return out + "]";
}

std::string build_context(std::string_view date, const DayTexts& day, const CoachingState& state) {
  return fmt::format(
      "DATE: {}{}\n\nDAY METRICS (Phase 1):\n{}\n\nHOURLY ANCHORS (hour-by-hour activity breakdown):\n{}\n\n"
      "GOALS FOR THE DAY:\n{}\n\nTOOL RESULTS (iteration {}):\n{}\n\nCOVERED: {}\nASSESSMENT STRUCTURE: {}",
      date, profile_section("USER PROFILE:", day.profile), day.metrics, day.anchors, day.goals, state.iteration,
      tool_log_text(state), text_list(state.covered), text_list(state.assessment_structure));
}

std::string build_final_context(std::string_view date, const DayTexts& day, const CoachingState& state) {
  return fmt::format(
      "DATE: {}{}\n\nDAY METRICS:\n{}\n\nGOALS:\n{}\n\nANALYSIS DATA (tool results):\n{}\n\n"
      "ASSESSMENT STRUCTURE: {}\nCOVERED ITEMS: {}",
      date, profile_section("USER PROFILE (take into account when phrasing recommendations):", day.profile),
      day.metrics, day.goals, tool_log_text(state), text_list(state.assessment_structure), text_list(state.covered));
}

Res<std::string> run(const Deps& deps, std::string_view date) {
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) return unexpected(llm_failure(config.error()));
  auto opened = analytics_db::open_db(deps.data_dir, deps.keys ? *deps.keys : db_key::default_source());
  if (!opened) return unexpected(std::move(opened).error());
  sqlite::Connection& conn = *opened;
  auto analytics = analytics_db::load_daily_analytics(conn, date);
  if (!analytics) return unexpected(std::move(analytics).error());
  if (!*analytics)
    return fail(
        fmt::format("There is no analysed activity for {} yet: nothing was recorded that day, or its "
                    "analysis could not run (see the log).",
                    date));

  DayTexts day;
  day.metrics = json::to_text_pretty((*analytics)->metrics);
  auto goals = analytics_db::load_goals(conn, date);
  day.goals = json::to_text_pretty(goals ? *goals : std::vector<goal_agent::GoalItem>{});
  day.profile = storage::format_user_profile_for_llm(storage::load_user_profile());
  auto anchors = analytics_db::load_anchors(conn, date, std::nullopt);
  day.anchors = anchors && !anchors->empty() ? json::to_text_pretty(*anchors) : std::string(kNoAnchors);

  CoachingState state;
  while (state.iteration < kMaxIterations) {
    ++state.iteration;
    log::info(kTarget, "Phase 2.5: iteration {}/{}", state.iteration, kMaxIterations);
    const std::string context = build_context(date, day, state);

    json::Value reasoning_reply;
    if (auto r = llm::api::call_json(*config, "phase25_reasoning", kReasoningPrompt, context, options(0.9f, 5000),
                                     deps.llm))
      reasoning_reply = std::move(*r);
    else
      log::warn(kTarget, "Phase 2.5 reasoning error: {}", r.error().to_string());
    if (state.assessment_structure.empty()) {
      if (const json::Value* s = reasoning_reply.find("assessment_structure"); s && s->is_array())
        for (const auto& item : s->get_array())
          if (item.is_string()) state.assessment_structure.push_back(item.get_string());
      if (state.assessment_structure.empty()) state.assessment_structure = kDefaultStructure;
    }
    if (const json::Value* n = reasoning_reply.find("newly_covered"); n && n->is_array())
      for (const auto& item : n->get_array())
        if (item.is_string() && !contains(state.covered, item.get_string())) state.covered.push_back(item.get_string());
    std::string reasoning;
    if (const json::Value* r = reasoning_reply.find("reasoning"); r && r->is_string()) reasoning = r->get_string();

    std::vector<std::string> still;
    for (const auto& item : state.assessment_structure)
      if (!contains(state.covered, item)) still.push_back(item);
    const std::string action_message = fmt::format("{}\n\nANALYSIS:\n{}\n\nALREADY COVERED: {}\nSTILL TO COVER: {}",
                                                   context, reasoning, text_list(state.covered), text_list(still));
    json::Value action;
    if (auto r = llm::api::call_json(*config, "phase25_action", kActionPrompt, action_message, options(0.1f, 5000),
                                     deps.llm))
      action = std::move(*r);
    else
      log::warn(kTarget, "Phase 2.5 action error: {}", r.error().to_string());

    if (const json::Value* f = action.find("ready_for_final"); f && f->is_bool() && f->get_bool()) {
      state.ready_for_final = true;
      break;
    }
    const json::Value* name_value = action.find("tool_name");
    if (!name_value || !name_value->is_string() || name_value->get_string().empty() ||
        name_value->get_string() == "null")
      break;
    const std::string name = name_value->get_string();
    const bool repeatable = name == "get_hour_anchors" || name == "get_goal_progress" || name == "get_cluster_detail";
    if (!repeatable && std::any_of(state.tool_log.begin(), state.tool_log.end(),
                                   [&](const tools::ToolLogEntry& e) { return e.tool_name == name; })) {
      log::info(kTarget, "Phase 2.5: {} already called, skipping", name);
      continue;
    }
    const json::Value* args_member = action.find("args");
    json::Value args = args_member ? *args_member : json::Value();
    if (name == "get_hour_anchors") {
      std::size_t calls = 0;
      bool repeat = false;
      const json::Value* hour = args.find("hour");
      const bool integral = hour && (hour->is_i64() || hour->is_u64());
      for (const auto& e : state.tool_log) {
        if (e.tool_name != "get_hour_anchors") continue;
        ++calls;
        const json::Value* earlier = e.args.find("hour");
        if (integral && earlier && (earlier->is_i64() || earlier->is_u64()) && *earlier == *hour) repeat = true;
      }
      if (calls >= kMaxHourAnchorCalls) {
        log::info(kTarget, "Phase 2.5: get_hour_anchors limit {} exhausted, skip", kMaxHourAnchorCalls);
        continue;
      }
      if (repeat) {
        log::info(kTarget, "Phase 2.5: get_hour_anchors h={} already requested, skip", json::to_text(*hour));
        continue;
      }
    }
    json::Value result = tools::dispatch_tool(conn, date, name, args);
    log::info(kTarget, "Phase 2.5: executed tool '{}'", name);
    state.tool_log.push_back({name, std::move(args), std::move(result)});
  }
  log::info(kTarget, "Phase 2.5: loop done after {} iterations, generating final report", state.iteration);

  auto report = llm::api::call_text(*config, "phase25_final", kFinalPrompt, build_final_context(date, day, state),
                                    options(0.3f, 8000), deps.llm);
  if (!report) return unexpected(llm_failure(report.error()));
  const Clock& clock = deps.clock ? *deps.clock : system_clock();
  if (auto saved = analytics_db::save_coaching_output(conn, date, *report, clock); !saved)
    return unexpected(std::move(saved).error());
  log::info(kTarget, "Phase 2.5: saved coaching output for {}", date);
  return std::move(*report);
}

}  // namespace app_lib::analytics::phase25
