#include "data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "atomic_io.h"

namespace app_lib::storage {
namespace {

std::string home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (result && result->pw_dir) return result->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path data_dir() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) home = h;
  if (home.empty()) home = home_from_passwd();
  if (home.empty()) home = ".";
  return std::filesystem::path(home) / ".tallowen";
}

Res<void> create_data_dir(const std::filesystem::path& dir) {
  if (auto r = atomic_io::create_private_dirs(dir); !r)
    return unexpected(std::move(r.error()).context("create data folder " + atomic_io::quoted(dir)));
  return {};
}

Res<std::filesystem::path> ensure_data_dir() {
  auto dir = data_dir();
  if (auto r = create_data_dir(dir); !r) return unexpected(std::move(r).error());
  return dir;
}

}  // namespace app_lib::storage
