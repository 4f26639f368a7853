#include "records/records_db.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "settings/data_dir.h"
#include "account/encrypted_db.h"
#include "records/ocr_boxes.h"
#include "records/stored_text.h"
#include "records/term_rows.h"
#include "sqlite/fts_rank.h"
#include "sqlite/savepoint.h"
#include "sqlite/snapshot.h"
#include "sqlite/unicode_functions.h"
#include "base/logging.h"
#include "base/text_util.h"

namespace fs = std::filesystem;

namespace app_lib::records_db {

namespace {

constexpr std::string_view kTarget = "app_lib::records_db";

constexpr const char* kSchemaTables = R"SQL(
CREATE TABLE IF NOT EXISTS ocr_records (
  timestamp INTEGER PRIMARY KEY,
  datetime TEXT NOT NULL,
  date TEXT NOT NULL,
  app TEXT NOT NULL,
  window_title TEXT NOT NULL DEFAULT '',
  screen_hash INTEGER NOT NULL,
  is_keyframe INTEGER NOT NULL DEFAULT 0,
  screenshot_path TEXT,
  ocr_text TEXT,
  ocr_blocks_json TEXT,
  ocr_boxes BLOB
);
CREATE INDEX IF NOT EXISTS idx_ocr_date ON ocr_records(date);
CREATE INDEX IF NOT EXISTS idx_ocr_app_date ON ocr_records(app, date);
CREATE INDEX IF NOT EXISTS idx_ocr_date_keyf ON ocr_records(date, is_keyframe);
CREATE TABLE IF NOT EXISTS schema_migrations (
  name TEXT PRIMARY KEY,
  applied_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS search_term_rows (
  term TEXT PRIMARY KEY,
  rows INTEGER NOT NULL,
  table_rows INTEGER NOT NULL,
  last_id INTEGER NOT NULL
) WITHOUT ROWID;
)SQL";

// Only keyframes are indexed. An FTS5 'delete' must carry exactly what was indexed, so the update
// trigger deletes only rows that were keyframes; it fires only for the indexed columns (the boxes
// rewritten into their compact form leave the index alone). The index reads its rows (snippets,
// highlights) through a view that gives the stored text back as text (stored_text).
constexpr const char* kSchemaFts = R"SQL(
CREATE VIEW IF NOT EXISTS ocr_records_text AS
SELECT timestamp, records_text(ocr_text) AS ocr_text, window_title, app FROM ocr_records;
CREATE VIRTUAL TABLE IF NOT EXISTS ocr_records_fts USING fts5(
  ocr_text, window_title, app,
  content='ocr_records_text', content_rowid='timestamp',
  tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS ocr_records_ai AFTER INSERT ON ocr_records
WHEN new.is_keyframe = 1 BEGIN
  INSERT INTO ocr_records_fts(rowid, ocr_text, window_title, app)
  VALUES (new.timestamp, COALESCE(records_text(new.ocr_text), ''), new.window_title, new.app);
END;
CREATE TRIGGER IF NOT EXISTS ocr_records_ad AFTER DELETE ON ocr_records
WHEN old.is_keyframe = 1 BEGIN
  INSERT INTO ocr_records_fts(ocr_records_fts, rowid, ocr_text, window_title, app)
  VALUES ('delete', old.timestamp, COALESCE(records_text(old.ocr_text), ''), old.window_title, old.app);
END;
CREATE TRIGGER IF NOT EXISTS ocr_records_au AFTER UPDATE OF ocr_text, window_title, app, is_keyframe ON ocr_records
WHEN old.is_keyframe = 1 OR new.is_keyframe = 1 BEGIN
  INSERT INTO ocr_records_fts(ocr_records_fts, rowid, ocr_text, window_title, app)
  SELECT 'delete', old.timestamp, COALESCE(records_text(old.ocr_text), ''), old.window_title, old.app
  WHERE old.is_keyframe = 1;
  INSERT INTO ocr_records_fts(rowid, ocr_text, window_title, app)
  SELECT new.timestamp, COALESCE(records_text(new.ocr_text), ''), new.window_title, new.app
  WHERE new.is_keyframe = 1;
END;
CREATE TRIGGER IF NOT EXISTS ocr_records_au_terms AFTER UPDATE OF ocr_text, window_title, app, is_keyframe
ON ocr_records WHEN old.is_keyframe = 1 OR new.is_keyframe = 1 BEGIN
  DELETE FROM search_term_rows;
END;
)SQL";

constexpr const char* kInsertKeyframe =
    "INSERT OR IGNORE INTO ocr_records (timestamp, datetime, date, app, window_title, screen_hash, "
    "is_keyframe, screenshot_path, ocr_text, ocr_boxes) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, ?9)";

constexpr const char* kColumns =
    "timestamp, datetime, app, window_title, screen_hash, screenshot_path, records_text(ocr_text) AS ocr_text, "
    "ocr_blocks_json, ocr_boxes";

std::string_view day_of(std::string_view datetime) { return datetime.substr(0, 10); }

// The page cache of a connection while it searches (64 MiB; SQLite's default is 2 MB). It fills
// only as pages are read, and goes with the connection: the search job's closes after each search.
constexpr const char* kSearchCache = "PRAGMA cache_size = -65536";
constexpr const char* kDefaultCache = "PRAGMA cache_size = -2000";

// Highlight marks inside SQLite: bytes that never occur in stored text (valid UTF-8), so they
// cannot be forged by what was on the screen.
const std::string kMarkOpen = "\xFF";
const std::string kMarkClose = "\xFE";

// The snippet as HTML: the screen text escaped, the marks as <mark> tags.
std::string snippet_html(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 32);
  for (char ch : raw) {
    if (ch == kMarkOpen[0])
      out += "<mark>";
    else if (ch == kMarkClose[0])
      out += "</mark>";
    else if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else if (ch == '>')
      out += "&gt;";
    else
      out += ch;
  }
  return out;
}


// FTS5 writes its index in leaves of `pgsz` bytes, 4,050 by default: more than an encrypted page
// holds beside its 80 reserved bytes, so every leaf spilled into an overflow page of its own.
constexpr int kFtsLeafBytes = 3950;
constexpr int64_t kBoxesBatch = 500;

// Earlier files: the boxes column, the update trigger that ignores it, the leaf size. Idempotent.
Res<void> upgrade_schema(Connection& conn) {
  auto has = sqlite::query_int64(conn,
                                 "SELECT COUNT(*) FROM pragma_table_info('ocr_records') WHERE name = 'ocr_boxes'");
  if (!has) return sqlite::fail_db(std::move(has));
  if (has->value_or(0) == 0)
    if (auto r = conn.exec("ALTER TABLE ocr_records ADD COLUMN ocr_boxes BLOB"); !r)
      return sqlite::fail_db(std::move(r));
  if (auto r = conn.exec("DROP TRIGGER IF EXISTS ocr_records_au"); !r) return sqlite::fail_db(std::move(r));
  if (auto r = conn.exec(kSchemaFts); !r) return sqlite::fail_db(std::move(r));
  if (auto r = sqlite::execute(conn, "INSERT INTO ocr_records_fts(ocr_records_fts, rank) VALUES ('pgsz', ?1)",
                               kFtsLeafBytes);
      !r)
    return sqlite::fail_db(std::move(r));
  return {};
}

// One batch of keyframes after `after` whose boxes are still JSON, rewritten in the compact form
// (a list that does not parse stays as it is); the last timestamp looked at, none at the end.
Res<std::optional<int64_t>> compact_boxes_batch(Connection& conn, int64_t after, int64_t& converted) {
  return sqlite::in_write_transaction(conn, "ocr_boxes", [&]() -> Res<std::optional<int64_t>> {
    auto st = conn.prepare(
        "SELECT timestamp, records_text(ocr_text), ocr_blocks_json FROM ocr_records WHERE timestamp > ?1 AND "
        "ocr_blocks_json IS NOT NULL ORDER BY timestamp LIMIT ?2");
    if (!st) return sqlite::fail_db(std::move(st));
    if (auto b = st->bind_all(after, kBoxesBatch); !b) return sqlite::fail_db(std::move(b));
    std::optional<int64_t> last;
    for (;;) {
      auto row = st->step();
      if (!row) return sqlite::fail_db(std::move(row));
      if (!*row) break;
      last = st->column_int64(0);
      auto blocks = json::parse_ocr_block_list(st->column_text(2));
      if (!blocks) continue;
      const std::string boxes = ocr_boxes::encode(*blocks, st->column_text(1));
      auto u = sqlite::execute(conn,
                               "UPDATE ocr_records SET ocr_boxes = ?2, ocr_blocks_json = NULL WHERE timestamp = ?1 "
                               "AND ocr_blocks_json IS NOT NULL",
                               *last, sqlite::Blob{boxes.data(), boxes.size()});
      if (!u) return sqlite::fail_db(std::move(u));
      ++converted;
    }
    return last;
  });
}

}  // namespace

