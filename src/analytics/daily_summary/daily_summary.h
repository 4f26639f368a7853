#pragma once
// The day's short written account (recap bullets, archetype, main insight, main open question),
// composed by one model call from the day's anchors and their episodes' open questions, and kept
// in the date's daily_narrative row. Recomposed once two more anchored hours exist than when the
// stored one was made, or at once when the caller knows the day will not bring them (its last
// hour is done, or an earlier hour was recovered).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/daily_summary/summary_records.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::daily_summary {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::daily_summary";

struct Deps {
  std::filesystem::path data_dir;
  // analytics.db's key; null: the keyring's (db_key::default_source()).
  const sqlite::KeySource* keys = nullptr;
  // The model call (secrets, HTTP client, clock, cancellation).
  auth::Context llm{};
  // The row's computed_at; null: the system clock.
  const Clock* clock = nullptr;
};

enum class Recompose {
  when_due,   // two more anchored hours than the stored summary covers
  if_behind,  // any anchored hour the stored summary does not cover
};

// Composes and stores the date's summary when the rule says so (none stored yet, or `rule`);
// success without doing anything otherwise. Nothing is stored after a failure.
Res<void> run(const Deps& deps, std::string_view date, Recompose rule = Recompose::when_due);

// "bullets is empty", "archetype.title is empty", "archetype.description is empty",
// "main_insight is empty"; a missing main open question although questions were passed only warns.
Res<void> validate_summary(const DailySummary& summary, bool has_open_questions);

// The texts whose trimmed form is not empty, unchanged and in order.
std::vector<std::string> keep_nonblank(const std::vector<std::string>& texts);

}  // namespace app_lib::analytics::daily_summary
