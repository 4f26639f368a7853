#include "records/records_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>

#include "base/logging.h"
#include "records/ocr_boxes.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using db_test::FakeKeys;
using test_support::TempDir;

namespace {

OcrRecord keyframe(int64_t ts, std::string text, std::string app = "Editor", std::string title = "notes.txt") {
  OcrRecord r;
  r.timestamp = ts;
  std::time_t t = ts;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  r.datetime = buf;
  r.app = std::move(app);
  r.window_title = std::move(title);
  r.screenshot_path = "/tmp/shot.webp";
  r.ocr_text = std::move(text);
  r.ocr_blocks = {OcrBlock{"hello", {1, 2, 3, 4}}};
  r.screen_hash = 42;
  return r;
}

records_db::Connection open_ok(const std::filesystem::path& dir, const sqlite::KeySource& keys) {
  auto c = records_db::open_db(dir, keys);
  if (!c) throw std::runtime_error(c.error().to_string());
  return std::move(*c);
}

size_t hits(records_db::Connection& c, const std::string& q) {
  auto r = records_db::search_fts(c, q, 100);
  if (!r) throw std::runtime_error(r.error().message());
  return r->size();
}

}  // namespace

TEST(RecordsDbOpen, CreatedEncryptedAndReopensWithTheStoredKey) {
  TempDir dir;
  FakeKeys keys;
  {
    auto c = open_ok(dir.path(), keys);
    ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000, "zebracrossing quarterly")));
    EXPECT_EQ(db_test::scalar(c,
                              "SELECT COUNT(*) FROM schema_migrations WHERE "
                              "name='sqlcipher_v1_encryption'"),
              0);
  }
  const auto file = dir / "records.db";
  EXPECT_FALSE(db_test::file_has_plain_header(file));
  EXPECT_EQ(test_support::read_file(file).find("zebracrossing"), std::string::npos);
  EXPECT_EQ(test_support::read_file(dir / "records.db-wal").find("zebracrossing"), std::string::npos);

  auto plain = db_test::open_plain(file);
  auto probe = sqlite::query_int64(plain, "SELECT COUNT(*) FROM sqlite_master");
  ASSERT_FALSE(probe);
  EXPECT_NE(probe.error().message.find("file is not a database"), std::string::npos);

  auto c = open_ok(dir.path(), keys);
  EXPECT_EQ(hits(c, "zebracrossing"), 1u);
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM pragma_journal_mode WHERE journal_mode='wal'"), 1);
}

TEST(RecordsDbOpen, LostOrWrongKeyFailsAndLeavesTheFileUntouched) {
  TempDir dir;
  FakeKeys keys;
  { auto c = open_ok(dir.path(), keys); }
  const std::string before = test_support::read_file(dir / "records.db");

  {
    log::Capture cap;
    keys.set_stored(false);
    auto r = records_db::open_db(dir.path(), keys);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), records_db::kKeyLossMessage);
    EXPECT_EQ(r.error().message().find("screenshots"), std::string::npos);
    EXPECT_TRUE(cap.contains(log::Level::error, "key loss", "app_lib::records_db"));
  }
  {
    keys.set_stored(true);
    keys.set_key(db_test::kKeyB);
    auto r = records_db::open_db(dir.path(), keys);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("file is not a database"), std::string::npos);
  }
  EXPECT_EQ(test_support::read_file(dir / "records.db"), before);
}

TEST(RecordsDbOpen, PlainFileWithRollbackMarkerOpensWithoutKey) {
  TempDir dir;
  FakeKeys keys;  // no key stored
  {
    auto c = db_test::open_plain(dir / "records.db");
    db_test::exec_or_throw(c,
                           "CREATE TABLE schema_migrations (name TEXT PRIMARY KEY, applied_at INTEGER);"
                           "INSERT INTO schema_migrations(name) VALUES ('sqlcipher_v1_rollback');");
  }
  auto c = open_ok(dir.path(), keys);
  EXPECT_EQ(keys.calls(), 0);
  ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000, "plain text")));
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM pragma_journal_mode WHERE journal_mode='wal'"), 1);
  EXPECT_TRUE(db_test::file_has_plain_header(dir / "records.db"));

  // The same plain file without the marker is a lost key.
  db_test::exec_or_throw(c, "DELETE FROM schema_migrations WHERE name='sqlcipher_v1_rollback'");
  auto r = records_db::open_db(dir.path(), keys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), records_db::kKeyLossMessage);
}

