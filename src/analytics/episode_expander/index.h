#pragma once
// The hour's recognised screen texts and the vectors the hour analysis made for them, searched by
// cosine similarity with a query's vector. The query vectors are made up front, in one batch, so
// the embedding engine (and its process-wide permit) is held only for that and not while the
// model calls that use the hits are awaited.
//
//   OcrIndex index(entries, vectors);            // both borrowed for the index's lifetime
//   index.embed_queries(engine, {q1, q2});       // the engine may go afterwards
//   auto hits = index.search(q1, 3);             // best first
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/embedding/text_embedder.h"
#include "analytics/hourly/hour_data.h"
#include "base/error.h"

namespace app_lib::analytics::episode_expander::index {

// One record of the hour with non-blank recognised text (date-time, app, window title, text,
// timestamp), as the hour analysis hands it over.
using OcrIndexEntry = hourly::pipeline::HourRecord;

struct Hit {
  const OcrIndexEntry* entry = nullptr;
  float score = 0.0f;
};

// The dot product over the common prefix divided by both full-length norms; 0 when a norm is 0.
float cosine(const std::vector<float>& a, const std::vector<float>& b);

class OcrIndex {
 public:
  // Only the first min(entries, vectors) pairs take part.
  OcrIndex(std::span<const OcrIndexEntry> entries, std::span<const std::vector<float>> vectors);

  bool empty() const { return n_ == 0; }
  // "query: " and the trimmed query; nothing for a blank query (a search of it embeds nothing).
  static std::optional<std::string> embedded_text(std::string_view query);

  // Embeds the texts of the queries a search will need, each once, in one call. An engine failure
  // is kept and answered by every search that needed it. Nothing is embedded for an empty index.
  void embed_queries(phase1::embeddings::TextEmbedder& engine, const std::vector<std::string>& queries);

  // At most k hits, best first, equal scores in record order; empty for an empty index or a blank
  // query. A query whose vector was not made: the engine's error, or "query embedding returned empty".
  Res<std::vector<Hit>> search(std::string_view query, std::size_t k) const;

 private:
  std::span<const OcrIndexEntry> entries_;
  std::span<const std::vector<float>> vectors_;
  std::size_t n_ = 0;
  std::map<std::string, std::vector<float>, std::less<>> queries_;  // by embedded text
  std::optional<Error> embed_error_;
};

}  // namespace app_lib::analytics::episode_expander::index
