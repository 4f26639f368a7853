#pragma once
// The Linux paths: the XDG Base Directory rules over an environment, the user database and
// /proc/self/exe. The sources are passed in so the fallback order can be shown without touching
// the process's environment; `LinuxPaths()` reads the real ones.
//
// Fallback order, one per folder:
//   home         $HOME when non-empty; else the account's home in the user database; else the
//                current folder
//   data_home    $XDG_DATA_HOME when absolute; else home/.local/share
//   state_home   $XDG_STATE_HOME when absolute; else home/.local/state
//   cache_home   $XDG_CACHE_HOME when absolute; else home/.cache
//   config_home  $XDG_CONFIG_HOME when absolute; else home/.config
//   data_dirs    the absolute entries of $XDG_DATA_DIRS; when none, /usr/local/share, /usr/share
//   runtime_dir  $XDG_RUNTIME_DIR when absolute; else none
// A relative XDG value is ignored, as the XDG rules ask.
#include <functional>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace app_lib::platform {

struct PathSources {
  // The value of an environment variable, or nullopt when unset.
  std::function<std::optional<std::string>(std::string_view name)> env;
  // The home folder the user database gives the current account; empty when none.
  std::function<std::string()> account_home;
  // The path of the running executable.
  std::function<Res<std::filesystem::path>()> executable;
  // The current folder.
  std::function<std::filesystem::path()> current_dir;

  // The process's own environment, user database, /proc/self/exe and current folder.
  static PathSources of_process();
};

class LinuxPaths final : public Paths {
 public:
  LinuxPaths() : LinuxPaths(PathSources::of_process()) {}
  explicit LinuxPaths(PathSources sources) : src_(std::move(sources)) {}

  std::filesystem::path home() const override;
  std::filesystem::path data_home() const override;
  std::filesystem::path state_home() const override;
  std::filesystem::path cache_home() const override;
  std::filesystem::path config_home() const override;
  std::vector<std::filesystem::path> data_dirs() const override;
  std::optional<std::filesystem::path> runtime_dir() const override;
  Res<std::filesystem::path> executable_dir() const override;

 private:
  std::optional<std::filesystem::path> absolute_env(std::string_view name) const;
  std::filesystem::path xdg_home(std::string_view name, const char* under_home) const;

  PathSources src_;
};

}  // namespace app_lib::platform
