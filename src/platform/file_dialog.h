#pragma once
// The native file-open dialog the pages ask for. It is shown and answered on the UI thread and
// never waited on there: `open_files` returns at once and `done` runs when the user closes it.
//
//   OpenFileOptions o{.title = "Attach audio", .multiple = true, .filters = {{"Audio", {"m4a", "wav"}}}};
//   if (auto bad = invalid_open_options(o)) return refuse(*bad);
//   dialogs.open_files("main", std::move(o), [](std::optional<std::vector<std::string>> paths) {
//     if (!paths) return;  // cancelled
//   });
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, any case; "*" matches every file
};

struct OpenFileOptions {
  std::string title;  // empty: the toolkit's own
  bool multiple = false;
  bool directory = false;           // folders instead of files (filters then do not apply)
  std::vector<FileFilter> filters;  // the first is active; none: every file
  std::string default_path;         // a folder to start in or a file to preselect; empty: the toolkit's choice
};

// Why `o` cannot be shown (an over-long title, too many filters, an extension that is not a plain
// name such as "m4a"), or nothing.
std::optional<std::string> invalid_open_options(const OpenFileOptions& o);

// The local paths chosen, in the dialog's order; nothing when the user cancelled.
using OpenFilesDone = std::function<void(std::optional<std::vector<std::string>> paths)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // UI thread. Shows the dialog over the window `parent_label` (none found: on its own) and
  // returns; `done` runs once, on the UI thread, when the dialog closes.
  virtual void open_files(const std::string& parent_label, OpenFileOptions options, OpenFilesDone done) = 0;
};

}  // namespace app_lib::platform
