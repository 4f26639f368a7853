#include "transcriber/owners.h"

#include <condition_variable>
#include <deque>

#include "base/logging.h"
#include "base/task_pool.h"

namespace app_lib::transcriber::owners {

namespace {
constexpr std::string_view kTarget = "app_lib::transcriber::owners";
}

// The commands on their way to the pipeline, in the order sent. `closed` once the pipeline (or the
// slot) is gone: nothing more is delivered.
struct TranscriberSlot::Outbox {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<pipeline::PipelineCommand> q;
  bool in_flight = false;  // taken from `q`, not yet in the channel
  bool closed = false;

  // Under `mu`.
  void close_and_drop(std::string_view why) {
    closed = true;
    if (!q.empty()) log::warn(kTarget, "[transcriber] {}: {} queued command(s) dropped", why, q.size());
    q.clear();
  }

  void close(std::string_view why) {
    {
      std::lock_guard g(mu);
      close_and_drop(why);
    }
    cv.notify_all();
  }

  // The relay: hands the commands to the pipeline one at a time, waiting for room in its channel;
  // ends when the pipeline or the slot is gone, or with the runtime.
  static void relay(const std::shared_ptr<Outbox>& box, const pipeline::TranscriberPipeline& p,
                    const CancellationToken& token) {
    for (;;) {
      std::optional<pipeline::PipelineCommand> c;
      {
        std::unique_lock lk(box->mu);
        const auto st = p.rt().clock().wait_until(lk, box->cv, Clock::kNever, token,
                                                  [&] { return box->closed || !box->q.empty(); });
        if (box->closed) return;
        if (st != WaitStatus::Ready) break;
        c.emplace(std::move(box->q.front()));
        box->q.pop_front();
        box->in_flight = true;
      }
      auto sent = p.send(std::move(*c), token);
      {
        std::lock_guard g(box->mu);
        box->in_flight = false;
      }
      if (!sent) break;  // Closed: the pipeline ended; Cancelled: the runtime shuts down
    }
    box->close("pipeline gone");
  }
};

TranscriberSlot::TranscriberSlot() : outbox_(std::make_shared<Outbox>()) {}

TranscriberSlot::~TranscriberSlot() { outbox_->close("closing"); }

Res<void> TranscriberSlot::ensure_spawned(const MakePipeline& make) {
  if (spawned()) return {};
  std::lock_guard init(init_mu_);
  if (spawned()) return {};
  auto p = make();
  if (!p) return unexpected(std::move(p).error());
  p->rt()
      .spawn([box = outbox_, pipe = *p](const CancellationToken& token) { Outbox::relay(box, pipe, token); },
             runtime::TaskOptions{.name = "transcriber-relay"})
      .detach();  // the runtime's shutdown cancels and joins it
  std::lock_guard g(cell_mu_);
  cell_.emplace(std::move(*p));
  return {};
}

bool TranscriberSlot::spawned() {
  std::lock_guard g(cell_mu_);
  return cell_.has_value();
}

bool TranscriberSlot::send_if_spawned(pipeline::PipelineCommand c) {
  if (!spawned()) return false;
  {
    std::lock_guard g(outbox_->mu);
    if (outbox_->closed) {
      log::warn(kTarget, "[transcriber] pipeline gone: command dropped");
      return true;
    }
    outbox_->q.push_back(std::move(c));
  }
  outbox_->cv.notify_all();
  return true;
}

std::size_t TranscriberSlot::queued() const {
  std::lock_guard g(outbox_->mu);
  return outbox_->q.size() + (outbox_->in_flight ? 1 : 0);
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