// What a second row in the same second does. The keyframe over a heartbeat is the one case that
// replaces: the heartbeat carries no text and the keyframe must be searchable.
TEST(RecordsDbInsert, SameSecondTable) {
  struct Case {
    const char* name;
    bool first_is_keyframe;
    bool second_is_keyframe;
    int64_t want_keyframe;  // is_keyframe of the stored row
    std::string want_text;  // ocr_text of the stored row ("" = NULL)
    size_t want_hits_first, want_hits_second;
  };
  const Case cases[] = {
      {"heartbeat then heartbeat", false, false, 0, "", 0, 0},
      {"keyframe then keyframe", true, true, 1, "alpha", 1, 0},
      {"heartbeat then keyframe", false, true, 1, "bravo", 0, 1},
      {"keyframe then heartbeat", true, false, 1, "alpha", 1, 0},
  };
  FakeKeys keys;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto c = open_ok(dir.path(), keys);
    auto put = [&](bool kf, const std::string& text) {
      auto r = keyframe(1700000000, text);
      if (kf) return records_db::insert_keyframe(c, r);
      return records_db::insert_heartbeat(c, r.timestamp, r.datetime, r.app, r.window_title, 7);
    };
    ASSERT_TRUE(put(tc.first_is_keyframe, "alpha"));
    ASSERT_TRUE(put(tc.second_is_keyframe, "bravo"));
    EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM ocr_records"), 1);
    EXPECT_EQ(db_test::scalar(c, "SELECT is_keyframe FROM ocr_records"), tc.want_keyframe);
    auto rows = records_db::load_recent_records(c, 10, false);
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0].ocr_text, tc.want_text);
    EXPECT_EQ(hits(c, "alpha"), tc.want_hits_first);
    EXPECT_EQ(hits(c, "bravo"), tc.want_hits_second);
    // Removing the row leaves a consistent, empty index.
    db_test::exec_or_throw(c, "DELETE FROM ocr_records");
    EXPECT_EQ(hits(c, "Editor"), 0u);
    db_test::exec_or_throw(c, "INSERT INTO ocr_records_fts(ocr_records_fts) VALUES('integrity-check')");
  }
}

TEST(RecordsDbRows, RoundTripOfEdgeValues) {
  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  auto r = keyframe(1700000000, "text");
  r.screen_hash = UINT64_MAX;
  r.ocr_blocks = {{"a", {INT32_MIN, 0, 5, INT32_MAX}}, {"b", {1, 2, 3, 4}}};
  ASSERT_TRUE(records_db::insert_keyframe(c, r));
  ASSERT_TRUE(records_db::insert_heartbeat(c, 1700000005, r.datetime, "Term", "", 1ull << 63));
  // A keyframe row written by an older version with NULL blocks, path and text, and one whose
  // blocks do not parse.
  db_test::exec_or_throw(c,
                         "INSERT INTO ocr_records (timestamp, datetime, date, app, screen_hash, "
                         "is_keyframe) VALUES (1700000010, '" +
                             r.datetime + "', '" + r.datetime.substr(0, 10) + "', 'Old', 3, 1)");
  db_test::exec_or_throw(c,
                         "INSERT INTO ocr_records (timestamp, datetime, date, app, screen_hash, "
                         "is_keyframe, ocr_blocks_json) VALUES (1700000020, '" +
                             r.datetime + "', '" + r.datetime.substr(0, 10) + "', 'Bad', 3, 1, '[{oops')");

  auto all = records_db::load_records_for_date(c, r.datetime.substr(0, 10), false);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0], r);
  EXPECT_EQ((*all)[1].screen_hash, 1ull << 63);
  EXPECT_EQ((*all)[1].screenshot_path, "");
  EXPECT_TRUE((*all)[2].ocr_blocks.empty());
  EXPECT_EQ((*all)[2].screenshot_path, "");
  EXPECT_TRUE((*all)[3].ocr_blocks.empty());

  auto kf = records_db::load_records_for_date(c, r.datetime.substr(0, 10), true);
  ASSERT_TRUE(kf);
  EXPECT_EQ(kf->size(), 3u);
  auto recent = records_db::load_recent_records(c, 2, false);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ((*recent)[0].timestamp, 1700000020);
}

TEST(RecordsDbQueries, DayQueriesAndNeutralAnswersOnFailure) {
  TempDir dir;
  FakeKeys keys;
  db_test::TzScope tz("UTC");
  auto c = open_ok(dir.path(), keys);
  // 2023-11-14 22:13:20 UTC and 2023-11-15 08:00 UTC.
  ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000, "one")));
  ASSERT_TRUE(records_db::insert_heartbeat(c, 1700000060, "2023-11-14T22:14:20", "A", "", 1));
  ASSERT_TRUE(records_db::insert_heartbeat(c, 1700035200, "2023-11-15T08:00:00", "A", "", 1));

  auto dates = records_db::list_record_dates(c);
  ASSERT_TRUE(dates);
  EXPECT_EQ(*dates, (std::vector<std::string>{"2023-11-14", "2023-11-15"}));
  EXPECT_TRUE(records_db::has_keyframes(c, "2023-11-14"));
  EXPECT_FALSE(records_db::has_keyframes(c, "2023-11-15"));
  EXPECT_EQ(records_db::last_timestamp_for_date(c, "2023-11-14"), 1700000060);
  EXPECT_EQ(records_db::last_timestamp_for_date(c, "2023-11-16"), std::nullopt);
  EXPECT_EQ(records_db::hours_with_records(c, "2023-11-14"), std::vector<int>{22});
  EXPECT_EQ(records_db::count_keyframes_in_hour(c, "2023-11-14", 22).value_or(-1), 1);
  EXPECT_EQ(records_db::count_keyframes_in_hour(c, "2023-11-15", 8).value_or(-1), 0);

  db_test::exec_or_throw(c, "DROP TABLE ocr_records");
  EXPECT_FALSE(records_db::has_keyframes(c, "2023-11-14"));
  EXPECT_EQ(records_db::last_timestamp_for_date(c, "2023-11-14"), std::nullopt);
  EXPECT_TRUE(records_db::hours_with_records(c, "2023-11-14").empty());
  EXPECT_FALSE(records_db::list_record_dates(c));
}