// Once per file: the schema of the compact boxes, every stored keyframe's JSON boxes rewritten in
// batches (each its own transaction, so an interrupted pass resumes where it stood and loses
// nothing), then the index rewritten once in leaves of the new size. Threads of this process take
// turns; another process's pass only finds less to do.
Res<void> compact_boxes_once(Connection& conn) {
  const char* kMarker = "ocr_boxes_v1";
  auto marked = [&]() -> Res<bool> {
    auto n = sqlite::query_int64(conn, "SELECT COUNT(*) FROM schema_migrations WHERE name = ?1", kMarker);
    if (!n) return sqlite::fail_db(std::move(n));
    return n->value_or(0) > 0;
  };
  if (auto m = marked(); !m || *m) return m ? Res<void>{} : unexpected(std::move(m).error());
  static std::mutex one_pass;
  std::lock_guard lk(one_pass);
  if (auto m = marked(); !m || *m) return m ? Res<void>{} : unexpected(std::move(m).error());
  if (auto r = sqlite::in_write_transaction(conn, "ocr_boxes_schema", [&] { return upgrade_schema(conn); }); !r)
    return r;
  int64_t after = std::numeric_limits<int64_t>::min(), converted = 0;
  for (;;) {
    auto last = compact_boxes_batch(conn, after, converted);
    if (!last) return unexpected(std::move(last).error());
    if (!*last) break;
    after = **last;
  }
  auto done = sqlite::in_write_transaction(conn, "ocr_boxes_done", [&]() -> Res<void> {
    if (auto r = conn.exec("INSERT INTO ocr_records_fts(ocr_records_fts) VALUES ('optimize')"); !r)
      return sqlite::fail_db(std::move(r));
    auto m = sqlite::execute(conn, "INSERT OR IGNORE INTO schema_migrations(name) VALUES (?1)", kMarker);
    if (!m) return sqlite::fail_db(std::move(m));
    return {};
  });
  if (!done) return done;
  if (converted > 0) log::info(kTarget, "[records_db] boxes of {} keyframes stored in the compact form", converted);
  return {};
}

