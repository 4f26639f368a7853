// The embedding engine on real ONNX Runtime over a small generated encoder with the real model's
// inputs and output, checked against a numpy forward pass.
#include "analytics/embedding/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "analytics/embedding/tokenizer.h"
#include "base/file_io.h"
#include "base/logging.h"
#include "json/json.h"
#include "support/fixtures.h"
#include "support/test_support.h"
#include "support/thread_wait.h"

namespace engine_test {
namespace {

namespace emb = app_lib::analytics::phase1::embeddings;
namespace file_io = app_lib::file_io;
namespace json = app_lib::json;
using app_lib::TaskCancelled;

std::string read(const std::filesystem::path& p) { return **file_io::read_if_exists(p); }

// A cache folder holding the model folder: the tokenizer trained here and a one-layer encoder.
struct ModelCache {
  test_support::TempDir dir;
  std::filesystem::path folder = dir / std::string(emb::kModelFolder);
  explicit ModelCache(std::vector<std::string> extra = {}) {
    test_support::make_unigram_tokenizer(folder);
    std::vector<std::string> args{"--vocab", "198", "--token-types"};
    args.insert(args.end(), extra.begin(), extra.end());
    test_support::make_encoder_model(folder, args);
  }
  emb::EmbeddingEngine engine(emb::EngineOptions o = {}) const {
    auto e = emb::EmbeddingEngine::create(dir.path(), std::move(o));
    if (!e) throw std::runtime_error(e.error().to_string());
    return std::move(*e);
  }
};

std::vector<std::string> mixed_texts(size_t n) {
  const std::vector<std::string> words = {"budget", "отчёт",       "build",    "server", "сборка",
                                          "2024",   "Report.docx", "terminal", "писал",  "release"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string t = "passage:";
    const size_t len = 1 + (i * 37) % 90;  // 1 .. 90 words
    for (size_t w = 0; w < len; ++w) t += " " + words[(i + w * 7) % words.size()];
    out.push_back(t);
  }
  return out;
}

double max_diff(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 1e9;
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(double(a[i]) - double(b[i])));
  return m;
}

}  // namespace

TEST(EmbeddingEngine, VectorsMatchTheReferenceAndDoNotDependOnTheBatch) {
  ModelCache cache;
  const std::vector<std::string> probes = {"passage: Inbox [Mail]", "Просматривал квартальный отчёт о бюджете", "",
                                           mixed_texts(1000).back()};
  // The reference pass over our tokenizer's ids (the tokenizer has its own test).
  auto tok = emb::Tokenizer::from_files(read(cache.folder / "tokenizer.json"),
                                        read(cache.folder / "special_tokens_map.json"),
                                        read(cache.folder / "tokenizer_config.json"));
  ASSERT_TRUE(tok);
  json::Array id_lists;
  for (const auto& p : probes) {
    json::Array ids;
    for (int64_t id : tok->encode(p)) ids.emplace_back(id);
    id_lists.emplace_back(std::move(ids));
  }
  ASSERT_TRUE(file_io::replace_atomic(cache.dir / "ids.json", json::to_text(json::Value(id_lists))));
  test_support::run_fixture_script("make_encoder_model.py",
                                   {(cache.dir / "ref").string(), "--vocab", "198", "--token-types", "--reference",
                                    (cache.dir / "ids.json").string(), (cache.dir / "ref.json").string()});
  auto reference = json::from_text<std::vector<std::vector<float>>>(read(cache.dir / "ref.json"));
  ASSERT_TRUE(reference) << reference.error().text();

  app_lib::log::Capture logs;
  std::optional<emb::EmbeddingEngine> engine = cache.engine({.intra_op_threads = 2});
  EXPECT_TRUE(logs.contains(app_lib::log::Level::info, "[embeddings] Initializing model from " + cache.folder.string(),
                            emb::kLogTarget));
  EXPECT_TRUE(logs.contains(app_lib::log::Level::info, "[embeddings] Model initialized", emb::kLogTarget));
  EXPECT_EQ(engine->dimension(), 16u);

  auto alone = engine->embed_batch(probes);
  ASSERT_TRUE(alone) << alone.error().to_string();
  ASSERT_EQ(alone->size(), probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_LT(max_diff((*alone)[i], (*reference)[i]), 1e-5) << i;
    double norm = 0;
    for (float x : (*alone)[i]) norm += double(x) * x;
    EXPECT_NEAR(norm, 1.0, 1e-5);
  }

  // The same texts scattered among 300 others of mixed lengths: several internal batches.
  std::vector<std::string> many = mixed_texts(300);
  const size_t at[] = {0, 131, 257, 299};
  for (size_t i = 0; i < probes.size(); ++i) many[at[i]] = probes[i];
  auto among = engine->embed_batch(many);
  ASSERT_TRUE(among) << among.error().to_string();
  ASSERT_EQ(among->size(), many.size());
  for (size_t i = 0; i < probes.size(); ++i) EXPECT_LT(max_diff((*among)[at[i]], (*alone)[i]), 1e-5) << i;

  // Bounds so tight that every text runs alone give the same vectors.
  engine.reset();
  engine = cache.engine({.max_batch_texts = 3, .max_padded_tokens = 16, .max_attention_cost = 64});
  auto single = engine->embed_batch(many);
  ASSERT_TRUE(single);
  for (size_t i = 0; i < many.size(); ++i) EXPECT_LT(max_diff((*single)[i], (*among)[i]), 1e-5) << i;
}

