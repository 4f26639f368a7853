// The coaching tools on a seeded analytics.db: NULL columns, unparsable JSON and values of the
// wrong storage class among the rows; each call's whole answer is compared.
#include "analytics/phase25/tools.h"

#include <gtest/gtest.h>

#include "analytics/db/analytics_db.h"
#include "json/json.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

namespace phase25_tools_test {
namespace {

using namespace app_lib;
namespace tools = analytics::phase25::tools;

class CoachingTools : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = analytics_db::open_db(dir.path(), keys.source());
    ASSERT_TRUE(c) << c.error().to_string();
    conn = std::move(*c);
    db_test::exec_or_throw(conn, R"SQL(
INSERT INTO daily_metrics (date, total_sec, total_blocks, app_switches, switches_per_hour, deep_work_count,
  deep_work_total_min, fragmentation_pct, avg_block_min, estimated_lost_min, top_apps_json, deep_work_json) VALUES
 ('2025-03-05', 3659, 12, 30, 5.5, 2, 45, 20.25, 4.0, 7.5, '[["Code",1800]]', '[{"start":"09:00"},{"start":"11:00"}]'),
 ('2025-03-06', NULL, 1, 1, 1.0, 0, 0, 0, 0, 0, '[]', '{"x":1}'),
 ('2025-03-07', 60, 1, 1, 1.0, 0, 0, 0, 0, 0, 'not json', 'nope'),
 ('2025-03-08', 60, 'many', 1, 1.0, 0, 0, 0, 0, 0, '[]', NULL),
 ('2024-04-01', 60, 1, 1, 8, 0, 0, 20, 4, 0, '[]', '[]'),
 ('2024-04-02', 60, 1, 1, 10, 0, 0, NULL, 4, 0, '[]', '[]'),
 ('2024-04-03', 60, 1, 1, 12, 0, 0, 20, 4, 0, '[]', '[]'),
 ('2024-04-04', 60, 1, 1, 10, 0, 0, 20, 4, 0, '[]', '[]'),
 ('2024-04-05', 60, 1, 1, 10.5, 0, 3, NULL, 5, 0, '[]', '[]');

INSERT INTO topic_clusters (id, date, label, block_ids, total_sec) VALUES
 (1, '2025-03-05', 'Report writing', '[]', 1250),
 (2, '2025-03-05', 'Reports', '[]', 599),
 (3, '2025-03-05', 'Planning', '[]', 300),
 (4, '2025-03-11', 'API design', '[]', 599),
 (5, '2025-03-12', 'API design', '[]', 600),
 (6, '2025-03-13', 'Other', '[]', 100),
 (7, '2025-03-14', 'API', '[]', 0);

INSERT INTO activity_blocks (date, start_time, end_time, app, app_category, duration_sec, keywords, typing_ratio,
  browser_class, cluster_id) VALUES
 ('2025-03-05', '2025-03-05T09:10:00', '2025-03-05T09:30:00', 'Quillpad', 'writing', 1200, '["report","draft"]', 0.5, 'n/a', 1),
 ('2025-03-05', '2025-03-05T09:40:00', '2025-03-05T09:45:00', 'Quillpad', 'writing', 300, NULL, 0.5, 'n/a', 1),
 ('2025-03-05', 'garbage', 'garbage', 'X', 'other', 30, 'bad json', 0, 'n/a', 1),
 ('2025-03-05', '2025-03-05T10:05:00', '2025-03-05T10:10:00', 'Mail', 'communication', 300, '["misc"]', 0, 'n/a', 2),
 ('2025-03-05', '2025-03-05T10:30:00', '2025-03-05T10:35:00', 'Sheet', 'office', 300, '["Quarterly report"]', 0, 'n/a', 3),
 ('2025-03-05', '2025-03-05T11:00:00', '2025-03-05T11:05:00', 'Tern', 'browser', 300, '[]', 0, 'active_browser', NULL);

INSERT INTO hourly_productivity (date, hour, total_sec, engaged_sec, deep_sec) VALUES
 ('2025-03-05', 7, 150, 150, 60), ('2025-03-05', 9, 0, 0, 0), ('2025-03-05', 10, 600, 600, 0);

INSERT INTO hourly_slots (date, hour, status, n_records, active_min, attempts, created_at) VALUES
 ('2025-03-05', 9, 'ok', 40, 55.5, 1, 0);
INSERT INTO hourly_anchors (date, hour, rank, activity_label, activity_summary, duration_min, top_app, top_app_category,
  top_apps_json, source_cluster_ids_json, first_seen_ts, last_seen_ts) VALUES
 ('2025-03-05', 9, 1, 'Report writing', 'Wrote the quarterly report', 30, 'Quillpad', 'writing', '["Quillpad"]', '[1]', 0, 0),
 ('2025-03-05', 9, 2, 'Mail', 'Answered mail about reports', 5.5, 'Mail', 'communication', 'bad', '[2]', 0, 0),
 ('2025-03-05', 14, 1, 'Review', 'Read code', 12.25, 'Tern', 'browser', '[]', '[]', 0, 0),
 ('2025-03-13', 10, 1, 'api review', 'Read the docs', 20, 'Tern', 'browser', '[]', '[]', 0, 0);
)SQL");
  }

