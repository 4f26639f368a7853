#include "analytics/embedding/texts.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "base/text_util.h"

namespace app_lib::analytics::phase1::embeddings {

namespace {

// Compiled once on first use, shared read-only by every thread (matchers are per call).
const icu::RegexPattern& compiled(const char* pattern) {
  UErrorCode err = U_ZERO_ERROR;
  UParseError pe;
  auto* p = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), pe, err);
  if (U_FAILURE(err)) throw std::logic_error(std::string("bad built-in pattern ") + pattern);
  return *p;
}
const icu::RegexPattern& leading_counter() {
  static const icu::RegexPattern& p = compiled(R"(^\(\d+\)\s*)");
  return p;
}
const icu::RegexPattern& version_number() {
  static const icu::RegexPattern& p = compiled(R"(\bv?\d+\.\d+(\.\d+)?\b)");
  return p;
}

std::string replace(const icu::RegexPattern& p, const std::string& s, bool all) {
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  std::unique_ptr<icu::RegexMatcher> m(p.matcher(u, err));
  if (U_FAILURE(err)) return s;
  icu::UnicodeString r = all ? m->replaceAll(icu::UnicodeString(), err) : m->replaceFirst(icu::UnicodeString(), err);
  if (U_FAILURE(err)) return s;
  std::string out;
  return r.toUTF8String(out);
}

void cut_at_last(std::string& s, std::string_view sep, std::string_view app) {
  const std::string suffix = std::string(sep) + std::string(app);
  if (auto at = s.rfind(suffix); at != std::string::npos) s.resize(at);
}

}  // namespace

float similarity(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

void similarities(const std::vector<float>& a, const std::vector<float>* const* bs, std::size_t count, float* out) {
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const std::vector<float>&b0 = *bs[k], &b1 = *bs[k + 1], &b2 = *bs[k + 2], &b3 = *bs[k + 3];
    const std::size_t n = std::min(a.size(), b0.size());
    if (b1.size() != b0.size() || b2.size() != b0.size() || b3.size() != b0.size()) {
      for (std::size_t m = k; m < k + 4; ++m) out[m] = similarity(a, *bs[m]);
      continue;
    }
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      s0 += a[i] * b0[i];
      s1 += a[i] * b1[i];
      s2 += a[i] * b2[i];
      s3 += a[i] * b3[i];
    }
    out[k] = s0, out[k + 1] = s1, out[k + 2] = s2, out[k + 3] = s3;
  }
  for (; k < count; ++k) out[k] = similarity(a, *bs[k]);
}

std::string clean_window_title(std::string_view title, std::string_view app) {
  std::string s = text_util::utf8_lossy(title);
  cut_at_last(s, " \xE2\x80\x94 ", app);  // " — "
  cut_at_last(s, " - ", app);
  s = replace(leading_counter(), s, false);
  s = replace(version_number(), s, true);
  return std::string(text_util::trim_unicode(s));
}

std::string make_embedding_text(std::string_view title, std::string_view app) {
  const std::string c = clean_window_title(title, app);
  if (c.empty() || c == app) return "passage: " + std::string(app);
  return "passage: " + c + " [" + std::string(app) + "]";
}

float compute_adaptive_threshold(const std::vector<std::vector<float>>& vectors, double percentile) {
  const std::size_t n = vectors.size();
  if (n < 2) return 0.75f;
  std::vector<float> taken;
  const std::size_t total = n * (n - 1);
  const std::size_t step = total <= 401 ? 1 : std::max<std::size_t>(total / 400, 1);
  // Every step-th of the pairs (i < j) in row order, until 200: pair number m lies in the row i
  // whose first pair number `row_start` is the largest not above m.
  const std::size_t pairs = total / 2;
  std::size_t i = 0, row_start = 0;
  for (std::size_t m = 0; m < pairs && taken.size() < 200; m += step) {
    while (m - row_start >= n - 1 - i) row_start += n - 1 - i++;
    taken.push_back(similarity(vectors[i], vectors[i + 1 + (m - row_start)]));
  }
  if (taken.empty()) return 0.75f;
  std::sort(taken.begin(), taken.end());
  const std::size_t m = taken.size();
  const std::size_t index = std::min(m - 1, static_cast<std::size_t>(std::max(0.0, percentile * double(m) / 100.0)));
  return taken[index];
}

}  // namespace app_lib::analytics::phase1::embeddings
