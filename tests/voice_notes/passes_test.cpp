// The sense, entity-graph and enrichment passes over temporary encrypted databases, a seeded
// entity wiki and the fake model endpoint (JSON mode): what each note ends with, the events, the
// hand-over from pass to pass and the per-note budget of the wiki step.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "analytics/llm/config.h"
#include "base/logging.h"
#include "base/sha256.h"
#include "support/db_test_support.h"
#include "support/episode_rows.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"
#include "support/llm_stub.h"
#include "voice_notes/enrich_pass.h"
#include "voice_notes/graph_pass.h"
#include "voice_notes/note_index.h"
#include "voice_notes/sense_pass.h"
#include "voice_notes/store.h"

namespace {

using namespace app_lib;
using namespace app_lib::audio_notes;
using test_support::Answer;
namespace cfg = analytics::llm::config;

json::Value parse(std::string_view text) { return *json::parse_value(text); }

class VoicePasses : public ::testing::Test {
 protected:
  VoicePasses() {
    deps.data_dir = home.path() / "data";
    deps.keys = key_source;
    llm.wire(deps.llm);
    deps.rt = &rt;
    deps.emit = [this](std::string_view event, const std::string& payload) {
      EXPECT_EQ(event, "voice-note-progress");
      std::lock_guard l(mu);
      events.push_back(payload);
    };
    llm.backend.set_responder("/chat/completions", [this](const test_support::Received& r) {
      auto body = parse(r.body);
      const auto& msgs = body.find("messages")->get_array();
      std::lock_guard l(mu);
      systems.push_back(msgs[0].find("content")->get_string());
      users.push_back(msgs[1].find("content")->get_string());
      if (down) return Answer::json(503, R"({"error":"down"})");
      return Answer::json(200, test_support::replies::chat_completion(reply(users.back())));
    });
  }
  ~VoicePasses() override { rt.shutdown(); }

