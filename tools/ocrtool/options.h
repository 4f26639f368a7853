#pragma once
// Command line of `ocrtool`: `ocrtool <image_path> [options]`. Nothing but a missing image path is
// an error; unknown arguments, value-less trailing options and odd values fall back to defaults.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ocrtool {

enum class RecognitionLevel { Fast, Accurate };
enum class ReportFormat { Plain, Legacy, Json };

inline constexpr std::string_view kUsage =
    "Usage: ocrtool <image_path> [--mode fast|accurate] [--lang-correction true|false] "
    "[--langs ru-RU,en-US]\n";

std::vector<std::string> default_languages();

struct Options {
  std::string image_path;
  RecognitionLevel level = RecognitionLevel::Accurate;
  bool language_correction = true;
  std::vector<std::string> languages = default_languages();
  ReportFormat format = ReportFormat::Plain;
};

// `args` are the arguments after the program name. None when the image path is missing.
std::optional<Options> parse_args(const std::vector<std::string>& args);

// Helpers of the option table, exposed for tests.
std::vector<std::string> parse_language_list(std::string_view value);
std::string_view trim_spaces(std::string_view s);  // tabs and Unicode space separators (Zs)

}  // namespace ocrtool
