// The entity wiki's compile runs, resolver and page compiler against a temporary encrypted
// analytics.db and the fake model endpoint (forced tool calls scripted per request).
#include "analytics/entity_wiki/compile_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "analytics/entity_wiki/compiler.h"
#include "analytics/entity_wiki/resolver.h"
#include "analytics/llm/config.h"
#include "base/logging.h"
#include "json/json.h"
#include "support/db_test_support.h"
#include "support/episode_rows.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"
#include "support/llm_stub.h"

namespace compile_runs_test {
namespace {

using namespace app_lib;
namespace ew = analytics::entity_wiki;
namespace cfg = analytics::llm::config;
using analytics_db::EntityRow;
using test_support::Answer;

constexpr const char* kDate = "2025-03-02";
constexpr int64_t kComputed = 1'740'000'000;

std::string call_reply(const std::string& tool, const std::string& args) {
  return test_support::replies::chat_completion_tools(std::nullopt, {{"call_1", tool, args}});
}
std::string resolve_args(const std::string& canonical, const std::string& type,
                         std::optional<std::string> same_as = std::nullopt) {
  json::Object o{{"canonical_name", json::Value(canonical)},
                 {"entity_type", json::Value(type)},
                 {"reason", json::Value("r")},
                 {"same_as", same_as ? json::Value(*same_as) : json::Value(nullptr)}};
  return json::to_text(json::Value(std::move(o)));
}
const char* const kPage =
    R"({"definition":"  A thing.  ","key_facts":[{"text":"f","episode_ref":"2025-03-02_09-00_ep1"}],)"
    R"("related_entities":[],"open_questions":[],"contradictions":[]})";

struct Request {
  std::string tool;  // the forced tool
  std::string user;
};

class EntityWikiRun : public ::testing::Test {
 protected:
  EntityWikiRun() {
    deps.data_dir = home.path() / "data";
    deps.keys = &key_source;
    llm.wire(deps.llm);
    deps.clock = &clock;
    llm.backend.set_responder("/chat/completions", [this](const test_support::Received& r) {
      auto body = *json::parse_value(r.body);
      Request req{body.find("tool_choice")->find("function")->find("name")->get_string(),
                  body.find("messages")->get_array()[1].find("content")->get_string()};
      {
        std::lock_guard l(mu);
        requests.push_back(req);
      }
      if (req.tool == "resolve_entity") return Answer::json(200, resolve(req));
      return Answer::json(200, compile(req));
    });
  }