  std::string call(std::string_view date, std::string_view tool, std::string_view args) {
    auto v = json::parse_value(args);
    if (!v) throw std::runtime_error("bad test args");
    return json::to_text(tools::dispatch_tool(conn, date, tool, *v));
  }

  test_support::TempDir dir;
  db_test::FakeKeys keys;
  sqlite::Connection conn;
};

struct Case {
  const char* date;
  const char* tool;
  const char* args;
  const char* expected;
};

void run_table(CoachingTools& t, std::initializer_list<Case> cases,
               const std::function<std::string(const Case&)>& call) {
  (void)t;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.date + " " + c.args);
    EXPECT_EQ(call(c), c.expected);
  }
}

TEST_F(CoachingTools, DayLevelViews) {
  run_table(
      *this,
      {
          {"2025-03-05", "get_day_summary", "{}",
           R"({"app_switches":30,"avg_block_min":4.0,"deep_work_sessions":2,"deep_work_total_min":45.0,)"
           R"("estimated_lost_min":7.5,"fragmentation_pct":20.25,"switches_per_hour":5.5,"top_apps":[["Code",1800]],)"
           R"("total_blocks":12,"total_min":60})"},
          {"2025-03-05", "Get_day_summary", "{}", R"({"error":"Unknown tool: Get_day_summary"})"},
          {"2025-03-06", "get_day_summary", "{}", R"({"error":"No Phase 1 data for 2025-03-06: column 0 holds NULL"})"},
          {"2025-03-08", "get_day_summary", "{}", R"({"error":"No Phase 1 data for 2025-03-08: column 1 holds TEXT"})"},
          {"2025-03-01", "get_day_summary", "null",
           R"({"error":"No Phase 1 data for 2025-03-01: Query returned no rows"})"},
          {"2025-03-07", "get_day_summary", "[]",
           R"({"app_switches":1,"avg_block_min":0.0,"deep_work_sessions":0,"deep_work_total_min":0.0,)"
           R"("estimated_lost_min":0.0,"fragmentation_pct":0.0,"switches_per_hour":1.0,"top_apps":[],)"
           R"("total_blocks":1,"total_min":1})"},
          {"2025-03-05", "get_deep_work_analysis", "{}",
           R"({"count":2,"sessions":[{"start":"09:00"},{"start":"11:00"}]})"},
          {"2025-03-06", "get_deep_work_analysis", "{}", R"({"count":0,"sessions":{"x":1}})"},
          {"2025-03-07", "get_deep_work_analysis", "{}", R"({"count":0,"sessions":[]})"},
          {"2025-03-08", "get_deep_work_analysis", "{}", R"({"count":0,"sessions":[]})"},
          {"2025-03-01", "get_deep_work_analysis", "{}", R"({"count":0,"sessions":[]})"},
          // The unreadable start time groups under a NULL hour and is left out; 10 wins the tie.
          {"2025-03-05", "get_distraction_timeline", "{}",
           R"({"peak_hour":"10","timeline":[{"hour":"09","switches":2},{"hour":"10","switches":2}],"total_switches":4})"},
          {"2025-03-01", "get_distraction_timeline", "{}", R"({"peak_hour":null,"timeline":[],"total_switches":0})"},
          {"2025-03-05", "get_productivity_by_hour", "{}",
           R"({"best_hour":"10","by_hour":[)"
           R"({"deep_min":1,"engaged_min":2,"engaged_pct":100,"hour":"07","total_min":2},)"
           R"({"deep_min":0,"engaged_min":0,"engaged_pct":0,"hour":"09","total_min":0},)"
           R"({"deep_min":0,"engaged_min":10,"engaged_pct":100,"hour":"10","total_min":10}]})"},
          {"2025-03-01", "get_productivity_by_hour", "{}", R"({"best_hour":null,"by_hour":[]})"},
      },
      [&](const Case& c) { return call(c.date, c.tool, c.args); });
}

