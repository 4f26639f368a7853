#include "platform/linux/paths_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace app_lib::platform {
namespace fs = std::filesystem;

namespace {

std::string home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (result && result->pw_dir) return result->pw_dir;
  return {};
}

}  // namespace

PathSources PathSources::of_process() {
  return PathSources{
      .env = [](std::string_view name) -> std::optional<std::string> {
        if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
        return std::nullopt;
      },
      .account_home = home_from_passwd,
      .executable = []() -> Res<fs::path> {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec || exe.empty())
          return unexpected(Error("cannot tell the path of the running executable: " +
                                  (ec ? ec.message() : std::string("empty link"))));
        return exe;
      },
      .current_dir = []() -> fs::path {
        std::error_code ec;
        fs::path p = fs::current_path(ec);
        return ec ? fs::path("/") : p;
      },
  };
}

std::optional<fs::path> LinuxPaths::absolute_env(std::string_view name) const {
  auto v = src_.env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

fs::path LinuxPaths::home() const {
  fs::path h;
  if (auto v = src_.env("HOME"); v && !v->empty()) h = *v;
  if (h.empty()) h = src_.account_home();
  if (h.empty()) return src_.current_dir();
  // A relative HOME is taken from the current folder, so every answer is absolute.
  return h.is_absolute() ? h : src_.current_dir() / h;
}

fs::path LinuxPaths::xdg_home(std::string_view name, const char* under_home) const {
  if (auto v = absolute_env(name)) return *v;
  return home() / under_home;
}

fs::path LinuxPaths::data_home() const { return xdg_home("XDG_DATA_HOME", ".local/share"); }
fs::path LinuxPaths::state_home() const { return xdg_home("XDG_STATE_HOME", ".local/state"); }
fs::path LinuxPaths::cache_home() const { return xdg_home("XDG_CACHE_HOME", ".cache"); }
fs::path LinuxPaths::config_home() const { return xdg_home("XDG_CONFIG_HOME", ".config"); }

std::vector<fs::path> LinuxPaths::data_dirs() const {
  std::vector<fs::path> out;
  if (auto v = src_.env("XDG_DATA_DIRS")) {
    std::string_view rest = *v;
    while (true) {
      auto colon = rest.find(':');
      std::string_view item = rest.substr(0, colon);
      if (!item.empty() && item[0] == '/') out.emplace_back(item);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (out.empty()) out = {"/usr/local/share", "/usr/share"};
  return out;
}

std::optional<fs::path> LinuxPaths::runtime_dir() const { return absolute_env("XDG_RUNTIME_DIR"); }

Res<fs::path> LinuxPaths::executable_dir() const {
  auto exe = src_.executable();
  if (!exe) return unexpected(std::move(exe.error()));
  if (!exe->has_parent_path()) return unexpected(Error("executable path has no folder: " + exe->string()));
  return exe->parent_path();
}

const Paths& system_paths() {
  // Never destroyed: detached tasks may still ask for a path while the process exits.
  static const LinuxPaths& paths = *new LinuxPaths();
  return paths;
}

}  // namespace app_lib::platform
