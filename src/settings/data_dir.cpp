#include "settings/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

Res<void> accept_data_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const std::string shown = atomic_io::quoted(dir);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return unexpected(Error(shown + ": " + std::generic_category().message(errno)));
    return create_data_dir(dir);
  }
  if (!S_ISDIR(st.st_mode)) return unexpected(Error(shown + " is not a folder"));
  if (st.st_uid != ::geteuid()) return unexpected(Error(shown + " belongs to another user; choose a folder of your own"));
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return unexpected(Error(shown + " cannot be written to"));
  std::error_code ec;
  for (const char* db : {"records.db", "analytics.db"}) {
    auto s = fs::symlink_status(dir / db, ec);
    if (!ec && fs::is_regular_file(s)) return {};
  }
  fs::directory_iterator it(dir, ec);
  if (ec) return unexpected(Error(shown + ": " + ec.message()));
  if (it != fs::directory_iterator())
    return unexpected(Error(shown +
                            " already holds other files; choose an empty folder, or one that already "
                            "holds ORVO.AI data"));
  return {};
}

}  // namespace app_lib::storage
