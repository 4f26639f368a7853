#include "platform/fake/process_fake.h"

#include <condition_variable>

namespace app_lib::platform {
namespace {

class FakeChild final : public ChildProcess {
 public:
  FakeChild(int pid, FakeRun run, const ProcessSpec& spec)
      : pid_(pid), run_(std::move(run)), cap_(spec.output_cap), limit_(spec.time_limit) {}
  int pid() const override { return pid_; }
  Result<ProcessOutput, Error> wait(const CancellationToken& token) override {
    if (waited_) return unexpected(Error(ProcessError::Io, "already waited for"));
    waited_ = true;
    ProcessOutput r;
    // Output is collected stdout first; the cap counts both streams together.
    r.out = run_.out.substr(0, cap_);
    r.err = run_.err.substr(0, cap_ - r.out.size());
    r.output_capped = run_.out.size() + run_.err.size() > cap_;
    if (r.output_capped) return r;
    if (run_.hang) {
      // Like a real hung child: the wait ends at the limit, or earlier on cancellation.
      std::mutex mu;
      std::condition_variable cv;
      bool woken = false;
      auto reg = token.on_cancel([&] {
        std::lock_guard lock(mu);
        woken = true;
        cv.notify_all();
      });
      std::unique_lock lock(mu);
      cv.wait_for(lock, limit_, [&] { return woken; });
      (woken ? r.cancelled : r.timed_out) = true;
      return r;
    }
    if (token.is_cancelled()) {
      r.cancelled = true;
      return r;
    }
    r.exit_status = run_.exit_status;
    return r;
  }

 private:
  int pid_;
  FakeRun run_;
  size_t cap_;
  std::chrono::milliseconds limit_;
  bool waited_ = false;
};

}  // namespace

void FakeProcessLauncher::add_program(std::string path, Program program) {
  std::lock_guard lock(mu_);
  programs_[std::move(path)] = std::move(program);
}

Result<std::unique_ptr<ChildProcess>, Error> FakeProcessLauncher::spawn(const ProcessSpec& spec) {
  if (spec.argv.empty() || spec.argv.front().empty())
    return unexpected(Error(ProcessError::Spawn, "no program given"));
  Program program;
  int pid;
  {
    std::lock_guard lock(mu_);
    auto it = programs_.find(spec.argv.front());
    if (it == programs_.end())
      return unexpected(Error(ProcessError::Spawn, "cannot start " + spec.argv.front() + ": No such file or directory"));
    program = it->second;
    started_.push_back(spec.argv);
    pid = next_pid_++;
  }
  return std::unique_ptr<ChildProcess>(new FakeChild(pid, program(spec.argv), spec));
}

std::vector<std::vector<std::string>> FakeProcessLauncher::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

}  // namespace app_lib::platform
