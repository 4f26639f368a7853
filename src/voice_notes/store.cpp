#include "voice_notes/store.h"

#include <algorithm>

#include "base/clock.h"

namespace app_lib::audio_notes::store {

namespace {
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS audio_sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  content_hash TEXT NOT NULL UNIQUE,
  captured_at INTEGER NOT NULL,
  source_kind TEXT NOT NULL DEFAULT 'note',
  origin TEXT NOT NULL,
  original_filename TEXT DEFAULT NULL,
  audio_path TEXT DEFAULT NULL,
  audio_blob BLOB DEFAULT NULL,
  audio_status TEXT NOT NULL DEFAULT 'present',
  duration_ms INTEGER DEFAULT NULL,
  transcript TEXT DEFAULT NULL,
  title TEXT DEFAULT NULL,
  gist TEXT DEFAULT NULL,
  entities_json TEXT DEFAULT NULL,
  tasks_json TEXT DEFAULT NULL,
  enrichment_json TEXT DEFAULT NULL,
  process_status TEXT NOT NULL DEFAULT 'pending',
  process_error TEXT DEFAULT NULL,
  entities_compiled_at INTEGER DEFAULT NULL,
  entities_compile_attempts INTEGER NOT NULL DEFAULT 0,
  entities_compile_last_error TEXT DEFAULT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audio_sources_captured_at ON audio_sources (captured_at DESC);
CREATE INDEX IF NOT EXISTS idx_audio_sources_process_status ON audio_sources (process_status);
)SQL";
}  // namespace

Res<void> init_schema(sqlite::Connection& conn) {
  if (auto r = conn.exec(kSchema); !r) return sqlite::fail_db(std::move(r));
  for (const char* alter : {"ALTER TABLE audio_sources ADD COLUMN entities_json TEXT;",
                            "ALTER TABLE audio_sources ADD COLUMN tasks_json TEXT;",
                            "ALTER TABLE audio_sources ADD COLUMN enrichment_json TEXT;"}) {
    (void)conn.exec(alter);
  }
  return {};
}


std::string_view status_text(ProcessStatus s) {
  switch (s) {
    case ProcessStatus::Pending: return "pending";
    case ProcessStatus::Transcribing: return "transcribing";
    case ProcessStatus::Transcribed: return "transcribed";
    case ProcessStatus::Meaningless: return "meaningless";
    case ProcessStatus::Ok: return "ok";
    case ProcessStatus::Error: return "error";
  }
  return "error";
}

int64_t now_unix() { return std::max<int64_t>(0, system_clock().unix_seconds()); }

namespace {

constexpr std::string_view kNoteColumns =
    "SELECT id, captured_at, origin, original_filename, audio_status, duration_ms, transcript, title, gist, "
    "process_status, process_error, created_at, entities_json, tasks_json, enrichment_json FROM audio_sources";

std::optional<int64_t> opt_int(const sqlite::Statement& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return st.column_int64(col);
}

template <class T>
T lenient(const std::optional<std::string>& text) {
  if (!text) return T{};
  auto r = json::from_text<T>(*text);
  return r ? std::move(*r) : T{};
}

// Prepares and binds; the engine's error unchanged on failure.
template <class... Args>
Res<sqlite::Statement> bound(Connection& conn, std::string_view sql, const Args&... args) {
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(args...); !b) return sqlite::fail_db(std::move(b));
  return std::move(*st);
}

template <class... Args>
Res<int64_t> change(Connection& conn, std::string_view sql, const Args&... args) {
  auto st = bound(conn, sql, args...);
  if (!st) return unexpected(std::move(st).error());
  if (auto r = st->run(); !r) return sqlite::fail_db(std::move(r));
  return conn.changes();
}

template <class... Args>
Res<int64_t> count(Connection& conn, std::string_view sql, const Args&... args) {
  auto st = bound(conn, sql, args...);
  if (!st) return unexpected(std::move(st).error());
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  return *row ? st->column_int64(0) : int64_t{0};
}

