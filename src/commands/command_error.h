#pragma once
// The structured error that some IPC commands answer instead of a plain message text: a kind the
// front end tells failures apart by, and the message shown unchanged.
#include <string>

#include "analytics/llm/llm_error.h"
#include "base/error.h"
#include "json/json.h"

namespace app_lib::command_error {

struct CommandError {
  std::string kind;
  std::string message;

  // Walks the cause chain outermost first: the first LLM error decides kind and message;
  // otherwise kind "other" with the outermost error's own text (inner causes not appended).
  static CommandError from_error(const Error& error);
  // The LLM client's conversion of its own error.
  static CommandError from_llm_error(const analytics::llm::LlmError& error);

  bool operator==(const CommandError&) const = default;
};

constexpr auto json_record(CommandError*) {
  using json::field;
  return json::record<CommandError>("CommandError", field("kind", &CommandError::kind),
                                    field("message", &CommandError::message));
}

// {"kind":"...","message":"..."}, compact.
std::string serialize_command_error(const CommandError& error);

// The plain error form of the simpler commands: the message as a JSON string.
std::string serialize_message_error(const std::string& message);

}  // namespace app_lib::command_error
