#include "voice_notes/transcribe.h"

#include <malloc.h>
#include <sys/stat.h>

#include "analytics/db/analytics_db.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "models/local_models.h"
#include "voice_notes/decode.h"
#include "voice_notes/language.h"
#include "voice_notes/store.h"

namespace app_lib::audio_notes::transcribe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "app_lib::audio_notes";

void emit(const DrainDeps& deps, const DrainProgress& p) {
  if (deps.emit) deps.emit(kProgressEvent, json::to_text(p));
}

runtime::Runtime& runtime_of(const DrainDeps& deps) { return deps.rt ? *deps.rt : runtime::global(); }

// The note's file when it is there, else its blob (a blob read error is the note's failure).
Res<decode::AudioReader> open_audio(sqlite::Connection& conn, const store::PendingNote& note) {
  struct stat st {};
  if (note.audio_path && ::stat(note.audio_path->c_str(), &st) == 0)
    return decode::AudioReader::open_file(*note.audio_path);
  auto blob = store::audio_blob(conn, note.id);
  if (!blob) return unexpected(std::move(blob).error());
  if (!*blob) return unexpected(Error(std::string(kNoAudio)));
  std::optional<std::string> hint;
  if (note.original_filename) hint = decode::extension_hint(*note.original_filename);
  return decode::AudioReader::open(decode::memory_source(std::move(**blob)), hint);
}

// The note's text, its piece texts joined by one space, and its duration; the failure text
// otherwise. `stopped` is set when `stop` ended the work.
Res<std::pair<std::string, int64_t>> transcribe_note(decode::AudioReader& reader, Transcriber& model,
                                                     const std::string& language, const CancellationToken& stop,
                                                     bool& stopped) {
  std::string text;
  std::vector<float> piece;
  for (;;) {
    piece.clear();
    auto more = reader.read(piece, kPieceSamples);
    if (!more) return unexpected(std::move(more).error());
    if (!*more) break;
    if (stop.is_cancelled()) {
      stopped = true;
      return unexpected(Error("stopped"));
    }
    auto t = model.transcribe(piece, language);
    if (!t) return unexpected(std::move(t).error());
    if (*t && !(*t)->empty()) {
      if (!text.empty()) text += ' ';
      text += **t;
    }
  }
  return std::pair{std::string(text_util::trim_unicode(text)), decode::duration_ms_of(reader.produced())};
}

}  // namespace

bool is_meaningless(std::string_view trimmed) {
  if (trimmed.empty()) return true;
  int visible = 0;
  for (char32_t c : text_util::to_u32(trimmed))
    if (!text_util::is_white_space(c) && ++visible > 3) return false;
  return true;
}

void spawn_drain(const DrainDeps& deps) {
  if (deps.running->exchange(true, std::memory_order_acq_rel)) return;
  runtime_of(deps)
      .spawn([deps](const CancellationToken& token) { recover_and_drain(deps, token); },
             runtime::TaskOptions{.name = "voice-drain"})
      .detach();
}