TEST_F(CoachingTools, DetailViews) {
  const std::string missing_hour = R"({"error":"hour must be 0..23"})";
  run_table(
      *this,
      {
          // The block without keywords is left out; unparsable keywords become [].
          {"2025-03-05", "get_cluster_detail", R"({"cluster_id":1})",
           R"({"blocks":[{"app":"Quillpad","browser_class":"n/a","duration_sec":1200,"end":"2025-03-05T09:30:00",)"
           R"("keywords":["report","draft"],"start":"2025-03-05T09:10:00","typing_ratio":0.5},)"
           R"({"app":"X","browser_class":"n/a","duration_sec":30,"end":"garbage","keywords":[],"start":"garbage",)"
           R"("typing_ratio":0.0}],"cluster_id":1,"phase1_label":"Report writing","total_min":20})"},
          {"2025-03-05", "get_cluster_detail", "{}", R"({"error":"Cluster 0 not found for 2025-03-05"})"},
          {"2025-03-05", "get_cluster_detail", R"({"cluster_id":"1"})",
           R"({"error":"Cluster 0 not found for 2025-03-05"})"},
          {"2025-03-05", "get_hour_anchors", R"({"hour":9})",
           R"({"active_min":55.5,"anchors":[{"activity_label":"Report writing","activity_summary":"Wrote the quarterly report",)"
           R"("duration_min":30.0,"rank":1,"source_cluster_ids":[1],"top_app":"Quillpad","top_app_category":"writing",)"
           R"("top_apps":["Quillpad"]},{"activity_label":"Mail","activity_summary":"Answered mail about reports",)"
           R"("duration_min":5.5,"rank":2,"source_cluster_ids":[2],"top_app":"Mail","top_app_category":"communication",)"
           R"("top_apps":[]}],"date":"2025-03-05","hour":9,"n_records":40,"status":"ok"})"},
          {"2025-03-05", "get_hour_anchors", R"({"hour":14})",
           R"({"active_min":0.0,"anchors":[{"activity_label":"Review","activity_summary":"Read code","duration_min":12.25,)"
           R"("rank":1,"source_cluster_ids":[],"top_app":"Tern","top_app_category":"browser","top_apps":[]}],)"
           R"("date":"2025-03-05","hour":14,"n_records":0,"status":"missing"})"},
          {"2025-03-05", "get_hour_anchors", R"({"hour":0})",
           R"({"active_min":0.0,"anchors":[],"date":"2025-03-05","hour":0,"n_records":0,"status":"missing"})"},
          {"2025-03-05", "get_hour_anchors", R"({"hour":23})",
           R"({"active_min":0.0,"anchors":[],"date":"2025-03-05","hour":23,"n_records":0,"status":"missing"})"},
          {"2025-03-05", "get_hour_anchors", R"({"hour":24})", missing_hour.c_str()},
          {"2025-03-05", "get_hour_anchors", R"({"hour":-1})", missing_hour.c_str()},
          {"2025-03-05", "get_hour_anchors", R"({"hour":9.0})", missing_hour.c_str()},
          {"2025-03-05", "get_hour_anchors", R"({"hour":"9"})", missing_hour.c_str()},
          {"2025-03-05", "get_hour_anchors", R"({})", missing_hour.c_str()},
          {"2025-03-05", "get_hour_anchors", R"({"hour":18446744073709551615})", missing_hour.c_str()},
      },
      [&](const Case& c) { return call(c.date, c.tool, c.args); });
}

