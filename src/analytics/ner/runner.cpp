#include "analytics/ner/runner.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::ner::runner {

namespace {
constexpr std::string_view kTarget = "app_lib::ner::runner";

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, begin = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t len = std::max<std::size_t>(1, text_util::utf8_len(text, i));
    const std::u32string c = text_util::to_u32(text.substr(i, len));
    if (!c.empty() && text_util::is_white_space(c[0])) {
      if (begin != std::string_view::npos) words.push_back(text.substr(begin, i - begin));
      begin = std::string_view::npos;
    } else if (begin == std::string_view::npos) {
      begin = i;
    }
    i += len;
  }
  if (begin != std::string_view::npos) words.push_back(text.substr(begin));
  return words;
}
}  // namespace

std::vector<NerSpan> collect_spans(const std::vector<RawSpan>& spans) {
  std::vector<NerSpan> out;
  out.reserve(spans.size());
  for (const auto& s : spans) out.push_back({s.text, s.label, s.prob});
  return out;
}

std::vector<std::string> windows(std::string_view text) {
  const std::vector<std::string_view> words = white_space_words(text);
  if (words.size() <= kWindowWords) return {std::string(text)};
  std::vector<std::string> out;
  for (std::size_t start = 0;; start += kWindowStep) {
    const std::size_t end = std::min(words.size(), start + kWindowWords);
    std::string w;
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) w += ' ';
      w += words[i];
    }
    out.push_back(std::move(w));
    if (end == words.size()) break;
  }
  return out;
}

std::vector<NerSpan> run_ner_long(const Recogniser& model, std::string_view text) {
  std::vector<NerSpan> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string& window : windows(text)) {
    auto found = model.recognise(window);
    if (!found) {
      if (found.error().at_input)
        log::warn(kTarget, "[ner] TextInput::from_str failed: {}", found.error().message);
      else
        log::warn(kTarget, "[ner] inference failed: {}", found.error().message);
      continue;
    }
    std::vector<RawSpan> spans = std::move(*found);
    std::stable_sort(spans.begin(), spans.end(), [](const RawSpan& a, const RawSpan& b) { return a.start < b.start; });
    for (NerSpan& s : collect_spans(spans))
      if (seen.emplace(text_util::to_lower_unicode(s.text), s.class_).second) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace app_lib::ner::runner
