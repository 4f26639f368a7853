#include <gtest/gtest.h>

#include "records/current_session.h"

using namespace app_lib;
using current_session::compute;

namespace {
// Records newest first, from (seconds before the newest, app) pairs.
std::vector<OcrRecord> recs(std::initializer_list<std::pair<std::int64_t, const char*>> items) {
  std::vector<OcrRecord> out;
  for (auto& [ago, app] : items) {
    OcrRecord r;
    r.timestamp = 1'000'000 - ago;
    r.app = app;
    r.window_title = std::string(app) + " title";
    r.datetime = "2026-01-01T10:00:" + std::to_string(ago % 60);
    out.push_back(r);
  }
  return out;
}
}  // namespace

TEST(CurrentSession, Table) {
  struct Case {
    const char* name;
    std::vector<OcrRecord> records;
    std::optional<std::int64_t> duration;
  };
  std::vector<OcrRecord> ten_minutes;
  for (int k = 0; k <= 10; ++k) ten_minutes.push_back(recs({{k * 60, "Editor"}})[0]);
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"newest app empty", recs({{0, ""}, {10, "Editor"}}), std::nullopt},
      {"one record", recs({{0, "Editor"}}), 0},
      {"ten minutes", ten_minutes, 600},
      {"gap of 301 ends", recs({{0, "Editor"}, {301, "Editor"}}), 0},
      {"gap of 300 keeps", recs({{0, "Editor"}, {300, "Editor"}}), 300},
      {"interruption of 100", recs({{0, "Editor"}, {50, "Browser"}, {100, "Editor"}}), 100},
      {"interruption of 121", recs({{0, "Editor"}, {60, "Browser"}, {121, "Editor"}}), 0},
      {"other app to the end", recs({{0, "Editor"}, {30, "Editor"}, {60, "Browser"}}), 30},
      {"gap inside interruption", recs({{0, "Editor"}, {10, "Browser"}, {400, "Browser"}, {410, "Editor"}}), 0},
      {"case differs", recs({{0, "Editor"}, {10, "editor"}}), 0},
  };
  for (const auto& c : cases) {
    auto s = compute(c.records);
    ASSERT_EQ(s.has_value(), c.duration.has_value()) << c.name;
    if (s) {
      EXPECT_EQ(s->duration_secs, *c.duration) << c.name;
      EXPECT_EQ(s->app, c.records[0].app) << c.name;
      EXPECT_EQ(s->window_title, c.records[0].window_title) << c.name;
    }
  }
}

TEST(CurrentSession, StartedAtAndJson) {
  auto r = recs({{0, "Editor"}, {60, "Editor"}});
  r[1].datetime = "2026-01-01T09:59:00";
  auto s = compute(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->started_at, "09:59:00");
  EXPECT_EQ(current_session::serialize_session(s),
            R"({"app":"Editor","window_title":"Editor title","duration_secs":60,"started_at":"09:59:00"})");
  EXPECT_EQ(current_session::serialize_session(std::nullopt), "null");
  r[1].datetime = "no-time-part";
  EXPECT_EQ(compute(r)->started_at, "no-time-part");
}
