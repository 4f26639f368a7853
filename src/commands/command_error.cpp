#include "commands/command_error.h"


namespace app_lib::command_error {

CommandError CommandError::from_llm_error(const analytics::llm::LlmError& error) {
  return CommandError{error.command_error_kind(), error.to_string()};
}

CommandError CommandError::from_error(const Error& error) {
  if (const auto* llm = error.find<analytics::llm::LlmError>()) return from_llm_error(*llm);
  return CommandError{"other", error.message()};
}

std::string serialize_command_error(const CommandError& error) { return json::to_text(error); }

std::string serialize_message_error(const std::string& message) { return json::to_text(message); }

}  // namespace app_lib::command_error
