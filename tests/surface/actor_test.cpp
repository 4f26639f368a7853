#include "surface/actor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "models/archive_fetch.h"
#include "models/local_models.h"
#include "support/test_support.h"

namespace app_lib::surface::actor {
namespace {

using audio_notes::resurrect::NoteHit;
using ner::runner::NerSpan;
using namespace std::chrono_literals;

// A recogniser answering the spans queued for the next run, a wiki of known names, a note index,
// and a page that records every pin.
class SurfaceActor : public ::testing::Test {
 protected:
  SurfaceActor() {
    settings::SurfaceSettings s;
    s.enabled = true;
    s.known_only = false;
    state_ = std::make_shared<Locked<SurfaceState>>(SurfaceState{s, {}, false});
    dirty_ = std::make_shared<std::atomic<bool>>(true);
  }
  Deps deps() {
    Deps d;
    d.state = state_;
    d.data_dir = [] { return std::filesystem::path("/nowhere"); };
    d.open_db = [this](const std::filesystem::path&) -> Res<sqlite::Connection> {
      ++opens_;
      if (!db_ok_) return unexpected(Error("no database"));
      auto c = sqlite::Connection::open(":memory:");
      if (!c) return unexpected(Error("open"));
      return std::move(*c);
    };
    d.lookup = [this](sqlite::Connection&, const std::string& name) {
      auto it = wiki_.find(name);
      return it == wiki_.end() ? entity_match::EntityMatch{} : it->second;
    };
    d.build_note_index = [this](sqlite::Connection&) {
      ++builds_;
      return index_;
    };
    d.voice_notes_dirty = dirty_;
    d.emit_pin = [this](const SurfacePin& p) {
      if (!window_) return false;
      pins_.push_back(p);
      return true;
    };
    d.clock = &clock_;
    return d;
  }
  Recognise model() {
    return [this](const std::string&) {
      ++runs_;
      return std::exchange(next_, {});
    };
  }
  void settings(const std::function<void(settings::SurfaceSettings&)>& f) {
    state_->with([&](SurfaceState& s) { f(s.settings); });
  }
  // Spans for one notice; the pins' texts it produced.
  std::vector<std::string> notice(Actor& a, std::vector<NerSpan> spans) {
    next_ = std::move(spans);
    pins_.clear();
    a.handle({"Editor", "notes.txt", "some text", 1767225600});
    std::vector<std::string> out;
    for (auto& p : pins_) out.push_back(p.text);
    return out;
  }
  static entity_match::EntityMatch known(std::string canonical) {
    entity_match::EntityMatch m;
    m.found = true;
    m.canonical_name = std::move(canonical);
    return m;
  }