  sqlite::Connection db() {
    auto c = analytics_db::open_db(deps.data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  int64_t transcribed(const std::string& transcript, int64_t captured_at) {
    auto c = db();
    store::NewAudioNote n;
    n.content_hash = "h" + std::to_string(++hashes);
    n.captured_at = captured_at;
    int64_t id = *store::insert_note(c, n);
    EXPECT_TRUE(store::save_transcript(c, id, transcript, 1000, store::ProcessStatus::Transcribed));
    return id;
  }
  int64_t finished(const std::string& entities_json, int64_t captured_at, const std::string& title = "T") {
    int64_t id = transcribed("words", captured_at);
    auto c = db();
    EXPECT_TRUE(store::apply_sense(c, id, title, "gist", entities_json, "[]", std::nullopt));
    return id;
  }
  void entity(const std::string& name, const std::string& definition, uint32_t sources = 1,
              const std::string& facts = "[]", const std::string& questions = "[]") {
    auto c = db();
    analytics_db::EntityRow e;
    e.canonical_name = name;
    e.entity_type = "project";
    e.sources_count = sources;
    e.definition = definition;
    e.key_facts_json = facts;
    e.open_questions_json = questions;
    ASSERT_TRUE(analytics_db::upsert_entity(c, e));
  }
  void mentioned(const std::string& name, uint32_t hour = 9) {
    auto c = db();
    auto ep = db_test::episode("2026-01-01", hour, 1);
    ep.title = "Episode";
    ep.entities_json = R"([{"name":")" + name + R"(","note":"n"}])";
    db_test::write_episode(c, ep);
  }
  store::AudioNote note(int64_t id) {
    auto c = db();
    return **store::get_note(c, id);
  }
  std::vector<std::string> sent() {
    std::lock_guard l(mu);
    return events;
  }
  // Waits (in real time) until `payload` was sent.
  bool wait_event(const std::string& payload) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard l(mu);
        if (std::find(events.begin(), events.end(), payload) != events.end()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  model::Enrichment enrichment(int64_t id) {
    auto e = note(id).enrichment;
    EXPECT_TRUE(e) << id;
    return e.value_or(model::Enrichment{});
  }
  int64_t column(const std::string& expr, int64_t id) {
    auto c = db();
    return db_test::scalar(c, "SELECT " + expr + " FROM audio_sources WHERE id = " + std::to_string(id));
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::LlmStub llm;
  std::mutex mu;
  std::vector<std::string> events, systems, users;
  std::function<std::string(const std::string& user)> reply = [](const std::string&) { return "{}"; };
  bool down = false;
  int hashes = 0;
  PassDeps deps;
  runtime::Runtime rt;
};

TEST(SensePrompt, TheSystemPromptsAreTheAgreedTexts) {
  EXPECT_EQ(text_util::to_u32(sense::kSenseSystemPrompt).size(), 1000u);
  EXPECT_EQ(sha256_hex(sense::kSenseSystemPrompt), "a763106779df2b3dc3df478e1b0625467c0ea625c3208106d46edb8ee7b331bb");
  EXPECT_EQ(text_util::to_u32(enrich::kEnrichSystemPrompt).size(), 694u);
  EXPECT_EQ(sha256_hex(enrich::kEnrichSystemPrompt),
            "727921e6cbc233fd658c623c330b889a25a2a8007c1c6ffe992a26b5d20ffad1");
}

TEST(SenseParse, EdgeRowsOfTheReply) {
  const std::string text = "First line here  \r\nsecond line";
  {
    auto r = sense::parse_sense(parse(R"({"title":"   ","gist":"  A sentence. ","entities":"Ada",
                                          "tasks":["  ","Call Ada"]})"),
                                text);
    EXPECT_EQ(r.title, "First line here");
    EXPECT_EQ(r.gist, "A sentence.");
    EXPECT_TRUE(r.entities.empty());
    EXPECT_EQ(r.tasks, std::vector<std::string>{"Call Ada"});
  }
  {
    auto r = sense::parse_sense(
        parse(R"({"entities":[{"name":"Ada","note":""},{"name":"  "},"Bare",{"name":" Orion ","note":" lead "}]})"),
        text);
    EXPECT_EQ(r.entities, (std::vector<model::EntityRef>{{"Ada", std::nullopt}, {"Orion", "lead"}}));
    EXPECT_EQ(r.gist, "First line here  \r\nsecond line");
  }
  json::Array many_entities, many_tasks;
  for (int i = 0; i < 30; ++i)
    many_entities.push_back(json::Value(json::Object{{"name", json::Value("E" + std::to_string(i))}}));
  for (int i = 0; i < 15; ++i) many_tasks.push_back(json::Value("task " + std::to_string(i)));
  auto r = sense::parse_sense(
      json::Value(json::Object{{"entities", json::Value(many_entities)}, {"tasks", json::Value(many_tasks)}}), "");
  ASSERT_EQ(r.entities.size(), 24u);
  EXPECT_EQ(r.entities.back().name, "E23");
  ASSERT_EQ(r.tasks.size(), 12u);
  EXPECT_EQ(r.tasks.back(), "task 11");
  EXPECT_EQ(r.title, "Voice note");
  EXPECT_EQ(r.gist, "");
  EXPECT_EQ(sense::parse_sense(parse("[1]"), "x").title, "x");
}

TEST(SenseParse, FallbackTitleAndGist) {
  const std::string s200(200, 'a'), s201 = std::string(200, 'a') + "b";
  EXPECT_EQ(sense::fallback_gist("  " + s200 + "  "), s200);
  EXPECT_EQ(sense::fallback_gist(s201), s200 + "…");
  const std::string umlauts = std::string(100, 'x') + [] {
    std::string u;
    for (int i = 0; i < 101; ++i) u += "ü";
    return u;
  }();
  EXPECT_EQ(text_util::to_u32(sense::fallback_gist(umlauts)).size(), 201u);  // 200 characters and "…"
  EXPECT_EQ(sense::fallback_title(" \n\n  "), "Voice note");
  EXPECT_EQ(sense::fallback_title("  " + std::string(70, 'z') + "\nrest"), std::string(60, 'z'));
  EXPECT_EQ(sense::fallback_title("Hello there\r\nrest"), "Hello there");
}

TEST_F(VoicePasses, TranscribedNotesBecomeOkInIdOrderThenTheGraphAndEnrichmentRun) {
  const int64_t a = transcribed("first note", 100);
  const int64_t b = transcribed("second note", 100);
  reply = [](const std::string& user) {
    if (user.find("second") != std::string::npos)
      return std::string(R"({"title":"Second","gist":"g2","entities":[],"tasks":[]})");
    return std::string(R"({"title":" Plan the launch ","gist":"About the launch.",
      "entities":[{"name":"Orion","note":"the project"}],"tasks":["Call Ada"]})");
  };
  deps.sense_running->store(true);
  sense::run_sense_pass(deps);
  EXPECT_FALSE(deps.sense_running->load());
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0], "Voice note transcript:\n\nfirst note");
  EXPECT_EQ(systems[0], sense::kSenseSystemPrompt);
  auto n = note(a);
  EXPECT_EQ(n.process_status, "ok");
  EXPECT_EQ(n.title, "Plan the launch");
  EXPECT_EQ(n.gist, "About the launch.");
  EXPECT_EQ(n.entities, (std::vector<model::EntityRef>{{"Orion", "the project"}}));
  EXPECT_EQ(n.tasks, std::vector<std::string>{"Call Ada"});
  EXPECT_EQ(n.process_error, std::nullopt);
  EXPECT_TRUE(deps.notes_dirty->load());
  EXPECT_EQ(note(b).title, "Second");
  ASSERT_TRUE(wait_event(R"({"stage":"graph"})"));
  auto ev = sent();
  EXPECT_EQ(ev[0], R"({"stage":"sense","id":)" + std::to_string(a) + "}");
  EXPECT_EQ(ev[1], R"({"stage":"sense","id":)" + std::to_string(b) + "}");
  // The graph task hands on to enrichment: nothing known in the wiki, so both are skipped.
  ASSERT_TRUE(wait_event(R"({"stage":"enrich","id":)" + std::to_string(b) + R"(,"phase":"done"})"));
  EXPECT_EQ(enrichment(a).status, "skipped");
}

TEST_F(VoicePasses, AProseReplyGivesTheFallback) {
  const int64_t id = transcribed("Just some words\nand more", 100);
  llm.backend.set_responder("/chat/completions", [](const test_support::Received&) {
    return Answer::json(200, test_support::replies::chat_completion("Sure! Here is a summary."));
  });
  log::Capture logs;
  deps.sense_running->store(true);
  sense::run_sense_pass(deps);
  auto n = note(id);
  EXPECT_EQ(n.process_status, "ok");
  EXPECT_EQ(n.title, "Just some words");
  EXPECT_EQ(n.gist, "Just some words\nand more");
  EXPECT_TRUE(n.entities.empty());
  ASSERT_TRUE(n.process_error);
  EXPECT_TRUE(n.process_error->starts_with("sense fallback: ")) << *n.process_error;
  EXPECT_TRUE(logs.contains(log::Level::warn, "[voice-notes] sense fallback for note " + std::to_string(id)));
}

TEST_F(VoicePasses, AnUnreachableModelStallsEveryWaitingNoteAndStopsTheChain) {
  const int64_t a = transcribed("one", 100), b = transcribed("two", 200), c = transcribed("three", 300);
  down = true;
  log::Capture logs;
  deps.sense_running->store(true);
  sense::run_sense_pass(deps);
  for (int64_t id : {a, b, c}) {
    EXPECT_EQ(note(id).process_status, "transcribed");
    EXPECT_EQ(note(id).process_error, "sense_stalled");
  }
  EXPECT_EQ(llm.backend.count("/chat/completions"), 5u);  // one note, every retry
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"stage":"sense","id":)" + std::to_string(a) + "}"});
  EXPECT_TRUE(logs.contains(log::Level::warn, "[voice-notes] sense pass stopped: "));
  EXPECT_FALSE(deps.graph_running->load());
  rt.shutdown();
  EXPECT_EQ(sent().size(), 1u);  // no graph task
}

