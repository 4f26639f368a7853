// The embedding model's set-up against a local HTTP server serving an archive built here, with the
// real embedding engine as the load check and a temporary data folder: the progress sequence, the
// failures with their exact texts, the lock, cancellation and the model already in place.
#include "models/model_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analytics/embedding/engine.h"
#include "base/logging.h"
#include "support/embedding_archive.h"
#include "support/fake_backend.h"
#include "support/model_host.h"
#include "support/test_support.h"
#include "support/tgz.h"

namespace app_lib::model_setup {
namespace {

namespace fs = std::filesystem;
namespace emb = analytics::phase1::embeddings;
using archive_download::Phase;
using test_support::Answer;
using test_support::FakeBackend;

const std::string kPath = "/models/multilingual-e5-small-v1.tgz";
constexpr const char* kReady = R"({"phase":"ready","percent":100,"downloaded_bytes":0,"total_bytes":null})";
const std::string kNames =
    R"(["model.onnx", "tokenizer.json", "config.json", "tokenizer_config.json", "special_tokens_map.json"])";

class ModelSetup : public testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  FakeBackend backend;
  log::Capture logs{log::Level::info};
  fs::path data = tmp / "data";
  fs::path cache = cache_dir(data);
  fs::path model = model_dir(data);
  fs::path part = cache / "multilingual-e5-small-v1.tgz.part";
  test_support::ProgressEvents<ModelDownloadProgress> progress;
  std::atomic<int> checks{0};

  void configure(const std::string& digest) {
    test_support::configure_model_host(backend.url() + "/models", std::string(kArchive), digest);
  }
  void serve(const std::string& tgz, bool with_length = true, std::size_t piece = 1024) {
    configure(test_support::sha256_hex(tgz));
    backend.script(kPath, Answer::streamed_in(tgz, piece, with_length));
  }
  // The real engine as the check, as the command wires it.
  Deps deps(CancellationToken cancel = CancellationToken::none()) {
    Deps d;
    d.io.emit = progress.sink();
    d.io.net.cancel = std::move(cancel);
    d.load_check = [this](const fs::path& dir, const CancellationToken& c) -> Res<void> {
      ++checks;
      auto e = emb::EmbeddingEngine::create(dir, {.cancel = c});
      if (!e) return unexpected(std::move(e).error());
      return {};
    };
    return d;
  }
  std::string url() const { return backend.url() + kPath; }
};

// From an empty data folder to a model the analyses can use, with and without a content length.
TEST_F(ModelSetup, DownloadsVerifiesUnpacksAndChecksThenTheModelEmbeds) {
  const std::string tgz = test_support::embedding_model_tgz();
  ASSERT_GT(tgz.size(), 20'000u) << "enough pieces for every percent";
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "with a content length" : "without one");
    fs::remove_all(data);
    progress.clear();
    logs.clear();
    EXPECT_FALSE(is_model_cached(model));
    serve(tgz, sized, 128);
    auto r = prepare(deps(), data);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(is_model_cached(model));
    EXPECT_FALSE(fs::exists(part));

    auto all = progress.all();
    ASSERT_GE(all.size(), 3u);
    for (const auto& e : all) EXPECT_EQ(e.name, "model-download-progress");
    const std::optional<std::uint64_t> total = sized ? std::optional<std::uint64_t>(tgz.size()) : std::nullopt;
    const std::string total_text = sized ? std::to_string(tgz.size()) : "null";
    EXPECT_EQ(all.front().text, std::string(R"({"phase":"downloading","percent":)") + (sized ? "0" : "null") +
                                    R"(,"downloaded_bytes":0,"total_bytes":)" + total_text + "}");
    EXPECT_EQ(all[all.size() - 2].text, R"({"phase":"extracting","percent":null,"downloaded_bytes":)" +
                                            std::to_string(tgz.size()) + R"(,"total_bytes":)" + total_text + "}");
    EXPECT_EQ(all.back().text, kReady);
    std::uint64_t last = 0;
    for (std::size_t i = 1; i + 2 < all.size(); ++i) {
      EXPECT_EQ(all[i].p.phase, Phase::Downloading);
      EXPECT_EQ(all[i].p.total_bytes, total);
      EXPECT_EQ(all[i].p.percent.has_value(), sized);
      if (!sized) continue;
      EXPECT_GT(*all[i].p.percent, last) << "one event per new whole percent";
      last = *all[i].p.percent;
    }
    if (sized) {
      EXPECT_EQ(last, 100u);
      EXPECT_LE(all.size(), 1u + 100u + 2u);
    }

    // At most one percentage line per rise of 10 points, only with a size.
    std::vector<int> logged;
    for (const auto& l : logs.find(log::Level::info, "[model_setup] downloaded ")) {
      if (l.message.ends_with("%")) logged.push_back(std::stoi(l.message.substr(l.message.rfind(' ') + 1)));
    }
    if (sized) {
      ASSERT_FALSE(logged.empty());
      EXPECT_LE(logged.size(), 10u);
      EXPECT_GE(logged.front(), 10);
      for (std::size_t i = 1; i < logged.size(); ++i) EXPECT_GE(logged[i], logged[i - 1] + 10);
    } else {
      EXPECT_TRUE(logged.empty());
    }
    EXPECT_TRUE(logs.contains(log::Level::info, "[model_setup] downloading " + url()));
    EXPECT_TRUE(logs.contains(log::Level::info, "[model_setup] downloaded " + std::to_string(tgz.size()) +
                                                    " bytes, sha256 OK; extracting to " + cache.string()));
    EXPECT_TRUE(logs.contains(log::Level::info, "[model_setup] model ready"));
    EXPECT_TRUE(logs.contains(log::Level::info, "[embeddings] Model initialized"));
  }

