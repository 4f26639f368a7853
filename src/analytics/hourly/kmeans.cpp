#include "analytics/hourly/kmeans.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/error.h"

namespace app_lib::analytics::hourly::kmeans {

namespace {

float dot(const std::vector<float>& a, const std::vector<float>& b, std::size_t d) {
  const std::size_t n = std::min({d, a.size(), b.size()});
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

float dist(const std::vector<float>& a, const std::vector<float>& b, std::size_t d) { return 1.0f - dot(a, b, d); }

float sq_dist(const std::vector<float>& a, const std::vector<float>& b, std::size_t d) {
  float s = 0.0f;
  for (std::size_t i = 0; i < d; ++i) {
    const float x = (i < a.size() ? a[i] : 0.0f) - (i < b.size() ? b[i] : 0.0f);
    s += x * x;
  }
  return s;
}

void require_points(const Points& points) {
  if (points.empty()) panic("k-means over no points");
}

void check_label(std::size_t label, std::size_t k) {
  if (label >= k) panic(fmt::format("k-means label {} outside {} clusters", label, k));
}

std::vector<std::vector<std::size_t>> members_of(const Labels& labels, std::size_t k) {
  std::vector<std::vector<std::size_t>> m(k);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    check_label(labels[i], k);
    m[labels[i]].push_back(i);
  }
  return m;
}

}  // namespace

KMeansRun kmeans_once(const Points& points, std::size_t k, std::uint64_t seed, std::size_t max_iter) {
  require_points(points);
  const std::size_t n = points.size(), d = points.front().size();
  const std::size_t kk = std::max<std::size_t>(std::min(k, n), 1);

  // The drawn index uses 31 bits over 2^32 − 1, so draws land in the first half of the points.
  std::vector<std::size_t> chosen;
  std::vector<bool> taken(n, false);
  std::uint64_t state = seed;
  for (std::size_t draws = 0; chosen.size() < kk && draws < 10 * n; ++draws) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double r = static_cast<double>(state >> 33) / 4294967295.0;
    const std::size_t idx = static_cast<std::size_t>(r * static_cast<double>(n)) % n;
    if (!taken[idx]) {
      taken[idx] = true;
      chosen.push_back(idx);
    }
  }
  for (std::size_t i = 0; chosen.size() < kk && i < n; ++i)
    if (!taken[i]) {
      taken[i] = true;
      chosen.push_back(i);
    }

  KMeansRun run;
  for (std::size_t idx : chosen) run.centroids.push_back(points[idx]);
  run.labels.assign(n, 0);
  Labels next(n, 0);
  for (std::size_t iter = 0; iter < max_iter; ++iter) {
    for (std::size_t i = 0; i < n; ++i) {
      float best = std::numeric_limits<float>::lowest();
      std::size_t bi = 0;
      for (std::size_t j = 0; j < kk; ++j) {
        const float s = dot(points[i], run.centroids[j], d);
        if (s > best) {
          best = s;
          bi = j;
        }
      }
      next[i] = bi;
    }
    if (next == run.labels) break;
    run.labels = next;
    std::vector<std::vector<float>> sums(kk, std::vector<float>(d, 0.0f));
    std::vector<std::size_t> counts(kk, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& p = points[i];
      auto& s = sums[run.labels[i]];
      for (std::size_t c = 0; c < std::min(d, p.size()); ++c) s[c] += p[c];
      ++counts[run.labels[i]];
    }
    for (std::size_t j = 0; j < kk; ++j) {
      if (!counts[j]) continue;
      float norm = 0.0f;
      for (float& x : sums[j]) {
        x /= static_cast<float>(counts[j]);
        norm += x * x;
      }
      norm = std::sqrt(norm);
      if (norm > 1e-8f)
        for (float& x : sums[j]) x /= norm;
      run.centroids[j] = std::move(sums[j]);
    }
  }
  for (std::size_t i = 0; i < n; ++i) run.inertia += 1.0f - dot(points[i], run.centroids[run.labels[i]], d);
  return run;
}

KMeansRun kmeans(const Points& points, std::size_t k, std::size_t restarts, std::size_t max_iter) {
  KMeansRun best = kmeans_once(points, k, 42, max_iter);
  for (std::size_t i = 1; i < restarts; ++i) {
    KMeansRun r = kmeans_once(points, k, 42 + 1337 * static_cast<std::uint64_t>(i), max_iter);
    if (r.inertia < best.inertia) best = std::move(r);
  }
  return best;
}

