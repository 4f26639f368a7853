#pragma once
// The entity model's archive as the model host would serve it, built at test time: a graph with
// the recogniser's inputs and output whose scores are a fixed function of word position, and a
// small tokenizer.json (tests/fixtures/make_ner_model.py says which spans it finds).
//
//   backend.set_fallback("/m/gliner-v1.tgz", Answer::streamed_in(test_support::ner_model_tgz(), 1024, true));
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/test_support.h"
#include "support/tgz.h"

namespace test_support {

// The model folder (read only), generated once for the build.
inline const std::filesystem::path& ner_model_dir() {
  static const std::filesystem::path folder = shared_fixture(
      {"make_ner_model.py"}, {},
      [](const std::filesystem::path& out) { run_fixture_script("make_ner_model.py", {out.string()}); });
  return folder;
}

inline std::string ner_model_tgz() {
  std::vector<TarEntry> entries{TarEntry::dir("gliner-v1")};
  for (const char* name : {"models_quantized.onnx", "tokenizer.json"})
    entries.push_back(TarEntry::file(std::string("gliner-v1/") + name, read_file(ner_model_dir() / name)));
  return make_tgz(entries);
}

}  // namespace test_support
