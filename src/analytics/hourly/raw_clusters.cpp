#include "analytics/hourly/raw_clusters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "analytics/embedding/texts.h"
#include "analytics/hourly/advisor_text.h"
#include "analytics/hourly/duration.h"
#include "base/error.h"
#include "base/text_util.h"

namespace app_lib::analytics::hourly::pipeline {

namespace {

constexpr std::array<std::string_view, 14> kStopWords = {"the", "a",  "an",  "and", "or",   "in", "on",
                                                         "at",  "to", "for", "of",  "with", "is", "was"};

bool boundary(const std::string& s, std::size_t i) {
  return i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

template <class Count>
std::vector<std::string> top_by(const std::map<std::string, Count>& counts, std::size_t n) {
  std::vector<std::pair<std::string, Count>> v(counts.begin(), counts.end());
  // Descending count; the map's byte order among equals (stable).
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::min(n, v.size()); ++i) out.push_back(v[i].first);
  return out;
}

}  // namespace

std::optional<std::string> hh_mm(const std::string& datetime) {
  if (datetime.size() < 16 || !boundary(datetime, 11) || !boundary(datetime, 16)) return std::nullopt;
  return datetime.substr(11, 5);
}

std::vector<RawCluster> build_raw_clusters(const std::vector<HourRecord>& records,
                                           const std::vector<std::vector<float>>& embeddings,
                                           const std::vector<std::size_t>& labels,
                                           const std::vector<std::vector<float>>& centroids, std::size_t k,
                                           int64_t gap_cap_sec, int64_t median_gap_sec) {
  std::vector<std::vector<std::size_t>> members(k);
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] < k) members[labels[i]].push_back(i);
  for (const auto& m : members)
    for (std::size_t i : m)
      if (i >= records.size() || i >= embeddings.size())
        panic(fmt::format("raw clusters: member {} outside {} records", i, records.size()));

  // Term frequencies per cluster and cluster frequencies per word.
  std::vector<std::map<std::string, uint32_t>> tf(k);
  std::map<std::string, uint32_t> df;
  std::size_t clusters_with_members = 0;
  for (std::size_t j = 0; j < k; ++j) {
    if (members[j].empty()) continue;
    ++clusters_with_members;
    for (std::size_t i : members[j]) {
      const auto& r = records[i];
      const std::string text = text_util::to_lower_unicode(
          text_util::utf8_lossy(r.window_title) + " " +
          advisor_text::clean_ocr_text(r.ocr_text, advisor_text::kEmbedChars));
      text_util::for_each_alnum_word(text, [&](std::string_view w) {
        if (text_util::to_u32(w).size() < 4) return;
        if (std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end()) return;
        ++tf[j][std::string(w)];
      });
    }
    for (const auto& [w, _] : tf[j]) ++df[w];
  }
  const float n_clusters = static_cast<float>(std::max<std::size_t>(clusters_with_members, 1));

  std::vector<RawCluster> out;
  for (std::size_t j = 0; j < k; ++j) {
    const auto& m = members[j];
    if (m.empty()) continue;
    if (j >= centroids.size()) panic(fmt::format("raw clusters: no centroid for label {}", j));
    RawCluster c;
    c.cluster_id = j;
    c.size = m.size();
    const auto& first = records[m.front()];
    const auto& last = records[m.back()];
    c.start_label = hh_mm(first.datetime).value_or(first.datetime);
    c.end_label = hh_mm(last.datetime).value_or(last.datetime);
    std::vector<int64_t> ts;
    for (std::size_t i : m) ts.push_back(records[i].timestamp);
    c.first_ts = *std::min_element(ts.begin(), ts.end());
    c.last_ts = *std::max_element(ts.begin(), ts.end());
    std::vector<int64_t> ordered = ts;
    std::sort(ordered.begin(), ordered.end());
    c.est_active_min = static_cast<double>(duration::capped_active_sec(ordered, gap_cap_sec, median_gap_sec)) / 60.0;

    std::map<std::string, float> scores;
    for (const auto& [w, count] : tf[j]) {
      const float idf = std::log((n_clusters + 1.0f) / (static_cast<float>(df[w]) + 1.0f)) + 1.0f;
      scores[w] = idf * static_cast<float>(count);
    }
    c.top_terms = top_by(scores, 12);

    std::vector<std::pair<float, std::size_t>> ranked;
    for (std::size_t i : m)
      if (!text_util::trim_unicode(text_util::utf8_lossy(records[i].ocr_text)).empty())
        ranked.emplace_back(phase1::embeddings::similarity(embeddings[i], centroids[j]), i);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t s = 0; s < std::min<std::size_t>(13, ranked.size()); ++s) {
      const auto& r = records[ranked[s].second];
      c.sample_content.push_back(fmt::format("{} [{}] {} | {}", hh_mm(r.datetime).value_or("??:??"), r.app,
                                             r.window_title,
                                             advisor_text::clean_ocr_text(r.ocr_text, advisor_text::kSampleChars)));
    }

    std::map<std::string, uint64_t> apps;
    for (std::size_t i : m) ++apps[records[i].app];
    c.top_apps = top_by(apps, 3);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace app_lib::analytics::hourly::pipeline
