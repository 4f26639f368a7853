#include <glib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "platform/launcher.h"

namespace app_lib::platform {
namespace {

// What xdg-open's exit status says went wrong.
std::string xdg_open_failure(int status) {
  if (WIFSIGNALED(status)) return "xdg-open was killed by signal " + std::to_string(WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  const std::string tail = " (xdg-open exit status " + std::to_string(code) + ")";
  switch (code) {
    case 3: return "no program to open web pages was found" + tail;
    case 4: return "the program for web pages failed to start" + tail;
    default: return "xdg-open failed" + tail;
  }
}

// Waits up to `limit` for `pid` to exit; its wait status, or nothing while it still runs.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(pidfd);
      return status;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if ((r < 0 && errno != EINTR) || left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)::poll(&p, 1, int(left.count()));  // readable once the child has exited
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return std::nullopt;
}

class XdgLauncher final : public Launcher {
 public:
  Result<void, std::string> open(const std::string& target, std::chrono::milliseconds settle) override {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    GError* err = nullptr;
    GSpawnFlags flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                                    G_SPAWN_STDIN_FROM_DEV_NULL);
    // Without a settle time GLib reaps the child through an intermediate process, so nothing is
    // left waiting; with one we keep the child to read its early exit.
    if (settle.count() > 0) flags = GSpawnFlags(flags | G_SPAWN_DO_NOT_REAP_CHILD);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, settle.count() > 0 ? &pid : nullptr, &err)) {
      std::string msg = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return unexpected(msg);
    }
    if (settle.count() <= 0) return {};
    if (auto status = wait_for_exit(pid, settle)) {
      if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
      return unexpected(xdg_open_failure(*status));
    }
    // Still running (a browser started in the foreground): reaped whenever it ends.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
};

}  // namespace

std::unique_ptr<Launcher> make_xdg_launcher() { return std::make_unique<XdgLauncher>(); }

}  // namespace app_lib::platform
