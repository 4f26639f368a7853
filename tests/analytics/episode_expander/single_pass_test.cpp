// The episode note's single pass without a model: the OCR index's search, the fragments, the user
// message and the reply's normalisation.
#include "analytics/episode_expander/single_pass.h"

#include <gtest/gtest.h>

#include "analytics/episode_expander/prompts.h"
#include "json/json.h"
#include "support/fake_embedder.h"

namespace single_pass_test {
namespace {

using namespace app_lib;
namespace ee = analytics::episode_expander;
using ee::index::OcrIndex;
using ee::index::OcrIndexEntry;

// Answers every text with the given vector (or none at all), counting the calls.
class FixedEmbedder final : public analytics::phase1::embeddings::TextEmbedder {
 public:
  explicit FixedEmbedder(std::optional<std::vector<float>> v) : v_(std::move(v)) {}
  Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) override {
    ++calls;
    seen = texts;
    if (fails) return fail("engine down");
    if (!v_) return std::vector<std::vector<float>>{};
    return std::vector<std::vector<float>>(texts.size(), *v_);
  }
  int calls = 0;
  bool fails = false;
  std::vector<std::string> seen;

 private:
  std::optional<std::vector<float>> v_;
};

OcrIndexEntry entry(std::string datetime, std::string text, std::string app = "Editor") {
  return {std::move(datetime), std::move(app), "main.rs", std::move(text), 0};
}

std::vector<std::string> hit_texts(const std::vector<ee::index::Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.entry->ocr_text);
  return out;
}

TEST(OcrIndexSearch, ScoresTiesAndCuts) {
  const std::vector<OcrIndexEntry> entries = {entry("t", "zero"),   entry("t", "first tie"), entry("t", "second tie"),
                                              entry("t", "prefix"), entry("t", "empty"),     entry("t", "no vector")};
  const std::vector<std::vector<float>> vectors = {
      {0, 0}, {1, 0}, {2, 0}, {1, 1, 5}, {},
  };  // five vectors for six entries: the sixth entry takes no part
  FixedEmbedder engine(std::vector<float>{1, 0});
  OcrIndex index(entries, vectors);
  index.embed_queries(engine, {"  build  ", "build"});
  EXPECT_EQ(engine.seen, std::vector<std::string>{"query: build"});  // each query text once, one batch

  auto hits = index.search("build", 10);
  ASSERT_TRUE(hits);
  // Equal scores keep record order; the common prefix over full-length norms: 1/sqrt(27).
  EXPECT_EQ(hit_texts(*hits), (std::vector<std::string>{"first tie", "second tie", "prefix", "zero", "empty"}));
  EXPECT_FLOAT_EQ((*hits)[0].score, 1.0f);
  EXPECT_NEAR((*hits)[2].score, 1.0 / std::sqrt(27.0), 1e-6);
  EXPECT_EQ((*hits)[3].score, 0.0f);
  EXPECT_EQ((*hits)[4].score, 0.0f);
  EXPECT_EQ(index.search("build", 2)->size(), 2u);
  EXPECT_TRUE(index.search("build", 0)->empty());
}

TEST(OcrIndexSearch, BlankQueriesAndEmptyIndexesEmbedNothing) {
  const std::vector<OcrIndexEntry> entries = {entry("t", "a")};
  const std::vector<std::vector<float>> vectors = {{1}};
  FixedEmbedder engine(std::vector<float>{1});
  OcrIndex index(entries, vectors);
  index.embed_queries(engine, {"   ", " \n "});
  EXPECT_EQ(engine.calls, 0);
  EXPECT_TRUE(index.search("  ", 3)->empty());

  OcrIndex empty(entries, {});
  empty.embed_queries(engine, {"build"});
  EXPECT_EQ(engine.calls, 0);
  EXPECT_TRUE(empty.search("build", 3)->empty());
}

TEST(OcrIndexSearch, EngineFailuresAreEverySearchsError) {
  const std::vector<OcrIndexEntry> entries = {entry("t", "a")};
  const std::vector<std::vector<float>> vectors = {{1}};
  FixedEmbedder failing(std::vector<float>{1});
  failing.fails = true;
  OcrIndex a(entries, vectors);
  a.embed_queries(failing, {"one", "two"});
  EXPECT_EQ(a.search("one", 3).error().to_string(), "engine down");
  EXPECT_EQ(a.search("two", 3).error().to_string(), "engine down");

  FixedEmbedder none(std::nullopt);
  OcrIndex b(entries, vectors);
  b.embed_queries(none, {"one"});
  EXPECT_EQ(b.search("one", 3).error().to_string(), "query embedding returned empty");
  EXPECT_EQ(b.search("never asked", 3).error().to_string(), "query embedding returned empty");
}