namespace {

// Files from before the text could be stored packed: their index read the table itself and their
// triggers handed it the column as stored. The index's declared content becomes the view (what it
// holds is the same either way, so nothing is indexed again) and the triggers are made anew. The
// rows keep the form they were written in; both are read alike, so none is rewritten.
Res<void> text_view_once(Connection& conn) {
  auto ran = sqlite::once_per_database(conn, "ocr_text_view_v1", [&]() -> Res<void> {
    // The timestamp is the row's key: an index on it was a second copy of the table's order.
    if (auto r = conn.exec("DROP INDEX IF EXISTS idx_ocr_timestamp"); !r) return sqlite::fail_db(std::move(r));
    auto st = conn.prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'ocr_records_fts'");
    if (!st) return sqlite::fail_db(std::move(st));
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) return fail("records.db has no full-text index");
    std::string sql = st->column_text(0);
    st = {};
    const std::string_view earlier = "content='ocr_records',", now = "content='ocr_records_text',";
    if (sql.find(now) != std::string::npos) return {};
    const std::size_t at = sql.find(earlier);
    if (at == std::string::npos) return fail("records.db: full-text index of an unknown form");
    sql.replace(at, earlier.size(), now);
    auto version = sqlite::query_int64(conn, "PRAGMA schema_version");
    if (!version) return sqlite::fail_db(std::move(version));
    if (auto r = conn.exec("DROP TRIGGER IF EXISTS ocr_records_ai; DROP TRIGGER IF EXISTS ocr_records_ad; "
                           "DROP TRIGGER IF EXISTS ocr_records_au; PRAGMA writable_schema = ON");
        !r)
      return sqlite::fail_db(std::move(r));
    auto u = sqlite::execute(
        conn, "UPDATE sqlite_schema SET sql = ?1 WHERE type = 'table' AND name = 'ocr_records_fts'", sql);
    // The new version number makes every connection read the schema again.
    auto v = conn.exec("PRAGMA schema_version = " + std::to_string(version->value_or(0) + 1));
    auto off = conn.exec("PRAGMA writable_schema = OFF");
    for (auto* r : {&u, &v, &off})
      if (!*r) return sqlite::fail_db(std::move(*r));
    if (auto r = conn.exec(kSchemaFts); !r) return sqlite::fail_db(std::move(r));
    return {};
  });
  if (!ran) return unexpected(std::move(ran).error());
  return {};
}

// The searches' ranking: bm25 with the words' counts kept between searches (term_rows).
constexpr const char* kRankFunction = "records_rank";

Res<Connection> finish_open(Connection conn) {
  if (auto r = sqlite::register_known_rows_rank(conn, kRankFunction); !r) return unexpected(std::move(r).error());
  if (auto r = init_schema(conn); !r) return unexpected(std::move(r).error());
  if (auto r = text_view_once(conn); !r) return unexpected(std::move(r).error());
  if (auto r = backfill_fts_once(conn); !r) return unexpected(std::move(r).error());
  if (auto r = compact_boxes_once(conn); !r) return unexpected(std::move(r).error());
  return conn;
}

