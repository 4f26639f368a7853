// The update check and installation as the pages reach them.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_facts.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "update/updater.h"

namespace app_lib {

namespace {

using ipc::need;

Res<std::string> check_for_update(const CommandContext& c) {
  return updater::check_for_update(need(c.app.updater_deps)());
}

// Downloads, verifies and installs the update, reporting progress to every window, then
// restarts into it.
Res<std::string> install_update(const CommandContext& c) {
  auto deps = need(c.app.updater_deps)();
  deps.restart = need(c.app.restart);
  deps.progress = [&c](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (c.app.emit) c.app.emit("", "update-progress", updater::progress_payload(downloaded, total));
  };
  return updater::install_update(deps, updater::process_install_gate());
}

}  // namespace

void add_update_commands(CommandRegistry& reg) {
  reg.add<cmd::check_for_update>(check_for_update);
  reg.add<cmd::install_update>(install_update);
}

}  // namespace app_lib
