// The episode expander against a temporary encrypted analytics.db and records.db, the fake model
// endpoint on 127.0.0.1 (one JSON reply per anchor, chosen by the anchor's label) and the fake
// embedder; times from a virtual clock.
#include "analytics/episode_expander/expander.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "analytics/db/analytics_db.h"
#include "analytics/db/episodes.h"
#include "analytics/db/hourly.h"
#include "analytics/embedding/engine.h"
#include "analytics/episode_expander/single_pass.h"
#include "analytics/llm/config.h"
#include "analytics/scheduler/follow_ups.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "json/json.h"
#include "records/ocr_record.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/episode_rows.h"
#include "support/fake_backend.h"
#include "support/fake_embedder.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"
#include "support/llm_stub.h"

namespace expander_test {
namespace {

using namespace app_lib;
namespace ee = analytics::episode_expander;
namespace cfg = analytics::llm::config;
using analytics::hourly::HourlyAnchor;
using analytics_db::EpisodeExpansionRow;
using test_support::Answer;

constexpr const char* kDate = "2025-03-02";
constexpr int64_t kDay = 1'740'873'600;  // 2025-03-02T00:00:00Z
constexpr int64_t kNow = 1'740'916'800;  // 2025-03-02T12:00:00Z

std::string note(const std::string& title, const std::string& entities = "[]") {
  return R"({"title":")" + title + R"(","gist":"A gist.","what_done":["did it"],"entities":)" + entities +
         R"(,"open_questions":["why?"]})";
}

class EpisodeExpander : public ::testing::Test {
 protected:
  EpisodeExpander() {
    deps.data_dir = home.path() / "data";
    deps.keys = &key_source;
    llm.wire(deps.llm);
    deps.clock = &clock;
    deps.embedder = test_support::FakeEmbedder::factory(embedder);
    llm.backend.set_responder("/chat/completions", [this](const test_support::Received& r) {
      auto body = *json::parse_value(r.body);
      const std::string user = body.find("messages")->get_array()[1].find("content")->get_string();
      const auto at = user.find("  Title: ") + 9;
      const std::string label = user.substr(at, user.find('\n', at) - at);
      {
        std::lock_guard l(mu);
        labels.push_back(label);
      }
      return reply(label);
    });
  }

