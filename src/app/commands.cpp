#include "app/commands.h"

#include <stdexcept>
#include <string>

#include "commands/command_facts.h"
#include "commands/wings.h"

namespace app_lib {

CommandRegistry make_command_registry() {
  CommandRegistry reg;
  add_account_commands(reg);
  add_analytics_commands(reg);
  add_apps_commands(reg);
  add_capture_commands(reg);
  add_entity_commands(reg);
  add_mcp_commands(reg);
  add_models_commands(reg);
  add_records_commands(reg);
  add_settings_commands(reg);
  add_shell_commands(reg);
  add_surface_commands(reg);
  add_update_commands(reg);
  add_voice_note_commands(reg);
  for (std::string_view name : cmd::kAllCommands) {
    if (!reg.find(name)) throw std::logic_error("command table row without a registration: " + std::string(name));
  }
  return reg;
}

}  // namespace app_lib
