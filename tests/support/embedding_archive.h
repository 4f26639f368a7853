#pragma once
// The embedding model's archive as the model host would serve it, built at test time: a tokenizer
// trained here, a one-layer encoder with the real model's inputs and output, and the config files,
// under the model's folder name (or another, or with files replaced).
//
//   std::string tgz = test_support::embedding_model_tgz();
//   backend.script("/models/multilingual-e5-small-v1.tgz", Answer::streamed_in(tgz, 4096, true));
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "models/model_setup.h"
#include "support/fixtures.h"
#include "support/test_support.h"
#include "support/tgz.h"

namespace test_support {

// The five files by name, generated once per test run (training the tokenizer takes a moment).
inline const std::map<std::string, std::string>& embedding_model_files() {
  static const std::map<std::string, std::string> files = [] {
    TempDir dir;
    const std::filesystem::path folder = dir / "model";
    make_unigram_tokenizer(folder);
    make_encoder_model(folder, {"--vocab", "198", "--token-types"});
    std::map<std::string, std::string> out;
    for (std::string_view name : app_lib::model_setup::kRequiredFiles)
      out[std::string(name)] = read_file(folder / std::string(name));
    return out;
  }();
  return files;
}

// The archive: one top folder holding the files; `replace` swaps contents by name (an empty text
// leaves that file empty).
inline std::string embedding_model_tgz(const std::string& top = std::string(app_lib::model_setup::kModelFolder),
                                       const std::map<std::string, std::string>& replace = {}) {
  std::vector<TarEntry> entries{TarEntry::dir(top)};
  for (const auto& [name, data] : embedding_model_files()) {
    auto it = replace.find(name);
    entries.push_back(TarEntry::file(top + "/" + name, it == replace.end() ? data : it->second));
  }
  return make_tgz(entries);
}

}  // namespace test_support