TEST(RecordsDbQueries, HoursFollowTheLocalClockAcrossDaylightSaving) {
  TempDir dir;
  FakeKeys keys;
  db_test::TzScope tz("Europe/Berlin");
  auto c = open_ok(dir.path(), keys);
  // 2025-03-30: 00:30 UTC is 01:30 CET, 01:30 UTC is 03:30 CEST (02:xx never happens).
  ASSERT_TRUE(records_db::insert_heartbeat(c, 1743294600, "2025-03-30T01:30:00", "A", "", 1));
  ASSERT_TRUE(records_db::insert_heartbeat(c, 1743298200, "2025-03-30T03:30:00", "A", "", 1));
  auto hours = records_db::hours_with_records(c, "2025-03-30");
  std::sort(hours.begin(), hours.end());
  EXPECT_EQ(hours, (std::vector<int>{1, 3}));
}

TEST(RecordsDbSearch, QueryTextBecomesRequiredPhrases) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"invoice-2 (final)", "\"invoice\" \"2\" \"final\""},
      {"\"quoted\" star* AND OR NEAR(x)", "\"quoted\" \"star\" \"AND\" \"OR\" \"NEAR\" \"x\""},
      {"  ...!!! ", ""},
      {"Привет, мир", "\"Привет\" \"мир\""},
      {"café\xff"
       "bar",
       "\"café\" \"bar\""},
  };
  for (const auto& tc : cases) EXPECT_EQ(records_db::fts_query(tc.text), tc.want) << tc.text;
}

TEST(RecordsDbSearch, MatchesAllWordsIgnoringCaseAndAccentsWithSnippets) {
  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000, "Invoice 2 final for the Café owner")));
  ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000010, "invoice draft and or not")));
  ASSERT_TRUE(records_db::insert_heartbeat(c, 1700000020, "2023-11-14T22:13:40", "Invoice", "invoice", 1));

  auto r = records_db::search_fts(c, "invoice-2 (final)", 10);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].timestamp, 1700000000);
  EXPECT_NE((*r)[0].snippet.find("<mark>Invoice</mark>"), std::string::npos);
  EXPECT_EQ((*r)[0].screenshot_path, "/tmp/shot.webp");

  EXPECT_EQ(hits(c, "CAFE"), 1u);
  EXPECT_EQ(hits(c, "draft AND OR"), 1u);  // plain words, not operators
  EXPECT_EQ(hits(c, "invoice"), 2u);       // the heartbeat is never indexed
  EXPECT_EQ(hits(c, "inv*"), 0u);          // no prefix queries
  auto limited = records_db::search_fts(c, "invoice", 1);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 1u);

  {
    TempDir d2;
    FakeKeys k2;
    auto c2 = open_ok(d2.path(), k2);
    ASSERT_TRUE(records_db::insert_keyframe(c2, keyframe(1700000000, "cafe menu")));
    EXPECT_EQ(hits(c2, "Café"), 1u);
  }

  // No words: no query at all, even on a closed connection.
  records_db::Connection closed;
  auto none = records_db::search_fts(closed, "?!", 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(RecordsDbSearch, CommandOpensTheDatabaseBeforeLookingAtTheQuery) {
  TempDir dir;
  FakeKeys keys;
  { auto c = open_ok(dir.path(), keys); }
  keys.set_stored(false);
  auto r = records_db::search_records_job(dir.path(), keys, "!!!", 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), records_db::kKeyLossMessage);
}

TEST(RecordsDbBackfill, FailureLeavesNothingBehindAndTheRetryIndexesOnce) {
  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000, "kilo")));
  ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000010, "lima")));
  // As after a conversion: the index emptied and its marker gone.
  db_test::exec_or_throw(c,
                         "INSERT INTO ocr_records_fts(ocr_records_fts) VALUES('delete-all');"
                         "DELETE FROM schema_migrations WHERE name='fts_backfill_v1';");
  EXPECT_EQ(hits(c, "kilo"), 0u);

  db_test::exec_or_throw(c,
                         "CREATE TRIGGER no_markers BEFORE INSERT ON schema_migrations "
                         "BEGIN SELECT RAISE(ABORT, 'marker refused'); END;");
  auto failed = records_db::backfill_fts_once(c);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("marker refused"), std::string::npos);
  EXPECT_EQ(hits(c, "kilo"), 0u);

  db_test::exec_or_throw(c, "DROP TRIGGER no_markers");
  log::Capture cap;
  ASSERT_TRUE(records_db::backfill_fts_once(c));
  EXPECT_TRUE(cap.contains(log::Level::info, "[records_db] FTS-backfill: indexed 2 keyframes"));
  ASSERT_TRUE(records_db::backfill_fts_once(c));
  c.close();
  auto again = open_ok(dir.path(), keys);
  EXPECT_EQ(hits(again, "kilo"), 1u);
  EXPECT_EQ(hits(again, "Editor"), 2u);
  db_test::exec_or_throw(again, "INSERT INTO ocr_records_fts(ocr_records_fts) VALUES('integrity-check')");
}

