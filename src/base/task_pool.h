#pragma once
// The task pools of the application.
//
// - `Runtime::spawn` runs commands and background loops on the task pool; `spawn_blocking` runs
//   database, model, file and screenshot work on a separate blocking pool, so neither starves the
//   other. Both pools grow on demand (a loop holds its thread for as long as it runs) and shrink
//   when idle. Each call returns a `TaskHandle` that may be joined, cancelled or dropped (detached).
// - Nothing escapes a thread: an exception leaving a task is caught at the task boundary, reported
//   (logged at error level), and handed to whoever joins the task as a panicked ending.
// - Every wait accepts a cancellation token. Mutual exclusion is plain std::mutex.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/result.h"

namespace app_lib::runtime {

// How a task ended when it produced no value.
struct TaskError {
  enum class Kind { Cancelled, Panicked };
  Kind kind = Kind::Cancelled;
  std::string message;  // for a panic, the exception's text
  bool cancelled() const noexcept { return kind == Kind::Cancelled; }
  bool panicked() const noexcept { return kind == Kind::Panicked; }
};

struct TaskOptions {
  std::string name{};                         // used in log lines; "task" when empty
  std::optional<CancellationToken> parent{};  // the task's token is also a child of this one
};

// Replaces how a task's escaped exception is reported (by default one error line, target
// `app_lib::runtime`: "[runtime] task '{name}' panicked: {message}"). The exception itself is
// passed along (an `app_lib::Panic` knows where it was raised). Null restores the default.
using PanicReporter = std::function<void(std::string_view task, std::string_view message, std::exception_ptr error)>;
void set_panic_reporter(PanicReporter reporter);
// The text of an escaped exception: its what() or a fixed text for other payloads.
std::string panic_message(std::exception_ptr e);

namespace detail {

struct Job {
  virtual ~Job() = default;
  virtual void run() = 0;
  virtual void abandon() = 0;  // never run (the pool shut down)
};

// A thread pool that starts a thread whenever a job would otherwise wait for an idle one (up to
// `max_threads`), and lets threads idle for `keep_alive` go.
class Pool {
 public:
  Pool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive, Clock* clock);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void submit(std::unique_ptr<Job> job);
  // Refuses new jobs, abandons queued ones and waits until running ones have ended.
  void shutdown();
  std::size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

void report_panic(std::string_view task, std::string_view message, std::exception_ptr error);

struct TaskStateBase {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  bool taken = false;
  std::string name;
  CancellationToken token;
  CancellationToken::Registration runtime_link{nullptr, [](void*) {}};
  Clock* clock = nullptr;
};

template <class T>
struct TaskState : TaskStateBase {
  std::optional<Result<T, TaskError>> result;
  void finish(Result<T, TaskError> r) {
    {
      std::lock_guard lk(mu);
      result.emplace(std::move(r));
      done = true;
    }
    cv.notify_all();
  }
};

template <class Fn>
decltype(auto) invoke_task(Fn& fn, const CancellationToken& token) {
  if constexpr (std::is_invocable_v<Fn&, const CancellationToken&>)
    return fn(token);
  else
    return fn();
}

template <class Fn>
using task_result_t =
    std::decay_t<decltype(invoke_task(std::declval<Fn&>(), std::declval<const CancellationToken&>()))>;

template <class R, class Fn>
class TaskJob final : public Job {
 public:
  TaskJob(std::shared_ptr<TaskState<R>> st, Fn fn) : st_(std::move(st)), fn_(std::move(fn)) {}
  void run() override {
    auto r = execute();
    fn_.reset();  // captured resources (a permit, a connection) go before joiners wake
    st_->finish(std::move(r));
  }
  void abandon() override {
    fn_.reset();
    st_->finish(unexpected(TaskError{TaskError::Kind::Cancelled, "cancelled before start"}));
  }

