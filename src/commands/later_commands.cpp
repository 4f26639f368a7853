// The commands whose bodies are still to come, in one list: each decodes its arguments as the
// table says (so a page gets the same "invalid args" answers it will get later) and answers
// "not available yet: <name>". Wiring one moves its row into its wing's add function with a body.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_facts.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "json/json.h"
#include "settings/surface_settings.h"

namespace app_lib {

namespace {

using ipc::ChannelSender;
using std::int64_t;
using std::string;
using std::uint32_t;
using std::uint64_t;
using std::vector;

template <const ipc::CommandFacts& F, class... A>
void later(CommandRegistry& reg) {
  reg.add<F>([](const CommandContext& c, A...) -> Res<void> { return unexpected(Error(ipc::not_available(c.command))); });
}

}  // namespace

void add_later_commands(CommandRegistry& reg) {
  // live transcriber
  later<cmd::close_transcriber_overlay>(reg);
  later<cmd::transcriber_acquire, string>(reg);
  later<cmd::transcriber_activate>(reg);
  later<cmd::transcriber_ensure_spawned>(reg);
  later<cmd::transcriber_release, string>(reg);
  later<cmd::transcriber_set_mic_enabled, bool>(reg);
  later<cmd::transcriber_set_system_enabled, bool>(reg);
  // dictation
  later<cmd::start_voice_input, ChannelSender>(reg);
}

}  // namespace app_lib
