#pragma once
// Paths for tests: every folder lies under one root (a temporary folder), laid out as on a
// Linux desktop, so code under test reads and writes nothing of the user's.
#include <utility>

#include "platform/paths.h"

namespace app_lib::platform {

class FakePaths final : public Paths {
 public:
  // root/home is the home folder, root/bin holds the executable, root/Resources the resources.
  explicit FakePaths(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path home() const override { return root_ / "home"; }
  std::filesystem::path data_home() const override { return home() / ".local" / "share"; }
  std::filesystem::path state_home() const override { return home() / ".local" / "state"; }
  std::filesystem::path cache_home() const override { return home() / ".cache"; }
  std::filesystem::path config_home() const override { return home() / ".config"; }
  std::vector<std::filesystem::path> data_dirs() const override { return {root_ / "usr" / "share"}; }
  std::optional<std::filesystem::path> runtime_dir() const override { return root_ / "run"; }
  Res<std::filesystem::path> executable_dir() const override { return root_ / "bin"; }

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace app_lib::platform
