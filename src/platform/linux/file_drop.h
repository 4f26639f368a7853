#pragma once
// Files dragged onto a window from outside: the shell reports them to the window's page as the
// events "drag-enter" {paths}, "drag-over" {paths}, "drag-drop" {paths} and "drag-leave" (null).
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform {

// The local file paths of a "text/uri-list" drop: file: URIs only, percent-decoded, comment lines
// and other schemes skipped, paths that are not valid UTF-8 dropped (the page could not name them).
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list);

// {"paths":[...]} for the page.
std::string drop_payload_json(const std::vector<std::string>& paths);

}  // namespace app_lib::platform
