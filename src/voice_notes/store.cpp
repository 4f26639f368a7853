#include "voice_notes/store.h"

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

}  // namespace app_lib::audio_notes::store