TEST(RecordsDbJsonImport, ImportsReadableFilesAndRenamesTheFolder) {
  TempDir dir;
  FakeKeys keys;
  const auto folder = dir / "records";
  std::filesystem::create_directories(folder);
  test_support::write_file(
      folder / "2024-01-01.json",
      R"([{"timestamp":1704100000,"datetime":"2024-01-01T10:00:00","app":"Mail","window_title":"Inbox",)"
      R"("screenshot_path":"/s.webp","ocr_text":"quarterly report","ocr_blocks":[{"text":"q","bbox":[1,2,3,4]}],)"
      R"("screen_hash":18446744073709551615},)"
      R"([1704100010,"2024-01-01T10:00:10","Mail","Inbox","","second",[],5]])");
  test_support::write_file(folder / "broken.json", "[{");
  test_support::write_file(folder / "notes.JSON", "[]");

  log::Capture cap;
  ASSERT_TRUE(records_db::migrate_json_records(dir.path(), keys));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(dir / "records.migrated" / "notes.JSON"));
  EXPECT_TRUE(cap.contains(log::Level::warn, "[records_db] Corrupt JSON"));
  EXPECT_TRUE(cap.contains(log::Level::info, "Imported 2 records"));

  auto c = open_ok(dir.path(), keys);
  auto rows = records_db::load_records_for_date(c, "2024-01-01", true);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].screen_hash, UINT64_MAX);
  EXPECT_EQ((*rows)[0].ocr_blocks.size(), 1u);
  EXPECT_EQ(hits(c, "quarterly"), 1u);
}

TEST(RecordsDbJsonImport, FolderWithoutJsonFilesStays) {
  TempDir dir;
  FakeKeys keys;
  std::filesystem::create_directories(dir / "records");
  test_support::write_file(dir / "records" / "readme.txt", "x");
  ASSERT_TRUE(records_db::migrate_json_records(dir.path(), keys));
  EXPECT_TRUE(std::filesystem::exists(dir / "records" / "readme.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "records.db"));
}

// Once the index is filled, an open takes no write lock: a cleanup deleting a day (or a VACUUM)
// must not make search and the analysis jobs wait and fail with "database is locked".
TEST(RecordsDbOpen, OpenAndSearchWhileAnotherConnectionWrites) {
  TempDir dir;
  FakeKeys keys;
  auto writer = open_ok(dir.path(), keys);
  ASSERT_TRUE(records_db::insert_keyframe(writer, keyframe(1700000000, "quebec")));
  db_test::exec_or_throw(writer, "BEGIN IMMEDIATE");
  ASSERT_TRUE(records_db::insert_keyframe(writer, keyframe(1700000010, "quebec romeo")));

  auto reader = records_db::open_db(dir.path(), keys);
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_EQ(hits(*reader, "quebec"), 1u);  // the writer's open transaction is not visible
  db_test::exec_or_throw(writer, "COMMIT");
  EXPECT_EQ(hits(*reader, "quebec"), 2u);
}

TEST(RecordsDbSearch, QueryCostIsBounded) {
  std::string thousand, many, long_word;
  for (int i = 0; i < 1000; ++i) thousand += (i % 2 ? "Word " : "word ");
  for (int i = 0; i < 40; ++i) many += "w" + std::to_string(i) + " ";
  std::string expected32;
  for (int i = 0; i < 32; ++i) expected32 += (i ? " \"w" : "\"w") + std::to_string(i) + "\"";
  // 1,030 bytes: the cut falls inside the two-byte "é" at 1,023-1,024, which is dropped whole.
  const std::string cut = std::string(1023, 'a') + "é" + "zz";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a repeated word once, whatever its case", thousand, "\"word\""},
      {"at most 32 terms", many, expected32},
      {"the text beyond 1 KB is ignored", "alpha " + std::string(1100, ' ') + "omega", "\"alpha\""},
      {"the cut is on a character boundary", cut, "\"" + std::string(1023, 'a') + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(records_db::fts_query(c.text), c.want) << c.name;

  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000, "word and more")));
  std::string hostile;
  for (int i = 0; i < 10000; ++i) hostile += "word ";
  EXPECT_EQ(hits(c, hostile), 1u);
}

TEST(RecordsDbSearch, CancelledSearchStops) {
  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  db_test::exec_or_throw(c, "BEGIN");
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000 + i, "sierra tango " + std::to_string(i))));
  db_test::exec_or_throw(c, "COMMIT");

  CancellationToken token;
  token.cancel();
  auto r = records_db::search_fts(c, "sierra", 1000, token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "search cancelled");
  // The connection is usable afterwards, and a live token lets the query finish.
  auto ok = records_db::search_fts(c, "sierra", 1000, CancellationToken());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), 500u);
}

// Screen text is text: only the real highlight marks are markup.
TEST(RecordsDbSearch, SnippetEscapesScreenTextAroundTheMarks) {
  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  ASSERT_TRUE(
      records_db::insert_keyframe(c, keyframe(1700000000, "a </mark><script>x&y</script> <mark>victor</mark> done")));
  auto r = records_db::search_fts(c, "victor", 10);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].snippet,
            "a &lt;/mark&gt;&lt;script&gt;x&amp;y&lt;/script&gt; &lt;mark&gt;<mark>victor</mark>&lt;/"
            "mark&gt; done");
}