  sqlite::Connection db() {
    auto c = analytics_db::open_db(deps.data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  static HourlyAnchor anchor(int32_t rank) {
    HourlyAnchor a;
    a.rank = rank;
    a.activity_label = "A" + std::to_string(rank);
    a.activity_summary = "summary of anchor " + std::to_string(rank);
    a.duration_min = 10.0 + rank;
    a.top_apps = {"Editor"};
    return a;
  }
  // An input of the anchors 1..n over two records with text.
  void hour_input(int n) {
    anchors.clear();
    for (int i = 1; i <= n; ++i) anchors.push_back(anchor(i));
    entries = {{"2025-03-02T09:01:00", "Editor", "main.rs", "summary of anchor 1 parser code", kDay + 9 * 3600 + 60},
               {"2025-03-02T09:02:00", "Terminal", "zsh", "cargo build anchor 2", kDay + 9 * 3600 + 120}};
    vectors.clear();
    for (const auto& e : entries) vectors.push_back(test_support::FakeEmbedder::vector_of(e.ocr_text));
  }
  // A stored slot of the hour with anchors 1..n.
  void slot(uint32_t hour, analytics::hourly::SlotStatus status, int n_anchors) {
    analytics::hourly::HourlySlot s;
    s.date = kDate;
    s.hour = hour;
    s.status = status;
    for (int i = 1; i <= n_anchors; ++i) {
      auto a = anchor(i);
      a.date = kDate;
      a.hour = hour;
      s.anchors.push_back(a);
    }
    auto c = db();
    ASSERT_TRUE(analytics_db::save_hourly_slot(c, s, clock));
  }
  // Two keyframes in the hour, the second without text.
  void records(uint32_t hour) {
    auto conn = records_db::open_db(deps.data_dir, key_source);
    ASSERT_TRUE(conn) << conn.error().to_string();
    for (int i = 0; i < 2; ++i) {
      OcrRecord r;
      r.timestamp = kDay + hour * 3600 + 60 * i;
      r.datetime = local_time::format(r.timestamp, "%Y-%m-%dT%H:%M:%S");
      r.app = "Editor";
      r.window_title = "main.rs";
      r.ocr_text = i ? "   " : "summary of anchor 1 in the editor";
      r.screen_hash = static_cast<uint64_t>(hour * 10 + i);
      ASSERT_TRUE(records_db::insert_keyframe(*conn, r));
    }
  }
  ee::HourExpansionInput input() const { return {anchors, entries, vectors}; }
  void put(uint32_t hour, int64_t rank, const std::string& status, int64_t attempts) {
    auto c = db();
    auto e = db_test::episode(kDate, hour, rank, status);
    e.attempts = attempts;
    if (status == "ok") e.title = e.gist = "stored";
    db_test::write_episode(c, e);
  }
  std::optional<EpisodeExpansionRow> row(uint32_t hour, int64_t rank) {
    auto c = db();
    return *analytics_db::load_episode_expansion(c, kDate, hour, rank);
  }
  std::string state(uint32_t hour, int64_t rank) {
    auto r = row(hour, rank);
    return r ? r->status + "/" + std::to_string(r->attempts) : "none";
  }
  std::vector<std::string> asked() {
    std::lock_guard l(mu);
    return labels;
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::TzScope tz{"UTC"};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::LlmStub llm;
  VirtualClock clock{VirtualClock::Options{kNow * 1000, false}};
  std::shared_ptr<test_support::FakeEmbedder::State> embedder = std::make_shared<test_support::FakeEmbedder::State>();
  ee::Deps deps;

  std::vector<HourlyAnchor> anchors;
  std::vector<ee::index::OcrIndexEntry> entries;
  std::vector<std::vector<float>> vectors;
  std::mutex mu;
  std::vector<std::string> labels;
  // Default: a usable note titled after the label.
  std::function<Answer(const std::string& label)> reply = [](const std::string& label) {
    return Answer::json(200, test_support::replies::chat_completion(note("Note " + label)));
  };
};

TEST_F(EpisodeExpander, StatesOfTheAnchorRows) {
  hour_input(6);
  put(9, 2, "error", 2);
  put(9, 3, "error", 3);
  put(9, 4, "ok", 1);
  put(9, 6, "no_llm", 1);
  std::map<std::string, int> failures{{"A2", 2}, {"A5", 1}};
  reply = [&](const std::string& label) {
    if (failures[label] > 0) {
      --failures[label];
      if (label == "A5")
        return Answer::json(200, test_support::replies::chat_completion(R"({"title":"  ","gist":"g"})"));
      return Answer::json(400, R"({"error":{"message":"bad request"}})");
    }
    return Answer::json(200, test_support::replies::chat_completion(note("Note " + label)));
  };
  log::Capture logs;
  ASSERT_TRUE(ee::expand_hour(deps, kDate, 9, input()));
  EXPECT_EQ(asked(), (std::vector<std::string>{"A1", "A2", "A5", "A6"}));
  EXPECT_EQ(state(9, 1), "ok/1");         // no row, usable note
  EXPECT_EQ(state(9, 2), "error/3");      // error with 2 attempts, failed again: final
  EXPECT_EQ(state(9, 3), "error/3");      // skipped
  EXPECT_EQ(row(9, 4)->title, "stored");  // "ok" is never rewritten
  EXPECT_EQ(state(9, 5), "no_llm/1");     // unusable reply
  EXPECT_EQ(state(9, 6), "ok/2");         // no_llm retried
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[episode_expander] 2025-03-02 h=09 rank=3 reached 3 attempts \u2014 skip"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[episode_expander] 2025-03-02 h=09 rank=2: LLM error: "));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[episode_expander] 2025-03-02 h=09 rank=5: agent without final_note"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[episode_expander] 2025-03-02 h=09: expanding 6 episode(s)"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[episode_expander] 2025-03-02 h=09 rank=1 \u00abA1\u00bb (11.0 min)"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[episode_expander::single_pass] 2025-03-02 h=09 \u00abA1\u00bb \u2014 2 OCR fragment(s)",
                            ee::single_pass::kLogTarget));
  EXPECT_TRUE(logs.contains(log::Level::info, "[episode_expander] 2025-03-02 h=09 rank=1: ok"));
  const auto ok = *row(9, 1);
  EXPECT_EQ(ok.title, "Note A1");
  EXPECT_EQ(ok.gist, "A gist.");
  EXPECT_EQ(ok.what_done_json, R"(["did it"])");
  EXPECT_EQ(ok.open_questions_json, R"(["why?"])");
  EXPECT_EQ(ok.entities_json, "[]");
  EXPECT_EQ(ok.computed_at, kNow);
  EXPECT_EQ(*row(9, 5), ee::terminal_row(kDate, 9, 5, "no_llm", 1, kNow));

