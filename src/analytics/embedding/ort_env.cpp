// Its own file, so a program that only runs a small model (the dictation tool's voice activity)
// links the environment without the embedding engine and everything the engine reaches.
#include "analytics/embedding/ort_env.h"

#include <onnxruntime_cxx_api.h>

#include "base/logging.h"

namespace app_lib::onnx {

namespace {
void log_ort(void*, OrtLoggingLevel severity, const char* category, const char*, const char*, const char* message) {
  const auto level = severity >= ORT_LOGGING_LEVEL_ERROR ? log::Level::error : log::Level::warn;
  log::log(level, "app_lib::onnx", "[onnx] {}: {}", category ? category : "", message ? message : "");
}
}  // namespace

Ort::Env& env() {
  static Ort::Env e(ORT_LOGGING_LEVEL_WARNING, "orvo", &log_ort, nullptr);
  return e;
}

}  // namespace app_lib::onnx
