#include "capture/keyboard.h"

#include "base/logging.h"

namespace app_lib::keyboard {

KeyboardTracker::KeyboardTracker(Clock& clock) : st_(std::make_shared<State>()) {
  st_->clock = &clock;
  st_->last_snapshot = clock.now();
}

void KeyboardTracker::start_listening(std::unique_ptr<platform::KeystrokeSource> source, bool trusted) {
  if (!trusted) {
    log::warn("app_lib::keyboard", "keyboard: Accessibility not granted — typing analytics disabled");
    return;
  }
  if (!source || st_->listening.load()) return;
  // The callback holds the counter only, so a late event after the tracker is gone is harmless.
  auto started = source->start([st = st_] { st->keydown_count.fetch_add(1); });
  if (!started) {
    log::warn("app_lib::keyboard::xi2", "keyboard: XInput2 raw key events unavailable ({})", started.error());
    return;
  }
  st_->source = std::move(source);
  st_->listening = true;
  log::info("app_lib::keyboard", "keyboard: XInput2 raw key events attached — keyboard tracking active");
}

KeyboardSample KeyboardTracker::snapshot(float interval_sec) {
  KeyboardSample s;
  s.keystrokes = st_->keydown_count.exchange(0);
  s.timestamp_ms = st_->clock->unix_millis();
  s.interval_sec = interval_sec;
  {
    std::lock_guard lk(st_->history_mu);
    st_->history.push_back(s);
    if (st_->history.size() > kHistoryCap) st_->history.pop_front();
  }
  {
    std::lock_guard lk(st_->snapshot_mu);
    st_->last_snapshot = st_->clock->now();
  }
  return s;
}

std::vector<KeyboardSample> KeyboardTracker::history() const {
  std::lock_guard lk(st_->history_mu);
  return {st_->history.begin(), st_->history.end()};
}

}  // namespace app_lib::keyboard
