#include "analytics/goal_agent/agent.h"

#include <fmt/format.h>

#include "analytics/goal_agent/day_data.h"
#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::analytics::goal_agent {

void emit_progress(const EventSink& app, std::string_view goal_id, std::string_view label, std::string_view phase,
                   const std::optional<std::string>& status) {
  if (!app) return;
  json::Object payload{{"goal_id", json::Value(std::string(goal_id))},
                       {"label", json::Value(std::string(label))},
                       {"phase", json::Value(std::string(phase))},
                       {"status", status ? json::Value(*status) : json::Value()}};
  try {
    app("goal-agent-progress", json::to_text(json::Value(std::move(payload))));
  } catch (const std::exception&) {
    // A page that cannot be told changes nothing about the run.
  }
}

FairPermits::Permit FairPermits::acquire() {
  std::unique_lock lk(mu_);
  const uint64_t ticket = next_ticket_++;
  cv_.wait(lk, [&] { return ticket == serving_ && free_ > 0; });
  ++serving_;
  --free_;
  cv_.notify_all();
  return Permit(*this);
}

void FairPermits::release() {
  {
    std::lock_guard lk(mu_);
    ++free_;
  }
  cv_.notify_all();
}

}  // namespace app_lib::analytics::goal_agent

namespace app_lib::analytics::goal_agent::agent {

namespace {

using json::Object;
using json::Value;

std::string head(std::string_view s, std::size_t n) { return std::string(text_util::first_chars(s, n)); }

Value message(std::string_view role, std::string content) {
  return Object{{"role", Value(std::string(role))}, {"content", Value(std::move(content))}};
}

std::optional<std::string> text_member(const Value& args, std::string_view name) {
  const Value* v = args.find(name);
  if (v && v->is_string()) return v->get_string();
  return std::nullopt;
}

}  // namespace

llm::LlmCallOptions call_options() {
  llm::LlmCallOptions o = llm::options_with(0.1f, 3000);
  o.timeout = std::chrono::seconds(180);
  return o;
}

const std::string& system_prompt() {
  static const std::string text = R"(
You are an analytical goal-verification agent. Your task is to find evidence in the day's data that the user worked on one specific goal.

Work through tools:
1. First call list_clusters to get an overview of the day.
2. Then use get_cluster_detail, search_ocr_text, get_ocr_record and get_timeline_window to test your hypotheses.
3. Once you have enough data, call final_response.

Search rules:
• Check concrete signals: keywords, file names, application names, window titles, commands, documents.
• Do not repeat the same tool with the same arguments unless necessary.
• If 3-4 searches produce no evidence, finish via final_response with status no_evidence.
• Do not invent facts: use only the results of the tools.

When to stop (important: do not verify endlessly):
• 1-2 successful get_ocr_record or get_timeline_window calls with real goal-related content are enough: call final_response right away instead of running another 3-4 searches.
• If by iteration 4-5 the picture is clear (what the user did, in which applications, roughly how long), close via final_response.
• The iteration limit is 8.
• Do not request get_ocr_record for several consecutive timestamps of the same cluster: one is enough to confirm activity.

Status rules:
• worked_on: more than 5 minutes in total AND active use of applications related to the goal.
• briefly_touched: traces exist, but under 5 minutes or only indirect signs.
• no_evidence: the data contains no convincing traces of work on the goal.

Important:
• A file briefly flashing in the file manager is NOT enough for worked_on: active work is required (editing code, an open document, terminal commands, reading or correspondence on the topic).
• Always deliver the final answer via the final_response tool.
)";
  return text;
}

std::string task_message(std::string_view label, std::string_view date) {
  return fmt::format(
      "GOAL: \"{}\"\nDATE: {}\n\nCheck whether the user worked on this goal. Use the available tools, then call "
      "final_response.",
      label, date);
}

json::Value parse_tool_args(std::string_view text) {
  auto v = json::parse_value(text);
  if (v) return std::move(*v);
  log::warn(kLogTarget, "[GoalAgent] Failed to parse tool args: {}", v.error().text());
  return Value(Object{});
}

GoalAgent::GoalAgent(std::string goal_id, std::string label, std::shared_ptr<const tools::DayData> day,
                     llm::config::LlmConfig config, auth::Context ctx)
    : goal_id_(std::move(goal_id)),
      label_(std::move(label)),
      day_(std::move(day)),
      config_(std::move(config)),
      ctx_(std::move(ctx)) {}

Verdict GoalAgent::run(FairPermits& permits, const EventSink& app) const {
  auto permit = permits.acquire();
  emit_progress(app, goal_id_, label_, "started", std::nullopt);
  log::info(kLogTarget, "[GoalAgent:{}] Start", goal_id_);
  Verdict verdict = run_tool_loop();
  emit_progress(app, goal_id_, label_, "finished", verdict.analysis.status);
  return verdict;
}

