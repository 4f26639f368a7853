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

Unexpected<ReadFailure> refused(ReadFailure::Kind kind, std::string message) {
  return Unexpected<ReadFailure>{ReadFailure{kind, std::move(message)}};
}

}  // namespace

Result<std::string, ReadFailure> read_below(const fs::path& root_dir, std::string_view path, std::uintmax_t max_bytes) {
  using K = ReadFailure::Kind;
  std::error_code ec;
  const fs::path given{std::string(path)};
  const fs::path root = fs::weakly_canonical(root_dir, ec);
  if (ec) return refused(K::Refused, "");
  // Only a path that names the folder may answer with the system's error text; any other gets one
  // answer, so a page cannot learn which paths exist elsewhere.
  const fs::path lexical = given.lexically_normal();
  const bool names_root = is_below(lexical, root_dir.lexically_normal()) || is_below(lexical, root);
  const fs::path file = fs::canonical(given, ec);
  if (ec == std::errc::no_such_file_or_directory && names_root) return refused(K::Missing, ec.message());
  if (ec) return names_root ? refused(K::NotOpened, ec.message()) : refused(K::Refused, "");
  if (!is_below(file, root)) return refused(K::Refused, "");
  const auto st = fs::status(file, ec);
  if (ec) return refused(K::NotOpened, ec.message());
  if (!fs::is_regular_file(st)) return refused(K::Refused, "");
  const auto size = fs::file_size(file, ec);
  if (ec) return refused(K::NotOpened, ec.message());
  if (size > max_bytes) return refused(K::Refused, "too large");
  std::ifstream in(file, std::ios::binary);
  if (!in) return refused(K::NotOpened, std::strerror(errno));
  std::string bytes(size, '\0');
  in.read(bytes.data(), std::streamsize(size));
  if (in.gcount() != std::streamsize(size)) return refused(K::ReadFailed, "read failed: " + file.string());
  return bytes;
}

Res<std::string> read_screenshot(const fs::path& data_dir, std::string_view path, std::uintmax_t max_bytes) {
  using K = ReadFailure::Kind;
  auto bytes = read_below(data_dir / "screenshots", path, max_bytes);
  if (bytes) return "\"" + base64_encode(std::string_view(*bytes)) + "\"";
  const ReadFailure& f = bytes.error();
  switch (f.kind) {
    case K::Missing: return fail(std::string(kScreenshotMissing));
    case K::Refused:
      return fail(f.message == "too large" ? "screenshot too large" : "not a screenshot of this data folder");
    case K::NotOpened:
    case K::ReadFailed: return fail(f.message);
  }
  return fail(f.message);
}

}  // namespace app_lib::image_files
