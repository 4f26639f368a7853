#pragma once
// The facts of one command as the command table states them: how it runs, what it receives, how
// its errors are written and its arguments. The generated `commands/command_facts.h` holds one
// `CommandFacts` per row of src/app/command_table.json, in namespace `app_lib::cmd`.
#include <cstddef>
#include <span>
#include <string_view>

namespace app_lib::ipc {

enum class Runs { Sync, Async, Stream };
enum class ErrorForm { Text, CommandError };
inline constexpr unsigned kReceivesNothing = 0;
inline constexpr unsigned kReceivesState = 1;
inline constexpr unsigned kReceivesApp = 2;

struct ArgFact {
  std::string_view key;
  std::string_view type;  // "u32", "string?", "array:record:GoalItem", "channel", ...
};

struct CommandFacts {
  std::string_view name;
  std::size_t row = 0;  // position in the table
  Runs runs = Runs::Async;
  unsigned receives = kReceivesNothing;
  ErrorForm errors = ErrorForm::Text;
  std::span<const ArgFact> args;
  std::string_view reply;  // the pages' type of the answer: "null", "GoalItem[]", "string | null", ...
};

}  // namespace app_lib::ipc
