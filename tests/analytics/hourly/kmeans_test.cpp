// K-means with model selection: seeded and deterministic, the effective K range, degenerate inputs.
#include "analytics/hourly/kmeans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/error.h"

namespace km = app_lib::analytics::hourly::kmeans;

namespace {

// `groups` tight groups of `per` noisy unit vectors around orthogonal axes.
km::Points grouped(std::size_t groups, std::size_t per, std::size_t dim = 16, unsigned seed = 3) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  km::Points pts;
  for (std::size_t i = 0; i < groups * per; ++i) {
    std::vector<float> v(dim);
    for (auto& x : v) x = noise(rng);
    v[(i % groups) % dim] += 1.0f;
    float n = 0;
    for (float x : v) n += x * x;
    for (auto& x : v) x /= std::sqrt(n);
    pts.push_back(v);
  }
  return pts;
}

}  // namespace

TEST(KMeans, SameInputGivesTheSameClustering) {
  const auto pts = grouped(5, 12);
  const auto a = km::adaptive_kmeans(pts, 2, 8);
  const auto b = km::adaptive_kmeans(pts, 2, 8);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.k, 5u);
  EXPECT_GT(a.silhouette, 0.5f);
  // Members of one group share a label.
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(a.labels[i], a.labels[i % 5]) << i;
}

TEST(KMeans, TheEffectiveRangeOfK) {
  struct Case {
    std::size_t groups, per, kmin, kmax, lo, hi;
  };
  const Case cases[] = {
      {3, 2, 2, 2, 2, 3},     // n = 6, (2, 2): K = 2 and K = 3 are tried; the three pairs win
      {3, 2, 2, 3, 2, 3},     // n = 6, (2, 3)
      {20, 2, 8, 15, 8, 15},  // n = 40, (8, 15)
      {3, 1, 2, 8, 2, 2},     // n = 3: u = 2, only K = 2
      {1, 1, 2, 5, 1, 1},     // n = 1: one cluster
  };
  for (const auto& c : cases) {
    const auto r = km::adaptive_kmeans(grouped(c.groups, c.per), c.kmin, c.kmax);
    EXPECT_GE(r.k, c.lo) << c.groups * c.per;
    EXPECT_LE(r.k, c.hi) << c.groups * c.per;
    EXPECT_EQ(r.centroids.size(), std::min(r.k, c.groups * c.per));
  }
  EXPECT_EQ(km::adaptive_kmeans(grouped(3, 2), 2, 2).k, 3u);
}

TEST(KMeans, SeededRunsAndDegenerateInputs) {
  const auto pts = grouped(10, 1);
  // Draws land in the first half of the points; with max_iter 0 nothing moves and labels are 0.
  const auto r = km::kmeans_once(pts, 3, 42, 0);
  ASSERT_EQ(r.centroids.size(), 3u);
  for (const auto& c : r.centroids) {
    auto at = std::find(pts.begin(), pts.end(), c);
    ASSERT_NE(at, pts.end());
    EXPECT_LT(at - pts.begin(), 5);
  }
  EXPECT_EQ(r.labels, km::Labels(10, 0));

  // More clusters than points: one per point, the rest taken from the lowest free indexes.
  const auto all = km::kmeans_once(grouped(4, 1), 9, 7, 10);
  EXPECT_EQ(all.centroids.size(), 4u);

  // Identical points: one assignment equals the all-zero start; W is 0, so the index is -1.
  const km::Points same(6, std::vector<float>{1, 0, 0});
  const auto s = km::kmeans(same, 3, 3, 50);
  EXPECT_EQ(s.labels, km::Labels(6, 0));
  EXPECT_EQ(km::calinski_harabasz(same, s.labels, s.centroids), -1.0f);

  // A cluster of one contributes no silhouette value; too few points give -1.
  EXPECT_EQ(km::silhouette_approx(grouped(3, 1), {0, 1, 2}, 3), -1.0f);
  const auto pairs = grouped(2, 3);
  EXPECT_GT(km::silhouette_approx(pairs, {0, 1, 0, 1, 0, 2}, 3), 0.5f);

  EXPECT_THROW(km::adaptive_kmeans({}, 2, 3), app_lib::Panic);
  EXPECT_THROW(km::silhouette_approx(pairs, {0, 1, 0, 1, 0, 7}, 3), app_lib::Panic);
}
