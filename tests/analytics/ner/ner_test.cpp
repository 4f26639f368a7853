// Local entity recognition: the word splitting and span decoding of the model, the real ONNX path
// with a generated graph, the long-text windows, and the one shared model's preparation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <future>
#include <thread>
#include <mutex>

#include "analytics/embedding/tokenizer.h"
#include "analytics/ner/download.h"
#include "analytics/ner/gliner.h"
#include "analytics/ner/instance.h"
#include "analytics/ner/runner.h"
#include "settings/settings_file.h"
#include "support/fake_backend.h"
#include "support/ner_archive.h"
#include "support/test_support.h"

namespace {

using namespace app_lib;
using ner::RawSpan;
using ner::runner::NerSpan;
using test_support::Answer;
namespace fs = std::filesystem;

std::string words_text(std::size_t n, const std::string& prefix = "w") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + prefix + std::to_string(i);
  return s;
}

// What the generated graph finds in a window of words: see make_ner_model.py.
std::vector<NerSpan> expected_in(const std::vector<std::string>& words) {
  std::vector<NerSpan> out;
  for (std::size_t p = 0; p < words.size() && p < ner::kMaxWords; p += 5) {
    const std::size_t width = (p / 5) % 2;
    if (p + width >= std::min(words.size(), ner::kMaxWords)) continue;
    std::string text = words[p];
    if (width) text += " " + words[p + 1];
    const float prob = 1.0f / (1.0f + std::exp(-(2.0f + 0.01f * static_cast<float>(p))));
    out.push_back({text, std::string(ner::kLabels[(p / 5) % 12]), prob});
  }
  return out;
}

TEST(NerWords, SplitLikeTheModel) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"Hello, world!", {"Hello", ",", "world", "!"}},
      {"state-of-the-art snake_case -x a-", {"state-of-the-art", "snake_case", "-", "x", "a", "-"}},
      {"  \xD0\x96\xD1\x83\xD0\xBA\xE3\x80\x80v2.0 ", {"\xD0\x96\xD1\x83\xD0\xBA", "v2", ".", "0"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (auto w : ner::split_words(c.text)) got.push_back(c.text.substr(w.start, w.end - w.start));
    EXPECT_EQ(got, c.words) << c.text;
  }
}

TEST(NerSpans, GreedyFlatSelectionByProbability) {
  // 4 words, 2 labels: logits[word][width][label].
  std::vector<float> logits(4 * ner::kMaxSpanWidth * 2, -5.0f);
  auto at = [&](std::size_t s, std::size_t k, std::size_t c) -> float& {
    return logits[(s * ner::kMaxSpanWidth + k) * 2 + c];
  };
  at(0, 1, 0) = 3.0f;  // words 0-1, best: kept
  at(1, 0, 1) = 2.0f;  // word 1, overlaps the best: dropped
  at(1, 0, 0) = 2.5f;  // same span, other label: dropped too
  at(2, 0, 1) = 0.0f;  // probability 0.5 exactly: not above the threshold
  at(3, 0, 1) = 1.0f;  // word 3: kept
  at(3, 1, 0) = 9.0f;  // runs past the last word: ignored
  const auto got = ner::decode_spans(logits.data(), 4, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ((std::tuple{got[0].start, got[0].end, got[0].label}), (std::tuple{0u, 1u, 0u}));
  EXPECT_EQ((std::tuple{got[1].start, got[1].end, got[1].label}), (std::tuple{3u, 3u, 1u}));
}

TEST(NerTokenizer, ReadsTheEntityModelsPreTokenizerSequence) {
  auto tok = analytics::phase1::embeddings::Tokenizer::from_tokenizer_json(
      test_support::read_file(test_support::ner_model_dir() / "tokenizer.json"));
  ASSERT_TRUE(tok) << tok.error().to_string();
  EXPECT_EQ(tok->prefix_ids(), std::vector<int64_t>{1});
  EXPECT_EQ(tok->suffix_ids(), std::vector<int64_t>{2});
  EXPECT_EQ(tok->piece_ids("<<ENT>>"), std::vector<int64_t>{4});
  // White space goes and each part gets its own "▁": "▁tool" "▁w" "1" (ids by the vocab order).
  const auto a = tok->piece_ids(" tool\t w1 ");
  const auto b = tok->piece_ids("tool");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], b.at(0));
  EXPECT_EQ(tok->encode("tool").front(), 1);
}

