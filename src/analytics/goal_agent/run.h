#pragma once
// The goal-agent run of one date: one agent per open goal, two at a time, over the day's records
// and day analysis; the verdicts are written to the goal rows and the date's goals come back as
// stored.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/goal_agent/agent.h"
#include "analytics/goal_agent/goal_records.h"
#include "base/cancel.h"
#include "base/error.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::goal_agent {

inline constexpr int kConcurrentAgents = 2;

struct RunDeps {
  std::filesystem::path data_dir;
  const sqlite::KeySource* keys = nullptr;  // null: the keyring's
  auth::Context llm{};
  EventSink app;  // goal-agent-progress; empty: no events
  // Runs one agent; empty: GoalAgent::run. An exception leaving it is that agent's failure.
  std::function<agent::Verdict(const agent::GoalAgent&, FairPermits&, const EventSink&)> run_agent;
};

// The date's goals after the run, as stored (re-read once every write has been tried). An LLM
// configuration error carries its LlmError.
Res<std::vector<GoalItem>> run_goal_agent(const RunDeps& deps, std::string_view date);

// One run per day's goals at a time: a run asked for while the same day's is still going waits for
// that one and answers what it answers, so the agents neither run nor cost twice. `cancel` ends
// the wait (TaskCancelled), not the run.
class OneRunPerDay {
 public:
  Res<std::vector<GoalItem>> run(const RunDeps& deps, std::string_view date, const CancellationToken& cancel);

 private:
  struct Flight;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;  // by data folder and date
};

}  // namespace app_lib::analytics::goal_agent