// One row mapped by `map`, or none.
template <class T, class Map, class... Args>
Res<std::optional<T>> one(Connection& conn, std::string_view sql, Map map, const Args&... args) {
  auto st = bound(conn, sql, args...);
  if (!st) return unexpected(std::move(st).error());
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  if (!*row) return std::optional<T>{};
  return std::optional<T>{map(*st)};
}

const std::string kPending(status_text(ProcessStatus::Pending));
const std::string kTranscribing(status_text(ProcessStatus::Transcribing));
const std::string kTranscribed(status_text(ProcessStatus::Transcribed));
const std::string kOk(status_text(ProcessStatus::Ok));
const std::string kError(status_text(ProcessStatus::Error));

AudioNote map_note_row(const sqlite::Statement& st) {
  auto entities = st.column_opt_text(12);
  auto tasks = st.column_opt_text(13);
  auto enrichment = st.column_opt_text(14);
  AudioNote n;
  n.id = st.column_int64(0);
  n.captured_at = st.column_int64(1);
  n.origin = st.column_text(2);
  n.original_filename = st.column_opt_text(3);
  n.audio_status = st.column_text(4);
  n.duration_ms = opt_int(st, 5);
  n.transcript = st.column_opt_text(6);
  n.title = st.column_opt_text(7);
  n.gist = st.column_opt_text(8);
  n.process_status = st.column_text(9);
  n.process_error = st.column_opt_text(10);
  n.created_at = st.column_int64(11);
  n.entities = lenient<std::vector<model::EntityRef>>(entities);
  n.tasks = lenient<std::vector<std::string>>(tasks);
  if (enrichment)
    if (auto e = json::from_text<model::Enrichment>(*enrichment)) n.enrichment = std::move(*e);
  return n;
}

}  // namespace

Res<std::vector<AudioNote>> list_notes(Connection& conn) {
  auto st = bound(conn, std::string(kNoteColumns) + " ORDER BY captured_at DESC, id DESC");
  if (!st) return unexpected(std::move(st).error());
  return sqlite::collect_rows<AudioNote>(*st, [](sqlite::Statement& s) -> Res<AudioNote> { return map_note_row(s); });
}

Res<std::optional<AudioNote>> get_note(Connection& conn, int64_t id) {
  return one<AudioNote>(conn, std::string(kNoteColumns) + " WHERE id = ?1", map_note_row, id);
}

Res<std::optional<PendingNote>> next_pending(Connection& conn) {
  return one<PendingNote>(
      conn,
      "SELECT id, audio_path, original_filename FROM audio_sources WHERE process_status = ?1 "
      "ORDER BY captured_at ASC, id ASC LIMIT 1",
      [](const sqlite::Statement& s) {
        return PendingNote{s.column_int64(0), s.column_opt_text(1), s.column_opt_text(2)};
      },
      kPending);
}

Res<int64_t> count_pending(Connection& conn) {
  return count(conn, "SELECT COUNT(*) FROM audio_sources WHERE process_status = ?1", kPending);
}

namespace {
Res<bool> exists_status(Connection& conn, const std::string& status) {
  auto n = count(conn, "SELECT EXISTS(SELECT 1 FROM audio_sources WHERE process_status = ?1)", status);
  if (!n) return unexpected(std::move(n).error());
  return *n != 0;
}
}  // namespace

Res<bool> has_pending(Connection& conn) { return exists_status(conn, kPending); }
Res<bool> has_transcribed(Connection& conn) { return exists_status(conn, kTranscribed); }

Res<std::optional<TranscribedNote>> next_transcribed(Connection& conn) {
  return one<TranscribedNote>(
      conn,
      "SELECT id, transcript FROM audio_sources WHERE process_status = ?1 ORDER BY captured_at ASC, id ASC LIMIT 1",
      [](const sqlite::Statement& s) {
        return TranscribedNote{s.column_int64(0), s.column_opt_text(1).value_or("")};
      },
      kTranscribed);
}

Res<bool> has_unenriched(Connection& conn) {
  auto n = count(
      conn, "SELECT EXISTS(SELECT 1 FROM audio_sources WHERE process_status = ?1 AND enrichment_json IS NULL)", kOk);
  if (!n) return unexpected(std::move(n).error());
  return *n != 0;
}

