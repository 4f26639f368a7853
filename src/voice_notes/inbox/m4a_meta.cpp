#include "voice_notes/inbox/m4a_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/file_io.h"
#include <chrono>

namespace app_lib::audio_notes::m4a_meta {

namespace {

bool read_at(int fd, uint64_t offset, void* out, size_t n) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  auto* p = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

uint64_t big_endian(const unsigned char* b, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> find_box(int fd, uint64_t start, uint64_t end, std::string_view type) {
  uint64_t p = start;
  for (int examined = 0; examined < kMaxBoxes; ++examined) {
    if (p > UINT64_MAX - 8 || p + 8 > end) return std::nullopt;
    unsigned char head[8];
    if (!read_at(fd, p, head, 8)) return std::nullopt;
    uint64_t size = big_endian(head, 4);
    uint64_t header = 8;
    if (size == 0) {
      size = end - p;
    } else if (size == 1) {
      unsigned char large[8];
      if (!read_at(fd, p + 8, large, 8)) return std::nullopt;
      size = big_endian(large, 8);
      header = 16;
      if (size < 16) return std::nullopt;
    } else if (size < 8) {
      return std::nullopt;
    }
    if (p > UINT64_MAX - size) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(head + 4), 4) == type)
      return std::pair{p + header, std::min(end, p + size)};
    p += size;
  }
  return std::nullopt;
}

std::optional<int64_t> read_creation_unix(const std::filesystem::path& path, int64_t now_unix) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::nullopt;
  file_io::UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  auto moov = find_box(fd.get(), 0, static_cast<uint64_t>(st.st_size), "moov");
  if (!moov) return std::nullopt;
  auto mvhd = find_box(fd.get(), moov->first, moov->second, "mvhd");
  if (!mvhd) return std::nullopt;
  unsigned char vf[4];
  if (!read_at(fd.get(), mvhd->first, vf, 4)) return std::nullopt;
  const size_t width = vf[0] == 1 ? 8 : 4;
  unsigned char t[8];
  if (!read_at(fd.get(), mvhd->first + 4, t, width)) return std::nullopt;
  const uint64_t created = big_endian(t, width);
  if (created <= kSeconds1904To1970) return std::nullopt;
  const uint64_t unix = created - kSeconds1904To1970;
  if (unix > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  const auto result = static_cast<int64_t>(unix);
  if (now_unix >= 0 && result > now_unix && result - now_unix > kMaxAhead) return std::nullopt;
  return result;
}

std::optional<int64_t> read_creation_unix(const std::filesystem::path& path) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return read_creation_unix(path, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace app_lib::audio_notes::m4a_meta
