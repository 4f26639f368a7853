#include "capture/window_memory.h"

#include <algorithm>

namespace app_lib::worker {

std::optional<WindowFrames::Sent> WindowFrames::take(const std::string& key) {
  auto it = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.key == key; });
  if (it == sent_.end()) return std::nullopt;
  Sent out = std::move(*it);
  sent_.erase(it);
  return out;
}

void WindowFrames::put(Sent sent) {
  (void)take(sent.key);
  sent_.push_back(std::move(sent));
  if (sent_.size() > kRememberedWindows) sent_.erase(sent_.begin());
}

void WindowFrames::keep_open(const std::vector<platform::WindowId>& open) {
  std::erase_if(sent_, [&](const Sent& s) { return std::find(open.begin(), open.end(), s.window) == open.end(); });
}

std::vector<std::string> WindowFrames::keys() const {
  std::vector<std::string> out;
  for (const Sent& s : sent_) out.push_back(s.key);
  return out;
}

const WindowReadings::Reading* WindowReadings::find(const std::string& key, uint64_t seq) const {
  for (const Reading& r : readings_)
    if (r.key == key && r.seq == seq) return &r;
  return nullptr;
}

void WindowReadings::put(Reading reading) {
  drop(reading.key);
  readings_.push_back(std::move(reading));
  if (readings_.size() > kCapacity) readings_.erase(readings_.begin());
}

void WindowReadings::drop(const std::string& key) {
  std::erase_if(readings_, [&](const Reading& r) { return r.key == key; });
}

void WindowReadings::keep_only(const std::vector<std::string>& keys, const std::string& current) {
  std::erase_if(readings_, [&](const Reading& r) {
    return r.key != current && std::find(keys.begin(), keys.end(), r.key) == keys.end();
  });
}

}  // namespace app_lib::worker
