#include "analytics/db/analytics_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "account/keychain.h"
#include "base/logging.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

namespace analytics_db_test {

using namespace app_lib;
using db_test::FakeKeys;
using test_support::TempDir;

namespace {

std::set<std::string> names(sqlite::Connection& c, const std::string& type) {
  auto st = c.prepare("SELECT name FROM sqlite_master WHERE type = ?1");
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->bind(1, type));
  std::set<std::string> out;
  while (st->step().value_or(false)) out.insert(st->column_text(0));
  return out;
}

std::vector<std::string> columns(sqlite::Connection& c, const std::string& table) {
  auto st = c.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->bind(1, table));
  std::vector<std::string> out;
  while (st->step().value_or(false)) out.push_back(st->column_text(0));
  return out;
}

std::optional<std::string> text_of(sqlite::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  if (!st) throw std::runtime_error(st.error().message);
  auto row = st->step();
  if (!row) throw std::runtime_error(row.error().message);
  if (!*row) return std::nullopt;
  return st->column_opt_text(0);
}

sqlite::Connection open_ok(const std::filesystem::path& dir, const sqlite::KeySource& keys) {
  auto c = analytics_db::open_db(dir, keys);
  if (!c) throw std::runtime_error(c.error().to_string());
  return std::move(*c);
}

}  // namespace

TEST(AnalyticsDbOpen, FirstRunCreatesTheFullSchemaEncryptedWithTheMarker) {
  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  EXPECT_FALSE(db_test::file_has_plain_header(dir / "analytics.db"));
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM schema_migrations WHERE name='sqlcipher_v1_encryption'"), 1);
  EXPECT_EQ(db_test::scalar(c, "PRAGMA foreign_keys"), 1);

  const std::set<std::string> tables = {"embeddings",
                                        "activity_blocks",
                                        "topic_clusters",
                                        "daily_metrics",
                                        "keyboard_windows",
                                        "daily_narrative",
                                        "hourly_productivity",
                                        "work_profile",
                                        "schema_migrations",
                                        "goals",
                                        "hourly_slots",
                                        "hourly_anchors",
                                        "episode_expansions",
                                        "episode_expansions_fts",
                                        "episode_question_resolved",
                                        "entities",
                                        "entity_aliases",
                                        "daily_images",
                                        "period_insights",
                                        "audio_sources",
                                        "episode_mentions"};
  auto have = names(c, "table");
  for (const auto& t : tables) EXPECT_TRUE(have.count(t)) << t;
  const std::set<std::string> indexes = {"idx_emb_date",
                                         "idx_blocks_date",
                                         "idx_clusters_date",
                                         "idx_kw_date",
                                         "idx_kw_ts",
                                         "idx_hourly_date",
                                         "idx_goals_date",
                                         "idx_hourly_slots_date",
                                         "idx_hourly_anchors_date",
                                         "idx_hourly_anchors_first_ts",
                                         "idx_episode_expansions_date",
                                         "idx_episode_expansions_computed_at",
                                         "idx_episode_expansions_status_date",
                                         "idx_episode_mentions_name",
                                         "idx_episode_question_resolved_date",
                                         "idx_entities_type",
                                         "idx_entities_name_lower",
                                         "idx_entities_name_key",
                                         "idx_entity_aliases_alias_lower",
                                         "idx_entity_aliases_alias_key",
                                         "idx_audio_sources_captured_at",
                                         "idx_audio_sources_process_status"};
  auto have_idx = names(c, "index");
  for (const auto& i : indexes) EXPECT_TRUE(have_idx.count(i)) << i;
  auto triggers = names(c, "trigger");
  EXPECT_EQ(triggers, (std::set<std::string>{"episode_expansions_fts_ai", "episode_expansions_fts_au",
                                             "episode_expansions_fts_ad", "episode_expansions_fts_bi",
                                             "episode_mentions_ai", "episode_mentions_au", "episode_mentions_ad"}));

  auto cols = columns(c, "episode_expansions");
  ASSERT_GE(cols.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(cols.end() - 3, cols.end()),
      (std::vector<std::string>{"entities_compiled_at", "entities_compile_attempts", "entities_compile_last_error"}));
  EXPECT_EQ(columns(c, "audio_sources").size(), 23u);

  // records.db made by the same key carries no such marker.
  auto r = records_db::open_db(dir.path(), keys);
  ASSERT_TRUE(r);
  EXPECT_EQ(keys.calls(), 2);
  EXPECT_EQ(db_test::scalar(*r, "SELECT COUNT(*) FROM schema_migrations WHERE name='sqlcipher_v1_encryption'"), 0);
}