TEST_F(VoicePasses, WithoutAnyConfigurationThePassEndsSilently) {
  const int64_t id = transcribed("one", 100);
  llm.key_env.reset();
  log::Capture logs;
  deps.sense_running->store(true);
  sense::run_sense_pass(deps);
  EXPECT_FALSE(deps.sense_running->load());
  EXPECT_EQ(note(id).process_status, "transcribed");
  EXPECT_EQ(note(id).process_error, std::nullopt);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(llm.backend.count("/chat/completions"), 0u);
}

// ---- briefs ----

TEST_F(VoicePasses, BriefsFromTheWiki) {
  entity("Orion", " The launch project. ", 2,
         R"(["ships in May", {"text":" owned by Ada "}, "  ", {"other":1}, 5, "f3", "f4", "f5", "f6", "f7"])",
         R"(["q1", {"text":"q2"}, "q3", "q4", "q5"])");
  {
    auto c = db();
    ASSERT_TRUE(analytics_db::add_entity_alias(c, "Orion", "Project O"));
  }
  entity("Blank", "   ");
  entity("Unsourced", "Has a definition", 0);
  entity("Quiet", "Never in an episode");
  mentioned("Orion");
  auto c = db();
  auto briefs = enrich::build_known_briefs(
      c,
      R"([{"name":"orion"},{"name":"Project O"},{"name":"Blank"},{"name":"Unsourced"},{"name":"Quiet"},{"name":"Nobody"}])",
      true);
  ASSERT_EQ(briefs.size(), 1u);
  EXPECT_EQ(briefs[0].name, "Orion");
  EXPECT_EQ(briefs[0].definition, "The launch project.");
  EXPECT_EQ(briefs[0].key_facts, (std::vector<std::string>{"ships in May", "owned by Ada", "f3", "f4", "f5", "f6"}));
  EXPECT_EQ(briefs[0].open_questions, (std::vector<std::string>{"q1", "q2", "q3", "q4"}));
  // The command accepts entities without an episode mention.
  EXPECT_EQ(enrich::build_known_briefs(c, R"([{"name":"Quiet"}])", false).size(), 1u);
  EXPECT_TRUE(enrich::build_known_briefs(c, "not json", false).empty());
  EXPECT_TRUE(enrich::build_known_briefs(c, std::nullopt, false).empty());

  EXPECT_EQ(enrich::format_briefs({{"Ada", "A person.", {"leads Orion"}, {}}}),
            "- Ada: A person.\n    fact: leads Orion\n");
  EXPECT_EQ(enrich::format_briefs({{"Ada", "", {}, {"when?"}}}), "- Ada\n    open question: when?\n");
  EXPECT_EQ(enrich::format_briefs({}), "");
}

