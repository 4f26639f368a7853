// Daily summary records: the model's reply, the archetype column, the stored reply.
#include <gtest/gtest.h>

#include "analytics/daily_summary/summary_records.h"
#include "support/record_test_util.h"

namespace daily_summary_records_test {
namespace {

using namespace app_lib;
using namespace app_lib::analytics::daily_summary;
using record_test::via_text;
using record_test::via_value;

constexpr std::string_view kArch = R"({"title":"Builder","tags":["deep"],"description":"d"})";

// The model's reply as the daily summary reads it.
std::string via_reply(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return "BAD JSON " + v.error().text();
  auto r = json::read_daily_summary(*v);
  if (!r) return "ERR " + r.error().message();
  return json::to_text(*r);
}

TEST(DailySummaryRecords, ReplyAndArchetypeReaders) {
  const std::string a(kArch);
  struct Row {
    std::string (*read)(std::string_view);
    std::string input;
    std::string expected;
  };
  const std::string full_out = R"({"bullets":["b"],"archetype":)" + a +
                               R"(,"reasoning":"","main_insight":"i","main_open_question":null})";
  const Row rows[] = {
      {via_reply, R"({"bullets":["b"],"archetype":)" + a + R"(,"main_insight":"i"})", full_out},
      {via_reply, R"({"bullets":["b"],"archetype":)" + a + R"(,"main_insight":"i","reasoning":null})",
       "ERR invalid type: null, expected a string"},
      {via_reply, R"({"bullets":["b"],"archetype":)" + a + R"(,"main_insight":"i","main_open_question":null})",
       full_out},
      {via_reply, R"({"bullets":["b"],"archetype":)" + a + R"(,"main_insight":"i","main_open_question":"q?"})",
       R"({"bullets":["b"],"archetype":)" + a + R"(,"reasoning":"","main_insight":"i","main_open_question":"q?"})"},
      {via_reply, R"({"bullets":["b"],"archetype":)" + a + "}", "ERR missing field `main_insight`"},
      {via_reply, R"({"bullets":[1],"archetype":)" + a + R"(,"main_insight":"i"})",
       "ERR invalid type: integer `1`, expected a string"},
      {via_reply, R"({"bullets":["b"],"archetype":)" + a + R"(,"main_insight":"i","reasoning":3})",
       "ERR invalid type: integer `3`, expected a string"},
      // A reply of the wrong shape is refused, however its values line up.
      {via_reply, R"([["b"],)" + a + R"(,"","i"])", "ERR invalid type: sequence, expected struct DailySummary"},
      {via_reply, R"({"bullets":["b"],"archetype":["T",["x"],"d"],"main_insight":"i"})",
       "ERR invalid type: sequence, expected struct Archetype"},
      {via_reply, R"({"bullets":["b"],"archetype":"T","main_insight":"i"})",
       R"(ERR invalid type: string "T", expected struct Archetype)"},
      {via_reply, R"("x")", R"(ERR invalid type: string "x", expected struct DailySummary)"},
      {via_value<Archetype>, R"({"title":"T","description":"d"})", "ERR missing field `tags`"},
      {via_value<Archetype>, R"(["T",["x"],"d"])", R"({"title":"T","tags":["x"],"description":"d"})"},
      {via_text<Archetype>, R"(["T",["x"]])", "ERR invalid length 2, expected struct Archetype with 3 elements"},
      {via_text<Archetype>, R"({"title":null,"tags":[],"description":"d"})",
       "ERR invalid type: null, expected a string"},
      {via_text<Archetype>, "5", "ERR invalid type: integer `5`, expected struct Archetype"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.read(r.input), r.expected) << r.input;

  EXPECT_TRUE(json::parse_archetype(a + " \n"));
  EXPECT_FALSE(json::parse_archetype(a + " x"));
}

TEST(DailySummaryRecords, StoredReplyFromRow) {
  const std::string a(kArch);
  struct Row {
    std::string_view bullets;
    std::optional<std::string_view> archetype;
    std::optional<std::string> insight;
    std::string expected;  // compact reply, "null" when there is none
  };
  const Row rows[] = {
      {R"(["b1","b2"])", a, "i",
       R"({"bullets":["b1","b2"],"archetype":)" + a +
           R"(,"computed_at":9,"main_insight":"i","main_open_question":null})"},
      {R"(["b"])", "{not json", std::nullopt,
       R"({"bullets":["b"],"archetype":null,"computed_at":9,"main_insight":null,"main_open_question":null})"},
      {"[]", std::nullopt, "i", "null"},
      {"garbage", "{}", "i", "null"},
      {"garbage", a, "",
       R"({"bullets":[],"archetype":)" + a + R"(,"computed_at":9,"main_insight":null,"main_open_question":null})"},
  };
  for (const Row& r : rows) {
    auto got = stored_summary_from_row(r.bullets, r.archetype, 9, r.insight, std::nullopt);
    EXPECT_EQ(json::to_text(got), r.expected) << r.bullets;
  }
}

}  // namespace
}  // namespace daily_summary_records_test
