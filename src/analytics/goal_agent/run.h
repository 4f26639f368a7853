#pragma once
// The goal-agent run of one date: one agent per open goal, two at a time, over the day's records
// and day analysis; the verdicts are written to the goal rows and the date's goals come back as
// stored.
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/goal_agent/agent.h"
#include "analytics/goal_agent/goal_records.h"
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

}  // namespace app_lib::analytics::goal_agent
