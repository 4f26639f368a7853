#include "analytics/phase1/segmentation.h"

#include <gtest/gtest.h>

#include "apps/app_categories.h"
#include "base/local_time.h"
#include "support/db_test_support.h"

namespace segmentation_test {

namespace seg = app_lib::analytics::phase1::segmentation;
using app_lib::OcrRecord;
using app_lib::analytics::types::ActivityBlock;
using app_lib::analytics_db::KeyboardWindow;

namespace {

// 2026-03-08 00:00 EST, the day the clocks in New York skip 02:00-02:59.
constexpr int64_t kMidnight = 1772946000;

std::vector<float> axis(int i) {
  std::vector<float> v(4, 0.0f);
  if (i >= 0) v[static_cast<std::size_t>(i)] = 1.0f;
  return v;
}

class Segmentation : public ::testing::Test {
 protected:
  // A record `offset` seconds after midnight whose embedding is unit axis `dir` (-1: zeros).
  void add(int64_t offset, std::string app, int dir = 0, std::string title = "", std::string text = "") {
    OcrRecord r;
    r.timestamp = kMidnight + offset;
    r.datetime = app_lib::local_time::format(r.timestamp, "%Y-%m-%dT%H:%M:%S");
    r.app = std::move(app);
    r.window_title = std::move(title);
    r.ocr_text = std::move(text);
    records.push_back(std::move(r));
    vectors.push_back(axis(dir));
  }
  std::vector<ActivityBlock> run(float threshold = 0.5f) {
    return seg::segment(records, vectors, categories, 600, keyboard, threshold, "2026-03-08");
  }

  db_test::TzScope tz{"America/New_York"};
  app_lib::AppCategoriesConfig categories = app_lib::app_categories::builtin_config();
  std::vector<OcrRecord> records;
  std::vector<std::vector<float>> vectors;
  std::vector<KeyboardWindow> keyboard;
};

ActivityBlock block(std::string app, int64_t sec, int dir = 0) {
  ActivityBlock b;
  b.app = std::move(app);
  b.duration_sec = sec;
  b.centroid = axis(dir);
  return b;
}

TEST_F(Segmentation, OneRecordLastsTheFallbackInterval) {
  add(3600, "code", 0, "main.cpp", "parser parser tokens");
  const auto blocks = run();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].duration_sec, 5);
  EXPECT_EQ(blocks[0].topic_consistency, 0.0);
  EXPECT_EQ(blocks[0].keywords, (std::vector<std::string>{"parser", "main", "cpp", "tokens"}));
  EXPECT_EQ(blocks[0].app_category, "coding");
  EXPECT_EQ(blocks[0].browser_class, "n/a");
  EXPECT_EQ(blocks[0].start_time, "2026-03-08T01:00:00");
  EXPECT_EQ(blocks[0].date, "2026-03-08");
  EXPECT_FALSE(blocks[0].cluster_id);
}

TEST_F(Segmentation, CutsOnGapAppAndDissimilarity) {
  struct Case {
    const char* name;
    int64_t second_offset;
    const char* second_app;
    int second_dir;
    std::vector<int64_t> durations;
  };
  const Case cases[] = {
      {"gap of 700 s", 700, "code", 0, {5, 5}},
      // The 600 s interval is no sample of the median (fallback 5) and counts 180 s.
      {"gap of 600 s", 600, "code", 0, {185}},
      {"other app", 10, "gedit", 0, {10, 10}},
      {"zero vector", 10, "code", -1, {10, 10}},
      {"orthogonal", 10, "code", 1, {10, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records.clear();
    vectors.clear();
    add(0, "code", 0);
    add(c.second_offset, c.second_app, c.second_dir);
    std::vector<int64_t> got;
    for (const auto& b : run()) got.push_back(b.duration_sec);
    EXPECT_EQ(got, c.durations);
  }
}

TEST_F(Segmentation, BlockAcrossTheSkippedHourCountsRealSeconds) {
  // 01:59:00 EST and 03:01:00 EDT are two minutes apart.
  add(7140, "code", 0);
  add(7260, "code", 0);
  const auto blocks = run();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].start_time, "2026-03-08T01:59:00");
  EXPECT_EQ(blocks[0].end_time, "2026-03-08T03:01:00");
  EXPECT_EQ(blocks[0].duration_sec, 120 + 120);
}