Res<std::vector<OcrRecord>> read_records(sqlite::Statement& st) {
  const int c_ts = st.column_index("timestamp"), c_dt = st.column_index("datetime"), c_app = st.column_index("app"),
            c_title = st.column_index("window_title"), c_hash = st.column_index("screen_hash"),
            c_shot = st.column_index("screenshot_path"), c_text = st.column_index("ocr_text"),
            c_blocks = st.column_index("ocr_blocks_json"), c_boxes = st.column_index("ocr_boxes");
  std::vector<OcrRecord> out;
  for (;;) {
    auto row = st.step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    for (int req : {c_ts, c_dt, c_app, c_title, c_hash}) {
      if (req < 0 || st.is_null(req)) return fail("required column is missing or NULL");
    }
    OcrRecord r;
    r.timestamp = st.column_int64(c_ts);
    r.datetime = st.column_text(c_dt);
    r.app = st.column_text(c_app);
    r.window_title = st.column_text(c_title);
    r.screen_hash = static_cast<uint64_t>(st.column_int64(c_hash));
    if (c_shot >= 0) r.screenshot_path = st.column_text(c_shot);
    if (c_text >= 0) r.ocr_text = st.column_text(c_text);
    // The compact form, or the JSON list of rows stored before it (or by an older version).
    if (c_boxes >= 0 && !st.is_null(c_boxes)) {
      if (auto blocks = ocr_boxes::decode(st.column_text(c_boxes), r.ocr_text)) r.ocr_blocks = std::move(*blocks);
    } else if (c_blocks >= 0 && !st.is_null(c_blocks)) {
      auto blocks = json::parse_ocr_block_list(st.column_text(c_blocks));
      if (blocks) r.ocr_blocks = std::move(*blocks);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Text columns go in NFC (text_util::to_nfc): the index then holds one form of every word. The
// boxes point into the text as stored.
Res<void> bind_keyframe(sqlite::Statement& st, const OcrRecord& r) {
  const std::string text = text_util::to_nfc(r.ocr_text);
  const std::string boxes = ocr_boxes::encode(r.ocr_blocks, text);
  if (auto b = st.bind_all(r.timestamp, r.datetime, day_of(r.datetime), text_util::to_nfc(r.app),
                           text_util::to_nfc(r.window_title), static_cast<int64_t>(r.screen_hash), r.screenshot_path,
                           text, sqlite::Blob{boxes.data(), boxes.size()});
      !b)
    return sqlite::fail_db(std::move(b));
  if (const auto packed = stored_text::pack(text))
    if (auto b = st.bind(8, sqlite::Blob{packed->data(), packed->size()}); !b) return sqlite::fail_db(std::move(b));
  return {};
}

}  // namespace

const char* const kKeyLossMessage =
    "Your OCR history is encrypted, but its encryption key is missing from your keyring (Secret "
    "Service). This usually happens after the keyring was reset or deleted, or when the data "
    "folder was copied from another computer or user account without its keyring. The data "
    "cannot be recovered without the key. To start fresh, delete `records.db` from your data "
    "folder and restart the app.";

Res<Connection> open_db(const fs::path& data_dir, const sqlite::KeySource& keys) {
  static const db_key::EncryptedDb kRecords{
      .file = kDbFile,
      .log_target = kTarget,
      .log_tag = "[records_db]",
      .key_loss_message = kKeyLossMessage,
      .key_error_prefix = {},
      .reset_on_legacy_acl_denied = false,
      .open_plain = [](const fs::path& p) -> Res<Connection> {
        auto c = Connection::open(p);
        if (!c) return sqlite::fail_db(std::move(c));
        if (auto r = c->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !r)
          return sqlite::fail_db(std::move(r));
        return std::move(*c);
      },
      .open_keyed =
          [](const fs::path& p, std::string_view key) {
            return sqlite::open_keyed(p, key, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
          },
  };
  auto opened = db_key::open_encrypted(data_dir, keys, kRecords);
  if (!opened) return unexpected(std::move(opened).error());
  return finish_open(std::move(opened->conn));
}

Res<void> init_schema(Connection& conn) {
  if (auto r = stored_text::register_records_text(conn); !r) return r;
  if (auto r = conn.exec(kSchemaTables); !r) return sqlite::fail_db(std::move(r));
  if (auto r = conn.exec(kSchemaFts); !r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<void> insert_heartbeat(Connection& conn, int64_t timestamp, std::string_view datetime, std::string_view app,
                           std::string_view window_title, uint64_t screen_hash) {
  auto r = sqlite::execute(conn,
                           "INSERT OR IGNORE INTO ocr_records (timestamp, datetime, date, app, window_title, "
                           "screen_hash, is_keyframe) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)",
                           timestamp, datetime, day_of(datetime), text_util::to_nfc(app),
                           text_util::to_nfc(window_title), static_cast<int64_t>(screen_hash));
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<void> insert_keyframe(Connection& conn, const OcrRecord& record) {
  // The heartbeat of the same second (no text, not indexed) gives way to the keyframe; deleting it
  // first keeps the index untouched, since only keyframes are ever indexed.
  if (auto r = conn.exec("SAVEPOINT insert_keyframe"); !r) return sqlite::fail_db(std::move(r));
  auto body = [&]() -> Res<void> {
    auto d = sqlite::execute(conn, "DELETE FROM ocr_records WHERE timestamp = ?1 AND is_keyframe = 0",
                             record.timestamp);
    if (!d) return sqlite::fail_db(std::move(d));
    auto st = conn.prepare(kInsertKeyframe);
    if (!st) return sqlite::fail_db(std::move(st));
    if (auto b = bind_keyframe(*st, record); !b) return b;
    if (auto x = st->run(); !x) return sqlite::fail_db(std::move(x));
    return {};
  };
  auto r = body();
  if (!r) {
    (void)conn.exec("ROLLBACK TO insert_keyframe; RELEASE insert_keyframe");
    return r;
  }
  if (auto c = conn.exec("RELEASE insert_keyframe"); !c) {
    (void)conn.exec("ROLLBACK TO insert_keyframe; RELEASE insert_keyframe");
    return sqlite::fail_db(std::move(c));
  }
  return {};
}

Res<std::vector<OcrRecord>> load_recent_records(Connection& conn, int64_t limit, bool keyframes_only) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM ocr_records " +
                    (keyframes_only ? "WHERE is_keyframe = 1 " : "") + "ORDER BY timestamp DESC LIMIT ?1";
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, limit); !b) return sqlite::fail_db(std::move(b));
  return read_records(*st);
}

Res<std::vector<OcrRecord>> load_records_for_date(Connection& conn, std::string_view date, bool keyframes_only) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM ocr_records WHERE " +
                    (keyframes_only ? "date = ?1 AND is_keyframe = 1" : "date = ?1") + " ORDER BY timestamp ASC";
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  return read_records(*st);
}

Res<std::vector<std::string>> list_record_dates(Connection& conn) {
  auto st = conn.prepare("SELECT DISTINCT date FROM ocr_records ORDER BY date ASC");
  if (!st) return sqlite::fail_db(std::move(st));
  return sqlite::collect_rows<std::string>(*st, [](sqlite::Statement& s) -> Res<std::string> {
    if (s.column_type(0) != 3 /* SQLITE_TEXT */) return fail("date column is not text");
    return s.column_text(0);
  });
}

bool has_keyframes(Connection& conn, std::string_view date) {
  auto st = conn.prepare("SELECT 1 FROM ocr_records WHERE date = ?1 AND is_keyframe = 1 LIMIT 1");
  if (!st || !st->bind(1, date)) return false;
  auto row = st->step();
  return row && *row;
}

std::optional<int64_t> last_timestamp_for_date(Connection& conn, std::string_view date) {
  auto v = sqlite::query_int64(conn, "SELECT MAX(timestamp) FROM ocr_records WHERE date = ?1", date);
  if (!v) return std::nullopt;
  return *v;
}

std::vector<int> hours_with_records(Connection& conn, std::string_view date) {
  std::vector<int> out;
  auto st = conn.prepare(
      "SELECT DISTINCT CAST(strftime('%H', datetime(timestamp, 'unixepoch', 'localtime')) AS "
      "INTEGER) FROM ocr_records WHERE date = ?1");
  if (!st || !st->bind(1, date)) return out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    if (st->is_null(0)) continue;
    const int64_t h = st->column_int64(0);
    if (h >= 0 && h <= 23) out.push_back(static_cast<int>(h));
  }
  return out;
}

Res<int64_t> count_keyframes_in_hour(Connection& conn, std::string_view date, int hour) {
  auto v = sqlite::query_int64(conn,
                               "SELECT COUNT(*) FROM ocr_records WHERE date = ?1 AND is_keyframe = 1 AND "
                               "CAST(strftime('%H', datetime(timestamp, 'unixepoch', 'localtime')) AS INTEGER) = ?2",
                               date, hour);
  if (!v) return sqlite::fail_db(std::move(v));
  return v->value_or(0);
}

namespace {

std::vector<std::string> query_words(std::string_view text) {
  return text_util::search_words(text, kMaxQueryBytes, kMaxQueryTerms);
}

std::string quoted_phrases(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += '"';
    out += word;
    out += '"';
  }
  return out;
}

}  // namespace

