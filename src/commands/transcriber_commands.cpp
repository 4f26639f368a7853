// The live transcriber's commands: its owners, the two sources, the language and microphone
// settings (told to a running pipeline), the speech model's preparation and the window's close.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analytics/ner/instance.h"
#include "base/logging.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/model_commands.h"
#include "commands/registry.h"
#include "commands/transcriber_commands.h"
#include "commands/voice_note_commands.h"
#include "commands/wings.h"
#include "platform/paths.h"
#include "settings/settings_file.h"
#include "transcriber/language.h"
#include "transcriber/mic_stream.h"
#include "transcriber/owners.h"
#include "transcriber/pipeline.h"
#include "transcriber/system_audio.h"
#include "transcriber/whisper_download.h"

namespace app_lib {

namespace {

namespace tp = transcriber::pipeline;
using ipc::need;

// The model in the cache, the entity model, the settings of this moment, then the task on the
// app's runtime; waits for the pipeline to load.
transcriber::owners::MakePipeline make_pipeline(const CommandContext& c) {
  if (c.state.make_transcriber) return c.state.make_transcriber;
  runtime::Runtime* rt = &app_runtime(c);
  return [c, rt]() -> Res<tp::TranscriberPipeline> {
    const auto data_dir = data_folder(c);
    const auto dl = model_download_deps(c);
    auto model = transcriber::whisper_download::ensure_model(dl, data_dir);
    if (!model) return unexpected(model_unavailable(local_models::Kind::Speech, model.error(), "transcriber"));
    auto ner_model = ner::instance::get_or_init(dl, data_dir);
    if (!ner_model) return unexpected(model_unavailable(local_models::Kind::Entity, ner_model.error(), "transcriber"));
    tp::PipelineConfig cfg;
    cfg.model_path = *model;
    cfg.language = transcriber::commands::load_language();
    cfg.data_dir = data_dir;
    cfg.input_device = transcriber::commands::load_input_device();
    auto exe = platform::system_paths().executable_dir();
    cfg.helper_path = transcriber::system_audio::resolve_helper_path(
        std::getenv("AUDIOTAP"), exe ? std::optional<std::filesystem::path>(*exe) : std::nullopt);
    cfg.ner_model = *ner_model;
    auto emit = page_emit(c);
    auto deps = tp::default_deps(
        [emit](std::string_view event, const std::string& payload) { emit("", std::string(event), payload); },
        c.state.microphone, db_keys(c));
    // Only the transcriber window shows the meter.
    deps.emit_level = [emit](const std::string& payload) {
      emit("transcriber", std::string(transcriber::mic_stream::kAudioLevelEvent), payload);
    };
    return tp::spawn(*rt, std::move(cfg), std::move(deps));
  };
}

transcriber::owners::TranscriberSlot& slot(const CommandContext& c) { return need(c.state.transcriber); }

Res<bool> transcriber_acquire(const CommandContext& c, std::string owner) {
  auto r = slot(c).acquire(make_pipeline(c), owner);
  if (!r) return unexpected(Error(r.error().to_string()));
  return true;
}

Res<bool> transcriber_release(const CommandContext& c, std::string owner) { return slot(c).release_by_label(owner); }

Res<void> transcriber_ensure_spawned(const CommandContext& c) {
  auto r = slot(c).ensure_spawned(make_pipeline(c));
  if (!r) return unexpected(Error(r.error().to_string()));
  return {};
}

// The model with its download progress; neither spawns nor starts the pipeline.
Res<void> transcriber_activate(const CommandContext& c) {
  auto model = transcriber::whisper_download::ensure_model(model_download_deps(c), data_folder(c));
  if (!model) return unexpected(model_unavailable(local_models::Kind::Speech, model.error(), "transcriber"));
  auto r = storage::update_settings([](AppSettings& s) { s.tovra_activated = true; });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

Res<void> send_pipeline_command(const CommandContext& c, tp::PipelineCommand cmd) {
  if (!slot(c).send_if_spawned(std::move(cmd))) return unexpected(Error(std::string(transcriber::owners::kNotSpawned)));
  return {};
}

Res<void> transcriber_set_mic_enabled(const CommandContext& c, bool enabled) {
  return send_pipeline_command(c, tp::SetMicEnabled{enabled});
}

Res<void> transcriber_set_system_enabled(const CommandContext& c, bool enabled) {
  return send_pipeline_command(c, tp::SetSystemEnabled{enabled});
}

Res<void> close_transcriber_overlay(const CommandContext& c) {
  need(c.app.hide_overlay_window)("transcriber");
  return {};
}

Res<std::string> transcriber_get_language(const CommandContext&) { return transcriber::commands::load_language(); }

// Saved first; a running pipeline is told only when the setting was stored.
Res<void> transcriber_set_language(const CommandContext& c, std::string language) {
  if (auto r = transcriber::commands::save_language(language); !r) return r;
  if (c.state.transcriber) c.state.transcriber->send_if_spawned(tp::SetLanguage{language});
  return {};
}
Res<void> transcriber_set_input_device(const CommandContext& c, std::optional<std::string> name) {
  if (auto r = transcriber::commands::save_input_device(name); !r) return r;
  if (c.state.transcriber) c.state.transcriber->send_if_spawned(tp::SetInputDevice{name});
  return {};
}
Res<std::optional<std::string>> transcriber_get_input_device(const CommandContext&) {
  return transcriber::commands::load_input_device();
}
// From the list the sound server's thread keeps current: never waits on the server.
Res<std::vector<std::string>> transcriber_list_input_devices(const CommandContext& c) {
  if (!c.state.microphone) return std::vector<std::string>{};
  return transcriber::mic_device::list_input_devices(*c.state.microphone);
}

}  // namespace

transcriber::owners::MakePipeline transcriber_pipeline_maker(const CommandContext& c) { return make_pipeline(c); }

void add_transcriber_commands(CommandRegistry& reg) {
  reg.add<cmd::close_transcriber_overlay>(close_transcriber_overlay);
  reg.add<cmd::transcriber_acquire>(transcriber_acquire);
  reg.add<cmd::transcriber_activate>(transcriber_activate);
  reg.add<cmd::transcriber_ensure_spawned>(transcriber_ensure_spawned);
  reg.add<cmd::transcriber_get_input_device>(transcriber_get_input_device);
  reg.add<cmd::transcriber_get_language>(transcriber_get_language);
  reg.add<cmd::transcriber_list_input_devices>(transcriber_list_input_devices);
  reg.add<cmd::transcriber_release>(transcriber_release);
  reg.add<cmd::transcriber_set_input_device>(transcriber_set_input_device);
  reg.add<cmd::transcriber_set_language>(transcriber_set_language);
  reg.add<cmd::transcriber_set_mic_enabled>(transcriber_set_mic_enabled);
  reg.add<cmd::transcriber_set_system_enabled>(transcriber_set_system_enabled);
}

}  // namespace app_lib
