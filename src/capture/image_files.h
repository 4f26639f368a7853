#pragma once
// Image files handed to the pages as Base64 text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace app_lib::image_files {

// Larger screenshots are refused rather than read whole into memory.
inline constexpr std::uintmax_t kMaxScreenshotBytes = 64ull << 20;
// Likewise for a day's generated picture.
inline constexpr std::uintmax_t kMaxDailyImageBytes = 64ull << 20;

// The answer for a screenshot that is not there (the capture loop removes most after recognition):
// the system's text as the C locale writes it, whatever the user's locale, so that the pages can
// tell a removed picture from a failure.
inline constexpr std::string_view kScreenshotMissing = "No such file or directory";

// Why a file below a folder was not read.
struct ReadFailure {
  enum class Kind {
    Refused,     // outside the folder (symbolic links followed), not a regular file, or too large
    Missing,     // a path of the folder that does not exist
    NotOpened,   // the system refused to open or inspect it
    ReadFailed,  // opened, but reading it failed
  };
  Kind kind = Kind::Refused;
  std::string message;
};

// The bytes of `path` when its resolved path is a regular file below `root` of at most
// `max_bytes`. Only a path that names the folder may learn that it is missing.
Result<std::string, ReadFailure> read_below(const std::filesystem::path& root, std::string_view path,
                                            std::uintmax_t max_bytes);

// The Base64 text of a screenshot file, as a JSON string. Only regular files whose resolved path (symbolic links
// followed) lies below <data_dir>/screenshots are read; anything else is refused. A missing file
// answers kScreenshotMissing, an unreadable one the system's error text.
Res<std::string> read_screenshot(const std::filesystem::path& data_dir, std::string_view path,
                                 std::uintmax_t max_bytes = kMaxScreenshotBytes);

}  // namespace app_lib::image_files