TEST(EmbeddingEngine, MissingFilesJunkModelsAndOtherTokenizersAreClearErrors) {
  for (std::string_view name : emb::kModelFiles) {
    ModelCache cache;
    std::filesystem::remove(cache.folder / name);
    auto e = emb::EmbeddingEngine::create(cache.dir.path());
    ASSERT_FALSE(e) << name;
    EXPECT_EQ(e.error().message(), "read " + (cache.folder / name).string());
    EXPECT_EQ(file_io::os_code(e.error()), ENOENT);
  }
  ModelCache cache;
  ASSERT_TRUE(file_io::replace_atomic(cache.folder / "model.onnx", "not a model at all"));
  auto junk = emb::EmbeddingEngine::create(cache.dir.path());
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().to_string().starts_with("load model.onnx: ")) << junk.error().to_string();

  ModelCache bpe;
  auto root = *json::parse_value(read(bpe.folder / "tokenizer.json"));
  root["model"]["type"] = "WordPiece";
  ASSERT_TRUE(file_io::replace_atomic(bpe.folder / "tokenizer.json", json::to_text(root)));
  auto other = emb::EmbeddingEngine::create(bpe.dir.path());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(), "tokenizer.json: unsupported model WordPiece");

  ModelCache wide({"--config-hidden", "384"});
  auto mismatch = emb::EmbeddingEngine::create(wide.dir.path());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "model.onnx: hidden size 16 differs from config.json's 384");
}

TEST(EmbeddingEngine, OneEngineAtATime) {
  ModelCache cache;
  std::optional<emb::EmbeddingEngine> first = cache.engine();
  EXPECT_TRUE(emb::engine_permit().is_held());

  // A second create waits until the first engine is dropped.
  std::atomic<bool> second_built{false};
  std::atomic<pid_t> tid{0};
  std::thread t([&] {
    tid = test_support::current_tid();
    auto second = emb::EmbeddingEngine::create(cache.dir.path());
    second_built = second.has_value();
  });
  while (!tid.load()) std::this_thread::yield();
  ASSERT_TRUE(test_support::wait_until_blocked(tid.load()));
  EXPECT_FALSE(second_built.load());
  first.reset();
  t.join();
  EXPECT_TRUE(second_built.load());
  EXPECT_FALSE(emb::engine_permit().is_held());

  // A cancelled wait returns without an engine.
  app_lib::CancellationToken stop;
  std::optional<emb::EmbeddingEngine> held = cache.engine({.cancel = stop});
  app_lib::CancellationToken cancel;
  std::atomic<pid_t> waiter{0};
  std::thread canceller([&] {
    while (!waiter.load()) std::this_thread::yield();
    if (test_support::wait_until_blocked(waiter.load())) cancel.cancel();
  });
  waiter = test_support::current_tid();
  EXPECT_THROW((void)emb::EmbeddingEngine::create(cache.dir.path(), {.cancel = cancel}), TaskCancelled);
  canceller.join();

  // Cancelling the engine's token stops its inference.
  stop.cancel();
  EXPECT_THROW((void)held->embed_batch({"passage: x"}), TaskCancelled);
  held.reset();
  EXPECT_FALSE(emb::engine_permit().is_held());
}

// Through the analyses' factory, users that overlap (an hour's follow-ups, a day analysis begun
// meanwhile) share one engine: the model is read once, each ends its own inferences, and the
// engine goes with the last of them.
TEST(EmbeddingEngine, TheAnalysesShareOneEngineWhileAnyHoldsIt) {
  test_support::TempDir data;
  ModelCache cache;
  std::filesystem::create_directories(emb::model_cache_dir(data.path()));
  std::filesystem::copy(cache.folder, emb::model_cache_dir(data.path()) / std::string(emb::kModelFolder),
                        std::filesystem::copy_options::recursive);
  const auto factory = emb::model_embedder(data.path(), 1);
  app_lib::log::Capture logs;
  app_lib::CancellationToken first_token, second_token;
  auto first = factory(first_token);
  ASSERT_TRUE(first) << first.error().to_string();
  auto second = factory(second_token);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(logs.find(app_lib::log::Level::info, "[embeddings] Model initialized").size(), 1u);
  auto a = (*first)->embed_batch({"passage: budget report"});
  auto b = (*second)->embed_batch({"passage: budget report"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);

  second_token.cancel();
  EXPECT_THROW((void)(*second)->embed_batch({"passage: x"}), TaskCancelled);
  EXPECT_TRUE((*first)->embed_batch({"passage: x"}));
  first->reset();
  EXPECT_TRUE(emb::engine_permit().is_held());
  second->reset();
  EXPECT_FALSE(emb::engine_permit().is_held());

  // Once all have gone, the next user reads the model again.
  auto third = factory(app_lib::CancellationToken());
  ASSERT_TRUE(third);
  EXPECT_EQ(logs.find(app_lib::log::Level::info, "[embeddings] Model initialized").size(), 2u);
}

}  // namespace engine_test