Verdict GoalAgent::run_tool_loop() const {
  const auto all_tools = tools::prepare_tools_for_openai();
  std::vector<Value> final_only;
  for (const auto& t : all_tools) {
    const Value* fn = t.find("function");
    const Value* name = fn ? fn->find("name") : nullptr;
    if (name && name->is_string() && name->get_string() == "final_response") final_only.push_back(t);
  }
  std::vector<Value> messages{message("system", system_prompt()), message("user", task_message(label_, day_->date()))};
  const auto options = call_options();
  for (int iteration = 1;; ++iteration) {
    log::info(kLogTarget, "[GoalAgent:{}] Tool loop iteration {}/{}", goal_id_, iteration, kMaxIterations);
    if (iteration >= kMaxIterations) {
      messages.push_back(message("user", std::string(kLimitMessage)));
      return forced_final(messages, final_only);
    }
    auto reply = llm::api::tool_call_request(config_, "goal_agent_action", messages, all_tools, options, std::nullopt,
                                             ctx_);
    if (!reply) {
      log::warn(kLogTarget, "[GoalAgent:{}] Tool call error: {}", goal_id_, reply.error().to_string());
      return fallback_response("LLM error while choosing a tool.");
    }
    const auto& calls = reply->tool_calls;
    if (calls.empty()) {
      log::warn(kLogTarget, "[GoalAgent:{}] Empty tool_calls, forcing final_response", goal_id_);
      return forced_final(messages, final_only);
    }
    json::Array repeated;
    for (const auto& c : calls)
      repeated.push_back(Object{
          {"id", Value(c.id)},
          {"type", Value("function")},
          {"function", Value(Object{{"name", Value(c.function.name)}, {"arguments", Value(c.function.arguments)}})}});
    messages.push_back(
        Object{{"role", Value("assistant")}, {"content", Value()}, {"tool_calls", Value(std::move(repeated))}});
    for (const auto& c : calls) {
      if (c.function.name != "final_response") continue;
      auto args = parse_tool_args(c.function.arguments);
      log::info(kLogTarget, "[GoalAgent:{}] Tool call: final_response args={}", goal_id_,
                head(c.function.arguments, 200));
      return extract_final_response(args);
    }
    for (const auto& c : calls) {
      auto args = parse_tool_args(c.function.arguments);
      log::info(kLogTarget, "[GoalAgent:{}] Tool call: {} args={}", goal_id_, c.function.name,
                head(c.function.arguments, 200));
      std::string result = tools::dispatch_tool(*day_, c.function.name, args).value_or("");
      log::info(kLogTarget, "[GoalAgent:{}] Tool result length: {}", goal_id_, result.size());
      messages.push_back(
          Object{{"role", Value("tool")}, {"tool_call_id", Value(c.id)}, {"content", Value(std::move(result))}});
    }
  }
}

Verdict GoalAgent::forced_final(std::vector<json::Value>& messages, const std::vector<json::Value>& final_only) const {
  auto reply = llm::api::chat_with_tools(config_, "goal_agent_action", messages, final_only,
                                         std::string("final_response"), call_options(), ctx_);
  if (!reply) {
    log::warn(kLogTarget, "[GoalAgent:{}] Forced final error: {}", goal_id_, reply.error().to_string());
    return fallback_response("LLM error during the final verdict.");
  }
  if (reply->tool_calls.empty()) return fallback_response("The LLM did not return final_response.");
  return extract_final_response(parse_tool_args(reply->tool_calls.front().function.arguments));
}

Verdict GoalAgent::extract_final_response(const json::Value& args) const {
  GoalAnalysis a;
  a.status = text_member(args, "status").value_or("no_evidence");
  if (const Value* t = args.find("total_min"); t && t->is_number()) a.total_min = t->as_f64();
  a.how_it_was_approached = text_member(args, "how_it_was_approached").value_or("No evidence of work found.");
  a.focus_quality = text_member(args, "focus_quality");
  a.insight = text_member(args, "insight");
  a.confidence = text_member(args, "confidence").value_or("low");
  if (const Value* ids = args.find("matched_cluster_ids"); ids && ids->is_array())
    for (const auto& v : ids->get_array())
      if (v.is_i64() || v.is_u64())
        if (auto i = v.as_i64()) a.matched_cluster_ids.push_back(*i);
  log::info(kLogTarget, "[GoalAgent:{}] Final → status={}, time={}, confidence={}", goal_id_, a.status,
            a.total_min ? fmt::format("{}", *a.total_min) : std::string("none"), a.confidence);
  return {goal_id_, std::move(a)};
}

Verdict GoalAgent::fallback_response(std::string_view reason) const {
  GoalAnalysis a;
  a.status = "no_evidence";
  a.how_it_was_approached = std::string(reason);
  a.confidence = "low";
  return {goal_id_, std::move(a)};
}

}  // namespace app_lib::analytics::goal_agent::agent