// Combining accents (as typed on some layouts, or as some screens render text) match the
// precomposed form both ways.
TEST(RecordsDbSearch, DecomposedAccentsMatch) {
  const std::string composed = "r\xC3\xA9sum\xC3\xA9";      // résumé, U+00E9
  const std::string decomposed = "re\xCC\x81sume\xCC\x81";  // e + U+0301
  struct Case {
    const char* name;
    std::string stored, query;
  } cases[] = {
      {"decomposed query", composed, decomposed},
      {"decomposed text", decomposed, composed},
      {"both decomposed", decomposed, decomposed},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    FakeKeys keys;
    auto c = open_ok(dir.path(), keys);
    ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000, "my " + tc.stored + " draft")));
    EXPECT_EQ(hits(c, tc.query), 1u);
  }
}

// The held connection is opened (and keyed) once; errors keep their outermost message.
TEST(RecordsDbSearch, JobOverAHeldConnectionKeysOnce) {
  TempDir dir;
  FakeKeys keys;
  {
    auto c = open_ok(dir.path(), keys);
    ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000, "xray yankee")));
  }
  const int opened = keys.calls();
  sqlite::KeySource source = keys;
  db_conn_holder::DbConnHolder readers(
      [source](const std::filesystem::path& d) { return records_db::open_db(d, source); });
  for (int i = 0; i < 3; ++i) {
    auto r = records_db::search_records_job(readers, dir.path(), "yankee", 10);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 1u);
  }
  EXPECT_EQ(keys.calls(), opened + 1);

  TempDir lost;
  { auto c = open_ok(lost.path(), keys); }
  keys.set_stored(false);
  auto r = records_db::search_records_job(readers, lost.path(), "!!!", 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), records_db::kKeyLossMessage);
}

// records.db as earlier versions made it: no boxes column, the boxes as JSON, an update trigger
// on every column.
constexpr const char* kEarlierSchema = R"SQL(
CREATE TABLE ocr_records (timestamp INTEGER PRIMARY KEY, datetime TEXT NOT NULL, date TEXT NOT NULL,
  app TEXT NOT NULL, window_title TEXT NOT NULL DEFAULT '', screen_hash INTEGER NOT NULL,
  is_keyframe INTEGER NOT NULL DEFAULT 0, screenshot_path TEXT, ocr_text TEXT, ocr_blocks_json TEXT);
CREATE INDEX idx_ocr_date ON ocr_records(date);
CREATE INDEX idx_ocr_app_date ON ocr_records(app, date);
CREATE INDEX idx_ocr_date_keyf ON ocr_records(date, is_keyframe);
CREATE INDEX idx_ocr_timestamp ON ocr_records(timestamp);
CREATE TABLE schema_migrations (name TEXT PRIMARY KEY, applied_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));
INSERT INTO schema_migrations(name) VALUES ('sqlcipher_v1_rollback'), ('fts_backfill_v1');
CREATE VIRTUAL TABLE ocr_records_fts USING fts5(ocr_text, window_title, app, content='ocr_records',
  content_rowid='timestamp', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER ocr_records_ai AFTER INSERT ON ocr_records WHEN new.is_keyframe = 1 BEGIN
  INSERT INTO ocr_records_fts(rowid, ocr_text, window_title, app)
  VALUES (new.timestamp, COALESCE(new.ocr_text, ''), new.window_title, new.app);
END;
CREATE TRIGGER ocr_records_ad AFTER DELETE ON ocr_records WHEN old.is_keyframe = 1 BEGIN
  INSERT INTO ocr_records_fts(ocr_records_fts, rowid, ocr_text, window_title, app)
  VALUES ('delete', old.timestamp, COALESCE(old.ocr_text, ''), old.window_title, old.app);
END;
CREATE TRIGGER ocr_records_au AFTER UPDATE ON ocr_records WHEN old.is_keyframe = 1 OR new.is_keyframe = 1 BEGIN
  INSERT INTO ocr_records_fts(ocr_records_fts, rowid, ocr_text, window_title, app)
  SELECT 'delete', old.timestamp, COALESCE(old.ocr_text, ''), old.window_title, old.app WHERE old.is_keyframe = 1;
  INSERT INTO ocr_records_fts(rowid, ocr_text, window_title, app)
  SELECT new.timestamp, COALESCE(new.ocr_text, ''), new.window_title, new.app WHERE new.is_keyframe = 1;
END;
)SQL";