  // The next run asks only for the anchor still pending; its second usable reply makes it "ok".
  ASSERT_TRUE(ee::expand_hour(deps, kDate, 9, input()));
  EXPECT_EQ(asked().size(), 5u);
  EXPECT_EQ(asked().back(), "A5");
  EXPECT_EQ(state(9, 5), "ok/2");
  EXPECT_EQ(state(9, 2), "error/3");
  // One embedder per call, one batch of queries each.
  EXPECT_EQ(embedder->opened, 2);
  EXPECT_EQ(embedder->texts, 12);

  // Each retried episode is found once by full-text search.
  auto c = db();
  for (const char* word : {"Note", "A5", "A6"}) {
    auto hits = analytics_db::search_expansions_fts_scoped(c, analytics_db::prepare_user_fts_query(word), kDate,
                                                           std::nullopt, std::nullopt, -1);
    ASSERT_TRUE(hits) << hits.error().to_string();
    std::set<int64_t> ranks;
    for (const auto& h : *hits) EXPECT_TRUE(ranks.insert(h.anchor_rank).second) << word << " rank " << h.anchor_rank;
    EXPECT_EQ(ranks.contains(5), std::string(word) != "A6") << word;
  }
}

TEST_F(EpisodeExpander, EntitiesAreStoredCompactSortedAndCutToSix) {
  hour_input(1);
  std::string eight = "[";
  for (int i = 1; i <= 8; ++i)
    eight += std::string(i > 1 ? "," : "") + R"({"note":"n )" + std::to_string(i) + R"(", "name":"E)" +
             std::to_string(i) + R"("})";
  eight += "]";
  reply = [&](const std::string&) {
    return Answer::json(200, test_support::replies::chat_completion(note("T", eight)));
  };
  ASSERT_TRUE(ee::expand_hour(deps, kDate, 9, input()));
  std::string six = "[";
  for (int i = 1; i <= 6; ++i)
    six += std::string(i > 1 ? "," : "") + R"({"name":"E)" + std::to_string(i) + R"(","note":"n )" + std::to_string(i) +
           R"("})";
  EXPECT_EQ(row(9, 1)->entities_json, six + "]");
}

TEST_F(EpisodeExpander, AnHourWithoutTextEndsItsAnchorsWithOrWithoutAModel) {
  for (bool model : {true, false}) {
    SCOPED_TRACE(model);
    if (!model) llm.key_env.reset();
    const uint32_t hour = model ? 9 : 10;
    hour_input(3);
    entries.clear();
    put(hour, 2, "ok", 1);
    put(hour, 3, "error", 1);
    ASSERT_TRUE(ee::expand_hour(deps, kDate, hour, input()));
    EXPECT_EQ(state(hour, 1), "no_llm/3");
    EXPECT_EQ(state(hour, 2), "ok/1");
    EXPECT_EQ(state(hour, 3), "no_llm/3");
    EXPECT_EQ(*row(hour, 1), ee::terminal_row(kDate, hour, 1, "no_llm", 3, kNow));
  }
  EXPECT_TRUE(asked().empty());
  EXPECT_EQ(embedder->opened, 0);
  // No anchors: nothing at all.
  anchors.clear();
  ASSERT_TRUE(ee::expand_hour(deps, kDate, 11, input()));
  auto c = db();
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM episode_expansions WHERE hour = 11"), 0);
}

TEST_F(EpisodeExpander, WithoutAModelNothingIsWrittenAndTheWarningComesOnce) {
  llm.key_env.reset();
  hour_input(3);
  log::Capture logs;
  ASSERT_TRUE(ee::expand_hour(deps, kDate, 9, input()));
  EXPECT_EQ(
      logs.find(log::Level::warn, "[episode_expander] 2025-03-02 h=09: no BYOK key and not authenticated \u2014 skip")
          .size(),
      1u);
  EXPECT_EQ(state(9, 1), "none");
  EXPECT_EQ(embedder->opened, 0);
  logs.clear();
  ASSERT_TRUE(ee::run_pending_hours(deps, kDate, 23, 24));
  EXPECT_TRUE(logs.find(log::Level::warn, "[episode_expander]").empty());
}

