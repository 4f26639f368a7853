#pragma once
// The notice window's look capture and the overlay's capture: a screenshot run through OCR, the
// look capture skipping frames that did not change since its last OCR run.
//
// Screen text is never logged: the log says how many characters were recognised.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "capture/screenshot.h"
#include "capture/shot_folder.h"

namespace app_lib::look_capture {

// What the look capture remembers between calls; each field is locked only for its read or write.
class LookState {
 public:
  std::optional<uint32_t> target_pid() const {
    std::lock_guard lk(mu_);
    return target_pid_;
  }
  void set_target_pid(std::optional<uint32_t> pid) {
    std::lock_guard lk(mu_);
    target_pid_ = pid;
  }
  std::optional<uint64_t> last_hash() const {
    std::lock_guard lk(mu_);
    return last_hash_;
  }
  void set_last_hash(uint64_t h) {
    std::lock_guard lk(mu_);
    last_hash_ = h;
  }

 private:
  mutable std::mutex mu_;
  std::optional<uint32_t> target_pid_;
  std::optional<uint64_t> last_hash_;
};

struct Deps {
  uint32_t own_pid = 0;
  std::function<std::optional<uint32_t>()> frontmost_pid;
  std::function<Res<screenshot::Frame>(uint32_t pid)> capture_window;
  std::function<Res<screenshot::Frame>()> capture_screen;
  std::function<Res<void>(const screenshot::Frame&, const std::filesystem::path&)> save;
  // Runs the OCR tool on the image (serialised with the other OCR runs by the caller's lock).
  std::function<Res<std::string>(const std::filesystem::path& image)> ocr;
  const Clock* clock = &system_clock();
  // Where the overlay's own screenshots go.
  std::shared_ptr<ShotFolder> shots;
};

// {"no_target":true}, {"unchanged":true} or {"ocr_text":…,"unchanged":false}. The screenshot is
// written under <data_dir>/screenshots/<day>/ and deleted after the OCR run.
Res<std::string> capture_look_frame(LookState& state, const Deps& deps, const std::filesystem::path& data_dir,
                                    bool force);

// {"ocr_text":…} of `shot` (taken by the overlay shortcut) or, when there is none, of a fresh
// screenshot of the main screen, saved under a name of its own in `deps.shots`; the file is
// deleted after the OCR run.
Res<std::string> capture_for_overlay(std::optional<std::filesystem::path> shot, const Deps& deps);

}  // namespace app_lib::look_capture
