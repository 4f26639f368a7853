// Chat reply records: proxy body from text, chat-completions replies from parsed values, tool
// calls from proxy items and stream fragments, and the tool-call list written back.
#include <gtest/gtest.h>

#include "analytics/llm/chat_records.h"
#include "support/record_test_util.h"

namespace llm_reply_records_test {
namespace {

using namespace app_lib;
using namespace app_lib::analytics::llm;
using record_test::Case;
using record_test::via_text;
using record_test::via_value;

constexpr std::string_view kCall =
    R"({"id":"c1","type":"function","function":{"name":"search","arguments":"{\"q\":1}"}})";

TEST(LlmReplyRecords, ProxyBodyFromText) {
  const Case cases[] = {
      {"{}", R"({"content":null,"tool_calls":null,"usage":null})"},
      {R"({"content":null,"tool_calls":[{"id":"x"}],"extra":1})",
       R"({"content":null,"tool_calls":[{"id":"x"}],"usage":null})"},
      {R"({"content":"","usage":null})", R"({"content":"","tool_calls":null,"usage":null})"},
      {R"({"content":"a","usage":{"prompt_tokens":-3,"completion_tokens":2,"total_tokens":9}})",
       R"({"content":"a","tool_calls":null,"usage":{"prompt_tokens":-3,"completion_tokens":2,"total_tokens":9}})"},
      {R"({"usage":{"prompt_tokens":1,"completion_tokens":2}})", "ERR missing field `total_tokens`"},
      {R"({"usage":{"prompt_tokens":1.5,"completion_tokens":2,"total_tokens":3}})",
       "ERR invalid type: floating point `1.5`, expected i64"},
      {R"({"usage":{"prompt_tokens":10.0,"completion_tokens":2,"total_tokens":3}})",
       "ERR invalid type: floating point `10.0`, expected i64"},
      {R"({"usage":{"prompt_tokens":9223372036854775808,"completion_tokens":2,"total_tokens":3}})",
       "ERR invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"usage":{"prompt_tokens":null,"completion_tokens":2,"total_tokens":3}})",
       "ERR invalid type: null, expected i64"},
      {R"({"tool_calls":{}})", "ERR invalid type: map, expected a sequence"},
      {R"(["hello",null,null])", R"({"content":"hello","tool_calls":null,"usage":null})"},
      {R"(["hello"])", "ERR invalid length 2, expected struct ProxiedChatResponse with 3 elements"},
      {R"(["hello",null])", "ERR invalid length 2, expected struct ProxiedChatResponse with 3 elements"},
      {"[]", "ERR invalid length 0, expected struct ProxiedChatResponse with 3 elements"},
      {R"(["a",null,null,null])", "ERR trailing characters"},
      {"{} \n ", R"({"content":null,"tool_calls":null,"usage":null})"},
      {"{} x", "ERR trailing characters"},
      {"5", "ERR invalid type: integer `5`, expected struct ProxiedChatResponse"},
  };
  for (const Case& c : cases) EXPECT_EQ(via_text<ProxiedChatResponse>(c.input), c.expected) << c.input;
}

