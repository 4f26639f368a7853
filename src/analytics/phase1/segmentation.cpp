#include "analytics/phase1/segmentation.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "analytics/embedding/engine.h"
#include "analytics/embedding/texts.h"
#include "apps/app_categories.h"
#include "base/text_util.h"

namespace app_lib::analytics::phase1::segmentation {

namespace {

using embeddings::EmbeddingEngine;
using embeddings::similarity;

constexpr int64_t kMaxIntervalSec = 180;  // longer pauses inside a block count this much
constexpr int64_t kFallbackIntervalSec = 5;
constexpr int64_t kKeyboardSlackMs = 30'000;
constexpr int64_t kMicroBlockSec = 60;
constexpr std::size_t kBlockKeywords = 6;
constexpr std::size_t kMergedKeywords = 8;

constexpr std::array<std::string_view, 31> kStopWords = {
    "the", "a",    "an",   "and",  "or", "in", "on",   "at", "to",  "for", "of",   "with",  "is",   "was", "be", "are",
    "has", "have", "this", "that", "it", "by", "from", "as", "com", "www", "http", "https", "html", "org", "net"};

int64_t median_interval(const std::vector<OcrRecord>& records) {
  std::vector<int64_t> d;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const int64_t diff = records[i].timestamp - records[i - 1].timestamp;
    if (diff >= 1 && diff <= kMaxIntervalSec) d.push_back(diff);
  }
  if (d.empty()) return kFallbackIntervalSec;
  std::sort(d.begin(), d.end());
  return d[d.size() / 2];
}

double typing_ratio(const std::vector<KeyboardWindow>& keyboard, int64_t first_ts, int64_t last_ts) {
  const int64_t lo = first_ts * 1000, hi = last_ts * 1000 + kKeyboardSlackMs;
  int64_t in_range = 0, active = 0;
  for (const auto& w : keyboard) {
    if (w.timestamp_ms < lo || w.timestamp_ms > hi) continue;
    ++in_range;
    const float interval = static_cast<float>(w.interval_sec);
    const float keys = static_cast<float>(w.keystrokes);
    if (interval >= 0.1f && keys / (interval / 60.0f) >= 5.0f) ++active;
  }
  return in_range == 0 ? 0.0 : static_cast<double>(active) / static_cast<double>(in_range);
}

std::string browser_class(const std::string& category, double typing) {
  if (category != "browser") return "n/a";
  if (typing >= 0.3) return "active_browser";
  if (typing >= 0.05) return "reading_browser";
  return "passive_browser";
}

// Folds `b` into `a` (the earlier of the two), which keeps its identity and classification.
void fold_into(ActivityBlock& a, const ActivityBlock& b) {
  a.duration_sec += b.duration_sec;
  a.start_time = std::min(a.start_time, b.start_time);
  a.end_time = std::max(a.end_time, b.end_time);
  for (const auto& k : b.keywords)
    if (std::find(a.keywords.begin(), a.keywords.end(), k) == a.keywords.end()) a.keywords.push_back(k);
  if (a.keywords.size() > kMergedKeywords) a.keywords.resize(kMergedKeywords);
  a.typing_ratio = (a.typing_ratio + b.typing_ratio) / 2.0;
  if (!a.centroid.empty() && !b.centroid.empty()) a.centroid = EmbeddingEngine::centroid({a.centroid, b.centroid});
}

}  // namespace

std::vector<std::string> extract_keywords(std::string_view text, std::size_t n) {
  // Counted in first-seen order, so equal counts keep the order of the text.
  std::vector<std::pair<std::string, int64_t>> counts;
  std::unordered_map<std::string, std::size_t> index;
  text_util::for_each_alnum_word(text_util::to_lower_unicode(text), [&](std::string_view w) {
    if (w.size() <= 2) return;
    if (std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end()) return;
    auto [it, added] = index.try_emplace(std::string(w), counts.size());
    if (added) counts.emplace_back(std::string(w), 0);
    ++counts[it->second].second;
  });
  std::stable_sort(counts.begin(), counts.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::min(n, counts.size()); ++i) out.push_back(std::move(counts[i].first));
  return out;
}