  sqlite::Connection db() {
    auto c = analytics_db::open_db(deps.data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  // One 'ok' episode of the hour naming the entities ({"name":…,"note":…} each).
  void episode(uint32_t hour, int64_t rank, const std::string& entities, int64_t computed = kComputed) {
    auto c = db();
    auto e = db_test::episode(kDate, hour, rank);
    e.title = "Title " + std::to_string(hour);
    e.gist = "Gist";
    e.entities_json = entities;
    e.computed_at = computed;
    db_test::write_episode(c, e);
  }
  void entity(const std::string& name, const std::string& type, const std::string& definition = "",
              uint32_t sources = 0, int64_t updated = kComputed - 10) {
    auto c = db();
    EntityRow r;
    r.canonical_name = name;
    r.entity_type = type;
    r.definition = definition;
    r.sources_count = sources;
    r.last_updated = updated;
    ASSERT_TRUE(analytics_db::upsert_entity(c, r));
  }
  std::optional<EntityRow> stored(const std::string& name) {
    auto c = db();
    return *analytics_db::load_entity(c, name);
  }
  int64_t scalar(const std::string& sql) {
    auto c = db();
    return db_test::scalar(c, sql);
  }
  std::vector<Request> sent(const std::string& tool) {
    std::lock_guard l(mu);
    std::vector<Request> out;
    for (const auto& r : requests)
      if (r.tool == tool) out.push_back(r);
    return out;
  }
  cfg::LlmConfig config() { return *cfg::LlmConfig::resolve(deps.llm); }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::TzScope tz{"UTC"};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::LlmStub llm;
  VirtualClock clock{VirtualClock::Options{1'740'916'800'000, false}};
  ew::Deps deps;

  std::mutex mu;
  std::vector<Request> requests;
  // Default answers: a new entity named as asked, typed "tool"; a valid page.
  std::function<std::string(const Request&)> resolve = [](const Request& r) {
    const auto name = r.user.substr(10, r.user.find('\n') - 10);
    return call_reply("resolve_entity", resolve_args(name, "tool"));
  };
  std::function<std::string(const Request&)> compile = [](const Request&) {
    return call_reply("final_entity_page", kPage);
  };
};

// ---- the resolver's pieces ----

TEST(EntityResolver, CandidatesKeepTheBoundaryRatioAndTheFiveBestInListOrder) {
  std::vector<ew::ResolverEntry> entries;
  for (int i = 1; i <= 6; ++i) entries.push_back({"alpha" + std::to_string(i), "tool", {}});
  entries.push_back({"zzzzz", "tool", {}});
  auto top = ew::resolver::top_candidates("alpha", entries, 5, 0.55);
  ASSERT_EQ(top.size(), 5u);
  EXPECT_EQ(top.front().canonical_name, "alpha1");
  EXPECT_EQ(top.back().canonical_name, "alpha5");
  // 11 matching characters of 20 + 20: exactly 0.55, which passes; an alias counts as the name.
  const std::vector<ew::ResolverEntry> edge = {{"other", "tool", {"abcdefghijkyyyyyyyyy"}}, {"q", "tool", {}}};
  top = ew::resolver::top_candidates("abcdefghijkxxxxxxxxx", edge, 5, 0.55);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].canonical_name, "other");
  EXPECT_TRUE(ew::resolver::top_candidates("a", {}, 5, 0.55).empty());
}

TEST(EntityResolver, UserMessageBlocks) {
  EXPECT_EQ(ew::prompts::build_resolver_user("Foo", {}, {}),
            "New name: Foo\n\nDescriptions from mentions:\n(no descriptions)\n\nSimilar entries in the index:\n"
            "(no similar entries in the index)\n\nDecide: same_as an existing canonical, or a new entity.");
  const json::Value cand(json::Object{{"aliases", json::Value(json::Array{json::Value("f")})},
                                      {"canonical", json::Value("foo")},
                                      {"type", json::Value("tool")}});
  const std::string m = ew::prompts::build_resolver_user("Foo", {"a", "a"}, {cand});
  EXPECT_NE(m.find("Descriptions from mentions:\n- a\n- a\n\nSimilar"), std::string::npos);
  EXPECT_NE(m.find("[\n  {\n    \"aliases\": [\n      \"f\"\n    ],\n    \"canonical\": \"foo\""), std::string::npos)
      << m;
  EXPECT_TRUE(ew::resolver::is_allowed_entity_type("event"));
  EXPECT_FALSE(ew::resolver::is_allowed_entity_type("Tool"));
}

TEST_F(EntityWikiRun, ResolverRepliesTypesAndRenames) {
  entity("acme_parser", "concept");
  log::Capture logs;
  resolve = [](const Request& r) {
    if (r.user.rfind("New name: acme parserr", 0) == 0)
      return call_reply("resolve_entity", resolve_args("acme-parser", "library", "acme_parser"));
    if (r.user.rfind("New name: Widget", 0) == 0) return call_reply("resolve_entity", resolve_args("Widget", "Tool"));
    if (r.user.rfind("New name: Blank", 0) == 0) return call_reply("resolve_entity", resolve_args("   ", "tool"));
    if (r.user.rfind("New name: Ghost", 0) == 0)
      return call_reply("resolve_entity", resolve_args("Ghost", "event", "no-such-entity"));
    return test_support::replies::chat_completion(std::string("no tool"));
  };
  // Byte order: the direct match of "Acme_Parser" comes before the rename by "acme parserr".
  const std::vector<ew::MentionGroup> groups = {
      {"Acme_Parser", {""}},    {"Blank", {}},       {"Ghost", {}}, {"Silent", {}},
      {"Widget", {"a widget"}}, {"acme parserr", {}}};
  auto r = ew::resolver::resolve_raw_names(deps, config(), groups);
  ASSERT_TRUE(r) << r.error().to_string();
  const std::map<std::string, ew::ResolvedName> want = {{"Acme_Parser", {"acme-parser", "library"}},
                                                        {"Ghost", {"Ghost", "event"}},
                                                        {"Widget", {"Widget", "other"}},
                                                        {"acme parserr", {"acme-parser", "library"}}};
  EXPECT_EQ(r->map, want);
  EXPECT_EQ(r->resolved_existing, 1u);
  EXPECT_EQ(r->resolved_new, 3u);
  // The rename kept the old name as an alias; the stored "concept" took the answered type.
  auto renamed = stored("acme-parser");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->entity_type, "library");
  EXPECT_EQ(renamed->aliases, (std::vector<std::string>{"acme parserr", "acme_parser"}));
  EXPECT_FALSE(stored("acme_parser"));
  EXPECT_TRUE(stored("Ghost"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[entity_wiki/resolver] 'Widget': type 'Tool' not in enum \u2192 other"));
  EXPECT_TRUE(
      logs.contains(log::Level::warn,
                    "[entity_wiki/resolver] 'Blank' failed: resolve_entity canonical_name empty for 'Blank'; skip"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "'Silent' failed: LLM did not return the required resolve_entity tool_call for 'Silent'"));
  // The direct match asked no model; the others were asked once each.
  EXPECT_EQ(sent("resolve_entity").size(), 5u);
}

// A name the model spells like a stored entity but in another letter case or word order used to
// end the pass on the alias foreign key, leaving the hour pending for ever.
TEST_F(EntityWikiRun, ACaseVariantOfAStoredEntityCompilesOnTheFirstPass) {
  entity("Data Pipeline", "project");
  episode(9, 1, R"([{"name":"the pipeline","note":"moves data"}])");
  resolve = [](const Request&) { return call_reply("resolve_entity", resolve_args("pipeline data", "project")); };
  auto r = ew::compile_hour(deps, kDate, 9);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->compiled, 1u);
  EXPECT_EQ(r->failed, 0u);
  EXPECT_EQ(stored("Data Pipeline")->aliases, (std::vector<std::string>{"the pipeline"}));
  EXPECT_EQ(stored("Data Pipeline")->definition, "A thing.");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM episode_expansions WHERE entities_compiled_at IS NOT NULL"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entities"), 1);
}

