// The voice notes as the pages reach them: list, delete, import, the transcription drain by hand,
// the transcription language and navigation to a note or an entity. Failures answer the plain
// message text.
#include <filesystem>
#include <string>
#include <vector>

#include "analytics/db/analytics_db.h"
#include "analytics/entity_wiki/compile_runs.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/voice_note_commands.h"
#include "commands/wings.h"
#include "settings/settings_file.h"
#include "transcriber/language.h"
#include "transcriber/mic_stream.h"
#include "transcriber/speech_model.h"
#include "transcriber/whisper_download.h"
#include "voice_notes/enrich_pass.h"
#include "voice_notes/ingest.h"
#include "voice_notes/language.h"
#include "voice_notes/navigate.h"
#include "voice_notes/recorder.h"
#include "voice_notes/sense_pass.h"
#include "voice_notes/store.h"
#include "voice_notes/transcribe.h"

namespace app_lib {

namespace {

namespace an = audio_notes;
using ipc::need;

Res<std::vector<an::store::AudioNote>> voice_note_list(const CommandContext& c) {
  auto conn = analytics_opener(c)();
  if (!conn) return unexpected(std::move(conn).error());
  return an::store::list_notes(*conn);
}

Res<void> voice_note_delete(const CommandContext& c, int64_t id) {
  auto& dirty = need(c.state.voice_notes_dirty);
  auto conn = analytics_opener(c)();
  if (!conn) return unexpected(std::move(conn).error());
  auto path = an::store::delete_note(*conn, id);
  if (!path) return unexpected(std::move(path).error());
  if (*path) {
    std::error_code ec;
    std::filesystem::remove(**path, ec);
  }
  dirty.store(true, std::memory_order_release);
  return {};
}

Res<std::vector<an::commands::ImportResult>> voice_note_import(const CommandContext& c,
                                                               std::vector<std::string> paths) {
  an::transcribe::DrainDeps deps = voice_drain_deps(c);
  bool imported = false;
  auto results = an::commands::import_paths(deps.data_dir, deps.keys, paths, imported);
  if (imported) an::transcribe::spawn_drain(deps);
  return results;
}

Res<void> voice_note_process_pending(const CommandContext& c) {
  an::transcribe::spawn_drain(voice_drain_deps(c));
  const an::PassDeps passes = voice_pass_deps(c);
  an::sense::spawn_sense(passes);
  an::enrich::spawn_enrich(passes);
  return {};
}

Res<void> voice_note_retry(const CommandContext& c, int64_t id) {
  an::transcribe::DrainDeps deps = voice_drain_deps(c);
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
  if (!conn) return unexpected(std::move(conn).error());
  auto note = an::store::get_note(*conn, id);
  if (!note) return unexpected(std::move(note).error());
  if (!*note) return {};
  if ((*note)->process_status == "error") {
    if (auto r = an::store::reset_error_to_pending(*conn, id); !r) return unexpected(std::move(r).error());
    an::transcribe::spawn_drain(deps);
  } else if ((*note)->process_status == "transcribed") {
    if (auto r = an::store::clear_sense_stall(*conn, id); !r) return unexpected(std::move(r).error());
    if (deps.spawn_sense) deps.spawn_sense();
  }
  page_emit(c)("", std::string(an::transcribe::kProgressEvent),
               json::to_text(an::transcribe::RetryProgress{"retry", id}));
  return {};
}

// Null for an unknown note too.
Res<void> voice_note_enrich(const CommandContext& c, int64_t id) {
  auto r = an::enrich::enrich_note(voice_pass_deps(c), id);
  if (!r) return unexpected(std::move(r).error());
  return {};
}

Res<std::string> voice_note_get_language(const CommandContext&) { return an::transcribe::load_language(); }

Res<void> voice_note_set_language(const CommandContext&, std::string language) {
  return an::transcribe::save_language(language);
}

struct NoteTarget {
  int64_t audioSourceId = 0;
};
constexpr auto json_record(NoteTarget*) {
  return json::record<NoteTarget>("NoteTarget", json::field("audioSourceId", &NoteTarget::audioSourceId));
}
struct EntityTarget {
  std::string canonical_name;
};
constexpr auto json_record(EntityTarget*) {
  return json::record<EntityTarget>("EntityTarget", json::field("canonical_name", &EntityTarget::canonical_name));
}

Res<void> voice_note_open(const CommandContext& c, int64_t id) {
  auto windows = need(c.app.windows)();
  return an::commands::navigate_main(windows.get(), "navigate-to-voice-note", json::to_text(NoteTarget{id}));
}

Res<void> open_entity_profile(const CommandContext& c, std::string canonical_name) {
  auto windows = need(c.app.windows)();
  return an::commands::navigate_main(windows.get(), "navigate-to-entity",
                                     json::to_text(EntityTarget{std::move(canonical_name)}));
}

// Clears the recorder busy flag when the command that set it ends.
struct BusyHold {
  std::atomic<bool>& busy;
  ~BusyHold() { busy.store(false); }
};

an::recorder::RecorderDeps recorder_deps(const CommandContext& c) {
  an::recorder::RecorderDeps d;
  std::shared_ptr<platform::Microphone> mic = c.state.microphone;
  if (!mic) throw ipc::NotWired{};
  auto emit = page_emit(c);
  d.open_mic = [mic,
                emit](const std::optional<std::string>& device,
                      runtime::Sender<an::recorder::Chunk> chunks) -> Res<std::unique_ptr<platform::CaptureStream>> {
    namespace ms = transcriber::mic_stream;
    ms::MicStreamConfig cfg;
    cfg.mic = mic.get();
    cfg.target_rate = 16000;
    cfg.sender = std::move(chunks);
    cfg.running = std::make_shared<std::atomic<bool>>(true);
    cfg.mic_enabled = std::make_shared<std::atomic<bool>>(true);
    cfg.device_name = device;
    // The recording's meter is on the main window's voice-notes view.
    cfg.emit_level = [emit](float level) { emit("main", std::string(ms::kAudioLevelEvent), ms::level_payload(level)); };
    auto s = ms::open_mic_stream(std::move(cfg));
    if (!s) return unexpected(std::move(s).error());
    return std::move(s->stream);
  };
  return d;
}

Res<void> voice_note_start_recording(const CommandContext& c) {
  auto& busy = need(c.state.voice_recorder_busy);
  auto& slot = need(c.state.voice_recorder);
  auto deps = recorder_deps(c);
  if (busy.exchange(true)) return unexpected(Error("Recorder is busy"));
  BusyHold hold{busy};
  {
    std::lock_guard g(slot.mu);
    if (slot.recorder) return unexpected(Error("Already recording"));
  }
  std::optional<std::string> device = storage::load_settings().transcriber_input_device;
  const int64_t started_at = an::store::now_unix();
  const auto dir = data_folder(c);
  // The microphone open waits on the sound server: off the runtime's threads, bounded in time.
  auto rec = on_blocking_pool(
      [deps, dir, device, started_at]() { return an::recorder::Recorder::start(deps, dir, device, started_at); },
      "voice-note-recorder-start");
  if (!rec) return unexpected(std::move(rec).error());
  std::lock_guard g(slot.mu);
  slot.recorder = std::move(*rec);
  return {};
}

Res<int64_t> voice_note_stop_recording(const CommandContext& c) {
  auto& busy = need(c.state.voice_recorder_busy);
  auto& slot = need(c.state.voice_recorder);
  if (busy.exchange(true)) return unexpected(Error("Recorder is busy"));
  BusyHold hold{busy};
  const auto dir = data_folder(c);
  std::shared_ptr<an::recorder::Recorder> rec;
  {
    std::lock_guard g(slot.mu);
    rec = std::move(slot.recorder);
  }
  if (!rec) return unexpected(Error("Not recording"));
  const sqlite::KeySource* keys = &db_keys(c);
  auto id = on_blocking_pool([dir, keys, rec]() { return an::recorder::record_and_import(dir, *keys, *rec); },
                             "voice-note-import-recording");
  if (!id) return unexpected(std::move(id).error());
  an::transcribe::spawn_drain(voice_drain_deps(c));
  return *id;
}

Res<bool> voice_note_recording_available(const CommandContext&) { return true; }

}  // namespace

audio_notes::transcribe::DrainDeps voice_drain_deps(const CommandContext& c) {
  an::transcribe::DrainDeps d;
  need(c.state.voice_drain_running.get());
  need(c.state.voice_drain_current.get());
  d.running = c.state.voice_drain_running;
  d.current = c.state.voice_drain_current;
  d.data_dir = data_folder(c);
  d.keys = db_keys(c);
  d.rt = c.state.rt;
  auto emit = page_emit(c);
  d.emit = [emit](std::string_view event, const std::string& payload) { emit("", std::string(event), payload); };
  d.ensure_model = [emit = d.emit, dir = d.data_dir](const CancellationToken& token) {
    archive_download::Deps a;
    a.emit = emit;
    a.net.cancel = token;
    return transcriber::whisper_download::ensure_model(a, dir);
  };
  d.load_model = [](const std::filesystem::path& model) -> Res<std::unique_ptr<an::Transcriber>> {
    auto t = transcriber::WhisperTranscriber::load(model);
    if (!t) return unexpected(std::move(t).error());
    return std::unique_ptr<an::Transcriber>(std::move(*t));
  };
  d.spawn_sense = [passes = voice_pass_deps(c)] { an::sense::spawn_sense(passes); };
  return d;
}

audio_notes::PassDeps voice_pass_deps(const CommandContext& c) {
  an::PassDeps d;
  d.data_dir = data_folder(c);
  d.keys = db_keys(c);
  d.rt = c.state.rt;
  auto emit = page_emit(c);
  d.emit = [emit](std::string_view event, const std::string& payload) { emit("", std::string(event), payload); };
  d.llm = auth::Context::over(secret_deps(c));
  need(c.state.voice_sense_running.get());
  d.sense_running = c.state.voice_sense_running;
  need(c.state.voice_graph_running.get());
  d.graph_running = c.state.voice_graph_running;
  need(c.state.voice_enrich_running.get());
  d.enrich_running = c.state.voice_enrich_running;
  // Not owned: the flag lives in the application state.
  d.notes_dirty = std::shared_ptr<std::atomic<bool>>(std::shared_ptr<void>(), &need(c.state.voice_notes_dirty));
  // The entity wiki's step, reported in the counts the graph task reads.
  d.resolve_and_compile = [keys = d.keys](const std::filesystem::path& dir,
                                          const std::vector<analytics_db::MentionContext>& mentions,
                                          const std::string& label, const analytics::llm::config::LlmConfig& config,
                                          const auth::Context& llm) -> Res<an::CompileReport> {
    analytics::entity_wiki::Deps wiki{.data_dir = dir, .keys = &keys, .llm = llm};
    auto stats = analytics::entity_wiki::resolve_and_compile(wiki, config, label, mentions);
    if (!stats) return unexpected(std::move(stats).error());
    return an::CompileReport{stats->unique_raw_names, stats->resolved, stats->failed};
  };
  return d;
}

void add_voice_note_commands(CommandRegistry& reg) {
  reg.add<cmd::open_entity_profile>(open_entity_profile);
  reg.add<cmd::voice_note_delete>(voice_note_delete);
  reg.add<cmd::voice_note_enrich>(voice_note_enrich);
  reg.add<cmd::voice_note_get_language>(voice_note_get_language);
  reg.add<cmd::voice_note_import>(voice_note_import);
  reg.add<cmd::voice_note_list>(voice_note_list);
  reg.add<cmd::voice_note_open>(voice_note_open);
  reg.add<cmd::voice_note_process_pending>(voice_note_process_pending);
  reg.add<cmd::voice_note_retry>(voice_note_retry);
  reg.add<cmd::voice_note_set_language>(voice_note_set_language);
  reg.add<cmd::voice_note_start_recording>(voice_note_start_recording);
  reg.add<cmd::voice_note_stop_recording>(voice_note_stop_recording);
  reg.add<cmd::voice_note_recording_available>(voice_note_recording_available);
  add_voice_inbox_commands(reg);
  add_transcriber_commands(reg);
}

}  // namespace app_lib
