#include "analytics/goal_agent/bm25.h"

#include <gtest/gtest.h>

#include <cmath>

namespace app_lib::analytics::goal_agent::bm25 {
namespace {

using Terms = std::vector<std::string>;

TEST(Bm25, TokenizerKeepsRunsOfThreeAsciiLetters) {
  struct Case {
    const char* text;
    Terms terms;
  };
  const Case cases[] = {
      {"CODE Review", {"code", "review"}},
      {"code review", {"code", "review"}},
      {"abc123def", {"abc", "def"}},
      {"résumé", {"sum"}},
      {"Привет мир отчёт", {}},
      {"a an the it's 42 ...", {"the"}},
      {"", {}},
      {"error in build, error!", {"error", "build", "error"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.text), c.terms) << c.text;
}

TEST(Bm25, WorkedExample) {
  Bm25 index({"error in build", "build passed"});
  EXPECT_DOUBLE_EQ(index.avgdl(), 2.0);
  EXPECT_NEAR(index.idf("build"), std::log(1.2), 1e-12);
  EXPECT_NEAR(index.idf("error"), std::log(2.0), 1e-12);
  auto hits = index.search("build error", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].index, 0u);
  EXPECT_NEAR(hits[0].score, 0.87547, 5e-6);
  EXPECT_EQ(hits[1].index, 1u);
  EXPECT_NEAR(hits[1].score, 0.18232, 5e-6);
}

TEST(Bm25, SearchEdgeCases) {
  Bm25 index({"alpha beta", "", "12 ab", "alpha beta", "gamma alpha"});
  // Nothing to look for.
  for (const char* q : {"", "12 34", "ab xy", "альфа бета", "..."}) EXPECT_TRUE(index.search(q, 10).empty()) << q;
  // Case does not matter; documents without terms never come back.
  EXPECT_EQ(index.search("ALPHA", 10), index.search("alpha", 10));
  // Equal scores keep ascending index order; a term in every document still scores.
  auto beta = index.search("beta", 10);
  ASSERT_EQ(beta.size(), 2u);
  EXPECT_EQ(beta[0].index, 0u);
  EXPECT_EQ(beta[1].index, 3u);
  EXPECT_EQ(beta[0].score, beta[1].score);
  // k = 0 and a k above the hit count.
  EXPECT_TRUE(index.search("alpha", 0).empty());
  EXPECT_EQ(index.search("alpha", 100).size(), 3u);
  EXPECT_EQ(index.search("alpha", 2).size(), 2u);
  // A repeated query word counts twice.
  auto once = index.search("gamma", 10);
  auto twice = index.search("gamma gamma", 10);
  ASSERT_EQ(once.size(), 1u);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_NEAR(twice[0].score, 2 * once[0].score, 1e-12);

  Bm25 one({"build"});
  EXPECT_NEAR(one.idf("build"), std::log(4.0 / 3.0), 1e-12);
  auto all = one.search("build", 1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_GT(all[0].score, 0.0);

  Bm25 empty({});
  EXPECT_EQ(empty.avgdl(), 0.0);
  EXPECT_TRUE(empty.search("build", 10).empty());
}

}  // namespace
}  // namespace app_lib::analytics::goal_agent::bm25