class NerModel : public ::testing::Test {
 protected:
  static std::shared_ptr<ner::Gliner> model() {
    static std::shared_ptr<ner::Gliner> m = [] {
      auto loaded = ner::Gliner::load(test_support::ner_model_dir());
      if (!loaded) throw std::runtime_error(loaded.error().to_string());
      return *loaded;
    }();
    return m;
  }
};

TEST_F(NerModel, RecognisesSpansWithTheirCharacters) {
  const std::string text = "Alpha, Beta gamma-delta x \xD0\x96uk  e f g h i j k l";
  // Words: Alpha , Beta gamma-delta x Жuk e f g h i j k l
  auto got = model()->recognise(text);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0], (RawSpan{"Alpha", "tool", 0, 5, (*got)[0].prob}));
  EXPECT_EQ((*got)[1].text, "\xD0\x96uk  e");  // words 5-6 with the text between them
  EXPECT_EQ((*got)[1].label, "project");
  EXPECT_EQ((*got)[2].text, "i");
  EXPECT_EQ((*got)[2].label, "concept");
  EXPECT_TRUE(model()->recognise(" \t ")->empty());
}

TEST_F(NerModel, LongTextsRunInOverlappingWindows) {
  for (std::size_t n : {5u, 180u, 181u, 312u, 313u}) {
    const std::string text = words_text(n);
    std::vector<std::string> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back("w" + std::to_string(i));
    std::vector<std::vector<std::string>> wins;
    if (n <= 180) {
      wins.push_back(all);
    } else {
      for (std::size_t s = 0;; s += 132) {
        const std::size_t e = std::min(n, s + 180);
        wins.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(s), all.begin() + static_cast<std::ptrdiff_t>(e));
        if (e == n) break;
      }
    }
    const std::size_t count = n <= 180 ? 1 : n <= 312 ? 2 : 3;
    ASSERT_EQ(wins.size(), count) << n;
    EXPECT_EQ(ner::runner::windows(text).size(), count) << n;
    if (n == 181) {
      EXPECT_EQ(ner::runner::windows(text)[1], words_text(181).substr(words_text(132).size() + 1));
    }

    std::vector<NerSpan> want;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& w : wins)
      for (auto& s : expected_in(w))
        if (seen.emplace(s.text, s.class_).second) want.push_back(s);
    const auto got = ner::runner::run_ner_long(*model(), text);
    ASSERT_EQ(got.size(), want.size()) << n;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, want[i].text) << n << " #" << i;
      EXPECT_EQ(got[i].class_, want[i].class_) << n << " #" << i;
      EXPECT_NEAR(got[i].score, want[i].score, 1e-5) << n << " #" << i;
    }
  }
  // One window is the text unchanged, white space and all.
  EXPECT_EQ(ner::runner::windows("a \n b"), std::vector<std::string>{"a \n b"});
}

// A recogniser that answers each window from a table (failing for unknown windows).
struct TableRecogniser : ner::Recogniser {
  std::map<std::string, std::vector<RawSpan>> answers;
  Result<std::vector<RawSpan>, ner::RecogniseFailure> recognise(std::string_view text) const override {
    auto it = answers.find(std::string(text));
    if (it == answers.end()) return unexpected(ner::RecogniseFailure{false, "no answer"});
    return it->second;
  }
};

TEST(NerRunner, MergesWindowsByLowerCasedTextAndClass) {
  const std::string text = words_text(313, "x");
  const auto wins = ner::runner::windows(text);
  ASSERT_EQ(wins.size(), 3u);
  TableRecogniser r;
  r.answers[wins[0]] = {{"Rust", "tool", 10, 14, 0.9f}, {"Go", "tool", 2, 4, 0.8f}};
  // The middle window fails: logged, skipped.
  r.answers[wins[2]] = {{"rust", "tool", 0, 4, 0.7f}, {"Rust", "library", 5, 9, 0.6f}, {"Go", "tool", 9, 11, 0.6f}};
  const auto got = ner::runner::run_ner_long(r, text);
  EXPECT_EQ(got, (std::vector<NerSpan>{{"Go", "tool", 0.8f}, {"Rust", "tool", 0.9f}, {"Rust", "library", 0.6f}}));
}