TEST(LlmReplyRecords, ChatCompletionsFromValues) {
  const std::string call(kCall);
  struct Row {
    std::string (*read)(std::string_view);
    std::string input;
    std::string expected;
  };
  const Row rows[] = {
      {via_value<ResponseContentOnly>, R"({"choices":[{"message":{"content":"","role":"assistant"}}],"id":"r"})",
       R"({"choices":[{"message":{"content":""}}]})"},
      {via_value<ResponseContentOnly>, R"({"choices":[]})", R"({"choices":[]})"},
      {via_value<ResponseContentOnly>, R"({"choices":null})", "ERR invalid type: null, expected a sequence"},
      {via_value<ResponseContentOnly>, R"({})", "ERR missing field `choices`"},
      {via_value<ResponseContentOnly>, R"({"choices":[{"message":{"content":"a"}},{"message":5}]})",
       "ERR invalid type: integer `5`, expected struct MessageContentOnly"},
      {via_value<ResponseContentOnly>, R"({"choices":[{"message":null}]})",
       "ERR invalid type: null, expected struct MessageContentOnly"},
      {via_value<ResponseContentOnly>, R"({"choices":[{"message":{"content":["x"]}}]})",
       "ERR invalid type: sequence, expected a string"},
      {via_value<ResponseContentOnly>, R"({"choices":[{"message":[null]}]})",
       R"({"choices":[{"message":{"content":null}}]})"},
      {via_value<ResponseContentOnly>, R"({"choices":[{"message":[]}]})",
       "ERR invalid length 0, expected struct MessageContentOnly with 1 element"},
      {via_value<ResponseContentOnly>, R"({"choices":[[]]})",
       "ERR invalid length 0, expected struct ChoiceContentOnly with 1 element"},
      {via_value<ResponseContentOnly>, R"([])",
       "ERR invalid length 0, expected struct ResponseContentOnly with 1 element"},
      {via_value<ToolCallApiResponse>, R"({"choices":[{"message":{"content":"hi"}}]})",
       R"({"choices":[{"message":{"content":"hi","tool_calls":null}}]})"},
      {via_value<ToolCallApiResponse>, R"({"choices":[{"message":{"content":"hi","tool_calls":null}}]})",
       R"({"choices":[{"message":{"content":"hi","tool_calls":null}}]})"},
      {via_value<ToolCallApiResponse>, R"({"choices":[{"message":{"tool_calls":[]}}]})",
       R"({"choices":[{"message":{"content":null,"tool_calls":[]}}]})"},
      {via_value<ToolCallApiResponse>, R"({"choices":[{"message":{"tool_calls":[)" + call + "]}}]}",
       R"({"choices":[{"message":{"content":null,"tool_calls":[)" + call + "]}}]}"},
      {via_value<ToolCallApiResponse>,
       R"({"choices":[{"message":{"tool_calls":[{"type":"function","function":{"name":"a","arguments":""}}]}}]})",
       "ERR missing field `id`"},
      {via_value<ToolCallApiResponse>,
       R"({"choices":[{"message":{"tool_calls":[{"id":"1","type":"function","function":{"name":"a","arguments":{"q":1}}}]}}]})",
       "ERR invalid type: map, expected a string"},
      {via_value<ToolCallMessage>, "[]", R"({"content":null,"tool_calls":null})"},
      {via_value<ToolCallMessage>, R"(["hi"])", R"({"content":"hi","tool_calls":null})"},
      {via_value<ToolCallMessage>, R"(["hi",null,1])", "ERR invalid length 3, expected fewer elements in array"},
      {via_value<ToolCall>, R"(["c","custom",["f","{}"]])",
       R"({"id":"c","type":"custom","function":{"name":"f","arguments":"{}"}})"},
      {via_value<ToolCall>, R"(["c","function"])", "ERR invalid length 2, expected struct ToolCall with 3 elements"},
      {via_value<ToolCall>, R"({"id":"c","type":"function","function":["f"]})",
       "ERR invalid length 1, expected struct FunctionCall with 2 elements"},
      {via_value<ToolCall>, R"("c")", R"(ERR invalid type: string "c", expected struct ToolCall)"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.read(r.input), r.expected) << r.input;
}

TEST(LlmReplyRecords, ProxyToolCallItemsSkipTheUnreadable) {
  auto body = json::from_text<ProxiedChatResponse>(
      std::string(R"({"content":null,"tool_calls":[)") + std::string(kCall) +
      R"(,{"type":"function","function":{"name":"b","arguments":""}},)"
      R"({"id":"c3","type":"custom","function":{"name":"c","arguments":"{}"}},)"
      R"({"id":"c4","type":"function","function":{"name":"d","arguments":{"q":1}}}]})");
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_FALSE(body->content);
  ASSERT_TRUE(body->tool_calls);
  auto calls = api::collect_tool_calls(*body->tool_calls);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (ToolCall{"c1", "function", {"search", R"({"q":1})"}}));
  EXPECT_EQ(calls[1], (ToolCall{"c3", "custom", {"c", "{}"}}));
  EXPECT_FALSE(api::tool_call_from_json(json::Value("x")));
}

TEST(LlmReplyRecords, StreamedCallsAndTheListWrittenBack) {
  // index 0: id and name; 1: name only; 2: arguments only (dropped); 12: empty id kept.
  const PartialToolCall parts[] = {{R"({"q":"x"})", "x", "search"},
                                   {"", std::nullopt, "open"},
                                   {"{}", std::nullopt, std::nullopt},
                                   {"", "", "f"}};
  const uint64_t idx[] = {0, 1, 2, 12};
  std::vector<ToolCall> calls;
  for (int i = 0; i < 4; ++i)
    if (auto c = make_tool_call_id(idx[i], parts[i])) calls.push_back(*c);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (ToolCall{"x", "function", {"search", R"({"q":"x"})"}}));
  EXPECT_EQ(calls[1], (ToolCall{"call_1", "function", {"open", ""}}));
  EXPECT_EQ(calls[2], (ToolCall{"", "function", {"f", ""}}));
  EXPECT_EQ(make_tool_call_id(12, {"", std::nullopt, "g"})->id, "call_12");

  calls[1].type = "custom";  // always written back as "function"
  EXPECT_EQ(json::to_text(api::tool_calls_to_json({calls[0], calls[1]})),
            R"([{"function":{"arguments":"{\"q\":\"x\"}","name":"search"},"id":"x","type":"function"},)"
            R"({"function":{"arguments":"","name":"open"},"id":"call_1","type":"function"}])");
  EXPECT_EQ(json::to_text(api::tool_calls_to_json({})), "[]");
}

}  // namespace
}  // namespace llm_reply_records_test
