#include "analytics/phase1/clustering.h"

#include <algorithm>
#include <array>

#include "analytics/embedding/engine.h"
#include "analytics/embedding/texts.h"
#include "analytics/phase1/timestamp.h"
#include "base/text_util.h"

namespace app_lib::analytics::phase1::clustering {

namespace {

using embeddings::EmbeddingEngine;
using embeddings::similarity;

constexpr int64_t kDefaultSpanSec = 1800;
constexpr float kDefaultThreshold = 0.65f;

constexpr std::array<std::string_view, 18> kLabelStopWords = {"the",  "and",  "for",  "com",  "www",  "org",
                                                              "net",  "with", "from", "this", "that", "http",
                                                              "html", "json", "2026", "2025", "2024", "https"};

// (key, count) in first-seen order, then highest count first; equal counts keep that order.
template <class Key>
void add_count(std::vector<std::pair<Key, int64_t>>& counts, const Key& key, int64_t n) {
  auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == key; });
  if (it == counts.end())
    counts.emplace_back(key, n);
  else
    it->second += n;
}
template <class Key>
void rank(std::vector<std::pair<Key, int64_t>>& counts) {
  std::stable_sort(counts.begin(), counts.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
}

}  // namespace

std::string infer_cluster_label(const std::vector<const ActivityBlock*>& members) {
  if (members.empty()) return "Task";
  std::vector<std::pair<std::string, int64_t>> apps;
  for (const ActivityBlock* b : members) add_count(apps, b->app, b->duration_sec);
  rank(apps);
  std::string app_part = apps[0].first;
  if (apps.size() > 1) app_part += "/" + apps[1].first;

  std::vector<std::string> excluded;
  for (const auto& [app, _] : apps) excluded.push_back(text_util::to_lower_unicode(app));
  std::vector<std::pair<std::string, int64_t>> words;
  for (const ActivityBlock* b : members) {
    if (b->app != apps[0].first) continue;
    for (const auto& k : b->keywords) {
      if (k.size() <= 2) continue;
      const std::string lower = text_util::to_lower_unicode(k);
      if (std::find(excluded.begin(), excluded.end(), lower) != excluded.end()) continue;
      if (std::find(kLabelStopWords.begin(), kLabelStopWords.end(), lower) != kLabelStopWords.end()) continue;
      add_count(words, k, 1);
    }
  }
  if (words.empty()) return app_part;
  rank(words);
  std::string kw = words[0].first;
  if (words.size() > 1) kw += ", " + words[1].first;
  return app_part + ": " + kw;
}

std::vector<TopicCluster> cluster_blocks(std::vector<ActivityBlock>& blocks, int64_t span_sec, std::string_view date,
                                         float threshold) {
  std::vector<TopicCluster> clusters;
  const int64_t span = span_sec > 0 ? span_sec : kDefaultSpanSec;
  const float thr = threshold > 0.0f ? threshold : kDefaultThreshold;
  std::vector<bool> assigned(blocks.size(), false);
  // Each block's times read once: a seed scans its followers again.
  std::vector<int64_t> starts, ends;
  starts.reserve(blocks.size());
  ends.reserve(blocks.size());
  for (const ActivityBlock& b : blocks) {
    starts.push_back(parse_timestamp(b.start_time));
    ends.push_back(parse_timestamp(b.end_time));
  }
  int64_t next_id = 1;
  for (std::size_t seed = 0; seed < blocks.size(); ++seed) {
    if (assigned[seed]) continue;
    assigned[seed] = true;
    std::vector<std::size_t> members{seed};
    std::vector<float> running = blocks[seed].centroid;
    // The members' vectors summed as they join, so a join costs one vector, not all of them.
    const std::size_t dims = blocks[seed].centroid.size();
    std::vector<float> sum(dims, 0.0f);
    auto add = [&](const std::vector<float>& v) {
      for (std::size_t i = 0; i < std::min(dims, v.size()); ++i) sum[i] += v[i];
    };
    add(blocks[seed].centroid);
    int64_t reference = ends[seed];
    for (std::size_t c = seed + 1; c < blocks.size(); ++c) {
      if (assigned[c]) continue;
      if (starts[c] - reference > span) break;
      if (similarity(running, blocks[c].centroid) < thr) continue;
      assigned[c] = true;
      members.push_back(c);
      reference = ends[c];
      add(blocks[c].centroid);
      running = EmbeddingEngine::centroid_of_sum(sum, members.size());
    }
    TopicCluster cluster;
    cluster.id = next_id++;
    cluster.date = std::string(date);
    std::vector<const ActivityBlock*> ptrs;
    for (std::size_t m : members) {
      const ActivityBlock& b = blocks[m];
      ptrs.push_back(&b);
      cluster.total_sec += b.duration_sec;
      if (std::find(cluster.apps.begin(), cluster.apps.end(), b.app) == cluster.apps.end())
        cluster.apps.push_back(b.app);
      cluster.block_ids.push_back(b.id);
    }
    cluster.label = infer_cluster_label(ptrs);
    cluster.centroid = std::move(running);
    for (std::size_t m : members) {
      blocks[m].cluster_id = cluster.id;
      blocks[m].cluster_label = cluster.label;
    }
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

float cluster_threshold(const std::vector<ActivityBlock>& blocks) {
  if (blocks.size() < 2) return 0.8f;
  const std::size_t n = blocks.size();
  std::vector<float> sims(n * (n - 1) / 2);
  std::vector<const std::vector<float>*> row;
  row.reserve(n);
  float* out = sims.data();
  for (std::size_t i = 0; i < n; ++i) {
    row.clear();
    for (std::size_t j = i + 1; j < n; ++j) row.push_back(&blocks[j].centroid);
    embeddings::similarities(blocks[i].centroid, row.data(), row.size(), out);
    out += row.size();
  }
  const std::size_t m = sims.size();
  const std::size_t at = std::min(m - 1, m * 65 / 100);
  std::nth_element(sims.begin(), sims.begin() + static_cast<std::ptrdiff_t>(at), sims.end());
  return sims[at];
}

}  // namespace app_lib::analytics::phase1::clustering
