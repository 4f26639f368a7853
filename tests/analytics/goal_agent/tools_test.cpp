// The goal agent's tools over a small day, in a time zone with daylight saving time.
#include "analytics/goal_agent/tools.h"

#include <gtest/gtest.h>

#include "analytics/goal_agent/day_data.h"
#include "support/db_test_support.h"

namespace app_lib::analytics::goal_agent::tools {
namespace {

using json::Object;
using json::Value;

constexpr int64_t kT = 1749557100;  // 2025-06-10 14:05:00 in Berlin (CEST)
const std::string kRule90 = [] {
  std::string s;
  for (int i = 0; i < 90; ++i) s += "─";
  return s;
}();
const std::string kRule80 = [] {
  std::string s;
  for (int i = 0; i < 80; ++i) s += "─";
  return s;
}();

OcrRecord rec(int64_t ts, std::string app, std::string title, std::string text = "") {
  OcrRecord r;
  r.timestamp = ts;
  r.datetime = "dt" + std::to_string(ts);
  r.app = std::move(app);
  r.window_title = std::move(title);
  r.ocr_text = std::move(text);
  return r;
}

std::string call(const DayData& day, std::string_view name, Value args = Value(Object{})) {
  return dispatch_tool(day, name, args).value_or("<none>");
}

class GoalTools : public ::testing::Test {
  db_test::TzScope tz{"Europe/Berlin"};
};

TEST_F(GoalTools, TimesOfDayAreLocalAndASkippedOneDoesNotParse) {
  struct Case {
    const char* date;
    const char* time;
    std::optional<int64_t> unix;
  };
  const Case cases[] = {
      {"2025-06-10", "14:05", kT},
      {"2025-06-10", "14:05:00", kT},
      {"2025-06-10", "14:5", std::nullopt},
      {"2025-06-10", "14:05:0x", std::nullopt},
      {"2025-06-10", "24:00:00", std::nullopt},
      {"2025-06-10", "", std::nullopt},
      {"2025-10-26", "02:30:00", 1761438600},    // repeated: the earlier (summer-time) instant
      {"2025-03-30", "02:30:00", std::nullopt},  // skipped
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time_of_day(c.date, c.time), c.unix) << c.date << " " << c.time;
  EXPECT_EQ(local_clock(kT, "x"), "14:05:00");
  EXPECT_EQ(local_clock(std::numeric_limits<int64_t>::max(), "fallback"), "fallback");
}

TEST_F(GoalTools, OcrRecordPicksTheNearestWithinAMinute) {
  DayData day("2025-06-10", {rec(kT - 60, "Code", "a.cpp", "line one\nline two"), rec(kT + 60, "Term", "sh", "later")},
              {});
  auto at = [&](const char* t) { return call(day, "get_ocr_record", Object{{"timestamp", Value(t)}}); };
  // Equally far: the earlier record; 60 s away is still shown.
  EXPECT_EQ(at("14:05"),
            "GET_OCR_RECORD [14:04:00]\n  App:   Code\n  Title: a.cpp\n  OCR (full text):\nline one\nline two");
  EXPECT_EQ(at("14:03:00"), at("14:05"));
  EXPECT_EQ(at("14:02:59"),
            "GET_OCR_RECORD: Closest record is at 14:04:00 (61s away, more than 60s). Refine the timestamp.");
  EXPECT_EQ(at("14:5"), "GET_OCR_RECORD: Could not parse time '14:5'. Use HH:MM:SS.");
  EXPECT_EQ(call(day, "get_ocr_record", Object{{"timestamp", Value(7)}}),
            "GET_OCR_RECORD: Could not parse time ''. Use HH:MM:SS.");
  DayData empty("2025-06-10", {}, {});
  EXPECT_EQ(call(empty, "get_ocr_record", Object{{"timestamp", Value("bad")}}), "GET_OCR_RECORD: No records.");

  DayData fall("2025-10-26", {rec(1761438600, "Code", "t", "summer"), rec(1761438600 + 3600, "Code", "t", "winter")},
               {});
  EXPECT_NE(call(fall, "get_ocr_record", Object{{"timestamp", Value("02:30:00")}}).find("summer"), std::string::npos);
  DayData spring("2025-03-30", {rec(1743296400, "Code", "t")}, {});
  EXPECT_EQ(call(spring, "get_ocr_record", Object{{"timestamp", Value("02:30:00")}}),
            "GET_OCR_RECORD: Could not parse time '02:30:00'. Use HH:MM:SS.");
}

TEST_F(GoalTools, TimelineWindow) {
  DayData day("2025-06-10",
              {rec(kT - 300, "Code", "a.cpp"), rec(kT - 2, "Code", "b.cpp"), rec(kT, "Code", "c.cpp"),
               rec(kT + 4, "Terminal", "make"), rec(kT + 300, "Code", "d.cpp"), rec(kT + 900, "Firefox", "docs")},
              {});
  auto window = [&](Value context) {
    Object args{{"timestamp", Value("14:05")}};
    if (!context.is_null()) args["context_min"] = std::move(context);
    return call(day, "get_timeline_window", Value(std::move(args)));
  };
  const std::string head = "Time       App                  Window Title\n" + kRule80 + "\n";
  const std::string ten = "GET_TIMELINE_WINDOW [14:05 ±10min]: 5 records\n\n" + head +
                          "  14:00:00  Code                  a.cpp\n"
                          "→ 14:04:58    〃                   b.cpp\n"
                          "→ 14:05:00    〃                   c.cpp\n"
                          "→ 14:05:04  Terminal              make\n"
                          "  14:10:00  Code                  d.cpp";
  EXPECT_EQ(window(Value()), ten);
  EXPECT_EQ(window(Value(15.5)), ten);
  EXPECT_EQ(window(Value("15")), ten);
  EXPECT_EQ(window(Value(int64_t{0})),
            "GET_TIMELINE_WINDOW [14:05 ±0min]: 1 records\n\n" + head + "→ 14:05:00  Code                  c.cpp");
  EXPECT_EQ(window(Value(int64_t{-1})), "GET_TIMELINE_WINDOW [14:05 ±-1min]: No records in this window.");
  const std::string huge = window(Value(std::numeric_limits<int64_t>::max()));
  EXPECT_TRUE(huge.starts_with("GET_TIMELINE_WINDOW [14:05 ±9223372036854775807min]: 6 records")) << huge;
  EXPECT_EQ(window(Value(std::numeric_limits<int64_t>::min())),
            "GET_TIMELINE_WINDOW [14:05 ±-9223372036854775808min]: No records in this window.");
  EXPECT_EQ(call(day, "get_timeline_window", Object{{"timestamp", Value("14:5")}}),
            "GET_TIMELINE_WINDOW: Could not parse time '14:5'. Use HH:MM or HH:MM:SS.");
}

TEST_F(GoalTools, ClusterListAndDetail) {
  std::vector<ClusterInfo> clusters{
      {1,
       "Писать отчёт по проекту и ещё очень длинный хвост текста",
       610,
       {"Word"},
       {{"09:00", "09:10", "Word", {"report", "draft", "q3", "budget", "plan", "extra"}, 600, 0.5},
        {"10:00", "10:01", "Word", {"draft", "final"}, 10, 0.1}}},
      {2, "中文标签", 1200, {"A", "B", "C", "D"}, {}},
      {3, "x", 610, {}, {}},
  };
  DayData day("2025-06-10", {}, clusters);
  EXPECT_EQ(
      call(day, "list_clusters"),
      "LIST_CLUSTERS: 3 clusters for 2025-06-10\n\n ID        Time  Label                                          Apps\n" +
          kRule90 +
          "\n    2   20.0 min  中文标签                                           A, B, C\n"
          "    1   10.2 min  Писать отчёт по проекту и ещё очень длинный х  Word\n"
          "    3   10.2 min  x                                              ");
  EXPECT_EQ(call(day, "get_cluster_detail", Object{{"cluster_id", Value(int64_t{1})}}),
            "GET_CLUSTER_DETAIL [id=1]\n"
            "  Phase1 label: Писать отчёт по проекту и ещё очень длинный хвост текста\n"
            "  Duration:     10.2 min  (610 sec)\n"
            "  Apps:         Word\n"
            "  Keywords:     report, draft, q3, budget, plan, extra, final\n"
            "\n"
            "  Blocks (2):\n"
            "    [09:00 – 09:10] Word | 600s | kw: report, draft, q3, budget, plan\n"
            "    [10:00 – 10:01] Word | 10s | kw: draft, final");
  EXPECT_EQ(call(day, "get_cluster_detail", Object{{"cluster_id", Value(int64_t{2})}}),
            "GET_CLUSTER_DETAIL [id=2]\n  Phase1 label: 中文标签\n  Duration:     20.0 min  (1200 sec)\n"
            "  Apps:         A, B, C, D\n  Keywords:     \n\n  Blocks (0):");
  // No id, or one that is not an integer, looks for 0.
  EXPECT_EQ(call(day, "get_cluster_detail"), "GET_CLUSTER_DETAIL [id=0]: Cluster not found.");
  EXPECT_EQ(call(day, "get_cluster_detail", Object{{"cluster_id", Value("1")}}),
            "GET_CLUSTER_DETAIL [id=0]: Cluster not found.");
  DayData none("2025-06-10", {}, {});
  EXPECT_EQ(call(none, "list_clusters"), "LIST_CLUSTERS: No clusters.");
}

TEST_F(GoalTools, SearchNamesAndDefinitions) {
  DayData day(
      "2025-06-10",
      {rec(kT, "Code", "build.rs", "error in build\nsecond line"), rec(kT + 10, "Term", "shell", "build passed")}, {});
  EXPECT_EQ(call(day, "search_ocr_text", Object{{"query", Value("build error")}}),
            "SEARCH_OCR_TEXT ['build error']: top 2 matches (total records: 2)\n"
            "  Hint: use get_ocr_record('HH:MM:SS') to get the full OCR of any hit\n"
            "  #1 [14:05:00] Code | build.rs\n"
            "      OCR: error in build second line…\n"
            "      score=0.86\n"
            "  #2 [14:05:10] Term | shell\n"
            "      OCR: build passed…\n"
            "      score=0.21");
  EXPECT_EQ(call(day, "search_ocr_text", Object{{"query", Value("ошибка сборки")}}),
            "SEARCH_OCR_TEXT ['ошибка сборки']: No matches found.");
  EXPECT_EQ(call(day, "search_ocr_text"), "SEARCH_OCR_TEXT ['']: No matches found.");

  EXPECT_EQ(dispatch_tool(day, "final_response", Object{}), std::nullopt);
  for (const char* name : {"List_Clusters", "list_clusters ", "nope", ""})
    EXPECT_EQ(call(day, name), std::string("UNKNOWN_TOOL: ") + name);

  auto defs = prepare_tools_for_openai();
  ASSERT_EQ(defs.size(), 6u);
  std::vector<std::string> names;
  for (const auto& d : defs) names.push_back(d.find("function")->find("name")->get_string());
  EXPECT_EQ(names, (std::vector<std::string>{"list_clusters", "get_cluster_detail", "search_ocr_text", "get_ocr_record",
                                             "get_timeline_window", "final_response"}));
  EXPECT_EQ(
      json::to_text(defs[0]),
      R"({"function":{"description":"Overview of all clusters of the day: ID, duration, Phase 1 label and applications. Call this first.","name":"list_clusters","parameters":{"additionalProperties":false,"properties":{},"type":"object"}},"type":"function"})");
  const Value& fin = *defs[5].find("function")->find("parameters");
  EXPECT_EQ(json::to_text(*fin.find("properties")->find("focus_quality")),
            R"({"enum":["focused","fragmented","single_session",null],"type":["string","null"]})");
  EXPECT_EQ(json::to_text(*fin.find("required")),
            R"(["status","total_min","how_it_was_approached","confidence","matched_cluster_ids"])");
}

TEST(GoalDayData, ClusterInfosTakeTheirBlocksInStoredOrder) {
  analytics::types::DailyAnalytics day;
  auto block = [](std::string start, std::optional<int64_t> cluster) {
    analytics::types::ActivityBlock b;
    b.start_time = std::move(start);
    b.app = "A";
    b.cluster_id = cluster;
    return b;
  };
  day.blocks = {block("09:00", 2), block("09:10", std::nullopt), block("09:20", 7), block("09:30", 2)};
  day.clusters.resize(2);
  day.clusters[0].id = 1;
  day.clusters[1].id = 2;
  auto infos = build_cluster_infos(day);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_TRUE(infos[0].blocks.empty());
  ASSERT_EQ(infos[1].blocks.size(), 2u);
  EXPECT_EQ(infos[1].blocks[0].start_time, "09:00");
  EXPECT_EQ(infos[1].blocks[1].start_time, "09:30");
}

}  // namespace
}  // namespace app_lib::analytics::goal_agent::tools
