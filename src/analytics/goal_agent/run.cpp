#include "analytics/goal_agent/run.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <optional>

#include "account/db_key_source.h"
#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/goals.h"
#include "analytics/goal_agent/day_data.h"
#include "base/clock.h"
#include "base/logging.h"
#include "base/task_pool.h"

namespace app_lib::analytics::goal_agent {

Res<std::vector<GoalItem>> run_goal_agent(const RunDeps& deps, std::string_view date) {
  const sqlite::KeySource& keys = deps.keys ? *deps.keys : db_key::default_source();
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) return unexpected(Error(config.error(), config.error().to_string()));
  auto conn = analytics_db::open_db(deps.data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error());
  auto goals = analytics_db::load_goals(*conn, date);
  if (!goals) return unexpected(std::move(goals).error());
  if (goals->empty()) return unexpected(Error(fmt::format("No goals for {}. Add goals in the Goals tab.", date)));

  std::vector<const GoalItem*> selected;
  for (const auto& g : *goals)
    if (!is_done(g)) selected.push_back(&g);
  if (selected.empty()) {
    log::info(kLogTarget,
              "[goal_agent] All goals already done (manually_closed | worked_on) for {} — skipping analysis", date);
    return std::move(*goals);
  }

  auto day = analytics_db::load_daily_analytics(*conn, date);
  if (!day) return unexpected(std::move(day).error());
  if (!*day)
    return unexpected(
        Error(fmt::format("No Phase 1 data for {}. Wait for the automatic analysis or run it manually first.", date)));
  auto clusters = build_cluster_infos(**day);
  auto records = load_records(deps.data_dir, keys, date);
  if (!records) return unexpected(Error(records.error()));
  auto day_data = std::make_shared<const tools::DayData>(std::string(date), std::move(*records), std::move(clusters));

  log::info(kLogTarget, "[goal_agent] Launching {} agents for {} (max {} concurrent, {} already done, skipped)",
            selected.size(), date, kConcurrentAgents, goals->size() - selected.size());
  for (const auto* g : selected) emit_progress(deps.app, g->id, g->label, "queued", std::nullopt);

  auto permits = std::make_shared<FairPermits>(kConcurrentAgents);
  std::vector<runtime::TaskHandle<agent::Verdict>> tasks;
  for (const auto* g : selected) {
    agent::GoalAgent a(g->id, g->label, day_data, *config, deps.llm);
    tasks.push_back(runtime::spawn([a = std::move(a), permits, app = deps.app, run = deps.run_agent]()
                                       -> agent::Verdict { return run ? run(a, *permits, app) : a.run(*permits, app); },
                                   {.name = "goal_agent"}));
  }
  std::vector<agent::Verdict> verdicts;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto r = tasks[i].join();
    if (r) {
      verdicts.push_back(std::move(*r));
      continue;
    }
    log::error(kLogTarget, "[goal_agent] Agent for goal {} panicked: {}", i, r.error().message);
    GoalAnalysis failed;
    failed.status = "no_evidence";
    failed.how_it_was_approached = fmt::format("Agent error: {}", r.error().message);
    failed.confidence = "low";
    verdicts.push_back({selected[i]->id, std::move(failed)});
  }
  day_data.reset();

  std::map<std::string, GoalAnalysis> by_id;
  for (auto& v : verdicts) by_id.insert_or_assign(v.goal_id, std::move(v.analysis));
  for (const auto& g : *goals) {
    auto it = by_id.find(g.id);
    if (it == by_id.end()) continue;
    if (auto saved = analytics_db::update_goal_analysis(*conn, date, g.id, it->second.status, it->second); !saved)
      log::error(kLogTarget, "[goal_agent] Failed to save {}: {}", g.id, saved.error().to_string());
    else
      log::info(kLogTarget, "[goal_agent] Saved: {} → status={}", g.id, it->second.status);
  }
  // The answer is what is stored, so a verdict that failed to save is never shown as saved.
  auto stored = analytics_db::load_goals(*conn, date);
  if (!stored) return unexpected(std::move(stored).error());
  return std::move(*stored);
}

struct OneRunPerDay::Flight {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<Res<std::vector<GoalItem>>> answer;
};

Res<std::vector<GoalItem>> OneRunPerDay::run(const RunDeps& deps, std::string_view date,
                                             const CancellationToken& cancel) {
  const std::string key = deps.data_dir.string() + '\n' + std::string(date);
  std::shared_ptr<Flight> flight;
  bool leads = false;
  {
    std::lock_guard lock(mu_);
    auto& f = flights_[key];
    if (!f) {
      f = std::make_shared<Flight>();
      leads = true;
    }
    flight = f;
  }
  if (!leads) {
    log::info(kLogTarget, "[goal_agent] A run for {} is already going \u2014 waiting for its answer", date);
    Clock* clock = current_task_clock() ? current_task_clock() : &system_clock();
    std::unique_lock lock(flight->mu);
    if (clock->wait_until(lock, flight->cv, Clock::kNever, cancel, [&] { return flight->answer.has_value(); }) !=
        WaitStatus::Ready)
      throw TaskCancelled();
    return *flight->answer;
  }
  // The answer goes to the waiters however the run ends; the next ask then starts a new run.
  struct Land {
    OneRunPerDay& runs;
    const std::string& key;
    Flight& flight;
    Res<std::vector<GoalItem>> answer = unexpected(Error("the goal agent run ended before its answer"));
    ~Land() {
      {
        std::lock_guard lock(flight.mu);
        flight.answer = answer;
      }
      flight.cv.notify_all();
      std::lock_guard lock(runs.mu_);
      runs.flights_.erase(key);
    }
  } land{*this, key, *flight};
  land.answer = run_goal_agent(deps, date);
  return land.answer;
}

}  // namespace app_lib::analytics::goal_agent