namespace {
template <class P>
Res<EnrichInput> enrich_input(Connection& conn, std::string_view sql, const P& param) {
  auto st = bound(conn, sql, param);
  if (!st) return unexpected(std::move(st).error());
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  if (!*row) return unexpected(sqlite::to_error(sqlite::DbError{101 /* SQLITE_DONE */, "Query returned no rows"}));
  return EnrichInput{st->column_int64(0), st->column_opt_text(1), st->column_opt_text(2), st->column_opt_text(3)};
}
}  // namespace

Res<EnrichInput> load_enrich_input(Connection& conn, std::string_view sql, const std::string& param) {
  return enrich_input(conn, sql, param);
}
Res<EnrichInput> load_enrich_input(Connection& conn, std::string_view sql, int64_t param) {
  return enrich_input(conn, sql, param);
}

Res<std::vector<EntityNoteRow>> load_entity_notes(Connection& conn) {
  auto st = bound(conn,
                  "SELECT id, COALESCE(title, ''), captured_at, entities_json FROM audio_sources "
                  "WHERE process_status = ?1 AND entities_json IS NOT NULL",
                  kOk);
  if (!st) return unexpected(std::move(st).error());
  return sqlite::collect_rows<EntityNoteRow>(*st, [](sqlite::Statement& s) -> Res<EntityNoteRow> {
    return EntityNoteRow{s.column_int64(0), s.column_text(1), s.column_int64(2), s.column_text(3)};
  });
}

Res<int64_t> count_by_hash(Connection& conn, const std::string& content_hash) {
  return count(conn, "SELECT COUNT(*) FROM audio_sources WHERE content_hash = ?1", content_hash);
}

Res<std::optional<std::vector<uint8_t>>> audio_blob(Connection& conn, int64_t id) {
  auto r = one<std::optional<std::vector<uint8_t>>>(
      conn, "SELECT audio_blob FROM audio_sources WHERE id = ?1",
      [](const sqlite::Statement& s) -> std::optional<std::vector<uint8_t>> {
        if (s.is_null(0)) return std::nullopt;
        return s.column_blob(0);
      },
      id);
  if (!r) return unexpected(std::move(r).error());
  if (!*r) return std::optional<std::vector<uint8_t>>{};
  return std::move(**r);
}

Res<int64_t> insert_note(Connection& conn, const NewAudioNote& n) {
  const std::string origin = n.origin == AudioOrigin::Import ? "import" : "recording";
  const std::string audio_status = (!n.audio_path && !n.audio_blob) ? "deleted" : "present";
  auto st = conn.prepare(
      "INSERT INTO audio_sources (content_hash, captured_at, source_kind, origin, original_filename, "
      "audio_path, audio_blob, audio_status, process_status, created_at, updated_at) "
      "VALUES (?1, ?2, 'note', ?3, ?4, ?5, ?6, ?7, ?9, ?8, ?8)");
  if (!st) return sqlite::fail_db(std::move(st));
  sqlite::DbResult<void> b;
  auto bind = [&](auto&&... steps) { ((b = b ? steps() : std::move(b)), ...); };
  const int64_t now = now_unix();
  bind([&] { return st->bind(1, n.content_hash); }, [&] { return st->bind(2, n.captured_at); },
       [&] { return st->bind(3, origin); }, [&] { return st->bind(4, n.original_filename); },
       [&] { return st->bind(5, n.audio_path); },
       [&] {
         if (!n.audio_blob) return st->bind(6, nullptr);
         return st->bind(6, sqlite::Blob{n.audio_blob->data(), n.audio_blob->size()});
       },
       [&] { return st->bind(7, audio_status); }, [&] { return st->bind(8, now); },
       [&] { return st->bind(9, kPending); });
  if (!b) return sqlite::fail_db(std::move(b));
  if (auto r = st->run(); !r) return sqlite::fail_db(std::move(r));
  return conn.last_insert_rowid();
}

Res<int64_t> set_status(Connection& conn, int64_t id) {
  return change(conn, "UPDATE audio_sources SET process_status = ?2, updated_at = ?3 WHERE id = ?1", id, kTranscribing,
                now_unix());
}

