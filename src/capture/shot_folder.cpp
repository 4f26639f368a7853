#include "capture/shot_folder.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace app_lib::look_capture {

namespace fs = std::filesystem;

ShotFolder::ShotFolder(std::vector<fs::path> parents) : parents_(std::move(parents)) {}

ShotFolder::~ShotFolder() {
  std::error_code ec;
  if (dir_) fs::remove_all(*dir_, ec);
}

Res<fs::path> ShotFolder::next(std::string_view prefix) {
  std::lock_guard lk(mu_);
  if (!dir_) {
    std::string why = "no folder given";
    for (const fs::path& parent : parents_) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) {
        why = parent.string() + ": " + ec.message();
        continue;
      }
      std::string tmpl = (parent / "shots-XXXXXX").string();
      // mkdtemp makes the folder 0700 under a name no other process has.
      if (!::mkdtemp(tmpl.data())) {
        why = parent.string() + ": " + std::strerror(errno);
        continue;
      }
      dir_ = fs::path(tmpl);
      break;
    }
    if (!dir_) return fail("no private folder for screenshots (" + why + ")");
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char time[16];
  std::strftime(time, sizeof time, "%H-%M-%S", &tm);
  return *dir_ / fmt::format("{}-{}-{}.webp", prefix, time, ++taken_);
}

}  // namespace app_lib::look_capture