// ---- the hour run, the backfill and the voice-note run ----

TEST_F(EntityWikiRun, AFailingNameIsRetriedTwiceThenTheHourIsAbandoned) {
  episode(9, 1, R"([{"name":"Alpha"},{"name":"Beta","note":"b"}])");
  episode(9, 2, R"([{"name":"Alpha"},{"name":"Gamma"},{"name":"Beta"}])");
  auto plain = resolve;
  resolve = [plain](const Request& r) {
    if (r.user.rfind("New name: Gamma", 0) == 0) return test_support::replies::chat_completion(std::string("?"));
    return plain(r);
  };
  log::Capture logs;
  for (int run = 1; run <= 3; ++run) {
    auto r = ew::compile_hour(deps, kDate, 9);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(scalar("SELECT MAX(entities_compile_attempts) FROM episode_expansions"), run);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episode_expansions WHERE entities_compiled_at IS NULL"), run < 3 ? 2 : 0);
  }
  EXPECT_TRUE(logs.contains(log::Level::info, "[entity_wiki] 2025-03-02 h=09: 5 mentions, 3 unique raw_names"));
  EXPECT_TRUE(
      logs.contains(log::Level::warn,
                    "[entity_wiki] 2025-03-02 h=09: pending for retry (1/3): resolver_failed=1, compiler_failed=0"));
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "[entity_wiki] 2025-03-02 h=09: retry budget exhausted (3/3), marking as "
                            "abandoned. Last error: resolver_failed=1, compiler_failed=0"));
  auto c = db();
  EXPECT_EQ(*sqlite::query_int64(c,
                                 "SELECT COUNT(*) FROM episode_expansions WHERE entities_compile_last_error = "
                                 "'resolver_failed=1, compiler_failed=0'"),
            2);
  // The first run compiled Alpha and Beta; later runs found them up to date.
  EXPECT_EQ(sent("final_entity_page").size(), 2u);
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[entity_wiki] 'Alpha' already up-to-date (2025-03-02 h=09), skipping compile"));
}

