// Capture control, the privacy filter, the look and overlay captures and stored screenshots as the
// pages reach them.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "apps/app_identifier.h"
#include "capture/image_files.h"
#include "capture/look_capture.h"
#include "commands/privacy_commands.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/settings_commands.h"
#include "commands/wings.h"

namespace app_lib {

namespace ipc {
template <>
struct RecordTypeName<AppIdentifier> {
  static constexpr std::string_view value = "AppIdentifier";
};
}  // namespace ipc

namespace {

namespace sc = settings_commands;
using ipc::json_reply;
using ipc::JsonText;
using ipc::need;

Res<JsonText> start_capture(const CommandContext& c) {
  return JsonText{sc::start_capture(worker_config(c), need(c.state.capture_started), c.app.refresh_tray)};
}
Res<JsonText> stop_capture(const CommandContext& c) {
  return JsonText{sc::stop_capture(worker_config(c), c.app.refresh_tray)};
}
Res<JsonText> get_status(const CommandContext& c) {
  return JsonText{sc::get_status(worker_config(c), c.state.capture_health)};
}
Res<JsonText> get_capture_mode(const CommandContext& c) { return JsonText{sc::get_capture_mode(worker_config(c))}; }
Res<JsonText> set_capture_mode(const CommandContext& c, CaptureMode mode) {
  return json_reply(sc::set_capture_mode(worker_config(c), mode));
}
Res<JsonText> set_interval(const CommandContext& c, std::uint64_t seconds) {
  return json_reply(sc::set_interval(worker_config(c), seconds));
}
Res<JsonText> set_storage_limit(const CommandContext& c, std::uint64_t gb) {
  return json_reply(sc::set_storage_limit(worker_config(c), gb));
}

// The privacy setters answer the save error's message; the live value stays changed then.
Res<json::Value> saved(Result<json::Value, std::string> r) {
  if (!r) return unexpected(Error(std::move(r.error())));
  return std::move(*r);
}
Res<json::Value> get_allowed_apps(const CommandContext& c) {
  return privacy_commands::get_allowed_apps(worker_config(c));
}
Res<json::Value> get_blocked_apps(const CommandContext& c) {
  return privacy_commands::get_blocked_apps(worker_config(c));
}
Res<json::Value> get_privacy_mode(const CommandContext& c) {
  return privacy_commands::get_privacy_mode(worker_config(c));
}
Res<json::Value> set_allowed_apps(const CommandContext& c, std::vector<AppIdentifier> apps) {
  return saved(privacy_commands::set_allowed_apps(worker_config(c), std::move(apps)));
}
Res<json::Value> set_blocked_apps(const CommandContext& c, std::vector<AppIdentifier> apps) {
  return saved(privacy_commands::set_blocked_apps(worker_config(c), std::move(apps)));
}
Res<json::Value> set_privacy_mode(const CommandContext& c, PrivacyMode mode) {
  return saved(privacy_commands::set_privacy_mode(worker_config(c), mode));
}

Res<JsonText> capture_look_frame(const CommandContext& c, bool force) {
  need(c.state.look_deps.frontmost_pid);
  return json_reply(look_capture::capture_look_frame(need(c.state.look), c.state.look_deps, data_folder(c), force));
}
Res<JsonText> capture_for_overlay(const CommandContext& c) {
  need(c.state.look_deps.capture_screen);
  return json_reply(look_capture::capture_for_overlay(need(c.state.take_overlay_shot)(), c.state.look_deps));
}
Res<JsonText> read_screenshot(const CommandContext& c, std::string path) {
  return json_reply(image_files::read_screenshot(data_folder(c), path));
}

}  // namespace

void add_capture_commands(CommandRegistry& reg) {
  reg.add<cmd::start_capture>(start_capture);
  reg.add<cmd::stop_capture>(stop_capture);
  reg.add<cmd::get_status>(get_status);
  reg.add<cmd::get_capture_mode>(get_capture_mode);
  reg.add<cmd::set_capture_mode>(set_capture_mode);
  reg.add<cmd::set_interval>(set_interval);
  reg.add<cmd::set_storage_limit>(set_storage_limit);
  reg.add<cmd::get_allowed_apps>(get_allowed_apps);
  reg.add<cmd::get_blocked_apps>(get_blocked_apps);
  reg.add<cmd::get_privacy_mode>(get_privacy_mode);
  reg.add<cmd::set_allowed_apps>(set_allowed_apps);
  reg.add<cmd::set_blocked_apps>(set_blocked_apps);
  reg.add<cmd::set_privacy_mode>(set_privacy_mode);
  reg.add<cmd::capture_look_frame>(capture_look_frame);
  reg.add<cmd::capture_for_overlay>(capture_for_overlay);
  reg.add<cmd::read_screenshot>(read_screenshot);
}

}  // namespace app_lib
