#include "base/task_pool.h"

#include <pthread.h>

#include <algorithm>
#include <deque>

#include "base/logging.h"

namespace app_lib::runtime {

namespace {

std::mutex g_reporter_mu;
PanicReporter& reporter() {
  static auto* r = new PanicReporter();
  return *r;
}

}  // namespace

void set_panic_reporter(PanicReporter r) {
  std::lock_guard lk(g_reporter_mu);
  reporter() = std::move(r);
}

std::string panic_message(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "non-string panic payload";
  }
}

namespace detail {

void report_panic(std::string_view task, std::string_view message, std::exception_ptr error) {
  PanicReporter r;
  {
    std::lock_guard lk(g_reporter_mu);
    r = reporter();
  }
  try {
    if (r)
      r(task, message, error);
    else
      log::error("app_lib::runtime", "[runtime] task '{}' panicked: {}", task, message);
  } catch (...) {
    // Reporting must never take the worker thread down.
  }
}

// ---- Pool ----

struct Pool::State {
  std::string name;
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;
  Clock* clock;

  std::mutex mu;
  std::condition_variable cv;      // a job arrived or the pool stops
  std::condition_variable exited;  // a thread ended
  std::deque<std::unique_ptr<Job>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {
thread_local Pool::State* t_pool = nullptr;

void worker_main(std::shared_ptr<Pool::State> st) {
  t_pool = st.get();
  std::string tname = st->name.substr(0, 15);
  pthread_setname_np(pthread_self(), tname.c_str());
  set_current_task_clock(st->clock);
  std::unique_lock lk(st->mu);
  for (;;) {
    if (st->queue.empty() && !st->stopping) {
      ++st->idle;
      bool woke = st->cv.wait_for(lk, st->keep_alive, [&] { return !st->queue.empty() || st->stopping; });
      --st->idle;
      if (!woke) break;  // idle past keep-alive
    }
    if (st->stopping) break;
    std::unique_ptr<Job> job = std::move(st->queue.front());
    st->queue.pop_front();
    lk.unlock();
    job->run();  // never throws: the task boundary catches
    job.reset();
    st->clock->task_end();
    lk.lock();
  }
  --st->threads;
  set_current_task_clock(nullptr);
  t_pool = nullptr;
  st->exited.notify_all();
}
}  // namespace

Pool::Pool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive, Clock* clock)
    : st_(std::make_shared<State>()) {
  st_->name = std::move(name);
  st_->max_threads = std::max<std::size_t>(1, max_threads);
  st_->keep_alive = keep_alive;
  st_->clock = clock;
}

Pool::~Pool() { shutdown(); }

void Pool::submit(std::unique_ptr<Job> job) {
  std::unique_lock lk(st_->mu);
  if (st_->stopping) {
    lk.unlock();
    job->abandon();
    return;
  }
  // A queued job already counts as running: a virtual clock must not move on before it starts.
  st_->clock->task_begin();
  st_->queue.push_back(std::move(job));
  // Every queued job needs a thread of its own: a loop never gives its thread back.
  if (st_->queue.size() > st_->idle && st_->threads < st_->max_threads) {
    ++st_->threads;
    try {
      std::thread(worker_main, st_).detach();
    } catch (const std::system_error& e) {
      --st_->threads;
      log::error("app_lib::runtime", "[runtime] cannot start a {} thread: {}", st_->name, e.what());
    }
  }
  lk.unlock();
  st_->cv.notify_one();
}

void Pool::shutdown() {
  std::deque<std::unique_ptr<Job>> dropped;
  std::unique_lock lk(st_->mu);
  st_->stopping = true;
  dropped.swap(st_->queue);
  lk.unlock();
  st_->cv.notify_all();
  for (auto& j : dropped) {
    j->abandon();
    st_->clock->task_end();
  }
  dropped.clear();
  lk.lock();
  // A task that shuts its own runtime down cannot wait for itself.
  std::size_t self = t_pool == st_.get() ? 1 : 0;
  st_->exited.wait(lk, [&] { return st_->threads <= self; });
}

std::size_t Pool::threads() const {
  std::lock_guard lk(st_->mu);
  return st_->threads;
}

}  // namespace detail

// ---- Runtime ----

Runtime::Runtime(Options options)
    : clock_(options.clock ? options.clock : &system_clock()),
      tasks_(std::make_unique<detail::Pool>(options.name + "-task", options.max_workers, options.keep_alive, clock_)),
      blocking_(
          std::make_unique<detail::Pool>(options.name + "-blk", options.max_blocking, options.keep_alive, clock_)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  token_.cancel();
  tasks_->shutdown();
  blocking_->shutdown();
}

Runtime& global() {
  static Runtime* rt = new Runtime();  // never destroyed: detached loops run until the process exits
  return *rt;
}

}  // namespace app_lib::runtime
