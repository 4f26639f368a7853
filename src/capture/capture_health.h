#pragma once
// What the window and the tray say about recording beyond its switch: that records fail to save
// (and why, in the user's words), and that capture waits while the display sleeps. Fed by the
// capture loop's hooks; read by the status command and the tray.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "capture/worker.h"

namespace app_lib::capture_health {

// "Not saving: the disk is full" and the like, for a failed save of a record.
std::string not_saving_text(const Error& e);
inline constexpr std::string_view kPausedAsleep = "Paused while the display sleeps";

struct View {
  std::optional<std::string> failing;  // not_saving_text of the last failure, while saves fail
  bool display_asleep = false;
};

class Health {
 public:
  explicit Health(Clock& clock = system_clock()) : clock_(&clock) {}

  // One save of a record (a keyframe or a heartbeat). The first failure sets `failing`; it clears
  // on a success once no save has failed for kSettle (a small heartbeat may pass while keyframes
  // still fail).
  void saved(const Res<void>& result);
  // What the capture loop found at its tick.
  void display(bool asleep);

  View view() const;
  // Runs after every change of view(), on the thread that made it; set once, before use.
  void on_change(std::function<void(const View&)> f) { on_change_ = std::move(f); }

  static constexpr std::chrono::seconds kSettle{10};

 private:
  void changed(std::unique_lock<std::mutex>& lk);

  Clock* clock_;
  mutable std::mutex mu_;
  View view_;
  Clock::Instant last_failure_{};
  std::function<void(const View&)> on_change_;
};

// The capture loop's saves and display checks go through `health` too (the hooks set before are
// kept and called first).
void attach(worker::WorkerDeps& deps, std::shared_ptr<Health> health);

}  // namespace app_lib::capture_health