  // What the hour analysis then does with it.
  auto embedder = emb::model_embedder(data)(CancellationToken::none());
  ASSERT_TRUE(embedder) << embedder.error().to_string();
  auto v = (*embedder)->embed_batch({"passage: Editor — report.txt. Quarterly budget draft", "passage: "});
  ASSERT_TRUE(v) << v.error().to_string();
  ASSERT_EQ(v->size(), 2u);
  double norm = 0;
  for (float x : (*v)[0]) norm += double(x) * x;
  EXPECT_NEAR(norm, 1.0, 1e-4);
}

TEST_F(ModelSetup, ZeroLengthSendsOnlyTheStartEvent) {
  configure(test_support::sha256_hex(""));
  backend.script(kPath, Answer::streamed({}, /*with_length=*/true));
  auto r = prepare(deps(), data);
  ASSERT_FALSE(r);
  ASSERT_EQ(progress.of(Phase::Downloading).size(), 1u);
  EXPECT_EQ(progress.all()[0].text, R"({"phase":"downloading","percent":0,"downloaded_bytes":0,"total_bytes":0})");
  EXPECT_TRUE(logs.find(log::Level::info, "%").empty());
}

TEST_F(ModelSetup, ModelInPlaceAnswersAtOnceWithoutARequestOrALoad) {
  fs::create_directories(model);
  for (std::string_view name : kRequiredFiles) test_support::write_file(model / std::string(name), "x");
  auto r = prepare(deps(), data);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(progress.all().size(), 1u);
  EXPECT_EQ(progress.all()[0].text, kReady);
  EXPECT_TRUE(logs.contains(log::Level::info, "[model_setup] model already cached: " + model.string()));
  EXPECT_TRUE(backend.received().empty());
  EXPECT_EQ(checks, 0);
}

// A required file missing, empty or a folder: not the model; the next set-up removes the whole
// folder and downloads again.
TEST_F(ModelSetup, IncompleteModelFolderIsReplacedWhole) {
  const std::string tgz = test_support::embedding_model_tgz();
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    fs::remove_all(data);
    logs.clear();
    fs::create_directories(model / "leftover");
    for (std::string_view name : kRequiredFiles) test_support::write_file(model / std::string(name), "x");
    if (variant == 0) fs::remove(model / "special_tokens_map.json");
    if (variant == 1) test_support::write_file(model / "special_tokens_map.json", "");
    if (variant == 2) {
      fs::remove(model / "model.onnx");
      fs::create_directories(model / "model.onnx");
    }
    EXPECT_FALSE(is_model_cached(model));
    serve(tgz);
    auto r = prepare(deps(), data);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(is_model_cached(model));
    EXPECT_FALSE(fs::exists(model / "leftover"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "[model_setup] removing old model_dir " + model.string()));
  }
}

