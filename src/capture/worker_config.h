#pragma once
// The capture worker's configuration: what the capture loop reads at the start of every tick.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "apps/app_identifier.h"
#include "settings/settings_records.h"
#include "settings/settings_file.h"

namespace app_lib {

// Bounds of the settings taken at start-up (the storage-limit command refuses the same range).
inline constexpr uint64_t kMinIntervalSecs = 1;
inline constexpr uint64_t kMinStorageGb = 1;
inline constexpr uint64_t kMaxStorageGb = 500;

struct WorkerConfig {
  std::filesystem::path ocrdemo_path;
  std::filesystem::path ocrtool_path;
  std::filesystem::path speechtool_path;
  std::filesystem::path fast_tiny_model_path;
  std::filesystem::path recognition_model_path;
  std::filesystem::path data_dir;
  std::vector<AppIdentifier> blocked_apps;
  std::vector<AppIdentifier> allowed_apps;
  uint64_t interval_secs = 5;
  uint64_t max_storage_bytes = 5368709120ull;  // 5 GiB
  bool recording = false;
  bool surface_enabled = false;
  PrivacyMode privacy_mode = PrivacyMode::Blacklist;
  CaptureMode capture_mode = CaptureMode::ActiveWindow;

  // Defaults for the running executable and the data folder (storage::data_dir()). Throws when
  // the executable's path cannot be told: there is no fallback location for the tools.
  static WorkerConfig defaults();
  // Defaults for an executable at `exe` (tools beside it, models in ../Resources).
  static WorkerConfig for_executable(const std::filesystem::path& exe, std::filesystem::path data_dir);

  // Takes over what the settings say at start-up: the data folder and interval when set, the
  // storage limit (GiB) when set (both clamped, with a warning), the app lists when non-empty, the privacy and capture modes.
  void apply_settings(const AppSettings& s);
};

class SharedWorkerConfig;

// A settings change that the live configuration follows only once it is saved; the save and the
// switch are one step to every other setter (both under the settings lock). A failed save leaves
// the live value as it was.
Res<AppSettings> save_then_apply(SharedWorkerConfig& live, const std::function<void(AppSettings&)>& change,
                                 const std::function<void(WorkerConfig&)>& apply);

// The live configuration, shared by the loop, the commands and the tray.
class SharedWorkerConfig {
 public:
  SharedWorkerConfig() = default;
  explicit SharedWorkerConfig(WorkerConfig cfg) : cfg_(std::move(cfg)) {}
  WorkerConfig snapshot() const {
    std::lock_guard lk(mu_);
    return cfg_;
  }
  template <class F>
  void update(F&& f) {
    std::lock_guard lk(mu_);
    f(cfg_);
  }

 private:
  mutable std::mutex mu_;
  WorkerConfig cfg_;
};

}  // namespace app_lib