TEST_F(EntityWikiRun, EmptyHoursAreMarkedAtOnceAndNoModelLeavesHoursPending) {
  episode(8, 1, "[]");
  episode(9, 1, R"([{"name":"Alpha"}])");
  auto r = ew::compile_hour(deps, kDate, 8);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ew::HourCompileReport{kDate, 8}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM episode_expansions WHERE hour = 8 AND entities_compiled_at IS NOT NULL"), 1);

  llm.key_env.reset();
  log::Capture logs;
  ASSERT_TRUE(ew::compile_hour(deps, kDate, 9));
  ASSERT_TRUE(ew::run_pending_hours(deps, kDate, 23, 24));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[entity_wiki] 2025-03-02 h=09: no BYOK key and not authenticated \u2014 skip"));
  EXPECT_EQ(scalar("SELECT entities_compile_attempts FROM episode_expansions WHERE hour = 9"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM episode_expansions WHERE hour = 9 AND entities_compiled_at IS NULL"), 1);
  EXPECT_TRUE(requests.empty());
}

// A pass over many names gives a compile a thread of the blocking pool only once it may run: a job
// that needs the pool meanwhile starts at once rather than behind the waiting compiles.
TEST_F(EntityWikiRun, CompilesWaitingForTheirTurnHoldNoThreadOfThePool) {
  runtime::Runtime rt{runtime::Runtime::Options{.max_blocking = 3}};
  deps.rt = &rt;
  std::string names;
  for (int i = 0; i < 6; ++i) names += std::string(i ? "," : "") + R"({"name":"E)" + std::to_string(i) + R"("})";
  episode(9, 1, "[" + names + "]");
  std::mutex gate_mu;
  std::condition_variable gate;
  bool open = false;
  int in_flight = 0, most = 0;
  compile = [&](const Request&) {
    std::unique_lock l(gate_mu);
    most = std::max(most, ++in_flight);
    gate.notify_all();
    gate.wait_for(l, std::chrono::seconds(10), [&] { return open; });
    --in_flight;
    return call_reply("final_entity_page", kPage);
  };
  std::thread pass([&] {
    auto r = ew::compile_hour(deps, kDate, 9);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->compiled, 6u);
  });
  {
    std::unique_lock l(gate_mu);
    ASSERT_TRUE(gate.wait_for(l, std::chrono::seconds(10), [&] { return in_flight == 2; }));
  }
  auto other = rt.spawn_blocking([] { return 7; });
  auto done = other.join_for(std::chrono::seconds(5));
  {
    std::lock_guard l(gate_mu);
    open = true;
  }
  gate.notify_all();
  pass.join();
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, 7);
  EXPECT_EQ(most, 2);
}