TEST_F(CoachingTools, GoalProgress) {
  auto goal = [&](const char* date, const char* label) {
    return call(date, "get_goal_progress", std::string(R"({"goal_id":"g1","goal_label":")") + label + "\"}");
  };
  EXPECT_EQ(goal("2025-03-05", "Do it"), "{\"error\":\"The goal title is too short \u2014 cannot run a search\"}");
  EXPECT_EQ(call("2025-03-05", "get_goal_progress", "{}"),
            "{\"error\":\"The goal title is too short \u2014 cannot run a search\"}");
  // "report" matches "Report writing" by label (not "Reports"), "Planning" by its block keyword
  // "Quarterly report", and both anchors of hour 9 by substring ("reports" included).
  EXPECT_EQ(goal("2025-03-05", "Finish REPORT"),
            R"({"goal_id":"g1","goal_label":"Finish REPORT","matched_anchors":[)"
            R"({"duration_min":30.0,"hour":9,"label":"Report writing","rank":1},)"
            R"({"duration_min":5.5,"hour":9,"label":"Mail","rank":2}],"matched_clusters":[)"
            R"({"cluster_id":1,"label":"Report writing","match_source":"cluster_label","total_min":20},)"
            R"({"cluster_id":3,"label":"Planning","match_source":"block_keywords","total_min":5}],)"
            R"("status":"worked_on","total_matched_min":25})");
  EXPECT_EQ(
      goal("2025-03-11", "API"),
      R"({"goal_id":"g1","goal_label":"API","matched_anchors":[],"matched_clusters":[{"cluster_id":4,"label":"API design",)"
      R"("match_source":"cluster_label","total_min":9}],"status":"briefly_touched","total_matched_min":9})");
  EXPECT_EQ(
      goal("2025-03-12", "API"),
      R"({"goal_id":"g1","goal_label":"API","matched_anchors":[],"matched_clusters":[{"cluster_id":5,"label":"API design",)"
      R"("match_source":"cluster_label","total_min":10}],"status":"worked_on","total_matched_min":10})");
  EXPECT_EQ(
      goal("2025-03-13", "API"),
      R"({"goal_id":"g1","goal_label":"API","matched_anchors":[{"duration_min":20.0,"hour":10,"label":"api review",)"
      R"("rank":1}],"matched_clusters":[],"status":"briefly_touched","total_matched_min":0})");
  EXPECT_EQ(
      goal("2025-03-14", "API"),
      R"({"goal_id":"g1","goal_label":"API","matched_anchors":[],"matched_clusters":[{"cluster_id":7,"label":"API",)"
      R"("match_source":"cluster_label","total_min":0}],"status":"no_evidence","total_matched_min":0})");
  EXPECT_EQ(
      goal("2025-03-20", "API"),
      R"({"goal_id":"g1","goal_label":"API","message":"No Phase 1 data for this date.","status":"no_phase1_data"})");
}

TEST_F(CoachingTools, TermsAreWhiteSpacePiecesOfThreeCharactersLowerCased) {
  EXPECT_EQ(tools::extract_terms("Do it"), std::vector<std::string>{});
  EXPECT_EQ(tools::extract_terms("API"), std::vector<std::string>{"api"});
  EXPECT_EQ(tools::extract_terms(" report,\u3000REPORT, \u00c9t\u00e9\tab x\u00dfy "),
            (std::vector<std::string>{"report,", "\u00e9t\u00e9", "x\u00dfy"}));
}

