#pragma once
// The voice-note store: the table `audio_sources` in analytics.db, the only code that reads or
// writes its note columns. It holds no connection: each caller opens analytics.db for its job and
// hands the connection in. Every operation binds by position and passes the engine's error on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "sqlite/sqlite_db.h"
#include "voice_notes/note_records.h"

namespace app_lib::audio_notes::store {

enum class ProcessStatus { Pending, Transcribing, Transcribed, Meaningless, Ok, Error };
// The text stored in `process_status`.
std::string_view status_text(ProcessStatus s);

enum class AudioOrigin { Import, Recording };

// One note as the pages and commands see it.
struct AudioNote {
  int64_t id = 0;
  int64_t captured_at = 0;
  std::string origin;
  std::optional<std::string> original_filename;
  std::string audio_status;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> transcript;
  std::optional<std::string> title;
  std::optional<std::string> gist;
  std::vector<model::EntityRef> entities;
  std::vector<std::string> tasks;
  std::optional<model::Enrichment> enrichment;
  std::string process_status;
  std::optional<std::string> process_error;
  int64_t created_at = 0;
  bool operator==(const AudioNote&) const = default;
};
constexpr auto json_record(AudioNote*) {
  using json::field;
  using R = AudioNote;
  return json::record<R>("AudioNote", field("id", &R::id), field("captured_at", &R::captured_at),
                         field("origin", &R::origin), field("original_filename", &R::original_filename),
                         field("audio_status", &R::audio_status), field("duration_ms", &R::duration_ms),
                         field("transcript", &R::transcript), field("title", &R::title), field("gist", &R::gist),
                         field("entities", &R::entities), field("tasks", &R::tasks),
                         field("enrichment", &R::enrichment), field("process_status", &R::process_status),
                         field("process_error", &R::process_error), field("created_at", &R::created_at));
}

struct NewAudioNote {
  std::string content_hash{};
  std::optional<std::string> original_filename{};
  std::optional<std::string> audio_path{};
  std::optional<std::vector<uint8_t>> audio_blob{};
  int64_t captured_at = 0;
  AudioOrigin origin = AudioOrigin::Import;
};

struct PendingNote {
  int64_t id = 0;
  std::optional<std::string> audio_path;
  std::optional<std::string> original_filename;
};

struct TranscribedNote {
  int64_t id = 0;
  std::string transcript;  // NULL reads as empty
};

struct EnrichInput {
  int64_t id = 0;
  std::optional<std::string> gist, transcript, entities_json;
};

struct EntityNoteRow {
  int64_t id = 0;
  std::string title;  // empty when NULL
  int64_t captured_at = 0;
  std::string entities_json;
};

using sqlite::Connection;

// Creates the table and its indexes, then adds the columns of later versions (each ALTER's
// failure, typically a column that already exists, is ignored). Run last by
// app_lib::analytics_db::init_schema on every open.
Res<void> init_schema(Connection& conn);

// Now as whole Unix seconds (0 before 1970).
int64_t now_unix();

// Reading. The JSON columns read leniently: anything that does not parse is empty.
Res<std::vector<AudioNote>> list_notes(Connection& conn);  // newest first
Res<std::optional<AudioNote>> get_note(Connection& conn, int64_t id);
Res<std::optional<PendingNote>> next_pending(Connection& conn);  // oldest first
Res<int64_t> count_pending(Connection& conn);
Res<bool> has_pending(Connection& conn);
Res<bool> has_transcribed(Connection& conn);
Res<std::optional<TranscribedNote>> next_transcribed(Connection& conn);
Res<bool> has_unenriched(Connection& conn);
// With one of the two statements of the enrichment pass; a missing row is the engine's
// "no rows" error (sqlite::DbError code 101, SQLITE_DONE).
Res<EnrichInput> load_enrich_input(Connection& conn, std::string_view sql, const std::string& param);
Res<EnrichInput> load_enrich_input(Connection& conn, std::string_view sql, int64_t param);
Res<std::vector<EntityNoteRow>> load_entity_notes(Connection& conn);
Res<int64_t> count_by_hash(Connection& conn, const std::string& content_hash);
Res<std::optional<std::vector<uint8_t>>> audio_blob(Connection& conn, int64_t id);

// Writing; each answers the number of rows changed (insert_note: the new id).
Res<int64_t> insert_note(Connection& conn, const NewAudioNote& note);
Res<int64_t> set_status(Connection& conn, int64_t id);  // 'transcribing'
Res<int64_t> save_transcript(Connection& conn, int64_t id, const std::string& transcript, int64_t duration_ms,
                             ProcessStatus status);
Res<int64_t> set_error(Connection& conn, int64_t id, const std::string& message);
Res<int64_t> reset_error_to_pending(Connection& conn, int64_t id);
Res<int64_t> apply_sense(Connection& conn, int64_t id, const std::string& title, const std::string& gist,
                         const std::string& entities_json, const std::string& tasks_json,
                         const std::optional<std::string>& process_error);
Res<int64_t> mark_sense_stalled(Connection& conn);
Res<int64_t> clear_sense_stall(Connection& conn, int64_t id);
Res<int64_t> set_enrichment_json(Connection& conn, int64_t id, const std::string& json);
// The note's audio path (none: no row, or no path); the row goes whether found or not.
Res<std::optional<std::string>> delete_note(Connection& conn, int64_t id);

// Notes the drain found stranded in 'transcribing' at start count one interruption in
// `process_error`; a note interrupted twice is failed instead of being taken again.
inline constexpr std::string_view kInterruptedOnce = "transcription was interrupted";
inline constexpr std::string_view kInterruptedTwice = "transcription was interrupted twice";
struct Recovery {
  int64_t recovered = 0;  // back to 'pending'
  int64_t failed = 0;     // to 'error' (interrupted twice)
};
Res<Recovery> recover_stranded(Connection& conn);
// A drain that stops at a normal quit puts its current note back without counting it.
Res<int64_t> return_to_pending(Connection& conn, int64_t id);

}  // namespace app_lib::audio_notes::store