 private:
  Result<R, TaskError> execute() {
    if (st_->token.is_cancelled()) return unexpected(TaskError{TaskError::Kind::Cancelled, "cancelled before start"});
    try {
      if constexpr (std::is_void_v<R>) {
        invoke_task(*fn_, st_->token);
        return {};
      } else {
        return Result<R, TaskError>(invoke_task(*fn_, st_->token));
      }
    } catch (const TaskCancelled&) {
      return unexpected(TaskError{TaskError::Kind::Cancelled, "cancelled"});
    } catch (...) {
      std::string msg = panic_message(std::current_exception());
      report_panic(st_->name, msg, std::current_exception());
      return unexpected(TaskError{TaskError::Kind::Panicked, std::move(msg)});
    }
  }
  std::shared_ptr<TaskState<R>> st_;
  std::optional<Fn> fn_;
};

}  // namespace detail

// The spawner's side of a task. Dropping it detaches the task, which runs on regardless.
template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}

  bool valid() const noexcept { return st_ != nullptr; }
  const std::string& name() const { return st_->name; }
  const CancellationToken& token() const { return st_->token; }
  // Asks the task to stop: it is skipped if not yet started, otherwise its token is cancelled.
  void cancel() const { st_->token.cancel(); }
  bool is_finished() const {
    std::lock_guard lk(st_->mu);
    return st_->done;
  }
  // Waits for the task to end and takes its outcome (once).
  Result<T, TaskError> join() { return *join_until(Clock::kNever); }
  // The same with a deadline on the runtime's clock or a cancellation of the wait itself; nothing
  // when the task had not ended by then.
  std::optional<Result<T, TaskError>> join_until(Clock::Instant deadline,
                                                 const CancellationToken& token = CancellationToken::none()) {
    std::unique_lock lk(st_->mu);
    if (st_->clock->wait_until(lk, st_->cv, deadline, token, [&] { return st_->done; }) != WaitStatus::Ready)
      return std::nullopt;
    if (st_->taken) throw std::logic_error("task result already taken");
    st_->taken = true;
    return std::move(*st_->result);
  }
  std::optional<Result<T, TaskError>> join_for(Clock::Duration d,
                                               const CancellationToken& token = CancellationToken::none()) {
    return join_until(st_->clock->deadline_in(d), token);
  }
  void detach() noexcept { st_.reset(); }

 private:
  std::shared_ptr<detail::TaskState<T>> st_;
};

class Runtime {
 public:
  struct Options {
    std::size_t max_workers = 512;  // task threads (loops hold one each)
    std::size_t max_blocking = 64;  // blocking-pool threads
    std::chrono::milliseconds keep_alive{10'000};
    Clock* clock = nullptr;  // system_clock() when null
    std::string name = "orvo";
  };
  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  // Cancels every task, drops queued ones and waits for running ones to return.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Clock& clock() const noexcept { return *clock_; }
  // Cancelled at shutdown; every task's token is a child of it.
  const CancellationToken& token() const noexcept { return token_; }

  // `f` is called with the task's CancellationToken when it accepts one, else with no argument.
  template <class F>
  TaskHandle<detail::task_result_t<std::decay_t<F>>> spawn(F&& f, TaskOptions options = {}) {
    return spawn_on(*tasks_, std::forward<F>(f), std::move(options));
  }
  template <class F>
  TaskHandle<detail::task_result_t<std::decay_t<F>>> spawn_blocking(F&& f, TaskOptions options = {}) {
    return spawn_on(*blocking_, std::forward<F>(f), std::move(options));
  }

  void shutdown();
  std::size_t task_threads() const { return tasks_->threads(); }
  std::size_t blocking_threads() const { return blocking_->threads(); }

 private:
  template <class F>
  TaskHandle<detail::task_result_t<std::decay_t<F>>> spawn_on(detail::Pool& pool, F&& f, TaskOptions options) {
    using Fn = std::decay_t<F>;
    using R = detail::task_result_t<Fn>;
    auto st = std::make_shared<detail::TaskState<R>>();
    st->name = options.name.empty() ? std::string("task") : std::move(options.name);
    st->clock = clock_;
    if (options.parent) {
      st->token = options.parent->child();
      CancellationToken t = st->token;
      st->runtime_link = token_.on_cancel([t]() mutable { t.cancel(); });
    } else {
      st->token = token_.child();
    }
    pool.submit(std::make_unique<detail::TaskJob<R, Fn>>(st, Fn(std::forward<F>(f))));
    return TaskHandle<R>(std::move(st));
  }

  Clock* clock_;
  CancellationToken token_;
  std::unique_ptr<detail::Pool> tasks_;
  std::unique_ptr<detail::Pool> blocking_;
};

// The process-wide runtime on the system clock; built on first use, never torn down (the process
// exit ends its tasks).
Runtime& global();

template <class F>
auto spawn(F&& f, TaskOptions options = {}) {
  return global().spawn(std::forward<F>(f), std::move(options));
}
template <class F>
auto spawn_blocking(F&& f, TaskOptions options = {}) {
  return global().spawn_blocking(std::forward<F>(f), std::move(options));
}

}  // namespace app_lib::runtime
