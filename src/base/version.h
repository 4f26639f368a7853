#pragma once
#include <string_view>

namespace app_lib {
inline constexpr std::string_view kAppName = "ORVO.AI";
inline constexpr std::string_view kAppVersion = "0.8.4";
std::string_view version();
}  // namespace app_lib