std::string fts_query(std::string_view text) { return quoted_phrases(query_words(text)); }

namespace {

// The best `limit` matches, ranked on the index alone: no row is read for those that lose. Also
// over one span of rowids, for a helper's share.
constexpr const char* kBestMatches =
    "SELECT rowid, records_rank(ocr_records_fts, ?3) AS score FROM ocr_records_fts "
    "WHERE ocr_records_fts MATCH ?1 ORDER BY score, rowid LIMIT ?2";
constexpr const char* kBestMatchesIn =
    "SELECT rowid, records_rank(ocr_records_fts, ?3) AS score FROM ocr_records_fts "
    "WHERE ocr_records_fts MATCH ?1 AND rowid BETWEEN ?4 AND ?5 ORDER BY score, rowid LIMIT ?2";
// Their rows and snippets. While the matches are few, those from the first to the last of them
// are gone through once more (on pages read a moment ago) and the others passed over before their
// row is read: the `+` keeps the list a filter. Past kFilterUpTo matches, that pass would cost
// more than finding each of the best in the index on its own.
constexpr const char* kBestRowsSql =
    "SELECT o.timestamp, o.datetime, o.app, o.window_title, o.screenshot_path, records_text(o.ocr_text) AS ocr_text, "
    "snippet(ocr_records_fts, 0, ?3, ?4, '…', 16) AS snippet "
    "FROM ocr_records_fts JOIN ocr_records o ON o.timestamp = ocr_records_fts.rowid "
    "WHERE ocr_records_fts MATCH ?1 AND ocr_records_fts.rowid BETWEEN ?5 AND ?6 AND ";
const std::string kBestRowsFiltered = std::string(kBestRowsSql) +
                                      "+ocr_records_fts.rowid IN (SELECT value FROM json_each(?2))";
const std::string kBestRowsLookedUp = std::string(kBestRowsSql) +
                                      "ocr_records_fts.rowid IN (SELECT value FROM json_each(?2))";
constexpr int64_t kFilterUpTo = 5000;

using Ranked = std::vector<std::pair<int64_t, double>>;
using Span = std::pair<int64_t, int64_t>;

Error search_error(const CancellationToken& cancel, sqlite::DbError e) {
  return cancel.is_cancelled() ? Error("search cancelled") : sqlite::to_error(std::move(e));
}

// The index's rowids cut into `parts` spans of equal length; none when they are fewer.
Res<std::vector<Span>> index_spans(Connection& conn, std::size_t parts) {
  auto lo = sqlite::query_int64(conn, "SELECT min(id) FROM ocr_records_fts_docsize");
  if (!lo) return sqlite::fail_db(std::move(lo));
  auto hi = sqlite::query_int64(conn, "SELECT max(id) FROM ocr_records_fts_docsize");
  if (!hi) return sqlite::fail_db(std::move(hi));
  std::vector<Span> out;
  if (!*lo || !*hi || **hi - **lo + 1 < int64_t(parts)) return out;
  const __int128 first = **lo, length = __int128(**hi) - first + 1;
  for (std::size_t i = 0; i < parts; ++i)
    out.emplace_back(int64_t(first + length * i / parts), int64_t(first + length * (i + 1) / parts - 1));
  return out;
}

// The connections of one search, one per span of the index: `conn` for the first, a helper that
// joined `conn`'s snapshot for each of the others (it joins at its first task, in its own thread).
// A span whose helper could not join is read on `conn` after its own. Without spans, one task on
// `conn` over the whole index.
class SpanReaders {
 public:
  SpanReaders(Connection& conn, SearchHelpers* helpers, std::vector<Span> spans,
              std::optional<sqlite::ReadSnapshot> snapshot, const CancellationToken& cancel)
      : conn_(conn), helpers_(helpers), spans_(std::move(spans)), snapshot_(std::move(snapshot)), cancel_(cancel) {
    if (!snapshot_) spans_.clear();
    const std::size_t n = std::max<std::size_t>(spans_.size(), 1);
    helpers_tried_ = std::vector<char>(n, 0);
    readers_ = std::vector<Connection*>(n, nullptr);
    readings_ = std::vector<std::optional<sqlite::ReadSnapshot::Reading>>(n);
    stops_ = std::vector<std::optional<sqlite::InterruptWhen>>(n);
  }

