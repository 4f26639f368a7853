#pragma once
// The hourly analysis in the background. A few minutes after each hour ends (the installation's
// jitter) the finished hour is analysed and, when it produced anchors, its follow-ups run: episode
// expansion, entity wiki, the first-results notification, the activation report, the daily
// summary and the automatic goal check. Before the first tick and after every tick the date's
// missed hours are caught up, at most four per pass. Retry state lives in the stored slots, so a
// restart resumes where the last run stopped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/embedding/text_embedder.h"
#include "analytics/goal_agent/hourly_check.h"
#include "analytics/hourly/pipeline.h"
#include "analytics/scheduler/hour_recompute.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/task_pool.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics {

inline constexpr std::uint32_t kCatchUpHours = 4;      // hours analysed by one catch-up pass
inline constexpr std::uint32_t kBacklogHourLimit = 4;  // passed to each backlog job
// An hour is tried while its count of failed ticks is at most this.
inline constexpr std::int64_t kMaxStoredAttempts = 2;

// The jobs of other components that build on analysed hours; an empty member does nothing.
struct HourlyHooks {
  HourFollowUps follow_ups;  // episode expansion and entity wiki of one hour
  // Up to `limit` hours of `date` before `bound_hour` still waiting for the job.
  using Backlog = std::function<Res<void>(const std::filesystem::path& data_dir, std::string_view date,
                                          std::uint32_t limit, std::uint32_t bound_hour)>;
  Backlog expand_pending, compile_pending;
  HourGoalCheck goal_check;
};

struct HourlyLoopDeps {
  std::function<std::filesystem::path()> data_dir;  // the current data folder, read at every tick
  const sqlite::KeySource* keys = nullptr;          // null: the keyring's
  Clock* clock = nullptr;                           // the runtime's; null: the system clock
  phase1::embeddings::EmbedderFactory embedder{};   // empty: the model engine
  // The secret record and HTTP client of the model calls and the activation report; the loop
  // sets their clock and cancellation.
  auth::Context llm{};
  HourlyHooks hooks;
  std::function<void(const std::string& title, const std::string& body)> notify;   // empty: none shown
  std::function<void(const std::string& event, const std::string& payload)> emit;  // to every window
  runtime::Runtime* rt = nullptr;  // runs the activation report; null: the global runtime
};

// One "goal-updated" event per change, then one notification for the goals worked on ("✅") and
// briefly touched ("⏳"); other statuses only get their event.
void notify_goal_updates(const HourlyLoopDeps& deps, const std::vector<goal_agent::hourly_check::GoalUpdate>& changes);

// "Your first results are ready", once per installation (the flag is set even when the
// notification could not be shown).
void notify_first_results_if_needed(const HourlyLoopDeps& deps);

// POST {backend}/events/activation with the access token; on success the settings remember it.
// Failures are logged and answered (the next hour with anchors tries again).
Result<void, std::string> report_activation(const auth::Context& ctx);

// Analyses one finished hour unless it is analysed already (up to three attempts, 30 s and 60 s
// apart, while its stored attempts allow; the tick's failures count once, a missing service not
// at all and ends the attempts), then runs the follow-ups when it produced anchors. Error only
// when analytics.db cannot be opened; every other failure is logged.
Res<void> process_hour(const HourlyLoopDeps& deps, const std::filesystem::path& data_dir, std::string_view date,
                       std::uint32_t hour, const CancellationToken& cancel);

// The catch-up pass: the earliest four retryable, unanalysed hours with records of `date` before
// `bound_hour`, then the backlog jobs. Nothing at all for bound hour 0.
void run_backfills(const HourlyLoopDeps& deps, const std::filesystem::path& data_dir, std::string_view date,
                   std::uint32_t bound_hour, const CancellationToken& cancel);

// Waits 90 s, chooses the jitter, catches up today, then processes each hour just ended at its
// tick. Returns when cancelled.
void run_hourly_loop(const HourlyLoopDeps& deps, const CancellationToken& cancel);

}  // namespace app_lib::analytics
