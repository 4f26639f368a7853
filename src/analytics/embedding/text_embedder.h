#pragma once
// What the analyses need of a text-embedding model: unit vectors for a list of texts. The model
// engine is the real one; tests and benchmarks bring deterministic stand-ins.
#include <functional>
#include <memory>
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

// Opens an embedder for one job (the model's engine is built afresh and holds the process-wide
// engine permit until it goes). A cancelled token ends a wait or an inference with TaskCancelled.
using EmbedderFactory = std::function<Res<std::unique_ptr<TextEmbedder>>(const CancellationToken& cancel)>;

}  // namespace app_lib::analytics::phase1::embeddings
