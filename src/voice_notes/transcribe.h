#pragma once
// The transcription drain: turns every 'pending' voice note into a transcript, one note at a time
// on a blocking thread, oldest first. At most one drain runs (the `running` flag); whoever adds or
// resets a pending note calls `spawn_drain`, and a run that ends looks for work that arrived
// meanwhile. A note is read and transcribed in pieces of at most ten minutes, so memory stays
// bounded whatever its length.
//
//   transcribe::spawn_drain(deps);   // returns at once; nothing when a drain runs
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "base/task_pool.h"
#include "json/json.h"
#include "models/local_models.h"
#include "sqlite/key_source.h"
#include "voice_notes/speech.h"

namespace app_lib::audio_notes::transcribe {

inline constexpr std::string_view kProgressEvent = "voice-note-progress";
inline constexpr std::size_t kPieceSamples = 10 * 60 * 16000;  // ten minutes at 16 kHz
inline constexpr std::string_view kNoAudio = "audio unavailable (no file or blob)";

// The payload of the drain's progress events ("started", "note", "finished").
struct DrainProgress {
  std::string stage;
  int64_t id = 0;
  uint64_t done = 0;
  uint64_t total = 0;
  bool operator==(const DrainProgress&) const = default;
};
constexpr auto json_record(DrainProgress*) {
  using json::field;
  using R = DrainProgress;
  return json::record<R>("DrainProgress", field("stage", &R::stage), field("id", &R::id), field("done", &R::done),
                         field("total", &R::total));
}

// The retry command's event: {"stage":"retry","id":…}.
struct RetryProgress {
  std::string stage = "retry";
  int64_t id = 0;
};
constexpr auto json_record(RetryProgress*) {
  using json::field;
  return json::record<RetryProgress>("RetryProgress", field("stage", &RetryProgress::stage),
                                     field("id", &RetryProgress::id));
}

struct DrainDeps {
  std::filesystem::path data_dir;
  sqlite::KeySource keys;
  // Sends an event to every window; a failure to send is ignored.
  std::function<void(std::string_view event, const std::string& payload)> emit;
  runtime::Runtime* rt = nullptr;  // the global runtime when null
  // True while a drain task exists; the only guard of the drain.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  // The note being transcribed (0: none), for the quit path.
  std::shared_ptr<std::atomic<int64_t>> current = std::make_shared<std::atomic<int64_t>>(0);
  // The speech model's file, downloaded when missing; while it fails the drain waits for the
  // model (placed by hand, or the settings giving its host) as `model_wait` says.
  std::function<Res<std::filesystem::path>(const CancellationToken&)> ensure_model;
  local_models::WaitTimes model_wait;
  LoadTranscriber load_model;
  // The transcription language; load_language() when empty.
  std::function<std::string()> language;
  // Started after a run that ended without error (the sense pass); nothing when empty.
  std::function<void()> spawn_sense;
};

// Starts `recover_and_drain` on the runtime unless a drain runs; returns at once.
void spawn_drain(const DrainDeps& deps);

// The drain task: recovers stranded notes, fetches and loads the model only when a note is
// pending, runs `drain_blocking` on the blocking pool, clears the flag, then hands on to the
// sense pass and starts again when a note became pending meanwhile.
void recover_and_drain(const DrainDeps& deps, const CancellationToken& stop = CancellationToken::none());

// One run over the pending notes with one loaded model. Per-note failures mark that note
// 'error'; a failure of the run (database, model) ends it. A cancelled `stop` puts the current
// note back to 'pending' and ends the run.
Res<void> drain_blocking(const DrainDeps& deps, const std::filesystem::path& model, const std::string& language,
                         const CancellationToken& stop = CancellationToken::none());

// 'meaningless' when the trimmed transcript has at most 3 characters that are not white space.
bool is_meaningless(std::string_view trimmed);

// At a normal quit: the note the drain works on goes back to 'pending' (a crash leaves it
// 'transcribing', which the next run counts).
void return_current_note(const DrainDeps& deps);

}  // namespace app_lib::audio_notes::transcribe