TEST_F(EntityWikiRun, TheBackfillReDrivesOnlyPendingHoursBelowTheBound) {
  for (uint32_t h : {3u, 5u, 13u, 14u, 15u}) episode(h, 1, R"([{"name":"E)" + std::to_string(h) + R"("}])");
  auto c = db();
  ASSERT_TRUE(analytics_db::mark_expansions_compiled(c, kDate, 3, 5));
  log::Capture logs;
  // A pass takes the earliest pending hours up to its limit.
  ASSERT_TRUE(ew::run_pending_hours(deps, kDate, 14, 1));
  EXPECT_TRUE(logs.contains(log::Level::info, "[entity_wiki] backfill 2025-03-02 h=05: re-driving compile"));
  EXPECT_FALSE(logs.contains(log::Level::info, "h=13: re-driving"));
  ASSERT_TRUE(ew::run_pending_hours(deps, kDate, 14, 4));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM episode_expansions WHERE entities_compiled_at IS NULL"), 2);
  EXPECT_EQ(scalar("SELECT entities_compiled_at FROM episode_expansions WHERE hour = 3"), 5);
  EXPECT_TRUE(logs.contains(log::Level::info, "[entity_wiki] backfill 2025-03-02 h=13: re-driving compile"));
  EXPECT_FALSE(logs.contains(log::Level::info, "h=14: re-driving"));
  EXPECT_EQ(sent("resolve_entity").size(), 2u);
}

TEST_F(EntityWikiRun, TwoNamesOfOneEntityCompileOnceWithTheTypeOfTheLastName) {
  episode(9, 1, R"([{"name":"Zed"},{"name":"zed editor"}])");
  resolve = [](const Request& r) {
    const bool last = r.user.rfind("New name: zed editor", 0) == 0;
    return call_reply("resolve_entity", resolve_args(last ? "Zed" : "Zed", last ? "tool" : "project"));
  };
  auto r = ew::compile_hour(deps, kDate, 9);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->compiled, 1u);
  EXPECT_EQ(sent("final_entity_page").size(), 1u);
  EXPECT_EQ(stored("Zed")->entity_type, "tool");
}

TEST_F(EntityWikiRun, AtMostTwoCompilesRunAtOnce) {
  episode(9, 1, R"([{"name":"A"},{"name":"B"},{"name":"C"}])");
  std::atomic<int> in_flight{0}, peak{0};
  compile = [&](const Request&) {
    const int now = ++in_flight;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    --in_flight;
    return call_reply("final_entity_page", kPage);
  };
  auto r = ew::compile_hour(deps, kDate, 9);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->compiled, 3u);
  EXPECT_EQ(peak.load(), 2);
}

// A graph edit between a compile's read and its write used to be overwritten by the compile.
TEST_F(EntityWikiRun, AnEditDuringACompileSurvivesAndTheCompileIsRetriedOverIt) {
  episode(9, 1, R"([{"name":"Alpha","note":"first"}])");
  bool edited = false;
  compile = [&](const Request&) {
    if (!edited) {
      edited = true;
      auto c = db();
      EntityRow r = *stored("Alpha");
      r.definition = "Edited by hand.";
      EXPECT_TRUE(analytics_db::upsert_entity(c, r));
    }
    return call_reply("final_entity_page", kPage);
  };
  auto r = ew::compile_hour(deps, kDate, 9);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->failed, 1u);
  EXPECT_EQ(stored("Alpha")->definition, "Edited by hand.");
  EXPECT_EQ(scalar("SELECT entities_compile_attempts FROM episode_expansions"), 1);

  // The retry sees the edited page as the current one and writes over it knowingly.
  clock.advance(std::chrono::seconds(60));
  r = ew::compile_hour(deps, kDate, 9);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto second = sent("final_entity_page").back();
  EXPECT_NE(second.user.find("Current page:\n## What it is\nEdited by hand.\n"), std::string::npos) << second.user;
  EXPECT_EQ(stored("Alpha")->definition, "A thing.");
}

// ---- the page compiler ----

class EntityCompiler : public EntityWikiRun {
 protected:
  Res<void> run(const std::string& name, const std::string& type = "tool") {
    return ew::compiler::compile_entity({deps, config(), name, type, {}});
  }
};

