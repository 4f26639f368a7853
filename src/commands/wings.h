#pragma once
// Each wing's commands: one row per command, naming its body. Together they register every row of
// the command table once (make_command_registry checks it).
namespace app_lib {

class CommandRegistry;

void add_account_commands(CommandRegistry& reg);     // auth_commands.cpp
void add_analytics_commands(CommandRegistry& reg);   // analytics_commands.cpp
void add_apps_commands(CommandRegistry& reg);        // apps_commands.cpp
void add_capture_commands(CommandRegistry& reg);     // capture_commands.cpp
void add_entity_commands(CommandRegistry& reg);      // entity_commands.cpp
void add_mcp_commands(CommandRegistry& reg);         // mcp_commands.cpp
void add_models_commands(CommandRegistry& reg);      // model_commands.cpp
void add_records_commands(CommandRegistry& reg);     // records_commands.cpp
void add_settings_commands(CommandRegistry& reg);    // settings_commands.cpp
void add_shell_commands(CommandRegistry& reg);       // shell_commands.cpp
void add_surface_commands(CommandRegistry& reg);     // surface_commands.cpp
void add_update_commands(CommandRegistry& reg);      // update_commands.cpp
void add_voice_note_commands(CommandRegistry& reg);  // voice_note_commands.cpp

}  // namespace app_lib
