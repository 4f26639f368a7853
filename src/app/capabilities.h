#pragma once
// The one permission set of the application: which of the shell's own operations the pages may
// call. The same 116 operations are granted to each of the seven windows, for pages served by the
// application itself; everything else is refused with "Command {} not allowed by ACL". The
// application's own commands are not subject to it.
#include <span>
#include <string>
#include <string_view>

namespace app_lib::capabilities {

// The windows the grants name.
std::span<const std::string_view> window_labels();
// Full names of the granted operations ("window|set_position").
std::span<const std::string_view> allowed_operations();

// True when a page in `window_label`, served locally when `local_origin`, may call `operation`
// (its full name exactly as the page sent it).
bool is_allowed(std::string_view operation, std::string_view window_label, bool local_origin);

// The refusal text for an operation.
std::string refusal(std::string_view operation);

}  // namespace app_lib::capabilities
