// The commands of the surface and the quick-ask overlay.
#include <string>
#include <utility>
#include <vector>

#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "surface/apply.h"
#include "surface/overlay_answer.h"
#include "surface/window.h"

namespace app_lib {

namespace {

// The answer streams to the page's channel; quitting stops the request in flight.
Res<void> ask_overlay_llm(const CommandContext& c, ipc::ChannelSender channel, std::string prompt,
                          std::string ocr_text) {
  auth::Context ctx;
  ctx.secrets = &secret_deps(c);
  ctx.net.cancel = runtime::global().token();
  auto r = overlay::stream_overlay_answer([&channel](const json::Value& m) { (void)channel.send(m); }, prompt, ocr_text,
                                          ctx);
  if (!r) return unexpected(Error(std::move(r).error()));
  return {};
}

using surface::settings::SurfaceSettings;

const surface::apply::Deps& surface_deps(const CommandContext& c) { return ipc::need(c.state.surface.get()); }

Res<SurfaceSettings> reply(Result<SurfaceSettings, std::string> r) {
  if (!r) return unexpected(Error(std::move(r).error()));
  return std::move(*r);
}

Res<SurfaceSettings> get_surface_settings(const CommandContext& c) { return surface_deps(c).state->get().settings; }

Res<SurfaceSettings> set_surface_settings(const CommandContext& c, SurfaceSettings settings) {
  return reply(surface::apply::apply_state(surface_deps(c), std::move(settings), std::nullopt));
}

Res<SurfaceSettings> set_surface_enabled(const CommandContext& c, bool enabled) {
  return reply(surface::apply::apply_state(surface_deps(c), std::nullopt, enabled));
}

Res<void> surface_reconfigure_window(const CommandContext& c) {
  const auto& d = surface_deps(c);
  if (auto w = d.windows ? d.windows() : nullptr) surface::window::configure(*w);
  return {};
}

// Stored even while the surface is off (it has no effect until it is on).
Res<void> surface_set_interactive_rects(const CommandContext& c, std::vector<ipc::Rect> rects) {
  const auto& d = surface_deps(c);
  const bool on = d.state->with([&](surface::SurfaceState& s) {
    s.interactive_rects = rects;
    return s.settings.enabled;
  });
  if (auto w = d.windows ? d.windows() : nullptr; w && on) surface::window::show_only(*w, rects);
  return {};
}

}  // namespace

void add_surface_commands(CommandRegistry& reg) {
  reg.add<cmd::ask_overlay_llm>(ask_overlay_llm);
  reg.add<cmd::get_surface_settings>(get_surface_settings);
  reg.add<cmd::set_surface_enabled>(set_surface_enabled);
  reg.add<cmd::set_surface_settings>(set_surface_settings);
  reg.add<cmd::surface_reconfigure_window>(surface_reconfigure_window);
  reg.add<cmd::surface_set_interactive_rects>(surface_set_interactive_rects);
}

}  // namespace app_lib
