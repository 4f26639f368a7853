#pragma once
// Image files handed to the pages as Base64 text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app_lib::image_files {

// Larger screenshots are refused rather than read whole into memory.
inline constexpr std::uintmax_t kMaxScreenshotBytes = 64ull << 20;

// The Base64 text of a screenshot file, as a JSON string. Only regular files whose resolved path (symbolic links
// followed) lies below <data_dir>/screenshots are read; anything else is refused. Missing and
// unreadable files answer the system's error text.
Res<std::string> read_screenshot(const std::filesystem::path& data_dir, std::string_view path,
                                 std::uintmax_t max_bytes = kMaxScreenshotBytes);

}  // namespace app_lib::image_files
