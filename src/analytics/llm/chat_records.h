#pragma once
// Records that chat replies of the language model are read into, and ToolCall, the one tool-call
// value every agent loop works with. Only ToolCall is also written back (tool_calls_to_json).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace app_lib::analytics::llm {

struct FunctionCall {
  std::string name;
  std::string arguments;  // the tool's arguments as JSON text inside a string
  bool operator==(const FunctionCall&) const = default;
};
constexpr auto json_record(FunctionCall*) {
  using json::field;
  return json::record<FunctionCall>("FunctionCall", field("name", &FunctionCall::name),
                                    field("arguments", &FunctionCall::arguments));
}

struct ToolCall {
  std::string id;
  std::string type;  // any text is accepted; written back as "function"
  FunctionCall function;
  bool operator==(const ToolCall&) const = default;
};
constexpr auto json_record(ToolCall*) {
  using json::field;
  return json::record<ToolCall>("ToolCall", field("id", &ToolCall::id), field("type", &ToolCall::type),
                                field("function", &ToolCall::function));
}

// Token counts of a proxied reply: unused, but a present usage block must read.
struct UsageBlock {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
  bool operator==(const UsageBlock&) const = default;
};
constexpr auto json_record(UsageBlock*) {
  using json::field;
  return json::record<UsageBlock>("UsageBlock", field("prompt_tokens", &UsageBlock::prompt_tokens),
                                  field("completion_tokens", &UsageBlock::completion_tokens),
                                  field("total_tokens", &UsageBlock::total_tokens));
}

// The backend proxy's reply body, read from text. Items of tool_calls are read one by one later.
struct ProxiedChatResponse {
  std::optional<std::string> content;
  std::optional<std::vector<json::Value>> tool_calls;
  std::optional<UsageBlock> usage;
};
constexpr auto json_record(ProxiedChatResponse*) {
  using json::field;
  using R = ProxiedChatResponse;
  // tool_calls has a default, content and usage none: a short array form names position 2
  // (usage) whether it holds one value or two.
  return json::record<R>("ProxiedChatResponse", field("content", &R::content),
                         field("tool_calls", &R::tool_calls).or_default(), field("usage", &R::usage));
}

// A chat-completions reply read for its text.
struct MessageContentOnly {
  std::optional<std::string> content;
};
constexpr auto json_record(MessageContentOnly*) {
  return json::record<MessageContentOnly>("MessageContentOnly", json::field("content", &MessageContentOnly::content));
}
struct ChoiceContentOnly {
  MessageContentOnly message;
};
constexpr auto json_record(ChoiceContentOnly*) {
  return json::record<ChoiceContentOnly>("ChoiceContentOnly", json::field("message", &ChoiceContentOnly::message));
}
struct ResponseContentOnly {
  std::vector<ChoiceContentOnly> choices;
};
constexpr auto json_record(ResponseContentOnly*) {
  return json::record<ResponseContentOnly>("ResponseContentOnly",
                                           json::field("choices", &ResponseContentOnly::choices));
}

// A chat-completions reply read for its tool calls.
struct ToolCallMessage {
  std::optional<std::string> content;
  std::optional<std::vector<ToolCall>> tool_calls;
};
constexpr auto json_record(ToolCallMessage*) {
  using json::field;
  // Both positions may be missing in the array form.
  return json::record<ToolCallMessage>("ToolCallMessage", field("content", &ToolCallMessage::content).or_default(),
                                       field("tool_calls", &ToolCallMessage::tool_calls).or_default());
}
struct ToolCallChoice {
  ToolCallMessage message;
};
constexpr auto json_record(ToolCallChoice*) {
  return json::record<ToolCallChoice>("ToolCallChoice", json::field("message", &ToolCallChoice::message));
}
struct ToolCallApiResponse {
  std::vector<ToolCallChoice> choices;
};
constexpr auto json_record(ToolCallApiResponse*) {
  return json::record<ToolCallApiResponse>("ToolCallApiResponse",
                                           json::field("choices", &ToolCallApiResponse::choices));
}

// One tool call of a streamed reply while it is being put together (not a JSON form).
struct PartialToolCall {
  std::string arguments;  // received so far, possibly empty
  std::optional<std::string> id;
  std::optional<std::string> name;
};

// The streamed call at `index` as a ToolCall: nothing without a function name; the id is the
// received one (any text, even empty) or "call_<index>".
std::optional<ToolCall> make_tool_call_id(uint64_t index, const PartialToolCall& partial);

}  // namespace app_lib::analytics::llm

namespace app_lib::analytics::llm::api {

// One item of a proxied reply's tool_calls read as a ToolCall (object or array form); a read
// error gives nothing and is neither returned nor logged.
std::optional<ToolCall> tool_call_from_json(const json::Value& item);

// tool_call_from_json over every item, keeping the calls in item order.
std::vector<ToolCall> collect_tool_calls(const std::vector<json::Value>& items);

// The tool_calls list of the assistant message sent back to the model: one generic object per
// call, {"function":{"arguments":…,"name":…},"id":…,"type":"function"} (members in byte order).
json::Value tool_calls_to_json(const std::vector<ToolCall>& calls);

}  // namespace app_lib::analytics::llm::api