// Every failure is the command's error text with its exact wording; no event tells of it.
TEST_F(ModelSetup, FailuresAreTheErrorTextAndNoEvent) {
  const std::string good = test_support::embedding_model_tgz();
  const std::string wrong = std::string(64, 'a');
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string text;  // exact, or the start when `prefix`
    bool prefix = false;
    bool any_request = true;
    bool load_checked = false;
  };
  const std::string missing = "model files missing after extraction into " + model.string() + " (expected: " + kNames +
                              ")";
  std::vector<Case> cases = {
      {.name = "404",
       .arrange =
           [&] {
             configure(test_support::sha256_hex(good));
             backend.script(kPath, Answer::text(404, "gone"));
           },
       .text = "HTTP 404 Not Found while downloading " + url()},
      {.name = "wrong digest",
       .arrange =
           [&] {
             configure(wrong);
             backend.script(kPath, Answer::streamed_in(good, 4096, true));
           },
       .text = "sha256 mismatch: expected " + wrong + ", got " + test_support::sha256_hex(good) + " (" +
               std::to_string(good.size()) + " bytes)"},
      {.name = "broken transfer",
       .arrange =
           [&] {
             configure(test_support::sha256_hex(good));
             Answer a = Answer::streamed_in(good, 4096, true);
             a.cut_after = 2;
             backend.script(kPath, a);
           },
       .text = "read response body: ",
       .prefix = true},
      {.name = "other top folder",
       .arrange = [&] { serve(test_support::embedding_model_tgz("e5-small")); },
       .text = missing},
      {.name = "a required file empty",
       .arrange =
           [&] {
             serve(test_support::embedding_model_tgz("multilingual-e5-small-v1", {{"config.json", ""}}));
           },
       .text = missing},
      {.name = "a model the engine cannot load",
       .arrange =
           [&] {
             serve(test_support::embedding_model_tgz("multilingual-e5-small-v1", {{"model.onnx", "not a model"}}));
           },
       .text = "load model.onnx: ",
       .prefix = true,
       .load_checked = true},
      {.name = "no digest configured",
       .arrange =
           [&] {
             configure("");
             backend.script(kPath, Answer::streamed({good}, true));
           },
       .text = "no SHA-256 configured for multilingual-e5-small-v1.tgz",
       .any_request = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    progress.clear();
    checks = 0;
    const std::size_t requests = backend.count(kPath);
    c.arrange();
    auto r = prepare(deps(), data);
    ASSERT_FALSE(r);
    const std::string text = r.error().to_string();
    if (c.prefix) {
      EXPECT_TRUE(text.starts_with(c.text)) << text;
      EXPECT_GT(text.size(), c.text.size()) << "the cause follows";
    } else {
      EXPECT_EQ(text, c.text);
    }
    // Nothing of a failed set-up stays to count as the model next time.
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(model));
    EXPECT_FALSE(fs::exists(cache / "multilingual-e5-small-v1.unpacking"));
    EXPECT_EQ(backend.count(kPath) > requests, c.any_request);
    EXPECT_EQ(checks, c.load_checked ? 1 : 0);
    EXPECT_EQ(progress.of(Phase::Ready).size(), 0u);
    EXPECT_EQ(progress.of(Phase::Error).size(), 0u);
  }
}

// Two overlapping set-ups download once: the second waits for the lock and finds the model there.
TEST_F(ModelSetup, OverlappingSetUpsDownloadOnce) {
  const std::string tgz = test_support::embedding_model_tgz();
  configure(test_support::sha256_hex(tgz));
  backend.set_fallback(kPath, Answer::streamed_in(tgz, 4096, true).paced(std::chrono::milliseconds(20)));
  Res<void> first = fail("not run"), second = fail("not run");
  std::thread a([&] { first = prepare(deps(), data); });
  ASSERT_TRUE(backend.wait_for(kPath, 1));
  std::thread b([&] { second = prepare(deps(), data); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(backend.count(kPath), 1u);
  EXPECT_EQ(progress.of(Phase::Ready).size(), 2u);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[model_setup] model appeared in cache while waiting for lock: " + model.string()));
}

// Quitting ends a wait for the lock at once, and a transfer at its next piece (its partial file
// removed).
TEST_F(ModelSetup, CancelEndsTheWaitAndTheTransfer) {
  {
    auto held = lock().try_hold();
    ASSERT_TRUE(held);
    CancellationToken cancel;
    std::thread quit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel.cancel();
    });
    auto r = prepare(deps(cancel), data);
    quit.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(backend.received().empty());
  }

  const std::string tgz = test_support::embedding_model_tgz();
  configure(test_support::sha256_hex(tgz));
  CancellationToken cancel;
  Answer a = Answer::streamed_in(tgz, 1024, true);
  auto released = a.hold_at(3, [cancel, part = part]() mutable {
    test_support::eventually([&] { return fs::exists(part); }, std::chrono::seconds(20));
    cancel.cancel();
  });
  backend.script(kPath, a);
  auto r = prepare(deps(cancel), data);
  *released = true;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("read response body: ")) << r.error().to_string();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(model));
  EXPECT_EQ(progress.of(Phase::Ready).size(), 0u);
  EXPECT_EQ(checks, 0);
}

// The load check is one more user of the engine: it waits for the engine permit, and quitting
// during that wait ends the set-up without "ready".
TEST_F(ModelSetup, LoadCheckWaitsForTheEnginePermit) {
  serve(test_support::embedding_model_tgz());
  auto engine_in_use = emb::engine_permit().acquire();
  ASSERT_TRUE(engine_in_use);
  CancellationToken cancel;
  Res<void> r = fail("not run");
  std::thread setup([&] { r = prepare(deps(cancel), data); });
  ASSERT_TRUE(test_support::eventually([&] { return checks.load() == 1; }, std::chrono::seconds(60)));
  cancel.cancel();
  setup.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "ai-setup init join error: cancelled");
  EXPECT_TRUE(logs.contains(log::Level::info, "[model_setup] model ready"));
  EXPECT_EQ(progress.of(Phase::Ready).size(), 0u);
  EXPECT_FALSE(logs.contains(log::Level::info, "[embeddings] Initializing model"));
}

}  // namespace
}  // namespace app_lib::model_setup