ActivityBlock build_block(const std::vector<OcrRecord>& records, const std::vector<std::vector<float>>& embeddings,
                          const AppCategoriesConfig& categories, const std::vector<KeyboardWindow>& keyboard,
                          std::string_view date, std::size_t start, std::size_t end, int64_t median) {
  ActivityBlock b;
  b.date = std::string(date);
  b.app = records[start].app;
  b.app_category = app_categories::get_category(categories, b.app);
  b.start_time = records[start].datetime;
  b.end_time = records[end - 1].datetime;
  b.duration_sec = median;
  for (std::size_t k = start + 1; k < end; ++k)
    b.duration_sec += std::min(std::max<int64_t>(records[k].timestamp - records[k - 1].timestamp, 0), kMaxIntervalSec);

  std::vector<std::vector<float>> vectors(embeddings.begin() + static_cast<std::ptrdiff_t>(start),
                                          embeddings.begin() + static_cast<std::ptrdiff_t>(end));
  b.centroid = EmbeddingEngine::centroid(vectors);
  double sum = 0.0;
  for (std::size_t k = start; k + 1 < end; ++k) sum += similarity(embeddings[k], embeddings[k + 1]);
  b.topic_consistency = end - start > 1 ? sum / static_cast<double>(end - start - 1) : 0.0;

  std::string text;
  for (std::size_t k = start; k < end; ++k) {
    if (k > start) text += ' ';
    text += records[k].window_title;
    text += ' ';
    text += records[k].ocr_text;
  }
  b.keywords = extract_keywords(text, kBlockKeywords);
  b.typing_ratio = typing_ratio(keyboard, records[start].timestamp, records[end - 1].timestamp);
  b.browser_class = browser_class(b.app_category, b.typing_ratio);
  return b;
}

std::vector<ActivityBlock> segment(const std::vector<OcrRecord>& records,
                                   const std::vector<std::vector<float>>& embeddings,
                                   const AppCategoriesConfig& categories, int64_t max_gap_sec,
                                   const std::vector<KeyboardWindow>& keyboard, float sim_threshold,
                                   std::string_view date) {
  std::vector<ActivityBlock> blocks;
  if (records.empty()) return blocks;
  const int64_t max_gap = max_gap_sec > 0 ? max_gap_sec : kDefaultMaxGapSec;
  const int64_t median = median_interval(records);
  std::size_t start = 0;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const bool cut = records[i].app != records[i - 1].app ||
                     records[i].timestamp - records[i - 1].timestamp > max_gap ||
                     similarity(embeddings[i - 1], embeddings[i]) < sim_threshold;
    if (!cut) continue;
    blocks.push_back(build_block(records, embeddings, categories, keyboard, date, start, i, median));
    start = i;
  }
  blocks.push_back(build_block(records, embeddings, categories, keyboard, date, start, records.size(), median));
  return blocks;
}

std::vector<ActivityBlock> merge_micro_blocks(std::vector<ActivityBlock> blocks) {
  for (;;) {
    if (blocks.size() < 2) return blocks;
    auto micro = std::find_if(blocks.begin(), blocks.end(),
                              [](const ActivityBlock& b) { return b.duration_sec < kMicroBlockSec; });
    if (micro == blocks.end()) return blocks;
    const std::size_t j = static_cast<std::size_t>(micro - blocks.begin());
    std::size_t partner;
    if (j == 0) {
      partner = 1;
    } else if (j == blocks.size() - 1) {
      partner = j - 1;
    } else if (blocks[j - 1].app == blocks[j].app) {
      partner = j - 1;
    } else if (blocks[j + 1].app == blocks[j].app) {
      partner = j + 1;
    } else {
      const float prev = similarity(blocks[j].centroid, blocks[j - 1].centroid);
      const float next = similarity(blocks[j].centroid, blocks[j + 1].centroid);
      partner = next > prev ? j + 1 : j - 1;
    }
    const std::size_t keep = std::min(j, partner), gone = std::max(j, partner);
    fold_into(blocks[keep], blocks[gone]);
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(gone));
  }
}

}  // namespace app_lib::analytics::phase1::segmentation
