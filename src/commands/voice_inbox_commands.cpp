// The voice inbox as the inbox card reaches it. Failures answer the plain message text.
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/voice_note_commands.h"
#include "platform/paths.h"
#include "voice_notes/inbox/inbox_commands.h"
#include "voice_notes/transcribe.h"

namespace app_lib {

namespace {

namespace ib = audio_notes::inbox;
using ipc::need;

Res<ib::InboxConfigStatus> voice_inbox_get_settings(const CommandContext&) {
  return ib::commands::voice_inbox_get_settings();
}

Res<void> voice_inbox_set_settings(const CommandContext&, bool enabled, uint64_t interval_secs) {
  return ib::commands::voice_inbox_set_settings(enabled, interval_secs);
}

Res<ib::InboxConfigStatus> voice_inbox_create_folder(const CommandContext&) {
  return ib::commands::voice_inbox_create_folder(platform::system_paths().home());
}

Res<void> voice_inbox_reveal(const CommandContext& c) {
  return ib::commands::voice_inbox_reveal(need(c.app.open_file_uri));
}

Res<ib::InboxStatus> voice_inbox_sync_now(const CommandContext& c) {
  return ib::commands::voice_inbox_sync_now(voice_inbox_deps(c), data_folder(c));
}

Res<std::optional<ib::InboxStatus>> voice_inbox_get_status(const CommandContext& c) {
  return ib::load_status(data_folder(c));
}

Res<void> voice_inbox_dismiss_notice(const CommandContext& c) {
  ib::dismiss_notice(data_folder(c));
  return {};
}

}  // namespace

audio_notes::inbox::InboxDeps voice_inbox_deps(const CommandContext& c) {
  ib::InboxDeps d;
  d.keys = db_keys(c);
  auto emit = page_emit(c);
  d.emit = [emit](std::string_view event, const std::string& payload) { emit("", std::string(event), payload); };
  // Built at each start from the live folder: a loop outlives a change of the data folder, and
  // the drain's model cache and the sense pass after it must follow the change too.
  d.start_drain = [state = &c.state, app = &c.app](const std::filesystem::path& data_dir) {
    audio_notes::transcribe::DrainDeps drain = voice_drain_deps(CommandContext{"voice_inbox", *state, *app});
    drain.data_dir = data_dir;
    audio_notes::transcribe::spawn_drain(drain);
  };
  d.notes_removed = [dirty = &need(c.state.voice_notes_dirty)] { dirty->store(true, std::memory_order_release); };
  return d;
}

void add_voice_inbox_commands(CommandRegistry& reg) {
  reg.add<cmd::voice_inbox_create_folder>(voice_inbox_create_folder);
  reg.add<cmd::voice_inbox_dismiss_notice>(voice_inbox_dismiss_notice);
  reg.add<cmd::voice_inbox_get_settings>(voice_inbox_get_settings);
  reg.add<cmd::voice_inbox_get_status>(voice_inbox_get_status);
  reg.add<cmd::voice_inbox_reveal>(voice_inbox_reveal);
  reg.add<cmd::voice_inbox_set_settings>(voice_inbox_set_settings);
  reg.add<cmd::voice_inbox_sync_now>(voice_inbox_sync_now);
}

}  // namespace app_lib