TEST_F(EntityCompiler, ReplyChecksFailWithoutWriting) {
  entity("Alpha", "tool", "Old.", 2);
  episode(9, 1, R"([{"name":"Alpha"}])", kComputed + 100);
  struct Case {
    std::string reply;
    std::string error;
  };
  const std::string ok_tail = R"("key_facts":[],"related_entities":[],"open_questions":[])";
  for (const Case& c : {
           Case{test_support::replies::chat_completion(std::string("x")),
                "LLM did not return the required final_entity_page tool_call"},
           Case{call_reply("other", "{}"), "LLM returned an unexpected tool 'other' instead of final_entity_page"},
           Case{call_reply("final_entity_page", " \n"), "final_entity_page arguments are empty"},
           Case{call_reply("final_entity_page", R"({"definition":" ",)" + ok_tail + R"(,"contradictions":[]})"),
                "final_entity_page.definition is empty"},
           Case{call_reply("final_entity_page", "[1]"), "final_entity_page.definition is empty"},
           Case{call_reply("final_entity_page", R"({"definition":"d",)" + ok_tail + R"(,"contradictions":"x"})"),
                "final_entity_page.contradictions must be an array"},
           Case{call_reply("final_entity_page", R"({"definition":"d",)" + ok_tail + "}"),
                "final_entity_page.contradictions is missing"},
       }) {
    compile = [&](const Request&) { return c.reply; };
    auto r = run("Alpha");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  EXPECT_EQ(stored("Alpha")->definition, "Old.");
  compile = [](const Request&) { return call_reply("final_entity_page", "{]"); };
  auto bad = run("Alpha");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("final_entity_page arguments are invalid JSON: ", 0), 0u);
}

TEST_F(EntityCompiler, WhitelistSaturationAndTheFirstBuildMessage) {
  entity("Alpha", "tool", "Old.", 4294967295u);
  entity("Beta", "tool");
  episode(9, 1, R"([{"name":"Alpha","note":"uses beta"},{"name":"beta"}])", kComputed + 100);
  episode(9, 2, R"([{"name":"Alpha"}])", kComputed + 100);
  compile = [](const Request&) {
    return call_reply("final_entity_page",
                      R"({"definition":"New.","key_facts":[],"related_entities":[{"name":" Beta ","note":"n"},)"
                      R"({"name":"Alpha","note":"self"},{"name":"Gamma","note":"g"},{"note":"no name"}],)"
                      R"("open_questions":[],"contradictions":[],"extra":1} trailing)");
  };
  ASSERT_TRUE(run("Alpha", "library"));
  auto row = *stored("Alpha");
  EXPECT_EQ(row.sources_count, 4294967295u);
  EXPECT_EQ(row.related_json, R"([{"name":" Beta ","note":"n"}])");
  EXPECT_EQ(row.entity_type, "library");
  EXPECT_EQ(row.last_updated, clock.unix_seconds());
  const std::string user = sent("final_entity_page").back().user;
  EXPECT_NE(user.find("Current page:\n## What it is\nOld.\n\n\n\nNew mentions since the last update: 2\n\n"),
            std::string::npos)
      << user;
  EXPECT_NE(
      user.find("=== 2025-03-02_09-00_ep1 ===\nTitle: Title 9\nGist: Gist\nNote about this entity: uses beta\n\n"),
      std::string::npos);
  EXPECT_TRUE(user.ends_with("Allowed names in related_entities (only from this list):\n- Beta\n")) << user;

  // A stub with no mentions stays a stub; a first build with an empty whitelist says so.
  entity("Lonely", "tool");
  log::Capture logs;
  ASSERT_TRUE(run("Lonely"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[entity_wiki/compiler] 'Lonely': stub page and no mentions, skip"));
  episode(10, 1, R"([{"name":"Lonely"}])");
  ASSERT_TRUE(run("Lonely"));
  const std::string first = sent("final_entity_page").back().user;
  EXPECT_NE(first.find("This is the first build of the page. Up to 6 of the freshest mentions are shown: 1\n\n"),
            std::string::npos);
  EXPECT_TRUE(first.ends_with("(none \u2014 leave related_entities empty)\n"));
  EXPECT_EQ(stored("Lonely")->sources_count, 1u);
}

}  // namespace
}  // namespace compile_runs_test
