#pragma once
// The coaching agent: a short loop in which the model reasons about one analysed day, picks one
// data tool at a time (tools.h), and finally writes a Markdown coaching report, stored with the
// day's narrative.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/phase25/tools.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::phase25 {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::phase25";
inline constexpr std::uint32_t kMaxIterations = 10;
inline constexpr std::size_t kMaxHourAnchorCalls = 4;

struct CoachingState {
  std::vector<std::string> assessment_structure;
  std::vector<std::string> covered;
  std::vector<tools::ToolLogEntry> tool_log;
  std::uint32_t iteration = 0;
  bool ready_for_final = false;
};

// The day's texts, built once per run.
struct DayTexts {
  std::string metrics;  // the day's metrics, pretty JSON
  std::string anchors;  // the day's anchors, pretty JSON, or the fixed no-anchors sentence
  std::string goals;    // pretty JSON list
  std::string profile;  // the profile for prompts; may be empty
};

std::string build_context(std::string_view date, const DayTexts& day, const CoachingState& state);
std::string build_final_context(std::string_view date, const DayTexts& day, const CoachingState& state);
// ["a", "b"]: each text quoted with debug escapes, ", " between; [] when empty.
std::string text_list(const std::vector<std::string>& items);

// The three system prompts, as the program's constants.
extern const std::string_view kReasoningPrompt;
extern const std::string_view kActionPrompt;
extern const std::string_view kFinalPrompt;

struct Deps {
  std::filesystem::path data_dir;
  const sqlite::KeySource* keys = nullptr;  // null: the keyring's
  auth::Context llm{};                      // the model calls (secrets, client, clock, cancellation)
  const Clock* clock = nullptr;             // the stored row's time; null: the system clock
};

// Runs the agent for `date` and stores its report; the report, or the first failure that ends it
// (an LLM configuration or final-call failure keeps its LlmError as the payload).
Res<std::string> run(const Deps& deps, std::string_view date);

}  // namespace app_lib::analytics::phase25