  std::size_t size() const { return readers_.size(); }
  // The span of task `i`; none for the whole index.
  const Span* span(std::size_t i) const { return spans_.empty() ? nullptr : &spans_[i]; }

  // Runs task(connection, i) for every span at once; answers the first failure.
  Res<void> each(const std::function<Res<void>(Connection&, std::size_t)>& task) {
    const std::size_t n = size();
    std::vector<std::optional<Res<void>>> done(n);
    std::vector<std::exception_ptr> thrown(n);
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 1; i < n; ++i) {
        if (helpers_tried_[i] && !readers_[i]) continue;
        threads.emplace_back([&, i] {
          try {
            if (!helpers_tried_[i]) join(i);
            if (readers_[i]) done[i] = task(*readers_[i], i);
          } catch (...) {
            thrown[i] = std::current_exception();
          }
        });
      }
      done[0] = task(conn_, 0);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (thrown[i]) std::rethrow_exception(thrown[i]);
      if (!done[i]) done[i] = task(conn_, i);
      if (!*done[i]) return *done[i];
    }
    return {};
  }

 private:
  void join(std::size_t i) {
    helpers_tried_[i] = 1;
    auto h = helpers_->at(i - 1);
    if (!h) {
      log::warn(kTarget, "[records_db] a search helper could not open: {}", h.error().message());
      return;
    }
    Connection& c = **h;
    (void)c.exec(kSearchCache);
    auto reading = snapshot_->read_on(c);
    if (!reading) return;  // the snapshot is gone from the log: `conn` reads this span
    readings_[i].emplace(std::move(*reading));
    stops_[i].emplace(c, [this] { return cancel_.is_cancelled(); });
    readers_[i] = &c;
  }

  Connection& conn_;
  SearchHelpers* helpers_;
  std::vector<Span> spans_;
  std::optional<sqlite::ReadSnapshot> snapshot_;
  const CancellationToken& cancel_;
  std::vector<char> helpers_tried_;  // not vector<bool>: each thread writes its own
  std::vector<Connection*> readers_;
  std::vector<std::optional<sqlite::ReadSnapshot::Reading>> readings_;
  std::vector<std::optional<sqlite::InterruptWhen>> stops_;
};

// Spread over helpers only when they are given and the index is cut.
SpanReaders span_readers(Connection& conn, SearchHelpers* helpers, const CancellationToken& cancel) {
  std::vector<Span> spans;
  std::optional<sqlite::ReadSnapshot> snapshot;
  if (helpers && helpers->size() > 0) {
    if (auto s = index_spans(conn, helpers->size() + 1); s && !s->empty())
      if (auto snap = sqlite::ReadSnapshot::of(conn)) {
        spans = std::move(*s);
        snapshot.emplace(std::move(*snap));
      }
  }
  return SpanReaders(conn, helpers, std::move(spans), std::move(snapshot), cancel);
}

// The best `limit` matches (of `span` only, when given), appended to `out`.
Res<void> best_matches(Connection& conn, const std::string& q, int64_t limit, sqlite::PhraseRows& ranking,
                       const Span* span, Ranked& out, const CancellationToken& cancel) {
  auto best = conn.prepare(span ? kBestMatchesIn : kBestMatches);
  if (!best) return unexpected(search_error(cancel, std::move(best).error()));
  for (auto b : {best->bind(1, q), best->bind(2, limit), sqlite::bind_phrase_rows(*best, 3, ranking)})
    if (!b) return unexpected(search_error(cancel, std::move(b).error()));
  if (span)
    for (auto b : {best->bind(4, span->first), best->bind(5, span->second)})
      if (!b) return unexpected(search_error(cancel, std::move(b).error()));
  for (;;) {
    auto row = best->step();
    if (!row) return unexpected(search_error(cancel, std::move(row).error()));
    if (!*row) return {};
    out.emplace_back(best->column_int64(0), best->column_double(1));
  }
}