TEST_F(CoachingTools, CompareToBaseline) {
  const std::string history = R"("history":[{"date":"2024-04-04","value":10.0},{"date":"2024-04-03","value":12.0},)"
                              R"({"date":"2024-04-02","value":10.0},{"date":"2024-04-01","value":8.0}])";
  const std::string switches = R"({"baseline_avg":10.0,"baseline_days":4,"baseline_max":12.0,"baseline_min":8.0,)"
                               R"("current":10.5,)" +
                               history +
                               R"(,"metric":"switches_per_hour","vs_baseline_direction":"within normal range",)"
                               R"("vs_baseline_pct":5.0})";
  auto too_short = [](int required, int available) {
    return "{\"available_days\":" + std::to_string(available) + ",\"message\":\"At least " + std::to_string(required) +
           " days of history are required, only " + std::to_string(available) +
           " available\",\"metric\":\"switches_per_hour\",\"required_days\":" + std::to_string(required) +
           ",\"status\":\"not enough data\"}";
  };
  const std::string d = "2024-04-05";
  EXPECT_EQ(call(d, "compare_to_baseline", R"({"metric":"switches_per_hour","days":7})"), switches);
  EXPECT_EQ(call(d, "compare_to_baseline", "{}"), switches);
  EXPECT_EQ(call(d, "compare_to_baseline", R"({"days":-1})"), switches);
  EXPECT_EQ(call(d, "compare_to_baseline", R"({"days":1})"), too_short(2, 1));
  EXPECT_EQ(call(d, "compare_to_baseline", R"({"days":0})"), too_short(2, 0));
  EXPECT_EQ(call(d, "compare_to_baseline", R"({"days":30})"), too_short(15, 4));
  // An average of 0 gives 0 %.
  EXPECT_EQ(
      call(d, "compare_to_baseline", R"({"metric":"deep_work_min"})"),
      R"({"baseline_avg":0.0,"baseline_days":4,"baseline_max":0.0,"baseline_min":0.0,"current":3.0,"history":[)"
      R"({"date":"2024-04-04","value":0.0},{"date":"2024-04-03","value":0.0},{"date":"2024-04-02","value":0.0},)"
      R"({"date":"2024-04-01","value":0.0}],"metric":"deep_work_min","vs_baseline_direction":"within normal range",)"
      R"("vs_baseline_pct":0.0})");
  EXPECT_EQ(call(d, "compare_to_baseline", R"({"metric":"avg_block_min"})"),
            R"({"baseline_avg":4.0,"baseline_days":4,"baseline_max":4.0,"baseline_min":4.0,"current":5.0,"history":[)"
            R"({"date":"2024-04-04","value":4.0},{"date":"2024-04-03","value":4.0},{"date":"2024-04-02","value":4.0},)"
            R"({"date":"2024-04-01","value":4.0}],"metric":"avg_block_min","vs_baseline_direction":"above",)"
            R"("vs_baseline_pct":25.0})");
  // The NULL of 04-02 takes a place in the window of 3; no current value: no comparison members.
  EXPECT_EQ(
      call(d, "compare_to_baseline", R"({"metric":"fragmentation","days":3})"),
      R"({"baseline_avg":20.0,"baseline_days":2,"baseline_max":20.0,"baseline_min":20.0,"current":null,"history":[)"
      R"({"date":"2024-04-04","value":20.0},{"date":"2024-04-03","value":20.0}],"metric":"fragmentation"})");
  EXPECT_EQ(
      call(d, "compare_to_baseline", R"({"metric":"deep_work_total_min"})"),
      R"({"error":"Unknown metric 'deep_work_total_min'. Allowed: switches_per_hour, deep_work_min, fragmentation, avg_block_min"})");
  EXPECT_EQ(
      call(d, "compare_to_baseline", R"({"metric":"x'; DROP TABLE daily_metrics; --"})"),
      R"({"error":"Unknown metric 'x'; DROP TABLE daily_metrics; --'. Allowed: switches_per_hour, deep_work_min, fragmentation, avg_block_min"})");
  EXPECT_FALSE(conn.in_transaction());
}

}  // namespace
}  // namespace phase25_tools_test
