#pragma once
// Runs the `ocrtool` program on one image and reads its legacy report: once per image, or as a
// serving child that keeps its models loaded between images.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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
                                 const std::filesystem::path& image, std::chrono::milliseconds limit = kOcrTimeLimit);

OcrOutput parse_ocr_output(std::string_view report);
std::optional<std::pair<int32_t, int32_t>> parse_paren_pair(std::string_view text);

// Pixels handed over as they are: rows top to bottom, 4 bytes a pixel (the fourth is ignored).
struct PixelView {
  uint32_t width = 0, height = 0;
  const uint8_t* rgba = nullptr;
};

// One image to read: pixels in memory, or else an image file.
struct OcrImage {
  std::filesystem::path file;
  std::optional<PixelView> pixels;
};

class Recogniser {
 public:
  virtual ~Recogniser() = default;
  virtual Result<OcrOutput, Error> recognise(const OcrImage& image) = 0;
};

// `ocrtool --serve`: one child that stays, loads its models once, and answers image after image
// with the same options and report as `run_ocr`. It is started at the first image and again
// after it died or was stopped; each request has the time limit and output cap of a whole run,
// and a tool that misses them, answers something unreadable or ends mid-answer is killed, its
// image failing. Destroying this object kills and reaps the child, which also dies with the
// thread that started it.
class ServedOcr final : public Recogniser {
 public:
  struct Limits {
    std::chrono::milliseconds time_limit = kOcrTimeLimit;  // from the request's first byte to the answer's last
    size_t output_cap = platform::kProcessOutputCap;
    std::chrono::seconds release_after{300};  // idle time after which the tool lets its models go
  };
  ServedOcr(std::shared_ptr<platform::ProcessLauncher> processes, std::filesystem::path tool, Limits limits);
  ServedOcr(std::shared_ptr<platform::ProcessLauncher> processes, std::filesystem::path tool)
      : ServedOcr(std::move(processes), std::move(tool), Limits{}) {}
  ~ServedOcr() override;
  Result<OcrOutput, Error> recognise(const OcrImage& image) override;
  const std::filesystem::path& tool() const { return tool_; }
  // The serving child while one runs.
  std::optional<int> pid() const;
  // Children started so far.
  size_t starts() const { return starts_; }

 private:
  Result<OcrOutput, Error> exchange(const OcrImage& image);
  std::shared_ptr<platform::ProcessLauncher> processes_;
  std::filesystem::path tool_;
  Limits limits_;
  std::unique_ptr<platform::ServingChild> child_;
  bool answered_ = false;  // the last exchange ended with a whole, well-formed answer
  size_t starts_ = 0;
};

}  // namespace app_lib::ocr_bridge
