#include "settings/data_dir.h"

#include "base/file_io.h"
#include "json/atomic_io.h"
#include "platform/paths.h"

namespace app_lib::storage {

std::filesystem::path data_dir() { return platform::system_paths().home() / ".tallowen"; }

Res<void> create_data_dir(const std::filesystem::path& dir) {
  if (auto r = file_io::create_private_dirs(dir); !r)
    return unexpected(std::move(r.error()).context("create data folder " + atomic_io::quoted(dir)));
  return {};
}

Res<std::filesystem::path> ensure_data_dir() {
  auto dir = data_dir();
  if (auto r = create_data_dir(dir); !r) return unexpected(std::move(r).error());
  return dir;
}

}  // namespace app_lib::storage