// The rows and snippets of `ids` (ascending; `ranked` matches met on the way to them), into `out`.
Res<void> best_rows(Connection& conn, const std::string& q, const std::vector<int64_t>& ids, int64_t ranked,
                    std::unordered_map<int64_t, OcrSearchHit>& out, const CancellationToken& cancel) {
  if (ids.empty()) return {};
  std::string list = "[";
  for (const int64_t id : ids) {
    if (list.size() > 1) list += ',';
    list += std::to_string(id);
  }
  list += ']';
  auto failed = [&](sqlite::DbError e) -> Unexpected<Error> { return unexpected(search_error(cancel, std::move(e))); };
  auto st = conn.prepare(ranked > kFilterUpTo ? kBestRowsLookedUp : kBestRowsFiltered);
  if (!st) return failed(std::move(st).error());
  for (auto b : {st->bind(1, q), st->bind(2, list), st->bind(3, kMarkOpen), st->bind(4, kMarkClose),
                 st->bind(5, ids.front()), st->bind(6, ids.back())})
    if (!b) return failed(std::move(b).error());
  const int c_ts = st->column_index("timestamp"), c_dt = st->column_index("datetime"), c_app = st->column_index("app"),
            c_title = st->column_index("window_title"), c_shot = st->column_index("screenshot_path"),
            c_text = st->column_index("ocr_text"), c_snip = st->column_index("snippet");
  for (;;) {
    auto row = st->step();
    if (!row) return failed(std::move(row).error());
    if (!*row) return {};
    for (int req : {c_ts, c_dt, c_app, c_title}) {
      if (req < 0 || st->is_null(req)) return fail("required column is missing or NULL");
    }
    OcrSearchHit h;
    h.timestamp = st->column_int64(c_ts);
    h.datetime = st->column_text(c_dt);
    h.app = st->column_text(c_app);
    h.window_title = st->column_text(c_title);
    h.screenshot_path = st->column_opt_text(c_shot);
    h.ocr_text = st->column_opt_text(c_text);
    h.snippet = snippet_html(st->column_text(c_snip));
    out.emplace(h.timestamp, std::move(h));
  }
}

// The hits, best first (equal ranks oldest first). With helpers, each span of the index is ranked
// at once on its own connection, all reading the snapshot of `conn`'s transaction, and the rows of
// the best are read where their span was ranked (its pages are in that connection's cache). The
// spans' bests together hold the whole's, ranked alike.
Res<std::vector<OcrSearchHit>> run_search(Connection& conn, const std::string& q, int64_t limit,
                                          sqlite::PhraseRows& ranking, SearchHelpers* helpers,
                                          const CancellationToken& cancel) {
  sqlite::InterruptWhen stop(conn, [&] { return cancel.is_cancelled(); });
  SpanReaders readers = span_readers(conn, helpers, cancel);
  const std::size_t n = readers.size();
  std::vector<sqlite::PhraseRows> learnt(n);
  std::vector<Ranked> parts(n);
  for (auto& l : learnt) l.known = ranking.known;
  auto ranked_ok = readers.each([&](Connection& c, std::size_t i) {
    return best_matches(c, q, limit, learnt[i], readers.span(i), parts[i], cancel);
  });
  if (!ranked_ok) return unexpected(std::move(ranked_ok).error());
  Ranked ranked;
  for (std::size_t i = 0; i < n; ++i) {
    ranked.insert(ranked.end(), parts[i].begin(), parts[i].end());
    // Every span's ranking saw the same table and the same counts, learnt once it ranked a row.
    if (learnt[i].rows.size() > ranking.rows.size()) {
      ranking.table_rows = learnt[i].table_rows;
      ranking.rows = learnt[i].rows;
      ranking.counted = learnt[i].counted;
    }
    ranking.ranked += learnt[i].ranked;
  }
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
  if (int64_t(ranked.size()) > limit) ranked.resize(std::size_t(limit));
  if (ranked.empty()) return std::vector<OcrSearchHit>{};

  auto span_of = [&](int64_t id) {
    std::size_t i = 0;
    while (i + 1 < n && id > readers.span(i)->second) ++i;
    return i;
  };
  std::vector<std::vector<int64_t>> ids(n);
  for (const auto& [id, score] : ranked) ids[span_of(id)].push_back(id);
  std::vector<std::unordered_map<int64_t, OcrSearchHit>> rows(n);
  auto rows_ok = readers.each([&](Connection& c, std::size_t i) {
    std::sort(ids[i].begin(), ids[i].end());
    return best_rows(c, q, ids[i], learnt[i].ranked, rows[i], cancel);
  });
  if (!rows_ok) return unexpected(std::move(rows_ok).error());
  std::vector<OcrSearchHit> out;
  out.reserve(ranked.size());
  for (const auto& [id, score] : ranked) {
    const std::size_t i = span_of(id);
    auto it = rows[i].find(id);
    if (it == rows[i].end()) continue;  // a match without its row: the index and the table disagree
    it->second.rank = score;
    out.push_back(std::move(it->second));
  }
  return out;
}

}  // namespace

SearchHelpers::SearchHelpers(Open open, std::size_t count) : open_(std::move(open)), conns_(count) {}

std::size_t SearchHelpers::default_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min<std::size_t>(cores - 1, 3) : 0;
}

Res<Connection*> SearchHelpers::at(std::size_t i) {
  if (!conns_.at(i)) {
    auto c = open_();
    if (!c) return unexpected(std::move(c).error());
    conns_[i].emplace(std::move(*c));
  }
  return &*conns_[i];
}