TEST(SinglePassText, Fragments) {
  struct Case {
    OcrIndexEntry e;
    std::string fragment;
  };
  const std::string long_text(1600, 'x');
  const Case cases[] = {
      {entry("2025-03-01T09:15:42", "  line one\nline two\r\nthree  "),
       "[09:15:42] Editor | main.rs\nline one line two\r three"},
      {entry("2025-03-01 09:15:42", "t"), "[2025-03-] Editor | main.rs\nt"},
      {entry("09:15", "t"), "[09:15] Editor | main.rs\nt"},
      {entry("xT1", "t"), "[1] Editor | main.rs\nt"},
      {entry("T", "\u00e9" + long_text), "[] Editor | main.rs\n\u00e9" + std::string(1499, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(ee::single_pass::fragment(c.e), c.fragment) << c.e.datetime;

  const std::vector<OcrIndexEntry> two = {entry("T1", "a"), entry("T2", "b")};
  EXPECT_EQ(ee::single_pass::join_fragments({{&two[0], 1}, {&two[1], 0.5f}}),
            "[1] Editor | main.rs\na\n\n---\n\n[2] Editor | main.rs\nb");
  EXPECT_EQ(ee::single_pass::join_fragments({}), "");
  EXPECT_EQ(ee::single_pass::search_query({" Fix parser ", "\tin the editor ", "d", {}, 1, 2}),
            "Fix parser in the editor");
}

TEST(SinglePassText, UserMessageTemplate) {
  EXPECT_EQ(ee::prompts::build_single_pass_user(" Fix parser", "Edited it ", "2025-03-01", 9, {"Editor", "Terminal"},
                                                12.26, "[09:00:00] Editor | t\nx"),
            "Work hour: 2025-03-01, 09:00 (12.3 min)\nApplications: Editor, Terminal\n\nAnchor activity:\n"
            "  Title:  Fix parser\n  Summary: Edited it \n\nOCR fragments (sorted by relevance to the anchor activity):"
            "\n\n[09:00:00] Editor | t\nx\n\nReturn JSON with the structure described in the system prompt.");
  const std::string empty = ee::prompts::build_single_pass_user("", "", "2025-03-01", 23, {}, 0, " \n ");
  EXPECT_NE(empty.find("23:00 (0.0 min)\nApplications: \u2014\n"), std::string::npos);
  EXPECT_NE(empty.find("activity):\n\n(no OCR fragments found)\n\nReturn"), std::string::npos);
  EXPECT_TRUE(ee::prompts::single_pass_system().starts_with(
      "You are an assistant that turns a short description of one hour of the user's work into a detailed Markdown note."));
}

TEST(SinglePassNormalize, Replies) {
  auto ent = [](int i) { return R"({"name":"E)" + std::to_string(i) + R"(","note":"n"})"; };
  std::string eight = "[";
  for (int i = 1; i <= 8; ++i) eight += (i > 1 ? "," : "") + (i == 3 ? std::string(R"({"name":"E3"})") : ent(i));
  eight += "]";
  struct Case {
    std::string reply;
    std::string normalized;
  };
  const Case cases[] = {
      {R"([1])", "{}"},
      {R"("text")", "{}"},
      {R"({"title":"  ","gist":"g"})", "{}"},
      {R"({"title":"t"})", "{}"},
      {R"({"title":"t","gist":7})", "{}"},
      {R"({"title":" t ","gist":"g"})",
       R"({"entities":[],"gist":"g","open_questions":[],"title":" t ","what_done":[]})"},
      {R"({"title":"t","gist":"g","entities":"PostgreSQL","what_done":null,"open_questions":[1,"q"],"x":1})",
       R"({"entities":[],"gist":"g","open_questions":[1,"q"],"title":"t","what_done":[],"x":1})"},
      {R"({"title":"t","gist":"g","entities":[1,{"name":"A","note":2},{"note":"n","name":"B","role":"lib"}]})",
       R"({"entities":[{"name":"B","note":"n","role":"lib"}],"gist":"g","open_questions":[],"title":"t","what_done":[]})"},
      {R"({"title":"t","gist":"g","entities":)" + eight + "}",
       R"({"entities":[)" + ent(1) + "," + ent(2) + "," + ent(4) + "," + ent(5) + "," + ent(6) + "," + ent(7) +
           R"(],"gist":"g","open_questions":[],"title":"t","what_done":[]})"},
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(c.reply);
    ASSERT_TRUE(v) << c.reply;
    EXPECT_EQ(json::to_text(ee::single_pass::normalize(*v)), c.normalized) << c.reply;
  }
}

TEST(SinglePassNormalize, CallOptions) {
  const auto o = ee::single_pass::call_options();
  EXPECT_EQ(o.timeout, std::chrono::seconds(120));
  EXPECT_EQ(o.retry.initial_delay, std::chrono::seconds(1));
  EXPECT_EQ(o.retry.max_delay, std::chrono::seconds(16));
  EXPECT_EQ(o.retry.max_attempts, 5u);
  EXPECT_FLOAT_EQ(o.temperature, 0.3f);
  EXPECT_EQ(o.max_tokens, 3000u);
}

}  // namespace
}  // namespace single_pass_test
