// Record and category bodies against a seeded records.db and a temporary data folder.
#include <gtest/gtest.h>

#include <limits>

#include "apps/app_categories.h"
#include "json/json.h"
#include "commands/records_commands.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::records_commands;

namespace {

class RecordsCommands : public ::testing::Test {
 protected:
  RecordsCommands() {
    auto c = records_db::open_db(dir_.path(), keys_.source());
    if (!c) throw std::runtime_error(c.error().to_string());
    conn_ = std::move(*c);
  }
  OpenDb opener() {
    return [this]() -> Res<sqlite::Connection> {
      ++opens_;
      return records_db::open_db(dir_.path(), keys_.source());
    };
  }
  void keyframe(int64_t ts, std::string text) {
    OcrRecord r;
    r.timestamp = ts;
    r.datetime = "2025-03-01T10:00:" + std::to_string(ts % 60);
    r.app = "Editor";
    r.window_title = "notes";
    r.ocr_text = std::move(text);
    ASSERT_TRUE(records_db::insert_keyframe(conn_, r));
  }
  size_t items(const Res<std::string>& r) {
    if (!r) throw std::runtime_error(r.error().message());
    return json::parse_value(*r)->get_array().size();
  }

  test_support::TempDir dir_;
  db_test::FakeKeys keys_;
  sqlite::Connection conn_;
  int opens_ = 0;
};

TEST_F(RecordsCommands, RecentRecordsAreKeyframesNewestFirst) {
  keyframe(1'740'000'000, "first");
  keyframe(1'740'000'030, "second");
  ASSERT_TRUE(records_db::insert_heartbeat(conn_, 1'740'000'060, "2025-03-01T10:01:00", "Editor", "notes", 1));
  EXPECT_EQ(items(get_recent_records(opener(), 0)), 0u);
  auto r = get_recent_records(opener(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(items(r), 2u);
  EXPECT_LT(r->find("second"), r->find("first"));
}

// A page may send any 64-bit limit; the reply holds at most kMaxListRows rows.
TEST_F(RecordsCommands, ListLimitsAreCapped) {
  ASSERT_TRUE(sqlite::execute(conn_, "BEGIN"));
  for (int64_t i = 0; i < int64_t(kMaxListRows) + 10; ++i) keyframe(1'740'000'000 + i, "word");
  ASSERT_TRUE(sqlite::execute(conn_, "COMMIT"));
  EXPECT_EQ(items(get_recent_records(opener(), std::numeric_limits<uint64_t>::max())), kMaxListRows);
  EXPECT_EQ(items(get_recent_records(opener(), kMaxListRows + 1)), kMaxListRows);
  EXPECT_EQ(items(search_records(opener(), "word", std::numeric_limits<uint64_t>::max())), kMaxListRows);
}

TEST_F(RecordsCommands, SearchNeedsAWordAndRequiresEveryWord) {
  keyframe(1'740'000'000, "quarterly budget review with finance");
  keyframe(1'740'000'030, "quarterly planning");
  keyframe(1'740'000'060, "отчёт по бюджету");
  struct Case {
    const char* query;
    size_t hits;
  };
  for (const Case& c : {Case{"quarterly-budget review", 1}, Case{"quarterly", 2}, Case{"бюджету", 1},
                        Case{"NOT quarterly", 0}, Case{"budget OR planning", 0}})
    EXPECT_EQ(items(search_records(opener(), c.query, 50)), c.hits) << c.query;
  const int before = opens_;
  for (const char* q : {"", "  ", "?!* -- \"()\""}) EXPECT_EQ(*search_records(opener(), q, 50), "[]") << q;
  EXPECT_EQ(opens_, before);
}

TEST_F(RecordsCommands, SavedCategoriesComeBackCompleted) {
  AppCategoriesConfig cfg;
  cfg.categories["writing"] = {AppEntry::name("Scrivener")};
  EXPECT_EQ(*save_app_categories(dir_.path(), cfg), "null");
  const std::string got = get_app_categories(dir_.path());
  EXPECT_NE(got.find("Scrivener"), std::string::npos);
  // The built-in names the saved table lacked are added back.
  EXPECT_EQ(got, json::to_text(app_categories::load_categories_config(dir_.path())));
  EXPECT_GT(got.size(), json::to_text(cfg).size());
}

}  // namespace
