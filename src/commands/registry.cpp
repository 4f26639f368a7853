#include "commands/registry.h"

#include <algorithm>
#include <stdexcept>

#include "commands/command_error.h"

namespace app_lib {

namespace ipc {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

std::string not_available(std::string_view command) { return "not available yet: " + std::string(command); }

Res<JsonText> json_reply(Res<std::string> r) {
  if (!r) return unexpected(Error(r.error().message()));
  return JsonText{std::move(*r)};
}

Outcome encode_error(ErrorForm form, const Error& error) {
  if (form == ErrorForm::CommandError)
    return {false, command_error::serialize_command_error(command_error::CommandError::from_error(error))};
  return {false, command_error::serialize_message_error(error.to_string())};
}

}  // namespace ipc

void CommandRegistry::insert(Entry e) {
  if (find(e.name)) throw std::logic_error("command registered twice: " + e.name);
  auto at = std::upper_bound(entries_.begin(), entries_.end(), e.row,
                             [](std::size_t row, const Entry& x) { return row < x.row; });
  entries_.insert(at, std::move(e));
  by_name_.resize(entries_.size());
  for (std::size_t i = 0; i < by_name_.size(); ++i) by_name_[i] = i;
  std::sort(by_name_.begin(), by_name_.end(),
            [&](std::size_t a, std::size_t b) { return entries_[a].name < entries_[b].name; });
}

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto less = [&](std::size_t i, std::string_view n) { return std::string_view(entries_[i].name) < n; };
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name, less);
  if (it == by_name_.end() || entries_[*it].name != name) return nullptr;
  return &entries_[*it];
}

}  // namespace app_lib