void recover_and_drain(const DrainDeps& deps, const CancellationToken& stop) {
  auto run = [&]() -> Res<void> {
    bool pending = false;
    {
      auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
      if (!conn) return unexpected(std::move(conn).error());
      auto rec = store::recover_stranded(*conn);
      if (!rec) return unexpected(std::move(rec).error());
      if (rec->recovered > 0) log::info(kTarget, "[voice-notes] recovered {} stranded note(s)", rec->recovered);
      if (rec->failed > 0)
        log::warn(kTarget, "[voice-notes] {} note(s) failed: {}", rec->failed, store::kInterruptedTwice);
      auto has = store::has_pending(*conn);
      if (!has) return unexpected(std::move(has).error());
      pending = *has;
    }
    if (!pending) return {};
    // A missing speech model is waited for: the notes stay 'pending' and go on once it is in place.
    auto model = local_models::wait_until_ready<fs::path>(
        local_models::Kind::Speech, [&] { return deps.data_dir; }, [&] { return deps.ensure_model(stop); }, stop,
        runtime_of(deps).clock(), "voice-notes", deps.model_wait);
    if (!model) return unexpected(Error("stopped while waiting for the speech model"));
    const std::string language = deps.language ? deps.language() : load_language();
    auto job = runtime_of(deps).spawn_blocking(
        [&](const CancellationToken& token) { return drain_blocking(deps, *model, language, token); },
        runtime::TaskOptions{.name = "voice-drain-notes", .parent = stop});
    auto joined = job.join();
    if (!joined) return unexpected(Error("join transcription task: " + joined.error().message));
    return std::move(*joined);
  };
  Res<void> r = run();
  deps.running->store(false, std::memory_order_release);
  if (!r) {
    log::warn(kTarget, "[voice-notes] transcription drain failed: {}", r.error().to_string());
    return;
  }
  if (deps.spawn_sense) deps.spawn_sense();
  if (stop.is_cancelled()) return;
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
  if (!conn) return;
  auto more = store::has_pending(*conn);
  if (more && *more) spawn_drain(deps);
}

namespace {
Res<void> drain_run(const DrainDeps& deps, const fs::path& model_path, const std::string& language,
                    const CancellationToken& stop);
}  // namespace

Res<void> drain_blocking(const DrainDeps& deps, const fs::path& model_path, const std::string& language,
                         const CancellationToken& stop) {
  auto r = drain_run(deps, model_path, language, stop);
  // The model's and the decoder's memory is free now, but the allocator keeps most of it (the
  // speech model's worker threads each had a heap): about 40 MB more after every run, until trimmed.
  malloc_trim(0);
  return r;
}

namespace {

Res<void> drain_run(const DrainDeps& deps, const fs::path& model_path, const std::string& language,
                    const CancellationToken& stop) {
  auto model = deps.load_model(model_path);
  if (!model) return unexpected(std::move(model).error());
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
  if (!conn) return unexpected(std::move(conn).error());
  auto total_r = store::count_pending(*conn);
  if (!total_r) return unexpected(std::move(total_r).error());
  const uint64_t total = static_cast<uint64_t>(*total_r);
  uint64_t done = 0;
  emit(deps, {"started", 0, 0, total});
  for (;;) {
    auto next = store::next_pending(*conn);
    if (!next) return unexpected(std::move(next).error());
    if (!*next) {
      emit(deps, {"finished", 0, done, total});
      return {};
    }
    const store::PendingNote note = **next;
    if (auto r = store::set_status(*conn, note.id); !r) return unexpected(std::move(r).error());
    deps.current->store(note.id);
    emit(deps, {"note", note.id, done, total});

    bool stopped = false;
    Res<std::pair<std::string, int64_t>> result = [&]() -> Res<std::pair<std::string, int64_t>> {
      auto reader = open_audio(*conn, note);
      if (!reader) return unexpected(std::move(reader).error());
      return transcribe_note(*reader, **model, language, stop, stopped);
    }();
    deps.current->store(0);
    if (stopped) {
      (void)store::return_to_pending(*conn, note.id);
      return unexpected(Error("stopped at quit"));
    }
    if (!result) {
      if (auto r = store::set_error(*conn, note.id, result.error().to_string()); !r)
        return unexpected(std::move(r).error());
    } else {
      const auto status = is_meaningless(result->first) ? store::ProcessStatus::Meaningless
                                                        : store::ProcessStatus::Transcribed;
      if (auto r = store::save_transcript(*conn, note.id, result->first, result->second, status); !r)
        return unexpected(std::move(r).error());
    }
    ++done;
    emit(deps, {"note", note.id, done, total});
  }
}

}  // namespace

void return_current_note(const DrainDeps& deps) {
  const int64_t id = deps.current->load();
  if (id == 0) return;
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
  if (conn) (void)store::return_to_pending(*conn, id);
}

}  // namespace app_lib::audio_notes::transcribe