TEST(AnalyticsDbOpen, ReopenKeepsDataAndAliasesCascade) {
  TempDir dir;
  FakeKeys keys;
  {
    auto c = open_ok(dir.path(), keys);
    db_test::exec_or_throw(c,
                           "INSERT INTO entities(canonical_name, last_updated) VALUES ('Acme', 1);"
                           "INSERT INTO entity_aliases VALUES ('Acme', 'ACME Corp');");
  }
  auto c = open_ok(dir.path(), keys);
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM entity_aliases WHERE lower_unicode(alias) = 'acme corp'"), 1);
  db_test::exec_or_throw(c, "DELETE FROM entities");
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM entity_aliases"), 0);
}

TEST(AnalyticsDbOpen, KeyLossAndWrongKeyLeaveTheFileUntouched) {
  TempDir dir;
  FakeKeys keys;
  { auto c = open_ok(dir.path(), keys); }
  const std::string before = test_support::read_file(dir / "analytics.db");
  keys.set_stored(false);
  auto lost = analytics_db::open_db(dir.path(), keys);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), analytics_db::kKeyLossMessage);
  EXPECT_EQ(lost.error().message().find("screenshots"), std::string::npos);

  keys.set_stored(true);
  keys.set_key(db_test::kKeyB);
  auto wrong = analytics_db::open_db(dir.path(), keys);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("file is not a database"), std::string::npos);
  EXPECT_EQ(test_support::read_file(dir / "analytics.db"), before);
}

TEST(AnalyticsDbOpen, RefusedLegacyKeyRecreatesOnlyAnalytics) {
  TempDir dir;
  int calls = 0;
  bool stored = true;
  {
    FakeKeys keys;
    {
      auto c = open_ok(dir.path(), keys);
      db_test::exec_or_throw(c, "INSERT INTO goals(date, id, label) VALUES ('2024-01-01','g','x')");
    }
    {
      auto r = records_db::open_db(dir.path(), keys);
      ASSERT_TRUE(r);
    }
  }
  const std::string records_before = test_support::read_file(dir / "records.db");
  const sqlite::KeySource keys{[&]() -> Res<bool> { return stored; },
                               [&]() -> Res<std::string> {
                                 if (calls++ == 0) {
                                   keychain::LegacyAclDenied denied{"macos-se-v1"};
                                   return fail(denied, denied.display());
                                 }
                                 return db_test::kKeyB;
                               }};
  log::Capture cap;
  auto c = open_ok(dir.path(), keys);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(cap.contains(log::Level::warn, "[open_db] legacy keychain ACL lost"));
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM goals"), 0);
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM schema_migrations WHERE name='sqlcipher_v1_encryption'"), 1);
  EXPECT_EQ(test_support::read_file(dir / "records.db"), records_before);
}

TEST(AnalyticsDbOpen, KeyStoreFailureIsPrefixed) {
  TempDir dir;
  const sqlite::KeySource keys{[]() -> Res<bool> { return false; },
                               []() -> Res<std::string> { return fail("store locked"); }};
  auto r = analytics_db::open_db(dir.path(), keys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "keychain db key: store locked");
}

TEST(AnalyticsDbFunctions, NameKeyAndLowerUnicode) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case keys[] = {
      {"Acme-Widgets Ltd.", "acme ltd widgets"},
      {"Project X 2", "2 project x"},
      {"Beta alpha ALPHA", "alpha alpha beta"},
      {"echo echo", "echo echo"},
      {"!!! ... ???", ""},
      {"ПРОЕКТ Альфа", "альфа проект"},
      {"Straße Ⅻ ½", "straße ½ ⅻ"},  // byte order: U+00BD before U+216B
  };
  for (const auto& tc : keys) EXPECT_EQ(analytics_db::name_key(tc.in), tc.want) << tc.in;

  const Case lowers[] = {
      {"ÀÉÎ", "àéî"}, {"İ", "i\xCC\x87"},  // full mapping: one character becomes two
      {"ẞ", "ß"},     {"ΣΑΣ", "σας"},     {"日本", "日本"},
  };
  for (const auto& tc : lowers) EXPECT_EQ(analytics_db::lower_unicode(tc.in), tc.want) << tc.in;
  EXPECT_EQ(analytics_db::lower_unicode("\xff"), std::nullopt);
}