// An earlier file migrates at open without losing a record: every keyframe reads the blocks it
// was stored with (in the compact form now), one whose JSON never parsed keeps its text, the index
// still finds every word. Also from a pass that was cut off half-way.
TEST(RecordsDbUpgrade, AnEarlierFileMigratesInPlaceWithEveryRecord) {
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "after an interrupted pass" : "from the earlier form");
    TempDir dir;
    FakeKeys keys;
    std::vector<OcrRecord> stored;
    for (int i = 0; i < 1200; ++i) {  // more than one batch
      OcrRecord r = keyframe(1700000000 + i, "", "Term", "log " + std::to_string(i % 7));
      for (int line = 0; line < 3; ++line) {
        const std::string text = "line" + std::to_string(line) + " worker" + std::to_string(i % 11) + " Café";
        r.ocr_text += (line ? " " : "") + text;
        r.ocr_blocks.push_back({text, {10, 20 * line, 400 + i % 50, 20 * line + 16}});
      }
      stored.push_back(r);
    }
    stored[5].ocr_blocks.push_back({"not in the text", {-3, -4, 5, 6}});
    {
      auto c = db_test::open_plain(dir / "records.db");
      db_test::exec_or_throw(c, kEarlierSchema);
      if (interrupted) db_test::exec_or_throw(c, "ALTER TABLE ocr_records ADD COLUMN ocr_boxes BLOB");
      db_test::exec_or_throw(c, "BEGIN");
      for (std::size_t i = 0; i < stored.size(); ++i) {
        const OcrRecord& r = stored[i];
        const bool done = interrupted && i < 700;
        const std::string boxes = app_lib::ocr_boxes::encode(r.ocr_blocks, r.ocr_text),
                          blocks = json::write_ocr_block_list(r.ocr_blocks);
        auto insert = [&](const char* column, const auto& value) {
          return sqlite::execute(c,
                                 std::string("INSERT INTO ocr_records (timestamp, datetime, date, app, window_title, "
                                             "screen_hash, is_keyframe, screenshot_path, ocr_text, ") +
                                     column + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, ?9)",
                                 r.timestamp, r.datetime, r.datetime.substr(0, 10), r.app, r.window_title,
                                 static_cast<int64_t>(r.screen_hash), r.screenshot_path, r.ocr_text, value);
        };
        ASSERT_TRUE(done ? insert("ocr_boxes", sqlite::Blob{boxes.data(), boxes.size()})
                         : insert("ocr_blocks_json", blocks));
      }
      db_test::exec_or_throw(c,
                             "INSERT INTO ocr_records (timestamp, datetime, date, app, screen_hash, is_keyframe, "
                             "ocr_text, ocr_blocks_json) VALUES (1700009999, '" +
                                 stored[0].datetime + "', '" + stored[0].datetime.substr(0, 10) +
                                 "', 'Bad', 3, 1, 'broken boxes', '[{oops')");
      db_test::exec_or_throw(c,
                             "INSERT INTO ocr_records (timestamp, datetime, date, app, screen_hash) VALUES "
                             "(1700005000, '" +
                                 stored[0].datetime + "', '" + stored[0].datetime.substr(0, 10) + "', 'Term', 9)");
      db_test::exec_or_throw(c, "COMMIT");
    }
    auto c = open_ok(dir.path(), keys);
    auto all = records_db::load_recent_records(c, 5000, true);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), stored.size() + 1);
    std::reverse(all->begin(), all->end());
    for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ((*all)[i], stored[i]) << i;
    EXPECT_TRUE(all->back().ocr_blocks.empty());  // the broken list reads as none, as before
    EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM ocr_records WHERE ocr_blocks_json IS NOT NULL"), 1);
    EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM ocr_records WHERE ocr_blocks_json = '[{oops'"), 1);
    EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM ocr_records WHERE is_keyframe = 0"), 1);
    EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM schema_migrations WHERE name = 'ocr_boxes_v1'"), 1);
    EXPECT_EQ(db_test::scalar(c, "SELECT v FROM ocr_records_fts_config WHERE k = 'pgsz'"), 3950);
    db_test::exec_or_throw(c, "INSERT INTO ocr_records_fts(ocr_records_fts) VALUES('integrity-check')");
    auto found = records_db::search_fts(c, "worker3 cafe", 1000);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 109u);
    EXPECT_EQ(hits(c, "broken"), 1u);
    // Once migrated, a row whose indexed text changes still keeps its index entry right.
    db_test::exec_or_throw(c, "UPDATE ocr_records SET ocr_text = 'replaced words' WHERE timestamp = 1700000000");
    db_test::exec_or_throw(c, "INSERT INTO ocr_records_fts(ocr_records_fts) VALUES('integrity-check')");
    EXPECT_EQ(hits(c, "replaced"), 1u);
  }
}

