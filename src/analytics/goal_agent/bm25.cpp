#include "analytics/goal_agent/bm25.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace app_lib::analytics::goal_agent::bm25 {

namespace {
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!ascii_letter(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && ascii_letter(text[j])) ++j;
    if (j - i >= 3) {
      std::string term(text.substr(i, j - i));
      for (char& c : term) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      out.push_back(std::move(term));
    }
    i = j;
  }
  return out;
}

Bm25::Bm25(const std::vector<std::string>& documents) {
  docs_.reserve(documents.size());
  std::size_t total = 0;
  std::unordered_map<std::string, std::size_t> df;
  for (const auto& d : documents) {
    auto tokens = tokenize(d);
    total += tokens.size();
    std::unordered_set<std::string_view> seen;
    for (const auto& t : tokens)
      if (seen.insert(t).second) ++df[t];
    docs_.push_back(std::move(tokens));
  }
  const double n = static_cast<double>(docs_.size());
  avgdl_ = docs_.empty() ? 0.0 : static_cast<double>(total) / n;
  for (const auto& [term, count] : df) {
    const double f = static_cast<double>(count);
    idf_.emplace(term, std::log((n - f + 0.5) / (f + 0.5) + 1.0));
  }
}

double Bm25::idf(const std::string& term) const {
  auto it = idf_.find(term);
  return it == idf_.end() ? 0.0 : it->second;
}

std::vector<Hit> Bm25::search(std::string_view query, std::size_t k) const {
  const auto terms = tokenize(query);
  std::vector<Hit> hits;
  if (terms.empty()) return hits;
  std::vector<double> term_idf;
  term_idf.reserve(terms.size());
  for (const auto& t : terms) term_idf.push_back(idf(t));
  const double norm_avgdl = std::max(avgdl_, 1.0);
  std::unordered_map<std::string_view, double> tf;
  for (std::size_t i = 0; i < docs_.size(); ++i) {
    const auto& doc = docs_[i];
    if (doc.empty()) continue;
    tf.clear();
    for (const auto& t : doc) tf[t] += 1.0;
    const double dl = static_cast<double>(doc.size());
    double score = 0.0;
    for (std::size_t q = 0; q < terms.size(); ++q) {
      auto it = tf.find(terms[q]);
      if (it == tf.end()) continue;
      const double f = it->second;
      score += term_idf[q] * f * (kK1 + 1.0) / (f + kK1 * (1.0 - kB + kB * dl / norm_avgdl));
    }
    if (score > 0.0) hits.push_back({i, score});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  if (hits.size() > k) hits.resize(k);
  return hits;
}

}  // namespace app_lib::analytics::goal_agent::bm25
