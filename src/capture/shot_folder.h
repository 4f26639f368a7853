#pragma once
// A folder of this process's own for the screenshots the companion windows read once (the quick-ask
// overlay's and the entities window's): made on first use, mode 0700, under the first of its
// parents that takes it; each capture gets a name no other capture has, so two captures in one
// second never share (and lose) a file; the folder goes, with anything left in it, with its owner.
//
//   ShotFolder shots({runtime_dir / "ORVO.AI", cache_home / "ORVO.AI"});
//   auto file = shots.next("overlay");   // <folder>/overlay-10-08-05-1.webp
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace app_lib::look_capture {

class ShotFolder {
 public:
  explicit ShotFolder(std::vector<std::filesystem::path> parents);
  ~ShotFolder();
  ShotFolder(const ShotFolder&) = delete;
  ShotFolder& operator=(const ShotFolder&) = delete;

  // A new file name "<prefix>-<local time>-<n>.webp" in the folder, made on the first call; an
  // error when no parent takes the folder.
  Res<std::filesystem::path> next(std::string_view prefix);

 private:
  std::mutex mu_;
  std::vector<std::filesystem::path> parents_;
  std::optional<std::filesystem::path> dir_;
  std::uint64_t taken_ = 0;
};

}  // namespace app_lib::look_capture