// A file whose texts were all stored as text: at open its index reads through the view, its rows
// stay as they are, new keyframes store their text packed, and both kinds read, search, show their
// snippets and leave the index whole when they go.
TEST(RecordsDbUpgrade, TextStoredBeforeReadsAndSearchesBesidePackedText) {
  TempDir dir;
  FakeKeys keys;
  auto screen = [](int n) {
    std::string s;
    for (int line = 0; line < 30; ++line)
      s += "[09:" + std::to_string(10 + line) + "] worker-" + std::to_string(line % 7) + " deployed release" +
           std::to_string(n) + " to the servers\n";
    return s;
  };
  std::vector<OcrRecord> stored;
  for (int i = 0; i < 4; ++i) {
    OcrRecord r = keyframe(1700000000 + 60 * i, screen(i), "Term");
    r.ocr_blocks = {OcrBlock{r.ocr_text.substr(0, 40), {1, 2, 300, 20}}};
    stored.push_back(r);
  }
  {
    auto c = db_test::open_plain(dir / "records.db");
    db_test::exec_or_throw(c, kEarlierSchema);
    db_test::exec_or_throw(c, "ALTER TABLE ocr_records ADD COLUMN ocr_boxes BLOB");
    for (const OcrRecord& r : {stored[0], stored[1]}) {
      const std::string boxes = app_lib::ocr_boxes::encode(r.ocr_blocks, r.ocr_text);
      ASSERT_TRUE(sqlite::execute(
          c,
          "INSERT INTO ocr_records (timestamp, datetime, date, app, window_title, screen_hash, "
          "is_keyframe, screenshot_path, ocr_text, ocr_boxes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, "
          "?7, ?8, ?9)",
          r.timestamp, r.datetime, r.datetime.substr(0, 10), r.app, r.window_title, static_cast<int64_t>(r.screen_hash),
          r.screenshot_path, r.ocr_text, sqlite::Blob{boxes.data(), boxes.size()}));
    }
  }
  auto c = open_ok(dir.path(), keys);
  EXPECT_EQ(db_test::scalar(c,
                            "SELECT instr(sql, 'ocr_records_text') > 0 FROM sqlite_schema WHERE name = "
                            "'ocr_records_fts'"),
            1);
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'idx_ocr_timestamp'"), 0);
  for (const OcrRecord& r : {stored[2], stored[3]}) ASSERT_TRUE(records_db::insert_keyframe(c, r));
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM ocr_records WHERE typeof(ocr_text) = 'text'"), 2);
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM ocr_records WHERE typeof(ocr_text) = 'blob'"), 2);
  // The index against what the view gives back, row by row.
  auto whole = [&] {
    db_test::exec_or_throw(c, "INSERT INTO ocr_records_fts(ocr_records_fts, rank) VALUES('integrity-check', 1)");
  };
  whole();

  auto all = records_db::load_records_for_date(c, stored[0].datetime.substr(0, 10), true);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, stored);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto found = records_db::search_fts(c, "release" + std::to_string(i) + " worker-3", 10);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].ocr_text, stored[i].ocr_text);
    EXPECT_NE((*found)[0].snippet.find("<mark>release" + std::to_string(i) + "</mark>"), std::string::npos)
        << (*found)[0].snippet;
  }
  EXPECT_EQ(hits(c, "deployed servers"), 4u);

  ASSERT_TRUE(sqlite::execute(c, "DELETE FROM ocr_records WHERE timestamp IN (?1, ?2)", stored[1].timestamp,
                              stored[2].timestamp));
  whole();
  EXPECT_EQ(hits(c, "deployed servers"), 2u);
  c.close();
  auto again = open_ok(dir.path(), keys);
  EXPECT_EQ(hits(again, "release3"), 1u);
}

namespace {

// The hits as bm25() ranks them in one query that reads every matching row.
std::vector<std::pair<int64_t, double>> bm25_hits(records_db::Connection& c, const std::string& q, int64_t limit) {
  auto st = c.prepare(
      "SELECT o.timestamp, snippet(ocr_records_fts, 0, char(255), char(254), '…', 16), bm25(ocr_records_fts) AS rank "
      "FROM ocr_records_fts JOIN ocr_records o ON o.timestamp = ocr_records_fts.rowid "
      "WHERE ocr_records_fts MATCH ?1 ORDER BY rank, o.timestamp LIMIT ?2");
  EXPECT_TRUE(st && st->bind_all(records_db::fts_query(q), limit));
  std::vector<std::pair<int64_t, double>> out;
  while (st && st->step().value_or(false)) out.emplace_back(st->column_int64(0), st->column_double(2));
  return out;
}

std::vector<std::pair<int64_t, double>> search_hits(records_db::Connection& c, const std::string& q, int64_t limit) {
  auto found = records_db::search_fts(c, q, limit);
  EXPECT_TRUE(found) << q;
  std::vector<std::pair<int64_t, double>> got;
  if (found)
    for (const auto& h : *found) got.emplace_back(h.timestamp, h.rank);
  return got;
}

}  // namespace

// The ranking runs on the index first and reads the rows of the best hits only: the same hits in
// the same order as one query that reads every matching row, also when thousands match.
TEST(RecordsDbSearch, RankingFirstFindsWhatOneFullQueryFinds) {
  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  ASSERT_TRUE(c.exec("BEGIN"));
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int w = 0; w < 20 + i % 30; ++w) text += "w" + std::to_string((i * 7 + w * w) % (5 + w)) + " ";
    ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(1700000000 + i, text + (i % 9 ? "common" : "rare"))));
  }
  ASSERT_TRUE(c.exec("COMMIT"));
  for (const auto& [q, limit] : std::vector<std::pair<std::string, int64_t>>{{"common", 50},
                                                                             {"w1 common", 50},
                                                                             {"w3 w4", 20},
                                                                             {"rare w2", 500},
                                                                             {"w0", 3000},
                                                                             {"nothing", 10}}) {
    auto found = records_db::search_fts(c, q, limit);
    ASSERT_TRUE(found) << q;
    std::vector<std::pair<int64_t, double>> got;
    for (const auto& h : *found) got.emplace_back(h.timestamp, h.rank);
    EXPECT_EQ(got, bm25_hits(c, q, limit)) << q;
    for (const auto& h : *found) EXPECT_NE(h.snippet.find("<mark>"), std::string::npos) << q;
  }
}