  VirtualClock clock_;
  std::shared_ptr<Locked<SurfaceState>> state_;
  std::shared_ptr<std::atomic<bool>> dirty_;
  std::vector<NerSpan> next_;
  std::vector<SurfacePin> pins_;
  std::map<std::string, entity_match::EntityMatch> wiki_;
  audio_notes::resurrect::EntityNoteIndex index_;
  bool db_ok_ = true, window_ = true;
  int runs_ = 0, opens_ = 0, builds_ = 0;
};

TEST_F(SurfaceActor, FiltersByScoreClassAndWiki) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(settings::SurfaceSettings&)> set;
    bool db_ok;
    std::vector<std::string> pinned;
  };
  const std::vector<NerSpan> spans = {{"Low", "person", 0.2f},
                                      {"Edge", "person", 0.3f},
                                      {"Nan", "person", nan},
                                      {"Acme", "organization", 0.9f},
                                      {"Alice", "person", 0.9f}};
  wiki_["Alice"] = known("Alice Smith");
  const std::vector<Case> cases = {
      {"threshold: below dropped, equal and NaN pass", [](auto&) {}, true, {"Edge", "Nan", "Acme", "Alice"}},
      {"types filter is exact",
       [](auto& s) {
         s.types_filter = {"organization", "Person"};
       },
       true,
       {"Acme"}},
      {"known only with a connection", [](auto& s) { s.known_only = true; }, true, {"Alice"}},
      {"known only without a connection", [](auto& s) { s.known_only = true; }, false, {}},
      {"max per minute 0", [](auto& s) { s.max_per_minute = 0; }, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings([](auto& s) {
      s = {};
      s.enabled = true;
      s.known_only = false;
    });
    settings(c.set);
    db_ok_ = c.db_ok;
    Actor a(deps(), model());
    EXPECT_EQ(notice(a, spans), c.pinned);
  }
  // The pin carries the wiki's match; without a connection the member is absent.
  db_ok_ = true;
  settings([](auto& s) {
    s = {};
    s.enabled = true;
  });
  Actor a(deps(), model());
  notice(a, {{"Alice", "person", 0.9f}});
  ASSERT_EQ(pins_.size(), 1u);
  EXPECT_EQ(pins_[0].match, known("Alice Smith"));
  EXPECT_NE(serialize_pin(pins_[0]).find("\"canonical_name\":\"Alice Smith\""), std::string::npos);
}

TEST_F(SurfaceActor, RepeatsWithinTheDedupWindowAreSkippedByKey) {
  wiki_["ACME corp"] = known("ACME Corp");
  {
    Actor a(deps(), model());
    // Same lower-cased text twice: one pin. A canonical name keeps its case: another key.
    EXPECT_EQ(notice(a, {{"Bob", "person", 0.9f},
                         {"bob", "person", 0.9f},
                         {"ACME corp", "organization", 0.9f},
                         {"acme corp", "organization", 0.9f}}),
              (std::vector<std::string>{"Bob", "ACME corp", "acme corp"}));
    clock_.advance(599s);
    EXPECT_TRUE(notice(a, {{"BOB", "person", 0.9f}}).empty());
    clock_.advance(1s);
    EXPECT_EQ(notice(a, {{"BOB", "person", 0.9f}}), (std::vector<std::string>{"BOB"}));
  }
  settings([](auto& s) { s.dedup_window_secs = 0; });
  Actor a(deps(), model());
  EXPECT_EQ(notice(a, {{"Bob", "person", 0.9f}, {"bob", "person", 0.9f}}), (std::vector<std::string>{"Bob", "bob"}));
}

TEST_F(SurfaceActor, RunsAreSpacedAndPinsLimitedPerMinute) {
  settings([](auto& s) { s.max_per_minute = 1; });
  Actor a(deps(), model());
  EXPECT_EQ(notice(a, {{"A", "person", 0.9f}, {"B", "person", 0.9f}}), (std::vector<std::string>{"A"}));
  EXPECT_EQ(runs_, 1);
  clock_.advance(500ms);
  EXPECT_TRUE(notice(a, {{"C", "person", 0.9f}}).empty());
  EXPECT_EQ(runs_, 1);      // dropped before the model
  clock_.advance(59500ms);  // 60 s after the window began
  EXPECT_EQ(notice(a, {{"C", "person", 0.9f}}), (std::vector<std::string>{"C"}));
  // Off: read and dropped.
  settings([](auto& s) { s.enabled = false; });
  clock_.advance(120s);
  EXPECT_TRUE(notice(a, {{"D", "person", 0.9f}}).empty());
  EXPECT_EQ(runs_, 2);
}

TEST_F(SurfaceActor, AVoiceNoteIsAttachedOncePer1800Seconds) {
  index_["alice smith"] = {NoteHit{7, "Call with Alice", 100}};
  wiki_["Alice"] = known("Alice Smith");
  settings([](auto& s) { s.dedup_window_secs = 60; });
  Actor a(deps(), model());
  notice(a, {{"Alice", "person", 0.9f}});
  ASSERT_EQ(pins_.size(), 1u);
  EXPECT_EQ(pins_[0].voice_notes, (std::vector<NoteHit>{{7, "Call with Alice", 100}}));
  EXPECT_EQ(builds_, 1);
  clock_.advance(61s);
  notice(a, {{"Alice", "person", 0.9f}});
  ASSERT_EQ(pins_.size(), 1u);  // pinned again, without the note
  EXPECT_TRUE(pins_[0].voice_notes.empty());
  EXPECT_EQ(serialize_pin(pins_[0]).find("voice_notes"), std::string::npos);
  EXPECT_EQ(builds_, 1);  // the index is kept while nothing changed
  // A new note raises the flag: rebuilt once.
  index_["alice smith"].push_back(NoteHit{8, "Follow-up", 200});
  dirty_->store(true);
  clock_.advance(1800s);
  notice(a, {{"Alice", "person", 0.9f}});
  ASSERT_EQ(pins_.size(), 1u);
  EXPECT_EQ(pins_[0].voice_notes.size(), 2u);
  EXPECT_EQ(builds_, 2);
  EXPECT_FALSE(dirty_->load());
  EXPECT_EQ(opens_, 1);  // the connection is kept
}

TEST_F(SurfaceActor, APinTheWindowDidNotTakeIsNotRemembered) {
  Actor a(deps(), model());
  window_ = false;
  EXPECT_TRUE(notice(a, {{"Bob", "person", 0.9f}}).empty());
  window_ = true;
  clock_.advance(1s);
  EXPECT_EQ(notice(a, {{"Bob", "person", 0.9f}}), (std::vector<std::string>{"Bob"}));
}

// Without the entity model the actor is not a crash for the supervisor: it says once that it
// waits, drops the notices meanwhile, and starts pinning once the model is placed in its folder.
TEST_F(SurfaceActor, AMissingModelIsWaitedForAndPlacingItStartsTheActor) {
  test_support::TempDir tmp;
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  auto [tx, rx] = runtime::make_channel<OcrReadyNotice>(32);
  ReceiverSlot slot(std::make_shared<runtime::Receiver<OcrReadyNotice>>(std::move(rx)));
  Deps d = deps();
  d.data_dir = [dir = tmp.path()] { return dir; };
  std::atomic<int> starts{0};
  d.start_model = [&](const std::filesystem::path& dir) -> Res<Recognise> {
    ++starts;
    if (!local_models::is_present(local_models::Kind::Entity, dir))
      return unexpected(Error(archive_fetch::NotConfigured{}, "no SHA-256 configured for gliner-v1.tgz"));
    return model();
  };
  CancellationToken cancel;
  d.emit_pin = [&](const SurfacePin& p) {
    pins_.push_back(p);
    cancel.cancel();  // one pin is enough
    return true;
  };
  log::Capture logs{log::Level::info};
  ASSERT_TRUE(tx.try_send({"Editor", "t", "Old text", 1}));
  std::thread actor([&] { run_from_slot(d, slot, cancel); });
  ASSERT_TRUE(clock_.wait_for_sleepers(1));  // waiting, the notice dropped

  const auto dir = local_models::model_dir(local_models::Kind::Entity, tmp.path());
  std::filesystem::create_directories(dir);
  test_support::write_file(dir / "models_quantized.onnx", "m");
  test_support::write_file(dir / "tokenizer.json", "{}");
  next_ = {{"Bob", "person", 0.9f}};
  ASSERT_TRUE(test_support::eventually(
      [&] {
        clock_.advance(5s);
        return starts.load() == 2;
      },
      10s));
  ASSERT_TRUE(tx.try_send({"Editor", "t", "Bob was here", 2}));
  actor.join();
  ASSERT_EQ(pins_.size(), 1u);
  EXPECT_EQ(pins_[0].ts, 2) << "the notice from before the model was dropped";
  EXPECT_TRUE(slot.get());
  EXPECT_EQ(logs.find(log::Level::info, "[surface] waiting for the entity model").size(), 1u);
  EXPECT_TRUE(logs.find(log::Level::error, "[surface]").empty());
}

}  // namespace
}  // namespace app_lib::surface::actor
