#include "analytics/episode_expander/index.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "base/text_util.h"

namespace app_lib::analytics::episode_expander::index {

namespace {

double norm(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s);
}

}  // namespace

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  const double na = norm(a), nb = norm(b);
  if (na == 0 || nb == 0) return 0.0f;
  double dot = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) dot += static_cast<double>(a[i]) * b[i];
  return static_cast<float>(dot / (na * nb));
}

OcrIndex::OcrIndex(std::span<const OcrIndexEntry> entries, std::span<const std::vector<float>> vectors)
    : entries_(entries), vectors_(vectors), n_(std::min(entries.size(), vectors.size())) {}

std::optional<std::string> OcrIndex::embedded_text(std::string_view query) {
  const std::string valid = text_util::utf8_lossy(query);
  const std::string_view trimmed = text_util::trim_unicode(valid);
  if (trimmed.empty()) return std::nullopt;
  return "query: " + std::string(trimmed);
}

void OcrIndex::embed_queries(phase1::embeddings::TextEmbedder& engine, const std::vector<std::string>& queries) {
  if (empty()) return;
  std::vector<std::string> texts;
  for (const auto& q : queries) {
    auto t = embedded_text(q);
    if (t && !queries_.contains(*t) && std::find(texts.begin(), texts.end(), *t) == texts.end())
      texts.push_back(std::move(*t));
  }
  if (texts.empty()) return;
  auto vectors = engine.embed_batch(texts);
  if (!vectors) {
    embed_error_ = std::move(vectors).error();
    return;
  }
  for (std::size_t i = 0; i < texts.size() && i < vectors->size(); ++i)
    queries_.emplace(std::move(texts[i]), std::move((*vectors)[i]));
}

Res<std::vector<Hit>> OcrIndex::search(std::string_view query, std::size_t k) const {
  auto text = embedded_text(query);
  if (empty() || !text) return std::vector<Hit>{};
  auto found = queries_.find(*text);
  if (found == queries_.end() || found->second.empty()) {
    if (embed_error_) return unexpected(*embed_error_);
    return fail("query embedding returned empty");
  }
  const std::vector<float>& q = found->second;
  std::vector<std::pair<float, std::size_t>> scored;
  scored.reserve(n_);
  for (std::size_t i = 0; i < n_; ++i) scored.emplace_back(vectors_[i].empty() ? 0.0f : cosine(q, vectors_[i]), i);
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < std::min(k, scored.size()); ++i)
    hits.push_back({&entries_[scored[i].second], scored[i].first});
  return hits;
}

}  // namespace app_lib::analytics::episode_expander::index
