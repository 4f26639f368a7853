#include "capture/worker_config.h"

#include <algorithm>
#include <stdexcept>

#include "base/logging.h"
#include "platform/paths.h"
#include "settings/settings_file.h"

namespace app_lib {
namespace fs = std::filesystem;

WorkerConfig WorkerConfig::for_executable(const fs::path& exe, fs::path data_dir) {
  if (!exe.has_parent_path()) throw std::logic_error("executable path has no folder: " + exe.string());
  fs::path dir = exe.parent_path();
  fs::path resources = dir.parent_path() / "Resources";
  WorkerConfig c;
  c.ocrdemo_path = dir / "ocrdemo";
  c.ocrtool_path = dir / "ocrtool";
  c.speechtool_path = dir / "speechtool";
  c.fast_tiny_model_path = resources / "fast_tiny.onnx";
  c.recognition_model_path = resources / "recognition.onnx";
  c.data_dir = std::move(data_dir);
  return c;
}

void WorkerConfig::apply_settings(const AppSettings& s) {
  if (s.data_dir && !s.data_dir->empty()) data_dir = *s.data_dir;
  // A hand-edited file may hold anything: out-of-range values are clamped, never left to become a
  // zero interval or a wrapped storage limit.
  if (s.interval_secs) {
    interval_secs = *s.interval_secs;
    if (interval_secs < kMinIntervalSecs) {
      log::warn("app_lib", "interval_secs {} is below {} s; using {} s", interval_secs, kMinIntervalSecs,
                kMinIntervalSecs);
      interval_secs = kMinIntervalSecs;
    }
  }
  if (s.max_storage_gb) {
    uint64_t gb = std::clamp(*s.max_storage_gb, kMinStorageGb, kMaxStorageGb);
    if (gb != *s.max_storage_gb)
      log::warn("app_lib", "max_storage_gb {} is outside {}..{}; using {}", *s.max_storage_gb, kMinStorageGb,
                kMaxStorageGb, gb);
    max_storage_bytes = gb << 30;
  }
  if (!s.blocked_apps.empty()) blocked_apps = s.blocked_apps;
  if (!s.allowed_apps.empty()) allowed_apps = s.allowed_apps;
  privacy_mode = s.privacy_mode;
  capture_mode = s.capture_mode;
}

WorkerConfig WorkerConfig::defaults() {
  auto dir = platform::system_paths().executable_dir();
  if (!dir) throw std::logic_error(dir.error().to_string());
  // for_executable only looks at the executable's folder.
  return for_executable(*dir / "orvo", storage::data_dir());
}

Res<AppSettings> save_then_apply(SharedWorkerConfig& live, const std::function<void(AppSettings&)>& change,
                                 const std::function<void(WorkerConfig&)>& apply) {
  auto held = storage::lock_settings();
  auto saved = storage::update_settings(change);
  if (saved) live.update(apply);
  return saved;
}

}  // namespace app_lib
