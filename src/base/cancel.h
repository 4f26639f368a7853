#pragma once
// Cancellation tokens: cooperative stop requests that long jobs, sleeps and waits observe.
//
// Copies share one state; `child()` gives a token that is cancelled with its parent but can also
// be cancelled alone (a task's token is a child of its runtime's, a loop's of its supervisor's).
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>

namespace app_lib {

// Thrown by `throw_if_cancelled` to unwind a job that was asked to stop; the task boundary turns it
// into a cancelled ending rather than a failure.
struct TaskCancelled : std::runtime_error {
  TaskCancelled() : std::runtime_error("cancelled") {}
};

class CancellationToken {
 public:
  // A fresh token that nobody has cancelled yet.
  CancellationToken() = default;
  // A token that can never be cancelled.
  static const CancellationToken& none();

  void cancel() noexcept { src_.request_stop(); }
  bool is_cancelled() const noexcept { return src_.stop_requested(); }
  void throw_if_cancelled() const {
    if (is_cancelled()) throw TaskCancelled();
  }
  // Cancelled when this one is; cancelling the child leaves this one alone.
  CancellationToken child() const;

  std::stop_token stop_token() const noexcept { return src_.get_token(); }

  // Runs `fn` once when the token is cancelled (at once, on this thread, if it already is) while
  // the returned registration lives.
  using Registration = std::unique_ptr<void, void (*)(void*)>;
  Registration on_cancel(std::function<void()> fn) const;

 private:
  explicit CancellationToken(std::nostopstate_t) : src_(std::nostopstate) {}
  std::stop_source src_;
  std::shared_ptr<void> link_;  // keeps a child's link to its parent alive
};

// One token per request, each new one cancelling the one handed out before: for work that is stale
// once a newer request of the same kind comes (a search re-run as the user types).
class SupersedingTokens {
 public:
  CancellationToken next();

 private:
  std::mutex mu_;
  CancellationToken current_;
};

}  // namespace app_lib
