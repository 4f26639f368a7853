#include "mcp/entity_agent.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "analytics/db/analytics_db.h"
#include "analytics/db/episodes.h"
#include "analytics/llm/chat_stream.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::entity_agent {

namespace {

using json::Array;
using json::Object;
using json::Value;
namespace llm = analytics::llm;
namespace chat_stream = llm::chat_stream;

constexpr std::string_view kTarget = "app_lib::entity_agent";
constexpr std::string_view kFeature = "entity_agent";
constexpr std::string_view kDefaultQuestion =
    "Explain what matters on the current screen and connect it to my local memory when useful.";
constexpr std::string_view kFinalInstruction =
    "Now write the final answer. Do not call more tools. Be concise and cite memory context only when it was "
    "actually found.";

Value message(std::string_view type) { return Object{{"type", type}}; }
Value message(std::string_view type, std::string_view name, std::string_view label, std::string_view summary) {
  return Object{{"type", type}, {"name", name}, {"label", label}, {"summary", summary}};
}

std::string count_text(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}
std::uint64_t member_count(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m && m->as_u64() ? *m->as_u64() : 0;
}
std::uint64_t member_length(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m && m->is_array() ? m->get_array().size() : 0;
}
bool member_true(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m && m->is_bool() && m->get_bool();
}
std::string string_arg(const Value& args, std::string_view key) {
  const Value* m = args.find(key);
  if (!m || !m->is_string() || text_util::trim_unicode(m->get_string()).empty()) return "\xE2\x80\xA6";
  return m->get_string();
}

std::string weekday_name(std::int64_t unix_seconds) {
  static constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  const std::string w = local_time::format(unix_seconds, "%w");
  const int i = w.empty() ? 0 : w[0] - '0';
  return kDays[(i >= 0 && i < 7) ? i : 0];
}

std::string system_prompt(std::string_view anchor, std::string_view weekday, std::string_view data_range) {
  return fmt::format(
      "You are Tallowen's local memory agent inside the desktop app. You answer the user's question from the "
      "current screen or page context and from the local memory tools.\n\n"
      "Time anchor\n"
      "Now: {} ({}). All memory dates use this same local calendar; no time-zone conversion is needed.\n"
      "{}\n"
      "Resolve relative time expressions in any language (yesterday, last week, позавчера, …) yourself into "
      "concrete YYYY-MM-DD dates from the anchor before any tool call. Never pass relative phrases to tools. When "
      "the asked period lies outside the available dates, say there is no data for it instead of searching.\n\n"
      "Prefer one tool call that covers the whole period over one call per day: for open questions over several "
      "days use list_open_questions with date_from/date_to; for content or entities use search_context_memory or "
      "find_entity_mentions (both span all dates). Use the per-day tools get_day_context and get_episode only when "
      "one day's full context is needed.\n\n"
      "Your tools are read-only context-memory tools; use them when they improve factuality. With a selected "
      "entity, call get_entity_profile first, then find_entity_mentions. Without one, or for broader questions, "
      "use search_context_memory or get_recent_context. Use get_episode to inspect a search hit. Use list_dates "
      "only when the date scope matters and the range above is not enough.\n\n"
      "Be persistent: after an empty search_context_memory result try at least one of: a reformulation (synonym, "
      "broader term, root form, fewer adjectives, another language); find_entity_mentions with the bare entity "
      "name; list_top_entities and a retry with a listed name; get_recent_context when there is no clear keyword. "
      "Only then state \"no data found\".\n\n"
      "Make no tool calls when the supplied context is enough. State no facts beyond the context and the tool "
      "results. No emoji. Answer concisely and practically, in the user's language.",
      anchor, weekday, data_range);
}

bool is_read_tool(std::string_view name) {
  for (const auto& spec : mcp_server::read_tool_specs()) {
    const Value* n = spec.find("name");
    if (n && n->is_string() && n->get_string() == name) return true;
  }
  return false;
}

}  // namespace

Value stream_body(const llm::config::LlmConfig& cfg, std::string_view feature, const Array& messages,
                  const Array& tools, const CallOptions& options) {
  if (cfg.proxied())
    return Object{{"feature", feature},
                  {"mode", "tool"},
                  {"messages", messages},
                  {"tools", tools},
                  {"temperature", options.temperature},
                  {"max_tokens", options.max_tokens},
                  {"extra", Object{{"stream", true}}}};
  Object body{{"model", cfg.byok()->model},
              {"messages", messages},
              {"stream", true},
              {"temperature", options.temperature},
              {"max_tokens", std::max<std::uint32_t>(options.max_tokens, 6000)}};
  if (!tools.empty()) {
    body.insert_or_assign("tools", tools);
    body.insert_or_assign("tool_choice", "auto");
  }
  return body;
}