// A word on thousands of keyframes has its count kept between searches. Whatever happens to the
// records after (newer keyframes, older ones removed or added, a text changed), the next search
// ranks exactly as bm25() does; a kept count that no longer fits is really what the ranking reads.
TEST(RecordsDbSearch, KeptWordCountsRankAsBm25AfterEveryChange) {
  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  const int64_t t0 = 1700000000;
  auto add = [&](int64_t from, int n) {
    ASSERT_TRUE(c.exec("BEGIN"));
    for (int i = 0; i < n; ++i) {
      const int64_t ts = from + i;
      std::string text = ts % 3 ? "common words " : "common common ";
      if (ts % 5 == 0) text += "rare ";
      for (int w = 0; w < static_cast<int>(ts % 17); ++w) text += "pad ";
      ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(ts, text)));
    }
    ASSERT_TRUE(c.exec("COMMIT"));
  };
  auto kept = [&] {
    return db_test::scalar(c, "SELECT COALESCE(max(rows), -1) FROM search_term_rows WHERE term = 'common'");
  };
  add(t0, 4200);
  const std::vector<std::string> queries{"common", "common rare", "rare common words"};
  for (const auto& q : queries) EXPECT_EQ(search_hits(c, q, 50), bm25_hits(c, q, 50)) << q;
  EXPECT_EQ(kept(), 4200);
  EXPECT_EQ(db_test::scalar(c, "SELECT count(*) FROM search_term_rows WHERE term = 'rare'"), 0);

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps{
      {"newer keyframes", [&] { add(t0 + 10000, 1500); }},
      {"older ones removed",
       [&] { db_test::exec_or_throw(c, "DELETE FROM ocr_records WHERE timestamp < 1700000300"); }},
      {"older ones added", [&] { add(t0 - 500, 40); }},
      {"a text changed",
       [&] { db_test::exec_or_throw(c, "UPDATE ocr_records SET ocr_text = 'gone' WHERE timestamp = 1700010003"); }},
      {"a keyframe no longer one",
       [&] { db_test::exec_or_throw(c, "UPDATE ocr_records SET is_keyframe = 0 WHERE timestamp = 1700010004"); }},
  };
  for (const auto& step : steps) {
    step.change();
    for (const auto& q : queries) EXPECT_EQ(search_hits(c, q, 50), bm25_hits(c, q, 50)) << step.what << ": " << q;
    EXPECT_EQ(kept(), db_test::scalar(c, "SELECT count(*) FROM ocr_records_fts WHERE ocr_records_fts MATCH 'common'"))
        << step.what;
  }

  db_test::exec_or_throw(c, "UPDATE search_term_rows SET rows = 10 WHERE term = 'common'");
  EXPECT_NE(search_hits(c, "common", 50), bm25_hits(c, "common", 50));
}

// A query holding a word on thousands of keyframes is ranked on helper connections too, each over
// one span of the index and all on the snapshot of the search's own: the hits are those one
// connection finds, also when a keyframe is written while the helpers join, or when they cannot
// open; a cancelled search stops.
TEST(RecordsDbSearch, HelpersFindWhatOneConnectionFinds) {
  TempDir dir;
  FakeKeys keys;
  auto c = open_ok(dir.path(), keys);
  const int64_t t0 = 1700000000;
  ASSERT_TRUE(c.exec("BEGIN"));
  for (int i = 0; i < 4500; ++i) {
    std::string text = i % 4 ? "common " : "common common ";
    for (int w = 0; w < 5 + i % 23; ++w) text += "w" + std::to_string((i * 7 + w * w) % (5 + w)) + " ";
    if (i % 37 == 0) text += "rare";
    ASSERT_TRUE(records_db::insert_keyframe(c, keyframe(t0 + i, text)));
  }
  ASSERT_TRUE(c.exec("COMMIT"));
  auto spread_hits = [&](records_db::SearchHelpers& h, const std::string& q, int64_t limit) {
    auto found = records_db::search_fts(c, q, limit, CancellationToken::none(), &h);
    EXPECT_TRUE(found) << q << ": " << (found ? "" : found.error().message());
    return found.value_or(std::vector<records_db::OcrSearchHit>{});
  };
  auto one_hits = [&](const std::string& q, int64_t limit) {
    return records_db::search_fts(c, q, limit).value_or(std::vector<records_db::OcrSearchHit>{});
  };
  (void)one_hits("common", 1);  // keeps the word's count: from now on it spreads

  std::atomic<int> opened{0};
  std::once_flag write_once;
  records_db::SearchHelpers helpers(
      [&]() -> Res<records_db::Connection> {
        ++opened;
        std::call_once(write_once, [&] {
          auto writer = open_ok(dir.path(), keys);
          EXPECT_TRUE(records_db::insert_keyframe(writer, keyframe(t0 + 9000, "common common common common")));
        });
        return records_db::open_db(dir.path(), keys);
      },
      3);
  const auto before = one_hits("common", 50);
  ASSERT_EQ(before.size(), 50u);
  EXPECT_EQ(spread_hits(helpers, "common", 50), before);
  EXPECT_EQ(opened.load(), 3);
  EXPECT_EQ(one_hits("common", 50).front().timestamp, t0 + 9000);

  records_db::SearchHelpers broken([]() -> Res<records_db::Connection> { return fail("no second connection"); }, 2);
  for (const auto& [q, limit] : std::vector<std::pair<std::string, int64_t>>{{"common", 50},
                                                                             {"w1 common", 50},
                                                                             {"common rare", 500},
                                                                             {"common", 5000},
                                                                             {"common nothing", 10}}) {
    const auto one = one_hits(q, limit);
    EXPECT_EQ(spread_hits(helpers, q, limit), one) << q;
    EXPECT_EQ(spread_hits(broken, q, limit), one) << q;
  }
  EXPECT_EQ(opened.load(), 3);

  CancellationToken cancelled;
  cancelled.cancel();
  auto stopped = records_db::search_fts(c, "common", 50, cancelled, &helpers);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "search cancelled");
}