TEST_F(VoicePasses, TwelveKnownEntitiesGiveTheFirstEight) {
  std::string names = "[";
  for (int i = 0; i < 12; ++i) {
    const std::string n = "Entity number " + std::to_string(i);
    entity(n, "Definition " + std::to_string(i));
    names += std::string(i ? "," : "") + R"({"name":")" + n + R"("})";
  }
  names += "]";
  auto c = db();
  auto briefs = enrich::build_known_briefs(c, names, false);
  ASSERT_EQ(briefs.size(), 8u);
  EXPECT_EQ(briefs[7].name, "Entity number 7");
}

// ---- enrichment ----

TEST_F(VoicePasses, EnrichmentAsksOnlyForNotesWithBriefsAndKeepsEightPlanItems) {
  entity("Orion", "The launch project.", 2, R"(["ships in May"])");
  mentioned("Orion");
  const int64_t unknown = finished(R"([{"name":"Nobody"}])", 100);
  const int64_t known = finished(R"([{"name":"Orion","note":"x"}])", 200);
  reply = [](const std::string&) {
    return std::string(R"({"plan":["p1"," p2 ","","p3","p4","p5","p6","p7","p8","p9","p10"]})");
  };
  deps.enrich_running->store(true);
  enrich::run_enrich_pass(deps);
  EXPECT_FALSE(deps.enrich_running->load());
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(systems[0], enrich::kEnrichSystemPrompt);
  EXPECT_EQ(
      users[0],
      "Voice note (gist): gist\n\nTranscript:\nwords\n\nWhat we already know (memory brief):\n- Orion: The launch "
      "project.\n    fact: ships in May\n");
  auto skipped = enrichment(unknown);
  EXPECT_EQ(skipped.status, "skipped");
  EXPECT_TRUE(skipped.briefs.empty());
  auto ok = enrichment(known);
  EXPECT_EQ(ok.status, "ok");
  EXPECT_EQ(ok.plan, (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"}));
  ASSERT_EQ(ok.briefs.size(), 1u);
  EXPECT_GT(ok.generated_at, 0);
  const std::string u = std::to_string(unknown), k = std::to_string(known);
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"stage":"enrich","id":)" + u + R"(,"phase":"done"})",
                                              R"({"stage":"enrich","id":)" + k + R"(,"phase":"start"})",
                                              R"({"stage":"enrich","id":)" + k + R"(,"phase":"done"})"}));
}