std::string build_user_message(const std::optional<Value>& selected, const std::vector<Value>& detected,
                               std::string_view question, std::string_view screen_text) {
  const std::string sel = selected ? json::to_text_pretty(*selected) : std::string("null");
  const std::string det = json::to_text_pretty(Value(Array(detected.begin(), detected.end())));
  std::string_view q = text_util::trim_unicode(question);
  if (q.empty()) q = kDefaultQuestion;
  return fmt::format(
      "Selected entity:\n{}\n\nDetected entities:\n{}\n\nUser question:\n{}\n\nCurrent screen/page context:\n{}", sel,
      det, q, text_util::trim_unicode(screen_text));
}

std::string describe_data_range(const mcp_server::ToolEnv& env) {
  auto conn = analytics_db::open_db(env.data_dir, env.keys);
  if (!conn) return "Available memory dates: unknown (range lookup failed).";
  auto dates = analytics_db::list_expansion_dates(*conn);
  if (!dates) return "Available memory dates: unknown (range lookup failed).";
  if (dates->empty()) return "Available memory dates: none yet (no expanded episodes recorded).";
  if (dates->size() == 1)
    return fmt::format("Available memory dates: only {} (1 day with episodes).", dates->front().first);
  return fmt::format("Available memory dates: {} to {} ({} days with episodes).", dates->back().first,
                     dates->front().first, dates->size());
}

std::string tool_start_label(std::string_view name, const Value& args) {
  if (name == "search_context_memory") {
    std::string q = string_arg(args, "query");
    return fmt::format("Searching memory: {}", text_util::first_chars(q, 42));
  }
  if (name == "find_entity_mentions") return fmt::format("Searching mentions: {}", string_arg(args, "name"));
  if (name == "get_entity_profile") return fmt::format("Looking up profile: {}", string_arg(args, "name"));
  if (name == "get_recent_context") return "Reading recent context";
  if (name == "list_open_questions") return "Checking open questions";
  if (name == "list_top_entities") return "Scanning frequent entities";
  if (name == "list_dates") return "Listing available dates";
  if (name == "get_episode") return "Opening a memory episode";
  if (name == "get_day_context") return "Reading a day from memory";
  return fmt::format("Running {}", name);
}

std::string tool_done_label(std::string_view name) {
  static const std::map<std::string_view, std::string_view> labels{{"search_context_memory", "Search finished"},
                                                                   {"find_entity_mentions", "Mentions found"},
                                                                   {"get_entity_profile", "Profile read"},
                                                                   {"get_recent_context", "Recent context read"},
                                                                   {"list_open_questions", "Questions checked"},
                                                                   {"list_top_entities", "Entities scanned"},
                                                                   {"list_dates", "Dates fetched"},
                                                                   {"get_episode", "Episode opened"},
                                                                   {"get_day_context", "Day read"}};
  auto it = labels.find(name);
  return std::string(it == labels.end() ? name : it->second);
}

std::string summarize_tool_result(std::string_view name, const Value& result) {
  const Value* structured = result.find("structuredContent");
  const Value& r = structured ? *structured : result;
  if (name == "search_context_memory" || name == "find_entity_mentions") {
    const bool search = name == "search_context_memory";
    std::string s = count_text(member_count(r, "returned"), search ? "result" : "episode",
                               search ? "results" : "episodes");
    if (member_true(r, "truncated")) s += ", more available";
    return s;
  }
  if (name == "get_entity_profile") {
    if (!member_true(r, "found")) return "profile not found";
    return count_text(member_count(r, "sources_count"), "source", "sources");
  }
  if (name == "get_recent_context") return count_text(member_length(r, "episodes"), "episode", "episodes");
  if (name == "list_open_questions") return count_text(member_length(r, "open_questions"), "question", "questions");
  if (name == "list_top_entities") return count_text(member_length(r, "entities"), "entity", "entities");
  if (name == "list_dates") return count_text(member_length(r, "dates"), "date", "dates");
  return "done";
}