Res<int64_t> save_transcript(Connection& conn, int64_t id, const std::string& transcript, int64_t duration_ms,
                             ProcessStatus status) {
  return change(conn,
                "UPDATE audio_sources SET transcript = ?2, duration_ms = ?3, process_status = ?4, "
                "process_error = NULL, updated_at = ?5 WHERE id = ?1",
                id, transcript, duration_ms, std::string(status_text(status)), now_unix());
}

Res<int64_t> set_error(Connection& conn, int64_t id, const std::string& message) {
  return change(conn, "UPDATE audio_sources SET process_status = ?2, process_error = ?3, updated_at = ?4 WHERE id = ?1",
                id, kError, message, now_unix());
}

Res<int64_t> reset_error_to_pending(Connection& conn, int64_t id) {
  return change(conn,
                "UPDATE audio_sources SET process_status = ?2, process_error = NULL, updated_at = ?3 "
                "WHERE id = ?1 AND process_status = ?4",
                id, kPending, now_unix(), kError);
}

Res<int64_t> apply_sense(Connection& conn, int64_t id, const std::string& title, const std::string& gist,
                         const std::string& entities_json, const std::string& tasks_json,
                         const std::optional<std::string>& process_error) {
  return change(conn,
                "UPDATE audio_sources SET title = ?2, gist = ?3, entities_json = ?4, tasks_json = ?5, "
                "process_status = ?6, process_error = ?7, updated_at = ?8 WHERE id = ?1",
                id, title, gist, entities_json, tasks_json, kOk, process_error, now_unix());
}

Res<int64_t> mark_sense_stalled(Connection& conn) {
  return change(conn,
                "UPDATE audio_sources SET process_error = ?2, updated_at = ?3 "
                "WHERE process_status = ?1 AND process_error IS NULL",
                kTranscribed, std::string("sense_stalled"), now_unix());
}

Res<int64_t> clear_sense_stall(Connection& conn, int64_t id) {
  return change(conn,
                "UPDATE audio_sources SET process_error = NULL, updated_at = ?2 WHERE id = ?1 AND process_status = ?3",
                id, now_unix(), kTranscribed);
}

Res<int64_t> set_enrichment_json(Connection& conn, int64_t id, const std::string& json) {
  return change(conn, "UPDATE audio_sources SET enrichment_json = ?2, updated_at = ?3 WHERE id = ?1", id, json,
                now_unix());
}

Res<std::optional<std::string>> delete_note(Connection& conn, int64_t id) {
  auto path = one<std::optional<std::string>>(
      conn, "SELECT audio_path FROM audio_sources WHERE id = ?1",
      [](const sqlite::Statement& s) { return s.column_opt_text(0); }, id);
  if (!path) return unexpected(std::move(path).error());
  if (auto r = change(conn, "DELETE FROM audio_sources WHERE id = ?1", id); !r) return unexpected(std::move(r).error());
  if (!*path) return std::optional<std::string>{};
  return std::move(**path);
}

Res<Recovery> recover_stranded(Connection& conn) {
  const int64_t now = now_unix();
  const std::string once(kInterruptedOnce), twice(kInterruptedTwice);
  // The second interruption first, so a note counted just now is not failed in the same pass.
  auto failed = change(conn,
                       "UPDATE audio_sources SET process_status = ?2, process_error = ?3, updated_at = ?4 "
                       "WHERE process_status = ?1 AND process_error = ?5",
                       kTranscribing, kError, twice, now, once);
  if (!failed) return unexpected(std::move(failed).error());
  auto recovered = change(conn,
                          "UPDATE audio_sources SET process_status = ?2, process_error = ?3, updated_at = ?4 "
                          "WHERE process_status = ?1",
                          kTranscribing, kPending, once, now);
  if (!recovered) return unexpected(std::move(recovered).error());
  return Recovery{*recovered, *failed};
}

Res<int64_t> return_to_pending(Connection& conn, int64_t id) {
  return change(conn,
                "UPDATE audio_sources SET process_status = ?2, updated_at = ?3 WHERE id = ?1 AND process_status = ?4",
                id, kPending, now_unix(), kTranscribing);
}

}  // namespace app_lib::audio_notes::store
