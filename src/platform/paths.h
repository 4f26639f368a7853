#pragma once
// Where the user's folders and the program's own folders are: the home folder, the XDG base
// folders, the folder of the running executable and the resources folder beside it.
//
// Every folder has one answer, computed in one fallback order by the backend; nothing else reads
// HOME or XDG_* itself. Tests pass a FakePaths (platform/fake/fake_paths.h) rooted in a temporary
// folder, or a LinuxPaths over an environment of their own, instead of changing the process's.
//
//   const platform::Paths& paths = platform::system_paths();
//   auto log_file = paths.state_home() / "ORVO.AI" / "logs" / "ORVO.AI.log";
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"

namespace app_lib::platform {

class Paths {
 public:
  virtual ~Paths() = default;

  // The user's home folder; always absolute.
  virtual std::filesystem::path home() const = 0;
  // The XDG base folders for user data, state, cache and configuration; always absolute.
  virtual std::filesystem::path data_home() const = 0;
  virtual std::filesystem::path state_home() const = 0;
  virtual std::filesystem::path cache_home() const = 0;
  virtual std::filesystem::path config_home() const = 0;
  // The shared data folders searched after data_home(), in precedence order.
  virtual std::vector<std::filesystem::path> data_dirs() const = 0;
  // The per-session runtime folder, when the session names one.
  virtual std::optional<std::filesystem::path> runtime_dir() const = 0;
  // The folder that holds the running executable (the tool programs sit beside it).
  virtual Res<std::filesystem::path> executable_dir() const = 0;

  // The folder named "Resources" in the executable folder's parent (the model files live there).
  Res<std::filesystem::path> resources_dir() const;
};

// The paths of this process: read from its environment and user database at every call, so a
// changed environment is seen at once. Lives for the whole process.
const Paths& system_paths();

}  // namespace app_lib::platform
