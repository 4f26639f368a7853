#pragma once
// Runs the `ocrtool` program on one image and reads its legacy report.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "records/ocr_record.h"
#include "platform/process.h"

namespace app_lib::ocr_bridge {

struct OcrOutput {
  std::string text;
  std::vector<OcrBlock> blocks;
  uint64_t inference_ms = 0;
};

enum class OcrError {
  Spawn,     // the tool could not be started or waited for
  Failed,    // it exited unsuccessfully, or flooded its output and was killed
  TimedOut,  // it ran past the time limit and was killed
};

inline constexpr std::chrono::seconds kOcrTimeLimit{30};

// Runs `tool image --mode accurate --langs ru-RU,en-US --output-format legacy` as a child
// process; `limit` covers the whole run and the output is capped.
Result<OcrOutput, Error> run_ocr(platform::ProcessLauncher& processes, const std::filesystem::path& tool,
                                 const std::filesystem::path& image,
                                 std::chrono::milliseconds limit = kOcrTimeLimit);

OcrOutput parse_ocr_output(std::string_view report);
std::optional<std::pair<int32_t, int32_t>> parse_paren_pair(std::string_view text);

}  // namespace app_lib::ocr_bridge
