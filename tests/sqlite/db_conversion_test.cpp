#include <gtest/gtest.h>

#include "analytics/db/analytics_db.h"
#include "analytics/db/migration.h"
#include "base/logging.h"
#include "records/records_db.h"
#include "records/records_db_migration.h"
#include "sqlite/db_conversion.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using db_test::FakeKeys;
using test_support::TempDir;

namespace {

// A plain records.db as an earlier version left it: schema, heartbeats and keyframes indexed by
// the triggers, and the backfill marker.
void make_plain_records(const std::filesystem::path& dir, int keyframes, int heartbeats) {
  auto c = db_test::open_plain(dir / "records.db");
  db_test::exec_or_throw(c, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
  ASSERT_TRUE(records_db::init_schema(c));
  db_test::exec_or_throw(c, "INSERT INTO schema_migrations(name) VALUES ('fts_backfill_v1')");
  for (int i = 0; i < keyframes + heartbeats; ++i) {
    OcrRecord r;
    r.timestamp = 1700000000 + i;
    r.datetime = "2023-11-14T22:13:" + std::to_string(10 + i % 50);
    r.app = "Editor";
    r.window_title = "doc " + std::to_string(i);
    r.ocr_text = "legacy text number" + std::to_string(i) + " shared";
    r.screen_hash = static_cast<uint64_t>(i) << 60;
    if (i < keyframes)
      ASSERT_TRUE(records_db::insert_keyframe(c, r));
    else
      ASSERT_TRUE(records_db::insert_heartbeat(c, r.timestamp, r.datetime, r.app, r.window_title, r.screen_hash));
  }
}

size_t hits(records_db::Connection& c, const std::string& q) {
  auto r = records_db::search_fts(c, q, 1000);
  if (!r) throw std::runtime_error(r.error().message());
  return r->size();
}

}  // namespace

TEST(DbConversion, PlainRecordsBecomeEncryptedWithRowsAndIndexIntactInAnApostrophePath) {
  TempDir root;
  const auto dir = root / "it's my data";
  std::filesystem::create_directories(dir);
  make_plain_records(dir, 30, 20);
  test_support::write_file(dir / "records.db.new", "leftover of an interrupted conversion");
  FakeKeys keys;

  ASSERT_TRUE(records_db_migration::should_migrate(dir));
  log::Capture cap;
  auto r = records_db_migration::migrate_to_sqlcipher_if_needed(dir, keys);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(cap.contains(log::Level::info, "[migration] records.db → SQLCipher v4 (forward): ok",
                           "app_lib::records_db_migration"));
  for (const auto& line : cap.lines()) EXPECT_EQ(line.message.find(db_test::kKeyA), std::string::npos);

  EXPECT_FALSE(db_test::file_has_plain_header(dir / "records.db"));
  EXPECT_EQ(test_support::read_file(dir / "records.db").find("legacy text"), std::string::npos);
  for (const char* gone : {"records.db.new", "records.db-wal", "records.db-shm"})
    EXPECT_FALSE(std::filesystem::exists(dir / gone)) << gone;
  EXPECT_FALSE(records_db_migration::should_migrate(dir));

  {
    auto enc = records_db_migration::open_encrypted_conn(dir / "records.db", db_test::kKeyA);
    ASSERT_TRUE(enc);
    EXPECT_EQ(db_test::scalar(*enc, "SELECT COUNT(*) FROM schema_migrations WHERE name='sqlcipher_v1_encryption'"), 1);
    EXPECT_EQ(db_test::scalar(*enc, "SELECT COUNT(*) FROM schema_migrations WHERE name='fts_backfill_v1'"), 0);
  }
  auto wrong = records_db_migration::open_encrypted_conn(dir / "records.db", db_test::kKeyB);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message().rfind("key did not match records.db: ", 0), 0u);

  keys.set_stored(true);
  auto c = records_db::open_db(dir, keys);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(db_test::scalar(*c, "SELECT COUNT(*) FROM ocr_records"), 50);
  EXPECT_EQ(db_test::scalar(*c, "SELECT COUNT(*) FROM ocr_records WHERE is_keyframe=1"), 30);
  EXPECT_EQ(hits(*c, "shared"), 30u);
  EXPECT_EQ(hits(*c, "number7"), 1u);
  EXPECT_EQ(hits(*c, "number45"), 0u);  // heartbeats stay unindexed
  auto rows = records_db::load_records_for_date(*c, "2023-11-14", true);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->back().screen_hash, uint64_t{29} << 60);
  db_test::exec_or_throw(*c, "INSERT INTO ocr_records_fts(ocr_records_fts) VALUES('integrity-check')");
}

