#include "app/children.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace app_lib::children {

namespace {
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int st;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
}
}  // namespace

int kill_and_reap_all() {
  const pid_t self = ::getpid();
  std::vector<pid_t> kids;
  // /proc/self/task/*/children lists the children of each thread.
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/children");
      pid_t p;
      while (f >> p)
        if (p > 0 && p != self) kids.push_back(p);
    }
    ::closedir(d);
  }
  for (pid_t p : kids) ::kill(p, SIGKILL);
  for (pid_t p : kids) kill_and_reap(p);
  // Reap anything that ended on its own meanwhile.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return int(kids.size());
}

std::unique_ptr<platform::ChildProcess> start_storage_alert(platform::ProcessLauncher& launcher,
                                                            const std::filesystem::path& exe_dir) {
  const auto tool = exe_dir / "orvo-alert";
  if (::access(tool.c_str(), X_OK) != 0) return nullptr;
  auto child = launcher.spawn({{tool.string(), "Updating storage",
                                "Encrypting your OCR history. This may take up to a minute on large databases. "
                                "Please don't quit the app.",
                                "600"}});
  if (!child) return nullptr;
  return std::move(*child);
}

void show_alert(platform::ProcessLauncher& launcher, const std::filesystem::path& exe_dir, const std::string& title,
                const std::string& message, int seconds) {
  const auto tool = exe_dir / "orvo-alert";
  if (::access(tool.c_str(), X_OK) != 0) return;
  (void)launcher.run({{tool.string(), title, message, std::to_string(seconds)}, std::chrono::seconds(seconds + 5)});
}

std::vector<std::string> own_arguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(f, arg, '\0')) out.push_back(arg);
  return out;
}

std::string exec_self(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>("orvo"));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return std::strerror(errno);
}

}  // namespace app_lib::children
