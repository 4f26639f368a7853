#include "analytics/db/analytics_db.h"
#include "base/text_util.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "analytics/db/goals.h"
#include "analytics/db/mention_sql.h"
#include "sqlite/savepoint.h"
#include "voice_notes/store.h"
#include "settings/data_dir.h"
#include "account/encrypted_db.h"
#include "base/logging.h"

namespace fs = std::filesystem;

namespace app_lib::analytics_db {

namespace {

constexpr std::string_view kSchemaTarget = "app_lib::analytics_db";

#define ORVO_EPISODE_FTS_ROW(P)                                                \
  "COALESCE(" P "title, ''), COALESCE(" P                                      \
  "gist, ''), "                                                                \
  "(SELECT COALESCE(GROUP_CONCAT(j.value, ' '), '') FROM json_each(" P         \
  "what_done_json) AS j), "                                                    \
  "(SELECT COALESCE(GROUP_CONCAT(json_extract(j.value, '$.name') || ' ' || "   \
  "COALESCE(json_extract(j.value, '$.note'), ''), ' '), '') FROM json_each(" P \
  "entities_json) AS j), "                                                     \
  "(SELECT COALESCE(GROUP_CONCAT(j.value, ' '), '') FROM json_each(" P "open_questions_json) AS j)"

// The named elements of the entity lists of the episodes in FROM (aliased by P) as rows of
// episode_mentions.
#define ORVO_EPISODE_MENTION_ROWS(P, FROM)                                                         \
  "INSERT INTO episode_mentions (date, hour, anchor_rank, position, name_lower, note) "            \
  "SELECT " P "date, " P "hour, " P "anchor_rank, e.key, lower_unicode_or_null(" ORVO_MENTION_NAME \
  "), " ORVO_MENTION_NOTE " FROM " FROM                                                            \
  ORVO_SAFE_JSON_EACH(P "entities_json") " AS e WHERE " ORVO_MENTION_NAME " IS NOT NULL"

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS embeddings (
  record_hash TEXT PRIMARY KEY,
  date TEXT NOT NULL,
  embedding BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_emb_date ON embeddings(date);

CREATE TABLE IF NOT EXISTS activity_blocks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  date TEXT NOT NULL,
  start_time TEXT NOT NULL,
  end_time TEXT NOT NULL,
  app TEXT NOT NULL,
  app_category TEXT NOT NULL,
  duration_sec INTEGER NOT NULL,
  keywords TEXT,
  centroid BLOB,
  topic_consistency REAL DEFAULT 0,
  cluster_id INTEGER,
  cluster_label TEXT,
  typing_ratio REAL DEFAULT 0,
  browser_class TEXT DEFAULT 'n/a'
);
CREATE INDEX IF NOT EXISTS idx_blocks_date ON activity_blocks(date);

CREATE TABLE IF NOT EXISTS topic_clusters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  date TEXT NOT NULL,
  label TEXT NOT NULL,
  block_ids TEXT NOT NULL,
  total_sec INTEGER NOT NULL,
  apps TEXT,
  centroid BLOB
);
CREATE INDEX IF NOT EXISTS idx_clusters_date ON topic_clusters(date);

CREATE TABLE IF NOT EXISTS daily_metrics (
  date TEXT PRIMARY KEY,
  total_sec INTEGER,
  total_blocks INTEGER,
  total_clusters INTEGER,
  app_switches INTEGER,
  switches_per_hour REAL,
  estimated_lost_min REAL,
  deep_work_count INTEGER,
  deep_work_total_min REAL,
  fragmentation_pct REAL,
  avg_block_min REAL,
  cat_time_json TEXT,
  top_apps_json TEXT,
  research_loop_json TEXT,
  deep_work_json TEXT,
  computed_at INTEGER
);

CREATE TABLE IF NOT EXISTS keyboard_windows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  date TEXT NOT NULL,
  timestamp_ms INTEGER NOT NULL,
  keystrokes INTEGER NOT NULL,
  interval_sec REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_kw_date ON keyboard_windows(date);
CREATE INDEX IF NOT EXISTS idx_kw_ts ON keyboard_windows(timestamp_ms);

CREATE TABLE IF NOT EXISTS daily_narrative (
  date TEXT PRIMARY KEY,
  bullets_json TEXT NOT NULL DEFAULT '[]',
  coaching_json TEXT,
  computed_at INTEGER NOT NULL,
  archetype_json TEXT,
  summary_hours_count INTEGER NOT NULL DEFAULT 0,
  main_insight TEXT,
  main_open_question TEXT
);

CREATE TABLE IF NOT EXISTS hourly_productivity (
  date TEXT NOT NULL,
  hour INTEGER NOT NULL,
  total_sec INTEGER NOT NULL DEFAULT 0,
  engaged_sec INTEGER NOT NULL DEFAULT 0,
  deep_sec INTEGER NOT NULL DEFAULT 0,
  block_count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (date, hour)
);
CREATE INDEX IF NOT EXISTS idx_hourly_date ON hourly_productivity(date);

CREATE TABLE IF NOT EXISTS work_profile (
  id INTEGER PRIMARY KEY,
  computed_at INTEGER NOT NULL,
  latest_date TEXT NOT NULL,
  days_count INTEGER NOT NULL,
  profile_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS schema_migrations (
  name TEXT PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS goals (
  date TEXT NOT NULL,
  id TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  label TEXT NOT NULL,
  status TEXT,
  analysis TEXT,
  PRIMARY KEY (date, id)
);
CREATE INDEX IF NOT EXISTS idx_goals_date ON goals(date);

CREATE TABLE IF NOT EXISTS hourly_slots (
  date TEXT NOT NULL,
  hour INTEGER NOT NULL,
  status TEXT NOT NULL,
  n_records INTEGER NOT NULL,
  k INTEGER,
  silhouette REAL,
  gap_cap_sec INTEGER,
  active_min REAL NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  reason TEXT,
  PRIMARY KEY (date, hour)
);
CREATE INDEX IF NOT EXISTS idx_hourly_slots_date ON hourly_slots(date);

CREATE TABLE IF NOT EXISTS hourly_anchors (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  date TEXT NOT NULL,
  hour INTEGER NOT NULL,
  rank INTEGER NOT NULL,
  activity_label TEXT NOT NULL,
  activity_summary TEXT NOT NULL,
  duration_min REAL NOT NULL,
  first_seen_ts INTEGER NOT NULL,
  last_seen_ts INTEGER NOT NULL,
  top_app TEXT NOT NULL,
  top_app_category TEXT NOT NULL,
  top_apps_json TEXT NOT NULL,
  source_cluster_ids_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_hourly_anchors_date ON hourly_anchors(date);
CREATE INDEX IF NOT EXISTS idx_hourly_anchors_first_ts ON hourly_anchors(first_seen_ts);

CREATE TABLE IF NOT EXISTS episode_expansions (
  date TEXT NOT NULL,
  hour INTEGER NOT NULL,
  anchor_rank INTEGER NOT NULL,
  status TEXT NOT NULL,
  title TEXT,
  gist TEXT,
  what_done_json TEXT NOT NULL DEFAULT '[]',
  entities_json TEXT NOT NULL DEFAULT '[]',
  open_questions_json TEXT NOT NULL DEFAULT '[]',
  attempts INTEGER NOT NULL DEFAULT 0,
  computed_at INTEGER NOT NULL,
  PRIMARY KEY (date, hour, anchor_rank)
);
CREATE INDEX IF NOT EXISTS idx_episode_expansions_date ON episode_expansions(date);
CREATE INDEX IF NOT EXISTS idx_episode_expansions_computed_at ON episode_expansions(computed_at);
-- The finished episodes' dates (date lists, open questions by range) without reading the notes.
CREATE INDEX IF NOT EXISTS idx_episode_expansions_status_date ON episode_expansions(status, date);

CREATE VIRTUAL TABLE IF NOT EXISTS episode_expansions_fts USING fts5(
  title, gist, what_done, entities, open_questions
);
CREATE TRIGGER IF NOT EXISTS episode_expansions_fts_ai AFTER INSERT ON episode_expansions BEGIN
  INSERT INTO episode_expansions_fts (rowid, title, gist, what_done, entities, open_questions)
  VALUES (NEW.rowid, )SQL" ORVO_EPISODE_FTS_ROW("NEW.") R"SQL();
END;
CREATE TRIGGER IF NOT EXISTS episode_expansions_fts_au AFTER UPDATE ON episode_expansions BEGIN
  DELETE FROM episode_expansions_fts WHERE rowid = OLD.rowid;
  INSERT INTO episode_expansions_fts (rowid, title, gist, what_done, entities, open_questions)
  VALUES (NEW.rowid, )SQL" ORVO_EPISODE_FTS_ROW("NEW.") R"SQL();
END;
CREATE TRIGGER IF NOT EXISTS episode_expansions_fts_ad AFTER DELETE ON episode_expansions BEGIN
  DELETE FROM episode_expansions_fts WHERE rowid = OLD.rowid;
END;
-- INSERT OR REPLACE deletes the old row without firing delete triggers: drop its text first, so
-- a rewritten episode leaves no stale text behind (for another episode to inherit with the rowid).
CREATE TRIGGER IF NOT EXISTS episode_expansions_fts_bi BEFORE INSERT ON episode_expansions BEGIN
  DELETE FROM episode_expansions_fts WHERE rowid IN (
    SELECT rowid FROM episode_expansions
    WHERE date = NEW.date AND hour = NEW.hour AND anchor_rank = NEW.anchor_rank);
END;

-- Who each episode mentions, so a name is looked up instead of every entity list being walked.
-- Keyed by the episode's key, not its rowid (a rewrite or VACUUM changes rowids); kept by the
-- triggers below in the writing statement's own transaction. The delete sits in the after-insert
-- trigger so an INSERT OR IGNORE that is ignored leaves the old rows, and an INSERT OR REPLACE
-- (which fires no delete trigger) leaves none behind. `note` has no type: it keeps what
-- json_extract gives (text, number, NULL). name_lower is NULL for a name that is not valid UTF-8.
CREATE TABLE IF NOT EXISTS episode_mentions (
  date TEXT NOT NULL,
  hour INTEGER NOT NULL,
  anchor_rank INTEGER NOT NULL,
  position INTEGER NOT NULL,
  name_lower TEXT,
  note,
  PRIMARY KEY (date, hour, anchor_rank, position)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_episode_mentions_name ON episode_mentions(name_lower);
CREATE TRIGGER IF NOT EXISTS episode_mentions_ai AFTER INSERT ON episode_expansions BEGIN
  DELETE FROM episode_mentions WHERE date = NEW.date AND hour = NEW.hour AND anchor_rank = NEW.anchor_rank;
  )SQL" ORVO_EPISODE_MENTION_ROWS("NEW.", "") R"SQL(;
END;
CREATE TRIGGER IF NOT EXISTS episode_mentions_au
AFTER UPDATE OF date, hour, anchor_rank, entities_json ON episode_expansions BEGIN
  DELETE FROM episode_mentions WHERE date = OLD.date AND hour = OLD.hour AND anchor_rank = OLD.anchor_rank;
  DELETE FROM episode_mentions WHERE date = NEW.date AND hour = NEW.hour AND anchor_rank = NEW.anchor_rank;
  )SQL" ORVO_EPISODE_MENTION_ROWS("NEW.", "") R"SQL(;
END;
CREATE TRIGGER IF NOT EXISTS episode_mentions_ad AFTER DELETE ON episode_expansions BEGIN
  DELETE FROM episode_mentions WHERE date = OLD.date AND hour = OLD.hour AND anchor_rank = OLD.anchor_rank;
END;

CREATE TABLE IF NOT EXISTS episode_question_resolved (
  date TEXT NOT NULL,
  hour INTEGER NOT NULL,
  anchor_rank INTEGER NOT NULL,
  question_hash TEXT NOT NULL,
  resolved_at INTEGER NOT NULL,
  PRIMARY KEY (date, hour, anchor_rank, question_hash)
);
CREATE INDEX IF NOT EXISTS idx_episode_question_resolved_date ON episode_question_resolved(date);

CREATE TABLE IF NOT EXISTS entities (
  canonical_name TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL DEFAULT 'concept',
  sources_count INTEGER NOT NULL DEFAULT 0,
  last_updated INTEGER NOT NULL,
  definition TEXT NOT NULL DEFAULT '',
  key_facts_json TEXT NOT NULL DEFAULT '[]',
  related_json TEXT NOT NULL DEFAULT '[]',
  open_questions_json TEXT NOT NULL DEFAULT '[]',
  contradictions_json TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_entities_type ON entities(entity_type, sources_count DESC);
-- The name lookups (find_entity_by_name_fuzzy) match these expressions exactly.
CREATE INDEX IF NOT EXISTS idx_entities_name_lower ON entities(lower_unicode_or_null(canonical_name));
CREATE INDEX IF NOT EXISTS idx_entities_name_key ON entities(name_key_or_null(canonical_name));

CREATE TABLE IF NOT EXISTS entity_aliases (
  canonical_name TEXT NOT NULL REFERENCES entities(canonical_name) ON DELETE CASCADE,
  alias TEXT NOT NULL,
  PRIMARY KEY (canonical_name, alias)
);
CREATE INDEX IF NOT EXISTS idx_entity_aliases_alias_lower ON entity_aliases(lower_unicode(alias));
CREATE INDEX IF NOT EXISTS idx_entity_aliases_alias_key ON entity_aliases(name_key_or_null(alias));

CREATE TABLE IF NOT EXISTS daily_images (
  date TEXT PRIMARY KEY,
  image_path TEXT NOT NULL,
  generated_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'ok',
  image_blob BLOB
);

CREATE TABLE IF NOT EXISTS period_insights (
  scope TEXT NOT NULL,
  period_from TEXT NOT NULL,
  period_to TEXT NOT NULL,
  content_md TEXT NOT NULL,
  computed_at INTEGER NOT NULL,
  PRIMARY KEY (scope, period_from, period_to)
);
)SQL";

constexpr const char* kEpisodeFtsFill =
    "INSERT INTO episode_expansions_fts (rowid, title, gist, what_done, entities, open_questions) "
    "SELECT rowid, " ORVO_EPISODE_FTS_ROW("") " FROM episode_expansions";

constexpr const char* kMigrations[] = {
    "DROP TABLE IF EXISTS llm_cluster_labels;",
    "DROP INDEX IF EXISTS idx_entity_aliases_alias;",
    "ALTER TABLE hourly_slots ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE hourly_slots ADD COLUMN reason TEXT;",
    "ALTER TABLE daily_narrative ADD COLUMN archetype_json TEXT;",
    "ALTER TABLE daily_narrative ADD COLUMN summary_hours_count INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE daily_narrative ADD COLUMN main_insight TEXT;",
    "ALTER TABLE daily_narrative ADD COLUMN main_open_question TEXT;",
    "ALTER TABLE episode_expansions ADD COLUMN entities_compiled_at INTEGER;",
    "ALTER TABLE episode_expansions ADD COLUMN entities_compile_attempts INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE episode_expansions ADD COLUMN entities_compile_last_error TEXT;",
    "ALTER TABLE daily_images ADD COLUMN status TEXT NOT NULL DEFAULT 'ok';",
    "ALTER TABLE daily_images ADD COLUMN image_blob BLOB;",
};

// Episodes stored before episode_mentions existed: indexed once per database.
Res<void> fill_episode_mentions_once(Connection& conn) {
  auto ran = sqlite::once_per_database(conn, "episode_mentions_v1", [&]() -> Res<void> {
    if (auto r = conn.exec(
            "DELETE FROM episode_mentions; " ORVO_EPISODE_MENTION_ROWS("ee.", "episode_expansions ee, "));
        !r)
      return sqlite::fail_db(std::move(r));
    return {};
  });
  if (!ran) return unexpected(std::move(ran).error());
  return {};
}

// Text left behind by episode rewrites before the insert trigger existed: removed once per
// database, not at every open.
Res<void> drop_episode_fts_orphans_once(Connection& conn) {
  auto ran = sqlite::once_per_database(conn, "episode_fts_orphans_v1", [&]() -> Res<void> {
    auto d = sqlite::execute(
        conn, "DELETE FROM episode_expansions_fts WHERE rowid NOT IN (SELECT rowid FROM episode_expansions)");
    if (!d) return sqlite::fail_db(std::move(d));
    return {};
  });
  if (!ran) return unexpected(std::move(ran).error());
  return {};
}

Res<void> create_schema(Connection& conn) {
  std::optional<std::string> fts_sql;
  if (auto st = conn.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name='episode_expansions_fts'")) {
    auto row = st->step();
    if (row && *row) fts_sql = st->column_opt_text(0);
  }
  if (fts_sql && fts_sql->find("content=''") != std::string::npos) {
    log::info(kSchemaTarget, "[migration] episode_expansions_fts: recreating without content='' for snippet()");
    if (auto r = conn.exec("DROP TRIGGER IF EXISTS episode_expansions_fts_ai; "
                           "DROP TRIGGER IF EXISTS episode_expansions_fts_au; "
                           "DROP TRIGGER IF EXISTS episode_expansions_fts_ad; "
                           "DROP TABLE   IF EXISTS episode_expansions_fts;");
        !r)
      return sqlite::fail_db(std::move(r));
    if (auto r = conn.exec(kSchema); !r) return sqlite::fail_db(std::move(r));
    auto n = sqlite::query_int64(conn, "SELECT COUNT(*) FROM episode_expansions");
    if (n && n->value_or(0) > 0) {
      log::info(kSchemaTarget, "[migration] episode_expansions_fts: backfilling from {} episodes", n->value_or(0));
      if (auto r = conn.exec(kEpisodeFtsFill); !r) return sqlite::fail_db(std::move(r));
    }
  } else {
    if (auto r = conn.exec(kSchema); !r) return sqlite::fail_db(std::move(r));
  }
  for (const char* m : kMigrations) (void)conn.exec(m);
  return audio_notes::store::init_schema(conn);
}

// The passes over the data that run once per database; each reads its marker first.
Res<void> run_once_passes(Connection& conn) {
  if (auto r = drop_episode_fts_orphans_once(conn); !r) return r;
  return fill_episode_mentions_once(conn);
}

// The files whose schema this process has set up: the file's identity and its schema cookie
// right after. A later open of the same file with the same cookie has nothing to create; a schema
// change by another connection or process, or another file put in its place, changes the cookie
// or the identity, and the set-up runs again.
struct SetUpFile {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t cookie = 0;
  bool operator==(const SetUpFile&) const = default;
};

class SetUpFiles {
 public:
  bool contains(const fs::path& path, const SetUpFile& file) {
    std::lock_guard l(mu_);
    auto it = files_.find(path.string());
    return it != files_.end() && it->second == file;
  }
  void remember(const fs::path& path, const SetUpFile& file) {
    std::lock_guard l(mu_);
    files_[path.string()] = file;
  }

 private:
  std::mutex mu_;
  std::map<std::string, SetUpFile> files_;
};

SetUpFiles& set_up_files() {
  static auto* files = new SetUpFiles;  // never destroyed: opens run on background threads until exit
  return *files;
}

std::optional<SetUpFile> identify(Connection& conn, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto cookie = sqlite::query_int64(conn, "PRAGMA schema_version");
  if (!cookie || !*cookie) return std::nullopt;
  return SetUpFile{st.st_dev, st.st_ino, **cookie};
}

// init_schema, with the table and index creation skipped when this process already did it on this
// very file and its schema has not changed since.
Res<void> ensure_schema(Connection& conn, const fs::path& path) {
  const auto before = identify(conn, path);
  if (!before || !set_up_files().contains(path, *before)) {
    if (auto r = create_schema(conn); !r) return r;
    if (auto after = identify(conn, path)) set_up_files().remember(path, *after);
  }
  return run_once_passes(conn);
}

Res<Connection> open_plain(const fs::path& p) {
  auto c = Connection::open(p);
  if (!c) return sqlite::fail_db(std::move(c));
  if (auto r = c->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"); !r) return sqlite::fail_db(std::move(r));
  if (auto r = register_unicode_functions(*c); !r) return unexpected(std::move(r).error());
  if (auto r = ensure_schema(*c, p); !r) return unexpected(std::move(r).error());
  if (auto r = import_goals_json_once(*c, p.parent_path()); !r) return unexpected(std::move(r).error());
  return std::move(*c);
}


}  // namespace

const char* const kKeyLossMessage =
    "analytics.db is encrypted, but its encryption key was not found in your keyring (Secret "
    "Service). This happens after the keyring was reset or deleted, or when the data folder was "
    "copied from another computer or user account without its keyring. Analytics data is "
    "unavailable.";

Res<void> init_schema(Connection& conn) {
  if (auto r = create_schema(conn); !r) return r;
  return run_once_passes(conn);
}

Res<Connection> open_db_with_key(const fs::path& path, std::string_view key_hex) {
  // Two first opens may set up the file and its schema at once. In WAL mode the later one's
  // statement then fails at once (its snapshot is stale, or the mode is being switched) instead of
  // waiting, so the open runs again over what the other one built.
  for (int attempt = 1;; ++attempt) {
    auto c = sqlite::open_keyed(path, key_hex, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
    Res<void> r = c ? ensure_schema(*c, path) : Res<void>(unexpected(c.error()));
    if (r) return std::move(*c);
    const auto* db = r.error().find<sqlite::DbError>();
    if (attempt == 50 || !db || (db->code & 0xff) != SQLITE_BUSY) return unexpected(std::move(r).error());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Res<Connection> open_db(const fs::path& data_dir, const sqlite::KeySource& keys) {
  static const db_key::EncryptedDb kAnalytics{
      .file = kDbFile,
      .log_target = kSchemaTarget,
      .log_tag = "[open_db]",
      .key_loss_message = kKeyLossMessage,
      .key_error_prefix = "keychain db key: ",
      .reset_on_legacy_acl_denied = true,
      .open_plain = open_plain,
      .open_keyed = open_db_with_key,
  };
  auto opened = db_key::open_encrypted(data_dir, keys, kAnalytics);
  if (!opened) return unexpected(std::move(opened).error());
  Connection conn = std::move(opened->conn);
  if (opened->plain) return conn;
  if (opened->reset || opened->created) {
    auto m = sqlite::execute(conn, "INSERT OR IGNORE INTO schema_migrations(name) VALUES ('sqlcipher_v1_encryption')");
    if (!m) return sqlite::fail_db(std::move(m));
  }
  if (auto g = import_goals_json_once(conn, data_dir); !g) return unexpected(std::move(g).error());
  return conn;
}

}  // namespace app_lib::analytics_db

// Kept to this file: in a unity build the next file of the unit follows.
#undef ORVO_EPISODE_FTS_ROW
#undef ORVO_EPISODE_MENTION_ROWS
