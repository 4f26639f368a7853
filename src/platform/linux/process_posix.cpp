#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace app_lib::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Error os_error(ProcessError kind, const std::string& what, int err) {
  return Error(kind, what + ": " + std::strerror(err));
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, Fd out, Fd err, Fd pidfd, const ProcessSpec& spec)
      : pid_(pid),
        out_(std::move(out)),
        err_(std::move(err)),
        pidfd_(std::move(pidfd)),
        deadline_(Clock::now() + spec.time_limit),
        cap_(spec.output_cap),
        name_(spec.argv.front()) {}
  ~PosixChild() override {
    if (pid_ > 0) {
      kill_group();
      reap(0);
    }
  }
  int pid() const override { return pgid_; }

  Result<ProcessOutput, Error> wait(const CancellationToken& token) override {
    if (pid_ <= 0) return unexpected(Error(ProcessError::Io, name_ + " was already waited for"));
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.fd < 0) return unexpected(os_error(ProcessError::Io, "eventfd", errno));
    auto reg = token.on_cancel([fd = wake.fd] {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });

    ProcessOutput result;
    bool exited = false;
    int status = 0;
    char buf[65536];
    while (true) {
      if (!exited) exited = reap(WNOHANG, &status);
      if (exited && out_.fd < 0 && err_.fd < 0) break;
      if (token.is_cancelled()) {
        result.cancelled = true;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) {
        // A child that exited while something it started still holds the pipes is not late.
        result.timed_out = !exited;
        break;
      }
      pollfd fds[4];
      Fd* owners[4] = {};
      nfds_t n = 0;
      for (Fd* f : {&out_, &err_})
        if (f->fd >= 0) {
          fds[n] = {f->fd, POLLIN, 0};
          owners[n++] = f;
        }
      fds[n++] = {wake.fd, POLLIN, 0};
      // Without a pidfd, short polls notice the exit.
      int step = int(std::min<int64_t>(left.count(), 1000));
      if (!exited) {
        if (pidfd_.fd >= 0)
          fds[n++] = {pidfd_.fd, POLLIN, 0};
        else
          step = std::min(step, 20);
      }
      int pr = ::poll(fds, n, step);
      if (pr < 0) {
        if (errno == EINTR) continue;
        return unexpected(os_error(ProcessError::Io, "poll", errno));
      }
      for (nfds_t i = 0; i < n; ++i) {
        if (!owners[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const size_t room = cap_ - std::min(cap_, result.out.size() + result.err.size());
        ssize_t got = ::read(fds[i].fd, buf, std::min(sizeof buf, room + 1));
        if (got > 0) {
          const size_t keep = std::min(size_t(got), room);
          (owners[i] == &out_ ? result.out : result.err).append(buf, keep);
          if (size_t(got) > room) result.output_capped = true;
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          owners[i]->reset();
        }
      }
      if (result.output_capped) break;
    }
    out_.reset();
    err_.reset();
    if (!exited) {
      kill_group();
      if (!reap(0, &status)) return unexpected(os_error(ProcessError::Io, "cannot wait for " + name_, errno));
    } else {
      // Whatever it left running in its group goes with it.
      ::kill(-pgid_, SIGKILL);
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

 private:
  void kill_group() {
    ::kill(-pgid_, SIGKILL);
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // True once the child is reaped; from then on its pid is no longer ours to signal.
  bool reap(int flags, int* status = nullptr) {
    if (pid_ <= 0) return true;
    int st = 0;
    pid_t w;
    while ((w = ::waitpid(pid_, &st, flags)) < 0 && errno == EINTR) {
    }
    if (w != pid_) return false;
    if (status) *status = st;
    pid_ = -1;
    return true;
  }

  pid_t pid_;
  pid_t pgid_ = pid_;
  Fd out_, err_, pidfd_;
  Clock::time_point deadline_;
  size_t cap_;
  std::string name_;
};

// A child started with its output pipes (and a pipe to its input when asked for one).
struct Started {
  pid_t pid = -1;
  Fd in, out, err, pidfd;
};

Result<Started, Error> start_child(const ProcessSpec& spec, bool with_input) {
  if (spec.argv.empty() || spec.argv.front().empty()) return unexpected(Error(ProcessError::Spawn, "no program given"));
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> args;
  for (auto& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int p[2];
  Fd in_r, in_w;
  if (with_input) {
    if (::pipe2(p, O_CLOEXEC) != 0) return unexpected(os_error(ProcessError::Spawn, "pipe", errno));
    in_r = Fd(p[0]);
    in_w = Fd(p[1]);
  }
  if (::pipe2(p, O_CLOEXEC) != 0) return unexpected(os_error(ProcessError::Spawn, "pipe", errno));
  Fd out_r(p[0]), out_w(p[1]);
  if (::pipe2(p, O_CLOEXEC) != 0) return unexpected(os_error(ProcessError::Spawn, "pipe", errno));
  Fd err_r(p[0]), err_w(p[1]);
  // The exec error travels back through a pipe that closes on a successful exec.
  if (::pipe2(p, O_CLOEXEC) != 0) return unexpected(os_error(ProcessError::Spawn, "pipe", errno));
  Fd status_r(p[0]), status_w(p[1]);
  const pid_t parent = ::getpid();
  const char* program = args[0];

  pid_t pid = ::fork();
  if (pid < 0) return unexpected(os_error(ProcessError::Spawn, "cannot start " + spec.argv.front(), errno));
  if (pid == 0) {
    auto fail = [&](int e) {
      [[maybe_unused]] auto n = ::write(status_w.fd, &e, sizeof e);
      ::_exit(127);
    };
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = in_r.fd >= 0 ? in_r.fd : ::open("/dev/null", O_RDONLY);
    if (in < 0) fail(errno);
    if (::dup2(in, 0) < 0 || ::dup2(out_w.fd, 1) < 0 || ::dup2(err_w.fd, 2) < 0) fail(errno);
    ::execve(program, args.data(), environ);
    fail(errno);
  }
  in_r.reset();
  out_w.reset();
  err_w.reset();
  status_w.reset();
  ::setpgid(pid, pid);  // also from here, so the group exists before any kill
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(status_r.fd, &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return unexpected(os_error(ProcessError::Spawn, "cannot start " + spec.argv.front(), child_errno));
  }
  Started s;
  s.pid = pid;
  s.in = std::move(in_w);
  s.out = std::move(out_r);
  s.err = std::move(err_r);
  s.pidfd = Fd(int(::syscall(SYS_pidfd_open, pid, 0)));
  return s;
}

// SIGPIPE held back on this thread while it writes to a child: a child that stopped reading
// gives EPIPE, and the signal it raised is taken back before the mask is restored.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

class PosixServingChild final : public ServingChild {
 public:
  PosixServingChild(Started s, const ProcessSpec& spec)
      : pid_(s.pid),
        in_(std::move(s.in)),
        out_(std::move(s.out)),
        err_(std::move(s.err)),
        cap_(spec.output_cap),
        name_(spec.argv.front()) {}
  ~PosixServingChild() override {
    if (pid_ > 0) {
      ::kill(-pgid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      reap(0);
    }
  }
  int pid() const override { return pgid_; }

  Result<void, Error> write(std::string_view bytes, Deadline deadline) override {
    err_since_ = 0;
    if (in_.fd < 0) return unexpected(Error(ProcessError::Io, name_ + " no longer reads its input"));
    NoSigpipe no_sigpipe;
    while (!bytes.empty()) {
      auto ready = pump(deadline, /*want_write=*/true);
      if (!ready) return unexpected(std::move(ready.error()));
      if (!*ready) continue;
      const ssize_t n = ::write(in_.fd, bytes.data(), std::min<size_t>(bytes.size(), 1 << 16));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        in_.reset();
        return unexpected(Error(ProcessError::Io, name_ + " no longer reads its input"));
      }
      bytes.remove_prefix(size_t(n));
    }
    return {};
  }

  Result<std::string, Error> read(size_t max, Deadline deadline) override {
    while (pending_.empty() && out_.fd >= 0) {
      auto ready = pump(deadline, /*want_write=*/false);
      if (!ready) return unexpected(std::move(ready.error()));
    }
    const size_t n = std::min(max, pending_.size());
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
  }

  bool running() override {
    if (pid_ > 0) reap(WNOHANG);
    return pid_ > 0;
  }
  int exit_status() const override { return status_; }
  std::string error_tail() const override { return tail_; }

 private:
  // Waits until the input takes more (when `want_write`; answers true) or some output came in
  // (answers false), draining both outputs into the pending output and the error tail.
  Result<bool, Error> pump(Deadline deadline, bool want_write) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return unexpected(Error(ProcessError::TimedOut, name_ + " did not answer in time"));
      pollfd fds[3];
      Fd* owners[3] = {};
      nfds_t n = 0;
      if (want_write && in_.fd >= 0) fds[n++] = {in_.fd, POLLOUT, 0};
      for (Fd* f : {&out_, &err_})
        if (f->fd >= 0) {
          fds[n] = {f->fd, POLLIN, 0};
          owners[n++] = f;
        }
      if (n == 0) return false;
      const int pr = ::poll(fds, n, int(std::min<int64_t>(left.count(), 1000)));
      if (pr < 0) {
        if (errno == EINTR) continue;
        return unexpected(os_error(ProcessError::Io, "poll", errno));
      }
      bool got_output = false, input_ready = false;
      for (nfds_t i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        if (!owners[i]) {
          if (fds[i].revents & POLLOUT) {
            input_ready = true;
          } else if (fds[i].revents & (POLLERR | POLLHUP)) {
            in_.reset();
            return unexpected(Error(ProcessError::Io, name_ + " no longer reads its input"));
          }
          continue;
        }
        char buf[65536];
        const ssize_t got = ::read(owners[i]->fd, buf, sizeof buf);
        if (got > 0) {
          if (owners[i] == &out_) {
            pending_.append(buf, size_t(got));
            got_output = true;
          } else {
            err_since_ += size_t(got);
            tail_.append(buf, size_t(got));
            if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail);
          }
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          got_output |= owners[i] == &out_;
          owners[i]->reset();
        }
      }
      if (pending_.size() + err_since_ > cap_)
        return unexpected(
            Error(ProcessError::OutputCapped, name_ + " wrote more than " + std::to_string(cap_) + " bytes"));
      if (want_write) {
        if (input_ready) return true;
      } else if (got_output) {
        return false;
      }
    }
  }
  bool reap(int flags) {
    if (pid_ <= 0) return true;
    int st = 0;
    pid_t w;
    while ((w = ::waitpid(pid_, &st, flags)) < 0 && errno == EINTR) {
    }
    if (w != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
    // Whatever it left running in its group goes with it.
    ::kill(-pgid_, SIGKILL);
    return true;
  }

  static constexpr size_t kTail = 4096;
  pid_t pid_;
  pid_t pgid_ = pid_;
  Fd in_, out_, err_;
  size_t cap_;
  std::string name_;
  std::string pending_, tail_;
  size_t err_since_ = 0;  // standard error since the last write
  int status_ = -1;
};

class PosixLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>, Error> spawn(const ProcessSpec& spec) override {
    auto s = start_child(spec, false);
    if (!s) return unexpected(std::move(s.error()));
    return std::unique_ptr<ChildProcess>(
        new PosixChild(s->pid, std::move(s->out), std::move(s->err), std::move(s->pidfd), spec));
  }
  Result<std::unique_ptr<ServingChild>, Error> start_serving(const ProcessSpec& spec) override {
    auto s = start_child(spec, true);
    if (!s) return unexpected(std::move(s.error()));
    // Writes wait in poll, never in write itself.
    ::fcntl(s->in.fd, F_SETFL, ::fcntl(s->in.fd, F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<ServingChild>(new PosixServingChild(std::move(*s), spec));
  }
};

}  // namespace

std::shared_ptr<ProcessLauncher> posix_process_launcher() { return std::make_shared<PosixLauncher>(); }

}  // namespace app_lib::platform
