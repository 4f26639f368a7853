#include "platform/fake/process_fake.h"

#include <condition_variable>
#include <thread>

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

// Answers come at once: a read that finds nothing waits out its deadline, as a silent child would.
class FakeServingChild final : public ServingChild {
 public:
  FakeServingChild(int pid, FakeProcessLauncher::Server server, const ProcessSpec& spec)
      : pid_(pid), server_(std::move(server)), cap_(spec.output_cap) {}
  int pid() const override { return pid_; }
  Result<void, Error> write(std::string_view bytes, Deadline deadline) override {
    if (exited_) return unexpected(Error(ProcessError::Io, "no longer reads its input"));
    if (std::chrono::steady_clock::now() >= deadline)
      return unexpected(Error(ProcessError::TimedOut, "did not answer in time"));
    err_since_ = 0;
    input_.append(bytes);
    FakeReply r = server_(input_);
    out_ += r.out;
    err_since_ += r.err.size();
    tail_ += r.err;
    if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 4096);
    if (r.exit_status) {
      exited_ = true;
      status_ = *r.exit_status;
    }
    if (out_.size() + err_since_ > cap_)
      return unexpected(Error(ProcessError::OutputCapped, "wrote more than " + std::to_string(cap_) + " bytes"));
    return {};
  }
  Result<std::string, Error> read(size_t max, Deadline deadline) override {
    if (out_.size() + err_since_ > cap_)
      return unexpected(Error(ProcessError::OutputCapped, "wrote more than " + std::to_string(cap_) + " bytes"));
    if (out_.empty() && !exited_) {
      std::this_thread::sleep_until(deadline);
      return unexpected(Error(ProcessError::TimedOut, "did not answer in time"));
    }
    std::string got = out_.substr(0, max);
    out_.erase(0, got.size());
    return got;
  }
  bool running() override { return !exited_; }
  int exit_status() const override { return exited_ ? status_ : -1; }
  std::string error_tail() const override { return tail_; }

 private:
  int pid_;
  FakeProcessLauncher::Server server_;
  size_t cap_;
  std::string input_, out_, tail_;
  size_t err_since_ = 0;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace

void FakeProcessLauncher::add_server(std::string path, Server server) {
  std::lock_guard lock(mu_);
  servers_[std::move(path)] = std::move(server);
}

Result<std::unique_ptr<ServingChild>, Error> FakeProcessLauncher::start_serving(const ProcessSpec& spec) {
  if (spec.argv.empty() || spec.argv.front().empty()) return unexpected(Error(ProcessError::Spawn, "no program given"));
  std::lock_guard lock(mu_);
  auto it = servers_.find(spec.argv.front());
  if (it == servers_.end())
    return unexpected(Error(ProcessError::Spawn, "cannot start " + spec.argv.front() + ": No such file or directory"));
  started_.push_back(spec.argv);
  return std::unique_ptr<ServingChild>(new FakeServingChild(next_pid_++, it->second, spec));
}

void FakeProcessLauncher::add_program(std::string path, Program program) {
  std::lock_guard lock(mu_);
  programs_[std::move(path)] = std::move(program);
}

Result<std::unique_ptr<ChildProcess>, Error> FakeProcessLauncher::spawn(const ProcessSpec& spec) {
  if (spec.argv.empty() || spec.argv.front().empty()) return unexpected(Error(ProcessError::Spawn, "no program given"));
  Program program;
  int pid;
  {
    std::lock_guard lock(mu_);
    auto it = programs_.find(spec.argv.front());
    if (it == programs_.end())
      return unexpected(
          Error(ProcessError::Spawn, "cannot start " + spec.argv.front() + ": No such file or directory"));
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
