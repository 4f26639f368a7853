#include "ocrtool/run.h"

#include <chrono>
#include <exception>

namespace ocrtool {

RunOutput run(const std::vector<std::string>& args, Engine& engine) {
  const auto opts = parse_args(args);
  if (!opts) return {1, "", std::string(kUsage)};
  return recognise_and_report(*opts, engine.load(opts->image_path), engine);
}

RunOutput recognise_and_report(const Options& opts, const app_lib::Result<Image, std::string>& image, Engine& engine) {
  if (!image || image->width <= 0 || image->height <= 0)
    return {1, "", "Error: failed to load image: " + opts.image_path + "\n"};

  const RecognitionRequest request{opts.level, opts.language_correction, opts.languages};
  // Only recognition is timed: not loading, not reporting.
  const auto t0 = std::chrono::steady_clock::now();
  app_lib::Result<std::vector<Observation>, std::string> observations = app_lib::unexpected(std::string("no result"));
  try {
    observations = engine.recognize(*image, request);
  } catch (const std::exception& e) {
    observations = app_lib::unexpected(std::string(e.what()));
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (!observations) return {1, "", "Error: Vision OCR failed: " + observations.error() + "\n"};
  const double inference_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();

  const std::vector<Block> blocks = build_blocks(*observations, image->width, image->height);
  switch (opts.format) {
    case ReportFormat::Plain: return {0, plain_report(blocks), ""};
    case ReportFormat::Legacy: return {0, legacy_report(blocks, inference_ms), ""};
    case ReportFormat::Json: {
      std::string why;
      auto json = json_report(blocks, inference_ms, &why);
      if (!json) return {1, "", "Error: failed to serialize json: " + why + "\n"};
      return {0, std::move(*json), ""};
    }
  }
  return {0, plain_report(blocks), ""};
}

}  // namespace ocrtool
