#pragma once
// The keystroke counter: how much the user types, never what. Key-downs are counted into one
// atomic counter; each capture takes a sample of the count since the previous sample.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "platform/keystroke_source.h"

namespace app_lib::keyboard {

struct KeyboardSample {
  std::int64_t timestamp_ms = 0;
  std::uint32_t keystrokes = 0;
  float interval_sec = 0;
  bool operator==(const KeyboardSample&) const = default;
};

inline constexpr std::size_t kHistoryCap = 1440;

// Copies share one counter and history.
class KeyboardTracker {
 public:
  explicit KeyboardTracker(Clock& clock = system_clock());

  // Attaches `source` when the session lets us count (`trusted`); logs and stays silent otherwise.
  // Never retried: a tracker that could not attach counts nothing until the next launch.
  void start_listening(std::unique_ptr<platform::KeystrokeSource> source, bool trusted = true);
  // Takes the count since the previous sample.
  KeyboardSample snapshot(float interval_sec);

  void key_down() noexcept { st_->keydown_count.fetch_add(1); }
  bool listening() const noexcept { return st_->listening.load(); }
  std::vector<KeyboardSample> history() const;

 private:
  struct State {
    std::mutex history_mu;
    std::deque<KeyboardSample> history;
    std::atomic<std::uint32_t> keydown_count{0};
    std::mutex snapshot_mu;
    Clock::Instant last_snapshot;
    std::atomic<bool> listening{false};
    std::unique_ptr<platform::KeystrokeSource> source;
    Clock* clock;
  };
  std::shared_ptr<State> st_;
};

}  // namespace app_lib::keyboard