std::string truncate_for_log(std::string_view text, std::size_t max_chars) {
  const std::string valid = text_util::utf8_lossy(text);
  std::string out(text_util::first_chars(valid, max_chars));
  if (out.size() < valid.size()) out += "\xE2\x80\xA6";
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

Array chat_tools() {
  Array tools;
  for (const auto& spec : mcp_server::read_tool_specs()) {
    const Value* schema = spec.find("inputSchema");
    tools.push_back(Object{
        {"type", "function"},
        {"function",
         Object{{"name", *spec.find("name")},
                {"description", spec.find("description") ? *spec.find("description") : Value("")},
                {"parameters", schema ? *schema : Value(Object{{"type", "object"}, {"properties", Object{}}})}}}});
  }
  return tools;
}

Result<std::vector<llm::ToolCall>, std::string> stream_chat(const llm::config::LlmConfig& cfg, const Send& send,
                                                            const Array& messages, const Array& tools,
                                                            const CallOptions& options, const http::CallContext& net) {
  struct Partial {
    std::optional<std::string> id, name;
    std::string arguments;
  };
  std::map<std::uint64_t, Partial> partial;
  std::set<std::uint64_t> announced;
  std::size_t argument_bytes = 0;
  bool tool_mode = false, had_text = false;
  auto on_line = [&](std::string_view line) -> Result<chat_stream::Next, std::string> {
    const std::string_view payload = chat_stream::data_payload(line);
    if (payload.empty() || payload == "[DONE]") return chat_stream::Next::Continue;
    auto event = json::parse_value(payload);
    if (!event) return unexpected(fmt::format("invalid LLM SSE JSON: {}; data: {}", event.error().text(), payload));
    if (const Value* err = event->find("error")) return unexpected("LLM stream error: " + json::to_text(*err));
    const Value* choices = event->find("choices");
    if (!choices || !choices->is_array() || choices->get_array().empty()) return chat_stream::Next::Continue;
    const Value* delta = choices->get_array()[0].find("delta");
    if (!delta) return chat_stream::Next::Continue;
    if (const Value* calls = delta->find("tool_calls"); calls && calls->is_array()) {
      tool_mode = true;
      const Array& list = calls->get_array();
      for (std::size_t p = 0; p < list.size(); ++p) {
        const Value& c = list[p];
        const Value* index = c.find("index");
        const std::uint64_t key = index && index->as_u64() ? *index->as_u64() : p;
        Partial& entry = partial[key];
        if (const Value* id = c.find("id"); id && id->is_string()) entry.id = id->get_string();
        const Value* fn = c.find("function");
        if (const Value* n = fn ? fn->find("name") : nullptr; n && n->is_string()) {
          entry.name = n->get_string();
          if (announced.insert(key).second)
            send(Object{{"type", "tool_start"},
                        {"name", *entry.name},
                        {"label", tool_start_label(*entry.name, Object{})}});
        }
        if (const Value* a = fn ? fn->find("arguments") : nullptr; a && a->is_string()) {
          argument_bytes += a->get_string().size();
          if (argument_bytes > chat_stream::kMaxArgumentBytes)
            return unexpected(fmt::format("LLM tool arguments longer than {} bytes", chat_stream::kMaxArgumentBytes));
          entry.arguments += a->get_string();
        }
      }
    } else if (!tool_mode) {
      if (const Value* content = delta->find("content");
          content && content->is_string() && !content->get_string().empty()) {
        send(Object{{"type", "chunk"}, {"text", content->get_string()}});
        had_text = true;
      }
    }
    return chat_stream::Next::Continue;
  };
  const std::string body = json::to_text(stream_body(cfg, kFeature, messages, tools, options));
  auto r = chat_stream::post(cfg, body, options.timeout, net, on_line);
  if (!r) return unexpected(std::move(r.error()));
  std::vector<llm::ToolCall> out;
  if (tool_mode) {
    for (auto& [key, entry] : partial) {
      if (!entry.name) continue;
      out.push_back({entry.id ? *entry.id : fmt::format("call_{}", key), "function", {*entry.name, entry.arguments}});
    }
    if (out.empty()) return unexpected(std::string("LLM selected tools but returned no complete tool calls"));
    return out;
  }
  if (!had_text) send(Object{{"type", "chunk"}, {"text", "Could not compose an answer."}});
  return out;
}

Result<void, std::string> run(const Send& send, const Question& q, const Deps& deps) {
  auto cfg = llm::config::LlmConfig::resolve(deps.ctx);
  if (!cfg) return unexpected(cfg.error().to_string());
  const Array tools = chat_tools();
  const std::int64_t now = (deps.clock ? *deps.clock : system_clock()).unix_seconds();
  const std::string anchor = local_time::format(now, "%Y-%m-%dT%H:%M");
  const std::string range = describe_data_range(deps.tools);
  Array messages{
      Object{{"role", "system"}, {"content", system_prompt(anchor, weekday_name(now), range)}},
      Object{{"role", "user"},
             {"content", build_user_message(q.selected_entity, q.detected_entities, q.user_question, q.ocr_text)}}};
  const Value* sel_name = q.selected_entity ? q.selected_entity->find("name") : nullptr;
  log::info(kTarget, "[entity_agent] Start | question={} | selected_entity={} | detected={} | data_range={}",
            truncate_for_log(q.user_question, 200),
            sel_name && sel_name->is_string() ? sel_name->get_string() : std::string("(none)"),
            q.detected_entities.size(), range);
  send(Object{{"type", "status"}, {"text", "reading memory"}});

  for (std::size_t iteration = 1; iteration <= kMaxToolIterations; ++iteration) {
    log::info(kTarget, "[entity_agent] Tool loop iteration {}/{}", iteration, kMaxToolIterations);
    auto calls = stream_chat(*cfg, send, messages, tools, kToolOptions, deps.ctx.net);
    if (!calls) return unexpected(std::move(calls.error()));
    if (calls->empty()) {
      log::info(kTarget, "[entity_agent] No more tool_calls on iteration {} \xE2\x86\x92 final answer", iteration);
      send(message("done"));
      return {};
    }
    log::info(kTarget, "[entity_agent] iter {}: {} tool_call(s)", iteration, calls->size());
    messages.push_back(Object{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::to_value(*calls)}});
    for (const auto& call : *calls) {
      const std::string& name = call.function.name;
      log::info(kTarget, "[entity_agent] Tool call: {} args={}", name, truncate_for_log(call.function.arguments, 400));
      auto tool_message = [&](const Value& content) {
        messages.push_back(Object{{"role", "tool"}, {"tool_call_id", call.id}, {"content", json::to_text(content)}});
      };
      auto args = json::parse_value(call.function.arguments);
      if (!args) {
        const std::string err = args.error().text();
        log::warn(kTarget, "[entity_agent] {}: invalid JSON in args ({}); raw={}", name, err,
                  truncate_for_log(call.function.arguments, 400));
        send(message("tool_error", name, fmt::format("{} \xC2\xB7 malformed arguments", name), "invalid JSON"));
        tool_message(
            Object{{"error", "invalid JSON in tool arguments: " + err}, {"raw_arguments", call.function.arguments}});
        continue;
      }
      // Only the read tools run here, whatever the MCP write switch says.
      mcp_server::ToolRes<Value> result = is_read_tool(name)
                                              ? deps.dispatch(Object{{"name", name}, {"arguments", *args}}, deps.tools)
                                              : mcp_server::ToolRes<Value>(unexpected(
                                                    mcp_server::ToolError{mcp_server::kInvalidParams, "unknown tool"}));
      if (!result) {
        const std::string& msg = result.error().message.empty() ? std::string("tool error") : result.error().message;
        log::warn(kTarget, "[entity_agent] Tool error: {} \xE2\x86\x92 {}", name, msg);
        send(message("tool_error", name, fmt::format("{} \xC2\xB7 error", name), msg));
        tool_message(Object{{"error", Object{{"code", result.error().code}, {"message", result.error().message}}}});
        continue;
      }
      const std::string summary = summarize_tool_result(name, *result);
      const std::string compact = json::to_text(*result);
      log::info(kTarget, "[entity_agent] Tool result: {} \xE2\x86\x92 {} ({} bytes)", name,
                truncate_for_log(summary, 120), compact.size());
      send(message("tool_done", name, tool_done_label(name), summary));
      messages.push_back(Object{{"role", "tool"}, {"tool_call_id", call.id}, {"content", compact}});
    }
    if (iteration == kMaxToolIterations) {
      log::warn(kTarget, "[entity_agent] Tool loop max iterations reached ({}), forcing final answer",
                kMaxToolIterations);
      send(
          message("tool_done", "agent", "Search limit reached", "Composing the answer from the context found so far."));
    }
  }
  log::info(kTarget, "[entity_agent] Streaming final answer after tool loop");
  messages.push_back(Object{{"role", "user"}, {"content", kFinalInstruction}});
  auto final_calls = stream_chat(*cfg, send, messages, Array{}, kFinalOptions, deps.ctx.net);
  if (!final_calls) return unexpected(std::move(final_calls.error()));
  send(message("done"));
  return {};
}

}  // namespace app_lib::entity_agent
