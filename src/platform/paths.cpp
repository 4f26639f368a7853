#include "platform/paths.h"

namespace app_lib::platform {

Res<std::filesystem::path> Paths::resources_dir() const {
  auto exe = executable_dir();
  if (!exe) return unexpected(std::move(exe.error()));
  return exe->parent_path() / "Resources";
}

}  // namespace app_lib::platform
