#pragma once
// Child processes the application owns outside the process layer: the storage alert, and the
// sweep that ends every remaining child at quit.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace app_lib::children {

// Kills every direct child of this process and reaps it; answers how many there were.
int kill_and_reap_all();

// Owns at most one child: destroying it kills and reaps the child (errors ignored).
class SplashHandle {
 public:
  SplashHandle() = default;  // a handle without a child (the alert could not be started)
  explicit SplashHandle(pid_t pid) : pid_(pid) {}
  SplashHandle(SplashHandle&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  SplashHandle& operator=(SplashHandle&&) = delete;
  ~SplashHandle();
  bool has_child() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Starts `argv` with no shell, standard input inherited, output discarded; the child dies with
// this process. A handle without a child when it cannot be started.
SplashHandle spawn_owned(const std::vector<std::string>& argv);

// The arguments this process was started with (the program name first), from /proc/self/cmdline.
std::vector<std::string> own_arguments();

// Replaces this process with a new run of its own executable (/proc/self/exe) with `args` (the
// program name first). Returns only when that fails, with the system's message.
std::string exec_self(const std::vector<std::string>& args);

// The native "Updating storage" alert: the `orvo-alert` program beside the executable.
SplashHandle start_storage_alert(const std::filesystem::path& exe_dir);

}  // namespace app_lib::children
