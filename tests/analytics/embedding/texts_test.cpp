// Embedding texts, centroids, the adaptive threshold and the digest that keys cached vectors.
#include "analytics/embedding/texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analytics/embedding/engine.h"

namespace emb = app_lib::analytics::phase1::embeddings;

TEST(EmbeddingTexts, CleaningAndEmbeddingTexts) {
  struct Case {
    const char* title;
    const char* app;
    const char* cleaned;
    const char* text;
  };
  const Case cases[] = {
      {"Report.docx \u2014 Editor", "Editor", "Report.docx", "passage: Report.docx [Editor]"},
      {"Editor", "Editor", "Editor", "passage: Editor"},
      {"", "Editor", "", "passage: Editor"},
      {"(12) Inbox - Mail", "Mail", "Inbox", "passage: Inbox [Mail]"},
      {"Build v2.3.1 ready", "Term", "Build  ready", "passage: Build  ready [Term]"},
      {"A - Mail - B - Mail", "Mail", "A - Mail - B", "passage: A - Mail - B [Mail]"},
      {"1.2", "Viewer", "", "passage: Viewer"},
      {"Отчёт 2.0 \u2014 Редактор", "Редактор", "Отчёт", "passage: Отчёт [Редактор]"},
      {"(3)Chat", "Chat", "Chat", "passage: Chat"},
      {"release1.2", "Notes", "release1.2", "passage: release1.2 [Notes]"},  // no word boundary before 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emb::clean_window_title(c.title, c.app), c.cleaned) << c.title;
    EXPECT_EQ(emb::make_embedding_text(c.title, c.app), c.text) << c.title;
  }
}

TEST(EmbeddingTexts, CentroidAndSimilarity) {
  EXPECT_TRUE(emb::EmbeddingEngine::centroid({}).empty());
  EXPECT_EQ(emb::EmbeddingEngine::centroid({{0.6f, 0.8f}}), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(emb::EmbeddingEngine::centroid({{1, 0}, {-1, 0}}), (std::vector<float>{0, 0}));
  auto c = emb::EmbeddingEngine::centroid({{1, 0}, {0, 1, 5}, {1}});  // prefixes of the first dimension
  EXPECT_NEAR(c[0], 2 / std::sqrt(5.0f), 1e-6);
  EXPECT_NEAR(c[1], 1 / std::sqrt(5.0f), 1e-6);
  EXPECT_EQ(emb::similarity({1, 2, 3}, {4, 5}), 14.0f);
  EXPECT_EQ(emb::similarity({}, {1}), 0.0f);
}

TEST(EmbeddingTexts, AdaptiveThresholdSamplesAtMost200Pairs) {
  EXPECT_EQ(emb::compute_adaptive_threshold({}, 85), 0.75f);
  EXPECT_EQ(emb::compute_adaptive_threshold({{1, 0}}, 85), 0.75f);
  for (double p : {0.0, 50.0, 100.0}) EXPECT_EQ(emb::compute_adaptive_threshold({{1, 0}, {0.5f, 0}}, p), 0.5f);

  // 21 vectors whose pair (i, j) has similarity i * 21 + j: the first 200 of the 210 pairs are
  // taken, so the largest sampled value belongs to pair number 199.
  std::vector<std::vector<float>> v;
  for (int i = 0; i < 21; ++i) v.push_back({float(i), 1.0f});
  auto sim = [](int i, int j) { return float(i * j + 1); };
  std::vector<float> pairs;
  for (int i = 0; i < 21; ++i)
    for (int j = i + 1; j < 21; ++j) pairs.push_back(sim(i, j));
  std::vector<float> first200(pairs.begin(), pairs.begin() + 200);
  std::sort(first200.begin(), first200.end());
  EXPECT_EQ(emb::compute_adaptive_threshold(v, 100), first200.back());
  EXPECT_EQ(emb::compute_adaptive_threshold(v, 0), first200.front());
  EXPECT_EQ(emb::compute_adaptive_threshold(v, 85), first200[170]);

  // 100 vectors: 9900 > 401, step 24; every 24th pair until 200 are taken (and so on for more).
  for (int n : {100, 1001}) {
    std::vector<std::vector<float>> w;
    for (int i = 0; i < n; ++i) w.push_back({float(i), 1.0f});
    const int step = n * (n - 1) / 400;
    std::vector<float> taken;
    int number = 0;
    for (int i = 0; i < n && taken.size() < 200; ++i)
      for (int j = i + 1; j < n && taken.size() < 200; ++j, ++number)
        if (number % step == 0) taken.push_back(float(i * j + 1));
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(emb::compute_adaptive_threshold(w, 50), taken[100]) << n;
    EXPECT_EQ(emb::compute_adaptive_threshold(w, 100), taken.back()) << n;
  }
}

TEST(EmbeddingTexts, SimilaritiesOfARowAreThoseOfSingleCalls) {
  std::mt19937 rng(3);
  std::normal_distribution<float> normal;
  auto vec = [&](std::size_t d) {
    std::vector<float> v(d);
    for (auto& x : v) x = normal(rng);
    return v;
  };
  const std::vector<float> a = vec(384);
  std::vector<std::vector<float>> bs;
  for (int k = 0; k < 11; ++k) bs.push_back(vec(k == 6 ? 100 : 384));  // one shorter among them
  std::vector<const std::vector<float>*> ptrs;
  for (const auto& b : bs) ptrs.push_back(&b);
  for (std::size_t count = 0; count <= ptrs.size(); ++count) {
    std::vector<float> out(count);
    emb::similarities(a, ptrs.data(), count, out.data());
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(out[k], emb::similarity(a, bs[k])) << count << " " << k;
  }
}

TEST(EmbeddingTexts, Sha256KeysCachedVectors) {
  EXPECT_EQ(app_lib::analytics::phase1::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