TEST_F(VoicePasses, EnrichOnRequest) {
  EXPECT_EQ(enrich::enrich_note(deps, 999).value(), false);
  const int64_t id = finished(R"([{"name":"Nobody"}])", 100);
  {
    auto c = db();
    ASSERT_TRUE(store::set_enrichment_json(c, id, R"({"status":"skipped","briefs":[],"plan":[],"generated_at":1})"));
  }
  reply = [](const std::string&) { return std::string(R"({"no_plan":true})"); };
  ASSERT_EQ(enrich::enrich_note(deps, id).value(), true);
  auto e = enrichment(id);
  EXPECT_EQ(e.status, "ok");  // asked although nothing is known
  EXPECT_TRUE(e.plan.empty());
  EXPECT_EQ(sent(),
            std::vector<std::string>{R"({"stage":"enrich","id":)" + std::to_string(id) + R"(,"phase":"done"})"});
  down = true;
  auto r = enrich::enrich_note(deps, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "LLM unavailable — try again later");
  llm.key_env.reset();
  EXPECT_FALSE(enrich::enrich_note(deps, id));
}

// ---- entity graph ----

TEST_F(VoicePasses, GraphCompilesWithABudgetPerNoteAndAlwaysHandsOn) {
  const int64_t none = finished("[]", 100);
  const int64_t bad = finished(R"([{"name":"Broken"}])", 200);
  const int64_t partial = finished(R"([{"name":"A"},{"name":"B"},{"name":"C"}])", 300);
  const int64_t good = finished(R"([{"name":"Orion"}])", 400);
  std::vector<std::string> labels;
  deps.resolve_and_compile = [&](const std::filesystem::path&, const std::vector<analytics_db::MentionContext>& m,
                                 const std::string& label, const cfg::LlmConfig&,
                                 const auth::Context&) -> Res<CompileReport> {
    labels.push_back(label);
    if (m[0].name == "Broken") return unexpected(Error("page store exploded"));
    if (m.size() == 3) return CompileReport{3, 2, 0};
    return CompileReport{1, 1, 0};
  };
  auto compiled = [&](int64_t id) { return column("entities_compiled_at IS NOT NULL", id); };
  auto attempts = [&](int64_t id) { return column("entities_compile_attempts", id); };
  log::Capture logs;
  for (int run = 1; run <= 3; ++run) {
    deps.graph_running->store(true);
    graph::compile_pending(deps);
    ASSERT_TRUE(wait_event(R"({"stage":"graph"})"));
  }
  EXPECT_EQ(compiled(none), 1);
  EXPECT_EQ(compiled(good), 1);
  EXPECT_EQ(attempts(bad), 3);
  EXPECT_EQ(compiled(bad), 1);  // given up after the third
  EXPECT_EQ(attempts(partial), 3);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[entity_wiki] audio note " + std::to_string(partial) +
                                                  ": pending for retry (1/3): resolver_failed=1, compiler_failed=0"));
  EXPECT_TRUE(logs.contains(log::Level::error, "[entity_wiki] audio note " + std::to_string(bad) +
                                                   ": retry budget exhausted (3/3), abandoning. Last error: "));
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "audio note " + std::to_string(good)), 1);
  auto ev = sent();
  const std::string nid = R"("id":)" + std::to_string(none) + ",";
  EXPECT_TRUE(std::none_of(ev.begin(), ev.end(), [&](const std::string& e) {
    return e.starts_with(R"({"stage":"graph")") && e.find(nid) != std::string::npos;
  }));  // no graph event for a note without entities
  EXPECT_EQ(
      std::count(ev.begin(), ev.end(), R"({"stage":"graph","id":)" + std::to_string(good) + R"(,"phase":"start"})"), 1);
  // The enrichment pass ran after the graph: no note is left without enrichment.
  for (int64_t id : {none, bad, partial, good})
    EXPECT_TRUE(wait_event(R"({"stage":"enrich","id":)" + std::to_string(id) + R"(,"phase":"done"})"));
}

