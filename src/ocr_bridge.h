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
#include "ocr_record.h"
#include "base/result.h"

namespace app_lib::ocr_bridge {

struct OcrOutput {
  std::string text;
  std::vector<OcrBlock> blocks;
  uint64_t inference_ms = 0;
};

enum class OcrError {
  Spawn,     // the tool could not be started or waited for
  Failed,    // it exited unsuccessfully
  TimedOut,  // it ran past the time limit and was killed
};

inline constexpr std::chrono::seconds kOcrTimeLimit{30};

// Runs `tool image --mode accurate --langs ru-RU,en-US --output-format legacy` as a child
// process (no shell), collects its output, and kills it when it runs past `limit`.
Result<OcrOutput, Error> run_ocr(const std::filesystem::path& tool, const std::filesystem::path& image,
                                 std::chrono::milliseconds limit = kOcrTimeLimit);

OcrOutput parse_ocr_output(std::string_view report);
std::optional<std::pair<int32_t, int32_t>> parse_paren_pair(std::string_view text);

// What a child process left behind.
struct ChildOutput {
  int exit_status = -1;  // exit code, or -1 when it died by a signal
  bool timed_out = false;
  std::string out, err;
};
// Starts `argv[0]` with the arguments (standard input /dev/null), reads both output streams
// until it exits, and kills and reaps it when it runs past `limit`.
Result<ChildOutput, Error> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace app_lib::ocr_bridge