TEST_F(Segmentation, KeyboardSlackAndBrowserClasses) {
  // Two Firefox records at 00:00:00 and 00:00:10, then windows relative to the last one.
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> windows;  // (ms after the last record, keystrokes in 10 s)
    double ratio;
    const char* cls;
  };
  const Case cases[] = {
      {"slack 30 s counts", {{30'000, 10}}, 1.0, "active_browser"},
      {"31 s is outside", {{31'000, 10}}, 0.0, "passive_browser"},
      {"0.3 is active",
       {{0, 10}, {0, 10}, {0, 10}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
       0.3,
       "active_browser"},
      {"0.05 is reading",
       {{0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
       0.05,
       "reading_browser"},
      // 1 key in 10 s is 6 per minute; under 5 per minute is idle.
      {"under five keys a minute", {{0, 0}}, 0.0, "passive_browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records.clear();
    vectors.clear();
    keyboard.clear();
    add(0, "Firefox");
    add(10, "Firefox");
    for (auto [ms, keys] : c.windows) keyboard.push_back({(kMidnight + 10) * 1000 + ms, keys, 10.0});
    const auto blocks = run();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].typing_ratio, c.ratio);
    EXPECT_EQ(blocks[0].browser_class, c.cls);
  }
  // Windows shorter than 0.1 s count only in the denominator; a coding block is n/a however it types.
  records.clear();
  vectors.clear();
  keyboard = {{kMidnight * 1000, 50, 0.05}, {kMidnight * 1000, 50, 10.0}};
  add(0, "code");
  const auto coding = run();
  EXPECT_EQ(coding[0].typing_ratio, 0.5);
  EXPECT_EQ(coding[0].browser_class, "n/a");
}

TEST(MergeMicroBlocks, FoldsShortBlocksIntoTheRightNeighbour) {
  struct Case {
    const char* name;
    std::vector<ActivityBlock> in;
    std::vector<std::pair<std::string, int64_t>> out;
  };
  const Case cases[] = {
      {"first absorbs its right neighbour", {block("A", 30), block("B", 500)}, {{"A", 530}}},
      {"pairs with the later block of its app and survives",
       {block("B", 500), block("A", 40), block("A", 500)},
       {{"B", 500}, {"A", 540}}},
      {"repeats until one block is left", {block("A", 10), block("B", 10), block("C", 10)}, {{"A", 30}}},
      {"last folds into the previous one", {block("A", 500), block("B", 20)}, {{"A", 520}}},
      {"no app match: the more similar neighbour",
       {block("A", 500, 0), block("B", 20, 1), block("C", 500, 1)},
       {{"A", 500}, {"B", 520}}},
      {"a tie goes to the previous block",
       {block("A", 500, 2), block("B", 20, 1), block("C", 500, 3)},
       {{"A", 520}, {"C", 500}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, int64_t>> got;
    for (const auto& b : seg::merge_micro_blocks(c.in)) got.emplace_back(b.app, b.duration_sec);
    EXPECT_EQ(got, c.out);
  }
}

TEST(MergeMicroBlocks, FoldKeepsTimesKeywordsAndAveragesTyping) {
  ActivityBlock a = block("A", 500), b = block("B", 30, 1);
  a.start_time = "2026-03-08T10:00:00";
  a.end_time = "2026-03-08T10:08:00";
  b.start_time = "2026-03-08T10:08:10";
  b.end_time = "2026-03-08T10:08:40";
  a.keywords = {"k1", "k2", "k3", "k4", "k5", "k6"};
  b.keywords = {"k2", "k7", "k8", "k9"};
  a.typing_ratio = 1.0;
  a.browser_class = "n/a";
  const auto out = seg::merge_micro_blocks({a, b});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start_time, "2026-03-08T10:00:00");
  EXPECT_EQ(out[0].end_time, "2026-03-08T10:08:40");
  EXPECT_EQ(out[0].keywords, (std::vector<std::string>{"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"}));
  EXPECT_EQ(out[0].typing_ratio, 0.5);
  EXPECT_NEAR(out[0].centroid[0], 0.7071, 1e-4);
  EXPECT_NEAR(out[0].centroid[1], 0.7071, 1e-4);
}

TEST(ExtractKeywords, CountsLongWordsWithoutStopWords) {
  EXPECT_TRUE(seg::extract_keywords("a b ab cd to of", 6).empty());
  EXPECT_EQ(seg::extract_keywords("Report report REPORT code", 6), (std::vector<std::string>{"report", "code"}));
  // Two Cyrillic letters are four bytes; URL parts are stop words.
  EXPECT_EQ(seg::extract_keywords("\xD0\x94\xD0\x90 https://www.site.com/page.html", 6),
            (std::vector<std::string>{"\xD0\xB4\xD0\xB0", "site", "page"}));
  EXPECT_EQ(seg::extract_keywords("one two three four", 2).size(), 2u);
}

}  // namespace
}  // namespace segmentation_test