float calinski_harabasz(const Points& points, const Labels& labels, const Points& centroids) {
  require_points(points);
  const std::size_t n = points.size(), k = centroids.size(), d = points.front().size();
  if (k < 2 || k >= n) return -1.0f;
  std::vector<float> mu(d, 0.0f);
  for (const auto& p : points)
    for (std::size_t c = 0; c < std::min(d, p.size()); ++c) mu[c] += p[c];
  for (float& x : mu) x /= static_cast<float>(n);
  const auto members = members_of(labels, k);
  float b = 0.0f, w = 0.0f;
  for (std::size_t j = 0; j < k; ++j)
    if (!members[j].empty()) b += static_cast<float>(members[j].size()) * sq_dist(centroids[j], mu, d);
  for (std::size_t i = 0; i < n; ++i) w += sq_dist(points[i], centroids[labels[i]], d);
  if (w < 1e-10f) return -1.0f;
  return (b / static_cast<float>(k - 1)) / (w / static_cast<float>(n - k));
}

float silhouette_approx(const Points& points, const Labels& labels, std::size_t k) {
  require_points(points);
  const std::size_t n = points.size(), d = points.front().size();
  if (n < 4 || k < 2) return -1.0f;
  const auto members = members_of(labels, k);
  const std::size_t step = std::max<std::size_t>(n / 100, 1);
  auto mean_dist = [&](std::size_t i, const std::vector<std::size_t>& m, bool skip_self) -> std::optional<float> {
    float sum = 0.0f;
    std::size_t count = 0;
    for (std::size_t x = 0; x < std::min<std::size_t>(m.size(), 30); ++x) {
      if (skip_self && m[x] == i) continue;
      sum += dist(points[i], points[m[x]], d);
      ++count;
    }
    if (!count) return std::nullopt;
    return sum / static_cast<float>(count);
  };
  float total = 0.0f;
  std::size_t collected = 0;
  for (std::size_t i = 0; i < n; i += step) {
    const std::size_t l = labels[i];
    if (members[l].size() <= 1) continue;
    auto a = mean_dist(i, members[l], true);
    if (!a) continue;
    std::optional<float> b;
    for (std::size_t j = 0; j < k; ++j) {
      if (j == l || members[j].empty()) continue;
      auto m = mean_dist(i, members[j], false);
      if (m && (!b || *m < *b)) b = m;
    }
    if (!b) continue;
    const float top = std::max(*a, *b);
    if (top > 0.0f) {
      total += (*b - *a) / top;
      ++collected;
    }
  }
  return collected ? total / static_cast<float>(collected) : -1.0f;
}

KMeansResult adaptive_kmeans(const Points& points, std::size_t kmin, std::size_t kmax) {
  require_points(points);
  const std::size_t n = points.size();
  const float c = std::round(std::max(1.5f * std::sqrt(static_cast<float>(n)), 15.0f));
  const std::size_t u = std::max<std::size_t>(n - 1, 1);
  const std::size_t lo = std::min(std::max<std::size_t>(kmin, 2), u);
  const std::size_t hi = std::max(lo, std::min(u, std::max(kmax, lo + 1)));
  float best_score = std::numeric_limits<float>::lowest();
  std::optional<KMeansResult> best;
  for (std::size_t kk = lo; kk <= hi; ++kk) {
    KMeansRun run = kmeans(points, kk, 3, 50);
    const float sil = silhouette_approx(points, run.labels, kk);
    const float ch = calinski_harabasz(points, run.labels, run.centroids);
    std::vector<std::size_t> sizes(kk, 0);
    for (std::size_t l : run.labels) ++sizes[l];
    const auto small = static_cast<float>(
        std::count_if(sizes.begin(), sizes.end(), [](std::size_t s) { return s < 3; }));
    const float k_f = static_cast<float>(kk);
    const float penalty = k_f > c ? 0.1f * (k_f - c) / c : 0.0f;
    const float score = sil + std::log(std::max(ch, 0.0f) + 1.0f) / 10.0f - 0.12f * small / k_f - penalty;
    if (score > best_score) {
      best_score = score;
      best = KMeansResult{std::move(run.labels), std::move(run.centroids), kk, sil};
    }
  }
  if (!best) panic("adaptive_kmeans: empty K range");
  return std::move(*best);
}

}  // namespace app_lib::analytics::hourly::kmeans