TEST_F(VoicePasses, AnUnreachableModelInTheWikiStepCountsNoAttempt) {
  const int64_t id = finished(R"([{"name":"Orion"}])", 100);
  finished(R"([{"name":"Later"}])", 200);
  int calls = 0;
  deps.resolve_and_compile = [&](auto&&...) -> Res<CompileReport> {
    ++calls;
    auto e = analytics::llm::LlmError::transient(503, "down");
    return unexpected(Error(e, e.to_string()));
  };
  log::Capture logs;
  deps.graph_running->store(true);
  graph::compile_pending(deps);
  EXPECT_EQ(calls, 1);  // the task ends: later notes wait
  EXPECT_EQ(column("entities_compile_attempts", id), 0);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[voice-notes] graph compile failed: "));
  const std::string s = std::to_string(id);
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"stage":"graph","id":)" + s + R"(,"phase":"start"})",
                                              R"({"stage":"graph","id":)" + s + R"(,"phase":"done"})",
                                              R"({"stage":"graph"})"}));
}

TEST_F(VoicePasses, SignedOutTheGraphSkipsAndStillEnds) {
  const int64_t id = finished(R"([{"name":"Orion"}])", 100);
  llm.key_env.reset();
  bool called = false;
  deps.resolve_and_compile = [&](auto&&...) -> Res<CompileReport> {
    called = true;
    return CompileReport{};
  };
  log::Capture logs;
  deps.graph_running->store(true);
  graph::compile_pending(deps);
  EXPECT_FALSE(called);
  EXPECT_FALSE(deps.graph_running->load());
  EXPECT_TRUE(logs.contains(log::Level::warn, "[entity_wiki] audio: no BYOK key and not authenticated — skip"));
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"stage":"graph"})"});
  EXPECT_EQ(column("entities_compiled_at IS NULL", id), 1);
}

// ---- note index ----

TEST_F(VoicePasses, NoteIndexFilesNamesUnderTheCanonicalKey) {
  entity("Orion Launch", "The launch project.");
  {
    auto c = db();
    ASSERT_TRUE(analytics_db::add_entity_alias(c, "Orion Launch", "Project O"));
  }
  entity("Ghost", "");  // no definition: its own name is the key
  const int64_t a = finished(R"([{"name":"orion launch"},{"name":"Orion Launch"}])", 100, "  ");
  const int64_t b = finished(R"([{"name":"Project O"},{"name":"Ghost"},{"name":"Stranger"}])", 200, " Second ");
  auto c = db();
  auto index = resurrect::build_entity_note_index(c);
  ASSERT_EQ(index["orion launch"].size(), 2u);
  EXPECT_EQ(index["orion launch"][0], (resurrect::NoteHit{a, "Voice note", 100}));
  EXPECT_EQ(index["orion launch"][1], (resurrect::NoteHit{b, "Second", 200}));
  EXPECT_EQ(index["ghost"].size(), 1u);
  EXPECT_EQ(index["stranger"].size(), 1u);
  EXPECT_EQ(index.size(), 3u);
}

}  // namespace