Res<std::vector<OcrSearchHit>> search_fts(Connection& conn, std::string_view query, int64_t limit,
                                          const CancellationToken& cancel, SearchHelpers* helpers) {
  const std::vector<std::string> words = query_words(query);
  const std::string q = quoted_phrases(words);
  if (q.empty()) return std::vector<OcrSearchHit>{};
  // A search goes through much of the index: a larger page cache keeps the pages of a word met
  // again from being read and decrypted again.
  if (auto r = conn.exec(kSearchCache); !r) return sqlite::fail_db(std::move(r));
  // The kept word counts, the ranking and the rows are read under one snapshot, so that the counts
  // fit the index the ranking sees.
  std::optional<term_rows::Lookup> kept;
  sqlite::PhraseRows ranking;
  auto hits = sqlite::in_savepoint(conn, "search_fts", [&]() -> Res<std::vector<OcrSearchHit>> {
    auto k = term_rows::Lookup::read(conn, words);
    if (!k) return unexpected(std::move(k).error());
    kept = std::move(*k);
    ranking.known = [&](std::size_t phrase, int64_t table_rows) { return kept->known(phrase, table_rows); };
    return run_search(conn, q, limit, ranking, kept->any_common() ? helpers : nullptr, cancel);
  });
  if (hits && kept) kept->keep(conn, ranking);
  return hits;
}

Res<void> backfill_fts_once(Connection& conn) {
  int64_t filled = 0;
  auto ran = sqlite::once_per_database(conn, "fts_backfill_v1", [&]() -> Res<void> {
    auto ins = sqlite::execute(
        conn,
        "INSERT INTO ocr_records_fts(rowid, ocr_text, window_title, app) SELECT timestamp, "
        "COALESCE(records_text(ocr_text), ''), window_title, app FROM ocr_records WHERE is_keyframe = 1");
    if (!ins) return sqlite::fail_db(std::move(ins));
    filled = conn.changes();
    return {};
  });
  if (!ran) return unexpected(std::move(ran).error());
  if (*ran && filled > 0) log::info(kTarget, "[records_db] FTS-backfill: indexed {} keyframes", filled);
  return {};
}

Res<void> migrate_json_records(const fs::path& data_dir, const sqlite::KeySource& keys) {
  const fs::path folder = data_dir / "records";
  std::error_code ec;
  if (!fs::exists(folder, ec) || ec) return {};
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() == ".json") files.push_back(p);
  }
  if (files.empty()) return {};

  log::info(kTarget, "[records_db] Migrating {} JSON files from \"{}\" to SQLite", files.size(), folder.string());
  auto conn = open_db(data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error());
  if (auto r = conn->exec("BEGIN DEFERRED"); !r) return sqlite::fail_db(std::move(r));

  int64_t count = 0;
  auto import = [&]() -> Res<void> {
    auto st = conn->prepare(kInsertKeyframe);
    if (!st) return sqlite::fail_db(std::move(st));
    for (const auto& f : files) {
      std::string text;
      {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
          log::warn(kTarget, "[records_db] Failed to read \"{}\": {}", f.string(),
                    std::error_code(errno, std::generic_category()).message());
          continue;
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (in.bad()) {
          log::warn(kTarget, "[records_db] Failed to read \"{}\": read error", f.string());
          continue;
        }
      }
      auto records = json::parse_ocr_record_list(text);
      if (!records) {
        log::warn(kTarget, "[records_db] Corrupt JSON \"{}\": {}", f.string(), records.error().text());
        continue;
      }
      for (const auto& r : *records) {
        st->reset();
        if (auto b = bind_keyframe(*st, r); !b) return b;
        if (auto x = st->run(); !x) return sqlite::fail_db(std::move(x));
        ++count;
      }
    }
    return {};
  };
  if (auto r = import(); !r) {
    (void)conn->exec("ROLLBACK");
    return r;
  }
  if (auto c = conn->exec("COMMIT"); !c) {
    (void)conn->exec("ROLLBACK");
    return sqlite::fail_db(std::move(c));
  }
  conn->close();

  const fs::path target = data_dir / "records.migrated";
  fs::rename(folder, target, ec);
  if (ec) {
    log::warn(kTarget, "[records_db] Import succeeded, but failed to rename \"{}\" → \"{}\": {}", folder.string(),
              target.string(), ec.message());
    return {};
  }
  log::info(kTarget, "[records_db] Imported {} records, folder renamed to records.migrated/", count);
  return {};
}

Result<std::vector<OcrSearchHit>, std::string> search_records_job(const fs::path& data_dir,
                                                                  const sqlite::KeySource& keys, std::string_view query,
                                                                  int64_t limit, const CancellationToken& cancel) {
  auto conn = open_db(data_dir, keys);
  if (!conn) return unexpected(conn.error().message());
  SearchHelpers helpers([&] { return open_db(data_dir, keys); }, SearchHelpers::default_count());
  auto hits = search_fts(*conn, query, limit, cancel, &helpers);
  if (!hits) return unexpected(hits.error().message());
  return std::move(*hits);
}

}  // namespace app_lib::records_db

namespace app_lib::records_db {

Result<std::vector<OcrSearchHit>, std::string> search_records_job(db_conn_holder::DbConnHolder& readers,
                                                                  const fs::path& data_dir, std::string_view query,
                                                                  int64_t limit, const CancellationToken& cancel) {
  auto hits = readers.with_conn(data_dir, [&](Connection& c) {
    auto found = search_fts(c, query, limit, cancel);
    (void)c.exec(kDefaultCache);  // the kept connection shrinks back between searches
    return found;
  });
  if (!hits) return unexpected(hits.error().message());
  return std::move(*hits);
}

}  // namespace app_lib::records_db
