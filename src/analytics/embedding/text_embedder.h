#pragma once
// What the analyses need of a text-embedding model: unit vectors for a list of texts. The model
// engine is the real one; tests and benchmarks bring deterministic stand-ins.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace app_lib::analytics::phase1::embeddings {

class TextEmbedder {
 public:
  virtual ~TextEmbedder() = default;
  // One vector per text, in input order; the vector of a text does not depend on the others.
  virtual Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) = 0;
};

// Opens an embedder for a job (the model's engine holds the process-wide engine permit until its
// last user goes). A cancelled token ends a wait or an inference with TaskCancelled.
using EmbedderFactory = std::function<Res<std::unique_ptr<TextEmbedder>>(const CancellationToken& cancel)>;

// One embedder for a chain of jobs (an hour's analysis and its follow-ups): the first job that
// asks opens it through `factory`, the later ones borrow it, so the model is loaded once. It goes
// when the last copy of the returned factory and the last borrowed embedder are gone. A failed
// open is not kept: the next ask tries again. The jobs take turns; none embeds concurrently.
inline EmbedderFactory kept_embedder(EmbedderFactory factory) {
  struct Kept {
    std::mutex mu;
    EmbedderFactory open;
    std::shared_ptr<TextEmbedder> embedder;
  };
  class Borrowed final : public TextEmbedder {
   public:
    explicit Borrowed(std::shared_ptr<TextEmbedder> e) : e_(std::move(e)) {}
    Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) override {
      return e_->embed_batch(texts);
    }

   private:
    std::shared_ptr<TextEmbedder> e_;
  };
  auto kept = std::make_shared<Kept>();
  kept->open = std::move(factory);
  return [kept](const CancellationToken& cancel) -> Res<std::unique_ptr<TextEmbedder>> {
    std::lock_guard lock(kept->mu);
    if (!kept->embedder) {
      auto opened = kept->open(cancel);
      if (!opened) return unexpected(std::move(opened).error());
      kept->embedder = std::move(*opened);
    }
    return std::unique_ptr<TextEmbedder>(std::make_unique<Borrowed>(kept->embedder));
  };
}

}  // namespace app_lib::analytics::phase1::embeddings
