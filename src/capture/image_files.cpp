#include "capture/image_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/base64.h"

namespace app_lib::image_files {

namespace fs = std::filesystem;

namespace {

bool is_below(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // a trailing separator
    if (c == child.end() || *c != *r) return false;
  }
  return c != child.end();
}

}  // namespace

Res<std::string> read_screenshot(const fs::path& data_dir, std::string_view path, std::uintmax_t max_bytes) {
  const std::string kRefused = "not a screenshot of this data folder";
  std::error_code ec;
  const fs::path given{std::string(path)};
  const fs::path root = fs::weakly_canonical(data_dir / "screenshots", ec);
  if (ec) return fail(kRefused);
  // Only a path that names the screenshots folder may answer with the system's error text; any
  // other gets one answer, so a page cannot learn which paths exist elsewhere.
  const fs::path lexical = given.lexically_normal();
  const bool names_shots = is_below(lexical, (data_dir / "screenshots").lexically_normal()) || is_below(lexical, root);
  const fs::path file = fs::canonical(given, ec);
  if (ec == std::errc::no_such_file_or_directory && names_shots) return fail(std::string(kScreenshotMissing));
  if (ec) return fail(names_shots ? ec.message() : kRefused);
  if (!is_below(file, root)) return fail(kRefused);
  const auto st = fs::status(file, ec);
  if (ec) return fail(ec.message());
  if (!fs::is_regular_file(st)) return fail(kRefused);
  const auto size = fs::file_size(file, ec);
  if (ec) return fail(ec.message());
  if (size > max_bytes) return fail("screenshot too large");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::string bytes(size, '\0');
  in.read(bytes.data(), std::streamsize(size));
  if (in.gcount() != std::streamsize(size)) return fail("read failed: " + file.string());
  return "\"" + base64_encode(std::string_view(bytes)) + "\"";
}

}  // namespace app_lib::image_files
