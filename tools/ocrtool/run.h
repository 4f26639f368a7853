#pragma once
// One run of `ocrtool`: parse, load, recognise, report. The image decoder and the recogniser sit
// behind `Engine` so the whole run can be exercised with a fake.
#include <cstdint>
#include <string>
#include <vector>

#include "ocrtool/options.h"
#include "ocrtool/report.h"
#include "base/result.h"

namespace ocrtool {

// The image redrawn into 8-bit RGBA, alpha premultiplied, rows of 4 x width bytes.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct RecognitionRequest {
  RecognitionLevel level = RecognitionLevel::Accurate;
  bool language_correction = true;
  std::vector<std::string> languages;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Decodes the first frame of the file; the error text is for diagnostics only.
  virtual app_lib::Result<Image, std::string> load(const std::string& path) = 0;
  // Recognises the text; the error text becomes part of the report on standard error.
  virtual app_lib::Result<std::vector<Observation>, std::string> recognize(const Image& image,
                                                                           const RecognitionRequest& request) = 0;
  // Lets go of whatever the engine keeps loaded between images; the next image loads it again.
  virtual void release() {}
};

struct RunOutput {
  int exit_code = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// `args` are the arguments after the program name.
RunOutput run(const std::vector<std::string>& args, Engine& engine);

// Recognises an image already loaded (or the load's failure) and writes the report `opts` asks
// for: the part of a run after loading, shared by the command line and the serve mode.
RunOutput recognise_and_report(const Options& opts, const app_lib::Result<Image, std::string>& image, Engine& engine);

}  // namespace ocrtool
