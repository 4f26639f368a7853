// The stage requests byte for byte, the fallback description, and the reply repairs.
#include "analytics/hourly/stages.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "json/json.h"

namespace hourly = app_lib::analytics::hourly;
namespace json = app_lib::json;

namespace {
json::Value parse(std::string_view text) { return *json::parse_value(text); }
}  // namespace

TEST(HourlyStages, StageARequestAndFallback) {
  hourly::pipeline::RawCluster c;
  c.cluster_id = 2;
  c.size = 4;
  c.est_active_min = 3.0;
  c.start_label = "14:00";
  c.end_label = "14:09";
  c.top_terms = {"budget", "отчёт"};
  c.sample_content = {"14:00 [Editor] Budget \"Q1\" | x"};
  c.top_apps = {"Editor"};
  EXPECT_EQ(hourly::stage_a::payload_stage_a(c),
            "{\"cluster\":{\"cluster_id\":2,\"est_active_min\":3.0,\"period\":\"14:00 \u2013 14:09\","
            "\"sample_content\":[\"14:00 [Editor] Budget \\\"Q1\\\" | x\"],\"size_screenshots\":4,"
            "\"top_apps\":[\"Editor\"],\"top_terms\":[\"budget\",\"отчёт\"]},\"output_schema\":{\"activity_label\":"
            "\"str (action verb + object, 4-6 words)\",\"activity_summary\":\"str (impersonal, past tense, 1-2 "
            "sentences)\",\"cluster_id\":\"int\"}}");
  EXPECT_EQ(
      json::to_text(hourly::stage_a::stage_a_fallback(7)),
      R"({"activity_label":"Cluster 7","activity_summary":"Could not get a description from the LLM","cluster_id":7})");
  EXPECT_EQ(hourly::stage_a::call_options().max_tokens, 800u);
  EXPECT_EQ(hourly::stage_b::call_options().max_tokens, 2000u);
  EXPECT_EQ(hourly::stage_b::call_options().retry.max_attempts, 5u);
}

TEST(HourlyStages, StageBRequestReadsDescriptionsLeniently) {
  auto fallback = hourly::stage_a::stage_a_fallback(1);
  fallback["_est_active_min"] = json::Value(2.26);
  const std::vector<json::Value> d = {
      parse(R"({"activity_label":"Reviewing budget","activity_summary":"Looked at numbers.","cluster_id":0,)"
            R"("_est_active_min":7,"_period":"14:00 – 14:09"})"),
      fallback,
      parse(R"({"cluster_id":3.0,"activity_label":5,"_est_active_min":"x"})"),
      parse(R"({"cluster_id":18446744073709551615})"),
  };
  EXPECT_EQ(hourly::stage_b::payload_stage_b(d),
            "## All activities for the period (4 items)\n"
            "=== Cluster 0 ===\nLabel: Reviewing budget\nGist: Looked at numbers.\nActive minutes: 7.0\n"
            "Period: 14:00 \u2013 14:09\n\n"
            "=== Cluster 1 ===\nLabel: Cluster 1\nGist: Could not get a description from the LLM\n"
            "Active minutes: 2.3\nPeriod: ?\n\n"
            "=== Cluster -1 ===\nLabel: ?\nGist: ?\nActive minutes: 0.0\nPeriod: ?\n\n"
            "=== Cluster -1 ===\nLabel: ?\nGist: ?\nActive minutes: 0.0\nPeriod: ?\n");
  EXPECT_EQ(hourly::stage_b::payload_stage_b({}), "## All activities for the period (0 items)\n");
}

TEST(HourlyStages, MinutesAreRecomputedFromTheClusters) {
  std::vector<json::Value> acts = {parse(R"({"source_cluster_ids":[0,0,2],"est_total_min":99})"),
                                   parse(R"({"source_cluster_ids":[1.5,"x"],"est_total_min":3})"),
                                   parse(R"({"est_total_min":"lots"})"), parse(R"({"source_cluster_ids":[0,5,1]})")};
  hourly::stage_b::recalc_est_total_min(acts, {{0, 10.0}, {1, 1.25}, {2, 4.5}});
  EXPECT_EQ(json::to_text(acts[0]), R"({"est_total_min":24.5,"source_cluster_ids":[0,0,2]})");
  EXPECT_EQ(json::to_text(acts[1]), R"({"est_total_min":0.0,"source_cluster_ids":[]})");
  EXPECT_EQ(json::to_text(acts[2]), R"({"est_total_min":0.0,"source_cluster_ids":[]})");
  EXPECT_EQ(json::to_text(acts[3]), R"({"est_total_min":11.25,"source_cluster_ids":[0,5,1]})");
}

TEST(HourlyStages, FirstFiveActivitiesThenObjectsOnly) {
  app_lib::log::Capture logs;
  auto seven = parse(R"({"activities":[{"n":1},{"n":2},3,{"n":4},{"n":5},{"n":6},{"n":7}]})");
  auto kept = hourly::stage_b::take_activities(seven);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(json::to_text(kept[2]), R"({"n":4})");
  EXPECT_EQ(json::to_text(kept[3]), R"({"n":5})");
  EXPECT_TRUE(logs.contains(app_lib::log::Level::warn, "[hourly] Stage B activity 3 is not an object, skipped"));
  EXPECT_TRUE(hourly::stage_b::take_activities(parse(R"({"activities":{"n":1}})")).empty());
  EXPECT_TRUE(hourly::stage_b::take_activities(parse(R"([{"n":1}])")).empty());
}