class NerInstance : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  test_support::FakeBackend backend;
  fs::path data = tmp / "data";
  std::mutex mu;
  std::vector<std::string> events;

  void SetUp() override {
    const std::string tgz = test_support::ner_model_tgz();
    AppSettings s;
    s.model_host = ModelHostSettings{backend.url() + "/m", {{"gliner-v1.tgz", test_support::sha256_hex(tgz)}}, {}};
    ASSERT_TRUE(storage::save_settings(s));
    backend.set_fallback("/m/gliner-v1.tgz", Answer::streamed_in(tgz, 512, true));
  }
  archive_download::Deps deps() {
    archive_download::Deps d;
    d.emit = [this](std::string_view e, const std::string& p) {
      std::lock_guard l(mu);
      EXPECT_EQ(e, "ner-model-progress");
      events.push_back(p);
    };
    return d;
  }
};

TEST_F(NerInstance, TwoCallersFetchOnceAndShareOneModel) {
  ner::instance::Cell cell;
  std::atomic<int> loads{0};
  ner::instance::Loader loader = [&](const fs::path& dir) {
    ++loads;
    return ner::instance::load_gliner(dir);
  };
  auto a = std::async(std::launch::async, [&] { return cell.get_or_init(deps(), data, loader); });
  auto b = std::async(std::launch::async, [&] { return cell.get_or_init(deps(), data, loader); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error().to_string();
  ASSERT_TRUE(rb) << rb.error().to_string();
  EXPECT_EQ(ra->get(), rb->get());
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(backend.count("/m/gliner-v1.tgz"), 1u);
  EXPECT_TRUE(fs::exists(data / ".ner_cache" / "gliner-v1" / "models_quantized.onnx"));
  std::lock_guard l(mu);
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.front().find("\"phase\":\"downloading\""), std::string::npos);
  EXPECT_NE(events.back().find("\"phase\":\"ready\""), std::string::npos);
  auto spans = (*ra)->recognise("Rust");
  ASSERT_TRUE(spans);
  EXPECT_EQ(spans->size(), 1u);
}

// The start-up preparation and the surface ask at once: when the first fails, the caller that
// waited for it takes that failure instead of preparing again straight away.
TEST_F(NerInstance, ACallerThatWaitedThroughAFailureSharesIt) {
  ner::instance::Cell cell;
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  ner::instance::Loader loader = [&](const fs::path& dir) -> Res<ner::instance::Handle> {
    if (++calls == 1) {
      test_support::eventually([&] { return release.load(); }, std::chrono::seconds(20));
      return fail("bad graph");
    }
    return ner::instance::load_gliner(dir);
  };
  auto first = std::async(std::launch::async, [&] { return cell.get_or_init(deps(), data, loader); });
  ASSERT_TRUE(test_support::eventually([&] { return calls.load() == 1; }, std::chrono::seconds(60)));
  auto second = std::async(std::launch::async, [&] { return cell.get_or_init(deps(), data, loader); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the second reaches the cell's lock
  release = true;
  auto a = first.get(), b = second.get();
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), "GLiNER init failed: bad graph");
  EXPECT_EQ(calls.load(), 1);
  auto later = cell.get_or_init(deps(), data, loader);
  EXPECT_TRUE(later) << later.error().to_string();
}

TEST_F(NerInstance, AFailedPreparationIsNotKept) {
  ner::instance::Cell cell;
  int calls = 0;
  ner::instance::Loader loader = [&](const fs::path& dir) -> Res<ner::instance::Handle> {
    if (++calls == 1) return fail("bad graph");
    if (calls == 2) throw std::runtime_error("loader crashed");
    return ner::instance::load_gliner(dir);
  };
  auto first = cell.get_or_init(deps(), data, loader);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "GLiNER init failed: bad graph");
  auto second = cell.get_or_init(deps(), data, loader);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "GLiNER init join error: loader crashed");
  auto third = cell.get_or_init(deps(), data, loader);
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(backend.count("/m/gliner-v1.tgz"), 1u);  // the archive stayed in place

  // A broken file in the model folder is a load failure of the real loader.
  fs::path broken = tmp / "broken" / ".ner_cache" / "gliner-v1";
  fs::create_directories(broken);
  test_support::write_file(broken / "models_quantized.onnx", "not a graph");
  test_support::write_file(broken / "tokenizer.json",
                           test_support::read_file(test_support::ner_model_dir() / "tokenizer.json"));
  ner::instance::Cell other;
  auto bad = other.get_or_init(deps(), tmp / "broken", ner::instance::load_gliner);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("GLiNER init failed: load ")) << bad.error().to_string();
}

}  // namespace
