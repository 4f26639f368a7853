#pragma once
// The benchmarks' embedding model: a random-weight encoder of the real model's shape (12 layers,
// hidden 384, 12 heads, feed-forward 1,536, 512 positions) generated at run time with Debian's
// python3-onnx and numpy, beside a Unigram tokenizer trained at run time. The vocabulary is
// 32,000 tokens (the same cost per token as the full model) or, with ORVO_BENCH_FULL_VOCAB=1, the
// full 250,037 (about 470 MB on disk).
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analytics/embedding/engine.h"
#include "analytics/embedding/tokenizer.h"
#include "base/file_io.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace bench_model {

inline bool full_vocab() {
  const char* v = std::getenv("ORVO_BENCH_FULL_VOCAB");
  return v && std::string(v) == "1";
}

// A data folder whose embedding cache holds the model; built once per process.
inline const std::filesystem::path& data_dir() {
  static test_support::TempDir dir;
  static const bool built = [] {
    namespace emb = app_lib::analytics::phase1::embeddings;
    const auto folder = emb::model_cache_dir(dir.path()) / std::string(emb::kModelFolder);
    test_support::make_unigram_tokenizer(folder);
    test_support::run_fixture_script("make_encoder_model.py",
                                     {folder.string(), "--vocab", full_vocab() ? "250037" : "32000", "--hidden", "384",
                                      "--layers", "12", "--heads", "12", "--ffn", "1536", "--positions", "514",
                                      "--token-types"});
    return true;
  }();
  (void)built;
  return dir.path();
}

inline app_lib::analytics::phase1::embeddings::Tokenizer tokenizer() {
  namespace emb = app_lib::analytics::phase1::embeddings;
  const auto folder = emb::model_cache_dir(data_dir()) / std::string(emb::kModelFolder);
  auto read = [&](const char* n) { return **app_lib::file_io::read_if_exists(folder / n); };
  return *emb::Tokenizer::from_files(read("tokenizer.json"), read("special_tokens_map.json"),
                                     read("tokenizer_config.json"));
}

// Texts of about `tokens` tokens each, varied.
inline std::vector<std::string> texts(std::size_t n, std::size_t tokens, const std::string& prefix = "passage: ") {
  const auto tok = tokenizer();
  const std::vector<std::string> words = {
      "budget", "report", "quarterly", "отчёт", "сборка",  "terminal", "server", "deployment", "schedule", "2024",
      "Editor", "review", "build",     "logs",  "команда", "release",  "notes",  "figures",    "market",   "chat"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string t = prefix;
    for (std::size_t w = 0; tok.encode(t).size() < tokens; ++w)
      t += words[(i * 7 + w * 3 + w / 5) % words.size()] + " ";
    out.push_back(t);
  }
  return out;
}

// Texts of exactly `count` words each.
inline std::vector<std::string> word_texts(std::size_t n, std::size_t count) {
  const std::vector<std::string> words = {"budget",   "report", "quarterly",  "отчёт",    "сборка",
                                          "terminal", "server", "deployment", "schedule", "2024",
                                          "Editor",   "review", "build",      "logs"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string t = "passage:";
    for (std::size_t w = 0; w < count; ++w) t += " " + words[(i + w * 5) % words.size()];
    out.push_back(t);
  }
  return out;
}

inline double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

inline bool targets_apply() { return std::thread::hardware_concurrency() >= 8; }

}  // namespace bench_model
