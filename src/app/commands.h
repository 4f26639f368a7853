#pragma once
// The application's IPC commands: every row of command_table.json registered with its body.
#include "commands/registry.h"

namespace app_lib {

// Throws std::logic_error when a table row has no registration (a wiring fault, found at start-up).
CommandRegistry make_command_registry();

}  // namespace app_lib
