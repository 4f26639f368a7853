#include <fcntl.h>
#include <poll.h>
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

class PosixLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>, Error> spawn(const ProcessSpec& spec) override {
    if (spec.argv.empty() || spec.argv.front().empty())
      return unexpected(Error(ProcessError::Spawn, "no program given"));
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<char*> args;
    for (auto& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int p[2];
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
      int in = ::open("/dev/null", O_RDONLY);
      if (in < 0) fail(errno);
      if (::dup2(in, 0) < 0 || ::dup2(out_w.fd, 1) < 0 || ::dup2(err_w.fd, 2) < 0) fail(errno);
      ::execve(program, args.data(), environ);
      fail(errno);
    }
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
    Fd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));
    return std::unique_ptr<ChildProcess>(
        new PosixChild(pid, std::move(out_r), std::move(err_r), std::move(pidfd), spec));
  }
};

}  // namespace

std::shared_ptr<ProcessLauncher> posix_process_launcher() { return std::make_shared<PosixLauncher>(); }

}  // namespace app_lib::platform
