// Hourly analysis records: every member written, null for absent or non-finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analytics/hourly/hour_records.h"
#include "json/json.h"

namespace hourly_records_test {
namespace {

using namespace app_lib;
using namespace app_lib::analytics::hourly;

HourlyAnchor anchor(int32_t rank) {
  return {7,   "2026-03-01", 9,      rank,  "Code review",    "Reviewed PRs", 12.5,
          100, 200,          "Code", "dev", {"Code", "Term"}, {1, -2}};
}

TEST(HourlyRecords, CompactForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::string got;
    std::string_view expected;
  };
  const Row rows[] = {
      {json::to_text(
           HourlySlot{"2026-03-01", 9, SlotStatus::empty, 0, std::nullopt, std::nullopt, std::nullopt, 0.0, {}}),
       R"({"date":"2026-03-01","hour":9,"status":"empty","n_records":0,"k":null,"silhouette":null,"gap_cap_sec":null,"active_min":0.0,"anchors":[]})"},
      {json::to_text(HourlySlot{"2026-03-01", 23, SlotStatus::no_llm, 40, -1, nan, -30, nan, {}}),
       R"({"date":"2026-03-01","hour":23,"status":"no_llm","n_records":40,"k":-1,"silhouette":null,"gap_cap_sec":-30,"active_min":null,"anchors":[]})"},
      {json::to_text(HourlySlot{"d", 1, SlotStatus::ok, 3, 2, 0.25, 300, 41.0, {anchor(-1)}}),
       R"({"date":"d","hour":1,"status":"ok","n_records":3,"k":2,"silhouette":0.25,"gap_cap_sec":300,"active_min":41.0,"anchors":[)"
       R"({"id":7,"date":"2026-03-01","hour":9,"rank":-1,"activity_label":"Code review","activity_summary":"Reviewed PRs","duration_min":12.5,)"
       R"("first_seen_ts":100,"last_seen_ts":200,"top_app":"Code","top_app_category":"dev","top_apps":["Code","Term"],"source_cluster_ids":[1,-2]}]})"},
      {json::to_text(std::vector<HourlyProblem>{{4, "missing", 0, false, std::nullopt, std::nullopt},
                                                {5, "error", 2, true, 1700000000, "the endpoint refused the API key"}}),
       R"([{"hour":4,"kind":"missing","attempts":0,"retryable":false,"next_attempt_ts":null,"reason":null},)"
       R"({"hour":5,"kind":"error","attempts":2,"retryable":true,"next_attempt_ts":1700000000,)"
       R"("reason":"the endpoint refused the API key"}])"},
      {json::to_text(std::optional<HourlySlot>{}), "null"},  // get_hourly_slot for an hour without a row
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected);
}

TEST(HourlyRecords, PrettyAnchorListAndStatusTexts) {
  EXPECT_EQ(json::to_text_pretty(std::vector<HourlyAnchor>{}), "[]");
  HourlyAnchor a = anchor(0);
  a.top_apps.clear();
  a.source_cluster_ids = {3};
  EXPECT_EQ(json::to_text_pretty(std::vector<HourlyAnchor>{a}),
            "[\n  {\n    \"id\": 7,\n    \"date\": \"2026-03-01\",\n    \"hour\": 9,\n    \"rank\": 0,\n"
            "    \"activity_label\": \"Code review\",\n    \"activity_summary\": \"Reviewed PRs\",\n"
            "    \"duration_min\": 12.5,\n    \"first_seen_ts\": 100,\n    \"last_seen_ts\": 200,\n"
            "    \"top_app\": \"Code\",\n    \"top_app_category\": \"dev\",\n    \"top_apps\": [],\n"
            "    \"source_cluster_ids\": [\n      3\n    ]\n  }\n]");

  // Stored status texts: the known four map back, anything else is error.
  for (SlotStatus s : {SlotStatus::ok, SlotStatus::no_llm, SlotStatus::error, SlotStatus::empty, SlotStatus::sparse})
    EXPECT_EQ(slot_status_from_text(slot_status_text(s)), s);
  EXPECT_EQ(slot_status_from_text("OK"), SlotStatus::error);
  EXPECT_EQ(slot_status_from_text(""), SlotStatus::error);

  json::Value v = json::to_value_hourly_slot(
      {"d", 2, SlotStatus::sparse, 1, std::nullopt, std::nullopt, std::nullopt, 0.5, {}});
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.find("status")->get_string(), "sparse");
  EXPECT_TRUE(v.find("k")->is_null());
}

}  // namespace
}  // namespace hourly_records_test