TEST(DbConversion, PlainAnalyticsWithAliasesConvertsAfterItsRename) {
  TempDir root;
  const auto dir = root / "o'brien";
  std::filesystem::create_directories(dir);
  {
    auto c = db_test::open_plain(dir / "analytics.db");
    ASSERT_TRUE(analytics_db::register_unicode_functions(c));
    ASSERT_TRUE(analytics_db::init_schema(c));
    db_test::exec_or_throw(c, R"SQL(
      INSERT INTO entities(canonical_name, last_updated) VALUES ('Ünïcode Labs', 1);
      INSERT INTO entity_aliases VALUES ('Ünïcode Labs', 'ÜL');
      INSERT INTO episode_expansions (date, hour, anchor_rank, status, title, computed_at)
        VALUES ('2024-01-01', 9, 1, 'ok', 'Roadmap planning', 1);
    )SQL");
  }
  FakeKeys keys;
  EXPECT_FALSE(records_db_migration::should_migrate(dir));  // the storage alert follows records.db only
  log::Capture cap;
  auto r = analytics_db_migration::migrate_to_sqlcipher_if_needed(dir, keys);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(cap.contains(log::Level::info, "[migration] analytics.db → SQLCipher v4 (forward): ok"));
  EXPECT_FALSE(db_test::file_has_plain_header(dir / "analytics.db"));
  EXPECT_FALSE(std::filesystem::exists(dir / "analytics.db.new"));

  keys.set_stored(true);
  auto c = analytics_db::open_db(dir, keys);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(db_test::scalar(*c, "SELECT COUNT(*) FROM schema_migrations WHERE name='sqlcipher_v1_encryption'"), 1);
  EXPECT_EQ(db_test::scalar(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_entity_aliases_alias_lower'"), 1);
  EXPECT_EQ(db_test::scalar(*c,
                            "SELECT COUNT(*) FROM entity_aliases INDEXED BY idx_entity_aliases_alias_lower "
                            "WHERE lower_unicode(alias) = 'ül'"),
            1);
  EXPECT_EQ(
      db_test::scalar(*c, "SELECT COUNT(*) FROM episode_expansions_fts WHERE episode_expansions_fts MATCH 'roadmap'"),
      1);
}

TEST(DbConversion, FilesThatNeedNoConversionAreLeftAlone) {
  FakeKeys keys;
  {
    SCOPED_TRACE("already encrypted records, missing analytics");
    TempDir dir;
    {
      auto c = records_db::open_db(dir.path(), keys);
      ASSERT_TRUE(c);
    }
    const std::string before = test_support::read_file(dir / "records.db");
    EXPECT_FALSE(records_db_migration::should_migrate(dir.path()));
    EXPECT_TRUE(records_db_migration::migrate_to_sqlcipher_if_needed(dir.path(), keys));
    EXPECT_TRUE(analytics_db_migration::migrate_to_sqlcipher_if_needed(dir.path(), keys));
    EXPECT_EQ(test_support::read_file(dir / "records.db"), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "analytics.db"));
  }
  {
    SCOPED_TRACE("plain files marked for rollback");
    TempDir dir;
    for (const char* f : {"records.db", "analytics.db"}) {
      auto c = db_test::open_plain(dir / f);
      db_test::exec_or_throw(c,
                             "CREATE TABLE schema_migrations (name TEXT PRIMARY KEY);"
                             "INSERT INTO schema_migrations VALUES ('sqlcipher_v1_rollback');");
    }
    EXPECT_FALSE(records_db_migration::should_migrate(dir.path()));
    EXPECT_TRUE(records_db_migration::migrate_to_sqlcipher_if_needed(dir.path(), keys));
    EXPECT_TRUE(analytics_db_migration::migrate_to_sqlcipher_if_needed(dir.path(), keys));
    EXPECT_TRUE(db_test::file_has_plain_header(dir / "records.db"));
    EXPECT_TRUE(db_test::file_has_plain_header(dir / "analytics.db"));
  }
}

TEST(DbConversion, KeyStoreFailureLeavesThePlainFile) {
  TempDir dir;
  make_plain_records(dir.path(), 2, 0);
  const sqlite::KeySource keys{[]() -> Res<bool> { return false; },
                               []() -> Res<std::string> { return fail("store locked"); }};
  auto r = records_db_migration::migrate_to_sqlcipher_if_needed(dir.path(), keys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "store locked");
  EXPECT_TRUE(db_test::file_has_plain_header(dir / "records.db"));
  EXPECT_TRUE(records_db_migration::should_migrate(dir.path()));
}

// Start-up order: the JSON import meets a plain records.db it may not open, the conversion
// encrypts it, and the next start-up imports the files.
TEST(DbConversion, JsonImportWaitsForTheConversion) {
  TempDir dir;
  make_plain_records(dir.path(), 1, 0);
  std::filesystem::create_directories(dir / "records");
  test_support::write_file(dir / "records" / "old.json",
                           R"([[1600000000,"2020-09-13T12:26:40","Mail","Inbox","","imported words",[],1]])");
  FakeKeys keys;  // first run of this version: no key stored yet

  EXPECT_FALSE(records_db::migrate_json_records(dir.path(), keys));
  EXPECT_TRUE(std::filesystem::exists(dir / "records" / "old.json"));
  ASSERT_TRUE(records_db_migration::migrate_to_sqlcipher_if_needed(dir.path(), keys));

  ASSERT_TRUE(records_db::migrate_json_records(dir.path(), keys));
  EXPECT_TRUE(std::filesystem::exists(dir / "records.migrated" / "old.json"));
  auto c = records_db::open_db(dir.path(), keys);
  ASSERT_TRUE(c);
  EXPECT_EQ(db_test::scalar(*c, "SELECT COUNT(*) FROM ocr_records"), 2);
  EXPECT_EQ(hits(*c, "imported"), 1u);
}

// The converted copy is compared with the original table by table before it may replace it; a
// copy short of a row says which.
TEST(DbConversion, ACopyShortOfRowsIsNeverTakenForTheOriginal) {
  TempDir dir;
  make_plain_records(dir.path(), 3, 1);
  FakeKeys keys;
  const auto plain = dir / "records.db", copy = dir / "records.db.new";
  auto key = db_conversion::export_to_new(plain, copy, keys);
  ASSERT_TRUE(key) << key.error().to_string();
  auto enc = records_db_migration::open_encrypted_conn(copy, *key);
  ASSERT_TRUE(enc) << enc.error().to_string();
  EXPECT_TRUE(db_conversion::verify_copy(plain, *enc, "records.db"));
  db_test::exec_or_throw(*enc, "DELETE FROM ocr_records WHERE is_keyframe = 0");
  auto short_of = db_conversion::verify_copy(plain, *enc, "records.db");
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error().message(),
            "the converted copy of records.db holds 3 rows of ocr_records where the original holds 4");
}