TEST(AnalyticsDbFunctions, SqlFunctionsTable) {
  auto c = *sqlite::Connection::open(":memory:");
  ASSERT_TRUE(analytics_db::register_unicode_functions(c));
  struct Case {
    const char* sql;
    std::optional<std::string> want;  // nullopt: NULL result
    bool fails;
  };
  const Case cases[] = {
      {"SELECT name_key('Beta alpha ALPHA')", "alpha alpha beta", false},
      {"SELECT name_key(NULL)", std::nullopt, false},
      {"SELECT lower_unicode(NULL)", std::nullopt, false},
      {"SELECT lower_unicode('ÄÖÜ')", "äöü", false},
      {"SELECT lower_unicode(5)", std::nullopt, true},
      {"SELECT name_key(x'41')", std::nullopt, true},
      {"SELECT lower_unicode(CAST(x'ff41' AS TEXT))", std::nullopt, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.sql);
    auto st = c.prepare(tc.sql);
    ASSERT_TRUE(st);
    auto row = st->step();
    if (tc.fails) {
      EXPECT_FALSE(row);
      continue;
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(st->column_opt_text(0), tc.want);
  }
}

TEST(AnalyticsDbSchema, ContentlessEpisodeIndexIsRebuiltWithItsRows) {
  TempDir dir;
  auto c = db_test::open_plain(dir / "analytics.db");
  ASSERT_TRUE(analytics_db::register_unicode_functions(c));
  // An older file: contentless index, no compile columns, old tables to drop.
  db_test::exec_or_throw(c, R"SQL(
    CREATE TABLE episode_expansions (date TEXT NOT NULL, hour INTEGER NOT NULL,
      anchor_rank INTEGER NOT NULL, status TEXT NOT NULL, title TEXT, gist TEXT,
      what_done_json TEXT NOT NULL DEFAULT '[]', entities_json TEXT NOT NULL DEFAULT '[]',
      open_questions_json TEXT NOT NULL DEFAULT '[]', attempts INTEGER NOT NULL DEFAULT 0,
      computed_at INTEGER NOT NULL, PRIMARY KEY (date, hour, anchor_rank));
    CREATE VIRTUAL TABLE episode_expansions_fts USING fts5(title, gist, what_done, entities,
      open_questions, content='');
    CREATE TABLE llm_cluster_labels (x);
    CREATE TABLE daily_narrative (date TEXT PRIMARY KEY, bullets_json TEXT NOT NULL DEFAULT '[]',
      coaching_json TEXT, computed_at INTEGER NOT NULL);
    INSERT INTO episode_expansions (date, hour, anchor_rank, status, title, gist, what_done_json,
      entities_json, open_questions_json, computed_at)
    VALUES ('2024-01-01', 9, 1, 'ok', 'Budget review', NULL, '["wrote memo","sent mail"]',
      '[{"name":"Acme","note":"client"},{"note":"nameless"},{"name":"Bob"}]', '[]', 1);
  )SQL");

  log::Capture cap;
  ASSERT_TRUE(analytics_db::init_schema(c));
  EXPECT_TRUE(cap.contains(log::Level::info, "[migration] episode_expansions_fts: recreating without content=''"));
  EXPECT_TRUE(cap.contains(log::Level::info, "[migration] episode_expansions_fts: backfilling from 1 episodes"));

  auto sql = text_of(c, "SELECT sql FROM sqlite_master WHERE name='episode_expansions_fts'");
  ASSERT_TRUE(sql);
  EXPECT_EQ(sql->find("content=''"), std::string::npos);
  EXPECT_EQ(text_of(c, "SELECT entities FROM episode_expansions_fts"), "Acme client Bob ");
  EXPECT_EQ(text_of(c, "SELECT what_done FROM episode_expansions_fts"), "wrote memo sent mail");
  EXPECT_EQ(text_of(c,
                    "SELECT snippet(episode_expansions_fts, 0, '[', ']', '…', 8) FROM "
                    "episode_expansions_fts WHERE episode_expansions_fts MATCH 'budget'"),
            "[Budget] review");
  EXPECT_TRUE(names(c, "table").count("llm_cluster_labels") == 0);
  auto narrative = columns(c, "daily_narrative");
  EXPECT_EQ(narrative.back(), "main_open_question");
  EXPECT_EQ(columns(c, "episode_expansions").back(), "entities_compile_last_error");

  // The triggers keep the index in step from now on, and a second pass changes nothing.
  db_test::exec_or_throw(c, "UPDATE episode_expansions SET gist = 'quarterly numbers'");
  EXPECT_EQ(
      db_test::scalar(c, "SELECT COUNT(*) FROM episode_expansions_fts WHERE episode_expansions_fts MATCH 'quarterly'"),
      1);
  cap.clear();
  ASSERT_TRUE(analytics_db::init_schema(c));
  EXPECT_FALSE(cap.contains(log::Level::info, "recreating"));
  db_test::exec_or_throw(c, "DELETE FROM episode_expansions");
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM episode_expansions_fts"), 0);
}

TEST(AnalyticsDbOpen, RollbackMarkedPlainFileOpensWithoutKey) {
  TempDir dir;
  FakeKeys keys;
  {
    auto c = db_test::open_plain(dir / "analytics.db");
    db_test::exec_or_throw(c,
                           "CREATE TABLE schema_migrations (name TEXT PRIMARY KEY);"
                           "INSERT INTO schema_migrations VALUES ('sqlcipher_v1_rollback');");
  }
  auto c = open_ok(dir.path(), keys);
  EXPECT_EQ(keys.calls(), 0);
  EXPECT_TRUE(db_test::file_has_plain_header(dir / "analytics.db"));
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM schema_migrations WHERE name='sqlcipher_v1_encryption'"), 0);
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM entity_aliases"), 0);
}

TEST(AnalyticsDbOpen, OrphanIndexTextGoesOnceAndOpensNeverWaitForAWriter) {
  TempDir dir;
  FakeKeys keys;
  {
    auto c = open_ok(dir.path(), keys);
    // Text an older version left for a rewritten episode, as if the repair had not run yet.
    db_test::exec_or_throw(c,
                           "DELETE FROM schema_migrations WHERE name = 'episode_fts_orphans_v1';"
                           "INSERT INTO episode_expansions_fts (rowid, title) VALUES (77, 'leftover');");
  }
  {
    auto c = open_ok(dir.path(), keys);
    EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM episode_expansions_fts"), 0);
    EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM schema_migrations WHERE name = 'episode_fts_orphans_v1'"), 1);
  }
  // Another connection in the middle of a write: an open needs no write lock, so it neither waits
  // out the busy timeout (5 s) nor fails.
  auto writer = open_ok(dir.path(), keys);
  db_test::exec_or_throw(writer,
                         "BEGIN IMMEDIATE; INSERT INTO goals (date, id, label) VALUES ('2025-03-01', 'g', 'x');");
  const auto start = std::chrono::steady_clock::now();
  auto c = analytics_db::open_db(dir.path(), keys);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_LT(took, std::chrono::seconds(2));
  db_test::exec_or_throw(writer, "COMMIT");
}

// A further open of a file this process set up creates nothing again; a schema change made by
// another connection (as another process would) brings the set-up back at the next open.
TEST(AnalyticsDbOpen, AFurtherOpenSetsUpOnlyAfterTheSchemaChanged) {
  TempDir dir;
  const auto path = dir / "analytics.db";
  const std::string key(64, 'a');
  auto open = [&] {
    auto c = analytics_db::open_db_with_key(path, key);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  };
  std::int64_t cookie = 0;
  {
    auto c = open();
    cookie = db_test::scalar(c, "PRAGMA schema_version");
    // A table gone while the schema cookie stays as this process left it: nothing to notice.
    db_test::exec_or_throw(c, "DROP TABLE period_insights; PRAGMA schema_version = " + std::to_string(cookie));
  }
  {
    auto c = open();
    EXPECT_EQ(names(c, "table").count("period_insights"), 0u) << "the set-up ran again";
    db_test::exec_or_throw(c, "DROP TABLE daily_images");
  }
  auto c = open();
  const auto tables = names(c, "table");
  EXPECT_EQ(tables.count("period_insights"), 1u);
  EXPECT_EQ(tables.count("daily_images"), 1u);
  EXPECT_EQ(columns(c, "daily_images").back(), "image_blob");
}

}  // namespace analytics_db_test
