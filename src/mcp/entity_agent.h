#pragma once
// The entity agent: answers a question about what is on the screen by letting the language model
// consult the user's local memory through the MCP read tools (in-process, the same dispatcher as
// the endpoint), at most six tool rounds, then the answer. Progress and the answer's text reach
// the page through the call's channel as they happen.
//
//   auto r = entity_agent::run(send, question_args, deps);
//   // {"text":"reading memory","type":"status"}, tool_start/tool_done…, chunk…, {"type":"done"}
//
// The agent reads untrusted screen text, so it is offered the read tools only, whatever the MCP
// write switch says; a call to any other tool name is answered as an unknown tool, never run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/llm/chat_records.h"
#include "analytics/llm/config.h"
#include "base/clock.h"
#include "json/json.h"
#include "mcp/tools.h"

namespace app_lib::entity_agent {

inline constexpr std::size_t kMaxToolIterations = 6;

struct CallOptions {
  std::chrono::milliseconds timeout{180'000};
  double temperature = 0.2;
  std::uint32_t max_tokens = 2500;
};
inline constexpr CallOptions kToolOptions{};
inline constexpr CallOptions kFinalOptions{std::chrono::milliseconds(180'000), 0.25, 1600};

using Send = std::function<void(const json::Value& message)>;

json::Value stream_body(const analytics::llm::config::LlmConfig& cfg, std::string_view feature,
                        const json::Array& messages, const json::Array& tools, const CallOptions& options);

std::string build_user_message(const std::optional<json::Value>& selected, const std::vector<json::Value>& detected,
                               std::string_view question, std::string_view screen_text);

// The data-range line of the prompt, from the dates with expanded episodes.
std::string describe_data_range(const mcp_server::ToolEnv& env);

std::string tool_start_label(std::string_view name, const json::Value& args);
std::string tool_done_label(std::string_view name);
std::string summarize_tool_result(std::string_view name, const json::Value& result);

// The first `max_chars` characters, "…" when longer, line feeds as spaces.
std::string truncate_for_log(std::string_view text, std::size_t max_chars);

// The read tools as chat-completion function tools.
json::Array chat_tools();

// One streamed request: text content goes to the page as "chunk" messages; the answer's complete
// tool calls (possibly none) come back in index order.
Result<std::vector<analytics::llm::ToolCall>, std::string> stream_chat(const analytics::llm::config::LlmConfig& cfg,
                                                                       const Send& send, const json::Array& messages,
                                                                       const json::Array& tools,
                                                                       const CallOptions& options,
                                                                       const http::CallContext& net);

struct Question {
  std::optional<json::Value> selected_entity;
  std::vector<json::Value> detected_entities;
  std::string user_question;
  std::string ocr_text;
};

struct Deps {
  auth::Context ctx;
  mcp_server::ToolEnv tools;  // the data folder and its key
  mcp_server::ToolDispatcher dispatch = mcp_server::dispatch_tool_call;
  Clock* clock = nullptr;  // the local time anchor; null: the system clock
};

// The whole agent; the error is the command's reply text (no "done" then).
Result<void, std::string> run(const Send& send, const Question& q, const Deps& deps);

}  // namespace app_lib::entity_agent
