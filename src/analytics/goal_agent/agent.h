#pragma once
// One goal agent: a function-calling conversation that decides, for one goal of one day, whether
// the user worked on it. Every run ends in a verdict, whatever the model or the network does.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "analytics/goal_agent/goal_records.h"
#include "analytics/goal_agent/tools.h"
#include "analytics/llm/api.h"
#include "analytics/llm/config.h"
#include "json/json.h"

namespace app_lib::analytics::goal_agent {

// Sends one event to every window; empty: there is no application to tell.
using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

// One `goal-agent-progress` event: {"goal_id","label","phase","status"} (status null unless given).
void emit_progress(const EventSink& app, std::string_view goal_id, std::string_view label, std::string_view phase,
                   const std::optional<std::string>& status);

// Permits handed out in the order they were asked for.
class FairPermits {
 public:
  explicit FairPermits(int permits) : free_(permits) {}
  class Permit {
   public:
    explicit Permit(FairPermits& owner) : owner_(&owner) {}
    Permit(Permit&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_) owner_->release();
    }

   private:
    FairPermits* owner_;
  };
  Permit acquire();

 private:
  void release();
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
};

}  // namespace app_lib::analytics::goal_agent

namespace app_lib::analytics::goal_agent::agent {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::goal_agent::agent";
inline constexpr int kMaxIterations = 8;
inline constexpr std::string_view kLimitMessage =
    "The iteration limit is exhausted. Call final_response now, based on the data collected so far.";

struct Verdict {
  std::string goal_id;
  GoalAnalysis analysis;
  bool operator==(const Verdict&) const = default;
};

// The same for every request of an agent.
llm::LlmCallOptions call_options();
const std::string& system_prompt();
std::string task_message(std::string_view label, std::string_view date);

// Not JSON: an empty object (logged), so the tool or the verdict takes its defaults.
json::Value parse_tool_args(std::string_view text);

class GoalAgent {
 public:
  GoalAgent(std::string goal_id, std::string label, std::shared_ptr<const tools::DayData> day,
            llm::config::LlmConfig config, auth::Context ctx = {});

  // Waits for a permit, sends "started", runs the loop, sends "finished" with the status.
  Verdict run(FairPermits& permits, const EventSink& app) const;
  // Up to 7 ordinary requests, then the forced final_response. Never fails.
  Verdict run_tool_loop() const;
  Verdict extract_final_response(const json::Value& args) const;
  Verdict fallback_response(std::string_view reason) const;

  const std::string& goal_id() const { return goal_id_; }

 private:
  Verdict forced_final(std::vector<json::Value>& messages, const std::vector<json::Value>& final_only) const;

  std::string goal_id_;
  std::string label_;
  std::shared_ptr<const tools::DayData> day_;
  llm::config::LlmConfig config_;
  auth::Context ctx_;
};

}  // namespace app_lib::analytics::goal_agent::agent