TEST_F(EpisodeExpander, ADatabaseFailureAtTheThirdOfFiveAnchorsEndsTheCall) {
  hour_input(5);
  {
    auto c = db();
    db_test::exec_or_throw(c,
                           "CREATE TRIGGER fail_rank_3 BEFORE INSERT ON episode_expansions WHEN NEW.anchor_rank = 3 "
                           "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  }
  auto r = ee::expand_hour(deps, kDate, 9, input());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("disk is full"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(asked(), (std::vector<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(state(9, 1), "ok/1");
  EXPECT_EQ(state(9, 2), "ok/1");
  for (int rank : {3, 4, 5}) EXPECT_EQ(state(9, rank), "none") << rank;
}

TEST_F(EpisodeExpander, TheEngineIsFreeWhileTheModelIsAsked) {
  hour_input(2);
  // An embedder that holds the process-wide engine permit while it lives, as the model engine does.
  deps.embedder = [inner = deps.embedder](
                      const CancellationToken& t) -> Res<std::unique_ptr<analytics::phase1::embeddings::TextEmbedder>> {
    struct Held final : analytics::phase1::embeddings::TextEmbedder {
      runtime::Guard::Permit permit;
      std::unique_ptr<analytics::phase1::embeddings::TextEmbedder> e;
      Held(runtime::Guard::Permit p, std::unique_ptr<analytics::phase1::embeddings::TextEmbedder> x)
          : permit(std::move(p)), e(std::move(x)) {}
      Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) override {
        return e->embed_batch(texts);
      }
    };
    auto permit = analytics::phase1::embeddings::engine_permit().acquire(t);
    if (!permit) return fail("cancelled");
    auto e = inner(t);
    if (!e) return unexpected(e.error());
    return std::unique_ptr<analytics::phase1::embeddings::TextEmbedder>(
        std::make_unique<Held>(std::move(*permit), std::move(*e)));
  };
  std::atomic<int> free_during_call{0};
  reply = [&](const std::string& label) {
    if (analytics::phase1::embeddings::engine_permit().try_acquire()) ++free_during_call;
    return Answer::json(200, test_support::replies::chat_completion(note("Note " + label)));
  };
  ASSERT_TRUE(ee::expand_hour(deps, kDate, 9, input()));
  EXPECT_EQ(free_during_call, 2);
  EXPECT_EQ(state(9, 2), "ok/1");
}

TEST_F(EpisodeExpander, TheBackfillRebuildsOnlyAnalysedHoursWithRecordsBelowTheBound) {
  using analytics::hourly::SlotStatus;
  slot(7, SlotStatus::ok, 1);
  records(7);
  slot(8, SlotStatus::ok, 2);
  records(8);
  slot(9, SlotStatus::ok, 1);  // no records
  slot(10, SlotStatus::error, 1);
  records(10);
  slot(11, SlotStatus::ok, 1);  // at the bound
  records(11);
  log::Capture logs;
  // A pass takes the first hours up to its limit; the model serves the rebuild and the notes.
  ASSERT_TRUE(ee::run_pending_hours(deps, kDate, 11, 1));
  EXPECT_EQ(asked(), (std::vector<std::string>{"A1"}));
  EXPECT_EQ(state(7, 1), "ok/1");
  EXPECT_EQ(state(8, 1), "none");
  EXPECT_EQ(embedder->opened, 1);
  ASSERT_TRUE(ee::run_pending_hours(deps, kDate, 11, 24));
  EXPECT_EQ(asked(), (std::vector<std::string>{"A1", "A1", "A2"}));
  EXPECT_EQ(state(8, 1), "ok/1");
  EXPECT_EQ(state(8, 2), "ok/1");
  for (uint32_t h : {9u, 10u, 11u}) EXPECT_EQ(state(h, 1), "none") << h;
  EXPECT_TRUE(logs.contains(log::Level::info, "[episode_expander] backfill 2025-03-02 h=08: re-driving expand"));
  EXPECT_FALSE(logs.contains(log::Level::info, "h=09: re-driving"));
  // The one record with text was the fragment of both anchors.
  EXPECT_TRUE(logs.contains(log::Level::info, "\u00abA1\u00bb \u2014 1 OCR fragment(s)"));
}

TEST_F(EpisodeExpander, TheHourFollowUpsAndTheCatchUpRunTheExpander) {
  analytics::hourly::pipeline::Deps p;
  p.keys = &key_source;
  p.llm = deps.llm;
  p.embedder = deps.embedder;
  p.clock = &clock;
  hour_input(1);
  analytics::hourly::pipeline::HourResult result;
  result.slot.anchors = anchors;
  result.ocr.records = entries;
  result.ocr.embeddings = vectors;
  const auto follow_ups = analytics::hour_follow_ups(p);
  ASSERT_TRUE(follow_ups.expand_hour);
  ASSERT_TRUE(follow_ups.expand_hour(deps.data_dir, kDate, 9, result));
  EXPECT_EQ(state(9, 1), "ok/1");

  slot(8, analytics::hourly::SlotStatus::ok, 1);
  records(8);
  put(8, 1, "error", 1);
  const auto hooks = analytics::hourly_hooks(p);
  ASSERT_TRUE(hooks.expand_pending);
  ASSERT_TRUE(hooks.expand_pending(deps.data_dir, kDate, 4, 12));
  EXPECT_EQ(state(8, 1), "ok/2");
}

}  // namespace
}  // namespace expander_test
