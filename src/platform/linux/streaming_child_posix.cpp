#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/streaming_child.h"

namespace app_lib::platform {

namespace {

class PosixStreamingChild final : public StreamingChild {
 public:
  PosixStreamingChild(pid_t pid, file_io::UniqueFd out, file_io::UniqueFd err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  ~PosixStreamingChild() override { kill_and_reap(); }
  int pid() const override { return pid_; }
  file_io::UniqueFd take_stdout() override { return std::move(out_); }
  file_io::UniqueFd take_stderr() override { return std::move(err_); }
  void kill_and_reap() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  int wait() override {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (r < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

 private:
  pid_t pid_;
  file_io::UniqueFd out_, err_;
};

}  // namespace

Res<std::unique_ptr<StreamingChild>> start_streaming_child(const std::vector<std::string>& argv) {
  if (argv.empty()) return unexpected(Error("no program"));
  int out[2], err[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return unexpected(file_io::os_error(errno));
  file_io::UniqueFd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return unexpected(file_io::os_error(errno));
  file_io::UniqueFd err_r(err[0]), err_w(err[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(file_io::os_error(errno));
  file_io::UniqueFd rep_r(report[0]), rep_w(report[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return unexpected(file_io::os_error(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(out_w.get(), 1) < 0 || ::dup2(err_w.get(), 2) < 0) {
      const int e = errno;
      (void)!::write(rep_w.get(), &e, sizeof e);
      ::_exit(127);
    }
    ::execv(args[0], args.data());
    const int e = errno;
    (void)!::write(rep_w.get(), &e, sizeof e);
    ::_exit(127);
  }
  out_w.reset();
  err_w.reset();
  rep_w.reset();
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(rep_r.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return unexpected(file_io::os_error(child_errno));
  }
  return std::unique_ptr<StreamingChild>(
      std::make_unique<PosixStreamingChild>(pid, std::move(out_r), std::move(err_r)));
}

}  // namespace app_lib::platform
