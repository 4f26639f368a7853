#pragma once
// Installing a verified update archive: a gzip'd tar of the whole install folder, unpacked into a
// staging folder beside it and exchanged with it in one rename, so the installed program is
// either wholly the old one or wholly the new one.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace app_lib::updater {

struct InstallLimits {
  std::uint64_t max_total_bytes = std::uint64_t(2) << 30;  // unpacked
  std::uint64_t max_entries = 100'000;
};

// Unpacks `archive` beside `install_dir` and exchanges the two folders; the old folder is removed
// afterwards. `required_file` (relative to the folder: the program to restart) must be in the
// archive as an executable regular file. Entries with absolute paths, "..", hard links, devices or
// symbolic links leaving the folder refuse the whole archive. On failure nothing is changed.
Result<void, std::string> install_archive(const std::filesystem::path& archive,
                                          const std::filesystem::path& install_dir,
                                          const std::filesystem::path& required_file, const InstallLimits& limits = {});

}  // namespace app_lib::updater
