#pragma once
// The small text and vector rules every analysis shares: the text embedded for a window, the
// normalised mean and similarity of vectors, the adaptive similarity threshold of a day, and the
// digest that keys cached embeddings.
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"

namespace app_lib::analytics::phase1 {

// The day analysis keys cached vectors with the digest of a record's text.
using app_lib::sha256_hex;

}  // namespace app_lib::analytics::phase1

namespace app_lib::analytics::phase1::embeddings {

// Dot product over the common prefix (cosine similarity for the engine's unit vectors); an empty
// vector has similarity 0 with everything.
float similarity(const std::vector<float>& a, const std::vector<float>& b);
// similarity(a, b) for every b of `bs`, each summed in the same order as one call (so the same
// values), several at a time: the sums of one row of a pair table do not wait on each other.
void similarities(const std::vector<float>& a, const std::vector<float>* const* bs, std::size_t count, float* out);

// The title without a trailing " — {app}" or " - {app}" (cut at the last occurrence), a leading
// "(12) " counter and version numbers such as "v2.1" or "1.4.2"; trimmed, inner blanks kept.
std::string clean_window_title(std::string_view title, std::string_view app);

// "passage: {cleaned title} [{app}]", or "passage: {app}" when the cleaned title is empty or the
// app itself ("passage: " is the document prefix the E5 models expect).
std::string make_embedding_text(std::string_view title, std::string_view app);

// The similarity at `percentile` of at most 200 sampled pairs (0.75 with fewer than two vectors).
float compute_adaptive_threshold(const std::vector<std::vector<float>>& vectors, double percentile);

}  // namespace app_lib::analytics::phase1::embeddings
