#pragma once
// Entity recognition over a text of any length: the recogniser takes at most 180 words, so a
// longer text is read in windows of 180 words every 132 words (48 shared, so a name cut at one
// window's edge is whole in the next); each (lower-cased text, class) is kept once.
//
//   auto model = ner::instance::get_or_init(deps, data_dir);
//   std::vector<NerSpan> spans = ner::runner::run_ner_long(**model, transcript);  // blocking
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ner/recogniser.h"

namespace app_lib::ner::runner {

inline constexpr std::size_t kWindowWords = 180;
inline constexpr std::size_t kWindowStep = 132;

// One recognised span; offsets are not kept, as a merged list spans several windows.
struct NerSpan {
  std::string text;    // as in the window text the model saw
  std::string class_;  // one of ner::kLabels
  float score = 0.0f;
  bool operator==(const NerSpan&) const = default;
};

std::vector<NerSpan> collect_spans(const std::vector<RawSpan>& spans);

// The window texts: the text itself up to 180 words, else the word windows re-joined with spaces.
std::vector<std::string> windows(std::string_view text);

// Windows in order, each window's spans by start; a window that fails is logged and skipped.
// Processor-heavy: run it on the blocking pool.
std::vector<NerSpan> run_ner_long(const Recogniser& model, std::string_view text);

}  // namespace app_lib::ner::runner
