#include "transcriber/owners.h"

namespace app_lib::transcriber::owners {

Res<void> TranscriberSlot::ensure_spawned(const MakePipeline& make) {
  if (spawned()) return {};
  std::lock_guard init(init_mu_);
  if (spawned()) return {};
  auto p = make();
  if (!p) return unexpected(std::move(p).error());
  std::lock_guard g(cell_mu_);
  cell_.emplace(std::move(*p));
  return {};
}

bool TranscriberSlot::spawned() {
  std::lock_guard g(cell_mu_);
  return cell_.has_value();
}

bool TranscriberSlot::send_if_spawned(pipeline::PipelineCommand c) {
  std::optional<pipeline::TranscriberPipeline> p;
  {
    std::lock_guard g(cell_mu_);
    p = cell_;
  }
  if (!p) return false;
  p->send(std::move(c));  // may wait while the channel is full: never under the cell's lock
  return true;
}

void TranscriberSlot::steer(bool from_acquire) {
  std::lock_guard s(steer_mu_);
  bool held;
  {
    std::lock_guard g(owners_mu_);
    held = !owners_.empty();
  }
  if (held && from_acquire)
    send_if_spawned(pipeline::Start{});
  else if (!held)
    send_if_spawned(pipeline::Pause{});
}

Res<bool> TranscriberSlot::acquire(const MakePipeline& make, const std::string& label) {
  if (auto r = ensure_spawned(make); !r) return unexpected(std::move(r).error());
  {
    std::lock_guard g(owners_mu_);
    owners_.insert(label);
  }
  steer(true);
  return true;
}

bool TranscriberSlot::release_by_label(const std::string& label) {
  bool left;
  {
    std::lock_guard g(owners_mu_);
    owners_.erase(label);
    left = !owners_.empty();
  }
  steer(false);
  return left;
}

std::set<std::string> TranscriberSlot::owners() {
  std::lock_guard g(owners_mu_);
  return owners_;
}

}  // namespace app_lib::transcriber::owners
