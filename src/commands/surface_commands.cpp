// The commands of the surface and the quick-ask overlay.
#include <string>
#include <utility>

#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "surface/overlay_answer.h"

namespace app_lib {

namespace {

// The answer streams to the page's channel; quitting stops the request in flight.
Res<void> ask_overlay_llm(const CommandContext& c, ipc::ChannelSender channel, std::string prompt, std::string ocr_text) {
  auth::Context ctx;
  ctx.secrets = &secret_deps(c);
  ctx.net.cancel = runtime::global().token();
  auto r = overlay::stream_overlay_answer([&channel](const json::Value& m) { (void)channel.send(m); }, prompt,
                                          ocr_text, ctx);
  if (!r) return unexpected(Error(std::move(r).error()));
  return {};
}

}  // namespace

void add_surface_commands(CommandRegistry& reg) { reg.add<cmd::ask_overlay_llm>(ask_overlay_llm); }

}  // namespace app_lib
