#pragma once
// A deterministic stand-in for the embedding model: a text's vector is the normalised sum of one
// hashed direction per lower-case word, so texts sharing words lie close together and the same
// text always gives the same vector. It can be told to fail, and counts its uses.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/embedding/text_embedder.h"
#include "base/text_util.h"

namespace test_support {

class FakeEmbedder final : public app_lib::analytics::phase1::embeddings::TextEmbedder {
 public:
  static constexpr std::size_t kDim = 64;
  struct State {
    std::atomic<int> opened{0};
    std::atomic<int> texts{0};
    std::atomic<int> calls{0};  // embed_batch calls, failed ones too
    std::atomic<bool> fail{false};
    std::atomic<bool> not_a_number{false};  // vectors of NaN: clustering cannot score them
  };
  explicit FakeEmbedder(std::shared_ptr<State> st) : st_(std::move(st)) {}

  static std::vector<float> vector_of(const std::string& text) {
    std::vector<float> v(kDim, 0.0f);
    app_lib::text_util::for_each_alnum_word(app_lib::text_util::to_lower_unicode(text), [&](std::string_view w) {
      uint64_t h = 1469598103934665603ULL;
      for (unsigned char c : w) h = (h ^ c) * 1099511628211ULL;
      v[h % kDim] += (h >> 32) & 1 ? 1.0f : -1.0f;
      v[(h >> 8) % kDim] += 0.5f;
    });
    float n = 0;
    for (float x : v) n += x * x;
    n = std::sqrt(n);
    if (n > 0)
      for (float& x : v) x /= n;
    return v;
  }

  app_lib::Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) override {
    ++st_->calls;
    if (st_->fail) return app_lib::fail("fake embedder failed");
    std::vector<std::vector<float>> out;
    for (const auto& t : texts)
      out.push_back(st_->not_a_number ? std::vector<float>(kDim, std::nanf("")) : vector_of(t));
    st_->texts += static_cast<int>(texts.size());
    return out;
  }

  // A factory for the analyses, sharing `state` across the embedders it opens.
  static app_lib::analytics::phase1::embeddings::EmbedderFactory factory(std::shared_ptr<State> state) {
    return [state](const app_lib::CancellationToken&)
               -> app_lib::Res<std::unique_ptr<app_lib::analytics::phase1::embeddings::TextEmbedder>> {
      ++state->opened;
      return std::unique_ptr<app_lib::analytics::phase1::embeddings::TextEmbedder>(
          std::make_unique<FakeEmbedder>(state));
    };
  }

 private:
  std::shared_ptr<State> st_;
};

}  // namespace test_support
