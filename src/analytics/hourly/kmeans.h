#pragma once
// Seeded k-means over unit vectors with cosine distance, and the choice of the number of clusters
// by silhouette and Calinski–Harabasz scores. Deterministic: the same points and arguments always
// give the same labels, so a recomputed hour clusters as the first run did. 32-bit floats
// throughout. An empty point set or a label outside the clusters is a broken invariant (throws).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace app_lib::analytics::hourly::kmeans {

using Points = std::vector<std::vector<float>>;
using Labels = std::vector<std::size_t>;

struct KMeansRun {
  Labels labels;
  Points centroids;
  float inertia = 0.0f;
};

struct KMeansResult {
  Labels labels;
  Points centroids;
  std::size_t k = 0;
  float silhouette = 0.0f;  // the approximate silhouette of the chosen clustering
  bool operator==(const KMeansResult&) const = default;
};

// One run from centroids drawn by a 64-bit LCG seeded with `seed`.
KMeansRun kmeans_once(const Points& points, std::size_t k, std::uint64_t seed, std::size_t max_iter);
// The lowest-inertia run of seeds 42 + 1337 i (the earlier seed wins ties).
KMeansRun kmeans(const Points& points, std::size_t k, std::size_t restarts, std::size_t max_iter);
float calinski_harabasz(const Points& points, const Labels& labels, const Points& centroids);
// At most ~200 evaluated points against at most 30 members per cluster.
float silhouette_approx(const Points& points, const Labels& labels, std::size_t k);
// Tries every K of the effective range [max(kmin, 2), max(kmax, that + 1)] within n − 1.
KMeansResult adaptive_kmeans(const Points& points, std::size_t kmin, std::size_t kmax);

}  // namespace app_lib::analytics::hourly::kmeans
