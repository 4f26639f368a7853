#include <gtest/gtest.h>

#include "base/text_util.h"

namespace app_lib::text_util {
namespace {

TEST(DebugQuoted, EscapesPerStyle) {
  using E = DebugEscapes;
  struct Case {
    std::string_view in;
    E style;
    std::string_view want;
  };
  const Case cases[] = {
      {"a \"b\" \\ \n\r\t", E::basic, "\"a \\\"b\\\" \\\\ \\n\\r\\t\""},
      {std::string_view("\x01\x1f\x7f\0", 4), E::basic, std::string_view("\"\x01\x1f\x7f\0\"", 6)},
      {std::string_view("\x01\x1f\x7f\0", 4), E::controls, "\"\\u{1}\\u{1f}\\u{7f}\\0\""},
      {"\xff\xc3\xa9", E::controls, "\"\xff\xc3\xa9\""},
      {"\xff\xc3\xa9\x1b", E::full, "\"\\xFF\xc3\xa9\\u{1b}\""},
      {"\xed\xa0\x80", E::full, "\"\\xED\\xA0\\x80\""},  // a surrogate is not valid UTF-8
      {"", E::full, "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in, c.style), c.want) << c.want;
}

// The pages run these literals as script: the line separators must not end the line there.
TEST(JsonQuoted, EscapesForJsonAndScriptAlike) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a \"b\" \\", "\"a \\\"b\\\" \\\\\""},
      {"\n\x01\x7f", "\"\\u000a\\u0001\\u007f\""},
      {"x\u2028y\u2029z", "\"x\\u2028y\\u2029z\""},
      {"\xe2\x80", "\"\xe2\x80\""},  // a cut-off sequence is copied as it is
      {"é", "\"é\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(json_quoted(in), want) << want;
}

}  // namespace
}  // namespace app_lib::text_util
