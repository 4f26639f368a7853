#include "analytics/llm/chat_records.h"

namespace app_lib::analytics::llm {

std::optional<ToolCall> make_tool_call_id(uint64_t index, const PartialToolCall& partial) {
  if (!partial.name) return std::nullopt;
  ToolCall call;
  call.id = partial.id ? *partial.id : "call_" + std::to_string(index);
  call.type = "function";
  call.function = {*partial.name, partial.arguments};
  return call;
}

}  // namespace app_lib::analytics::llm

namespace app_lib::analytics::llm::api {

std::optional<ToolCall> tool_call_from_json(const json::Value& item) {
  auto call = json::from_value<ToolCall>(item);
  if (!call) return std::nullopt;
  return std::move(call).value();
}

std::vector<ToolCall> collect_tool_calls(const std::vector<json::Value>& items) {
  std::vector<ToolCall> out;
  for (const json::Value& item : items)
    if (auto call = tool_call_from_json(item)) out.push_back(std::move(*call));
  return out;
}

json::Value tool_calls_to_json(const std::vector<ToolCall>& calls) {
  json::Array out;
  out.reserve(calls.size());
  for (const ToolCall& c : calls) {
    json::Object function{{"arguments", c.function.arguments}, {"name", c.function.name}};
    out.emplace_back(json::Object{{"function", std::move(function)}, {"id", c.id}, {"type", "function"}});
  }
  return out;
}

}  // namespace app_lib::analytics::llm::api
