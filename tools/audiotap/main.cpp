// Records the default output's monitor and writes little-endian frames {u32 src_id = 1,
// u32 n, n × f32} of 100 ms each to standard output. Ends when standard output closes (exit 0) or
// the sound server fails (exit 1); diagnostics go to standard error.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t kRate = 16000;
constexpr uint32_t kFrame = kRate / 10;  // 100 ms

bool write_all(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void put_le32(unsigned char* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, kRate, 1};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = kFrame * sizeof(float);
  int err = 0;
  pa_simple* s = pa_simple_new(nullptr, "audiotap", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "system audio", &ss, nullptr,
                               &attr, &err);
  if (!s) {
    std::fprintf(stderr, "audiotap: cannot record the output monitor: %s\n", pa_strerror(err));
    return 1;
  }
  std::fprintf(stderr, "audiotap: recording @DEFAULT_MONITOR@ at %u Hz mono\n", kRate);
  static float samples[kFrame];
  unsigned char header[8];
  put_le32(header, 1);
  put_le32(header + 4, kFrame);
  int code = 0;
  for (;;) {
    if (pa_simple_read(s, samples, sizeof samples, &err) < 0) {
      std::fprintf(stderr, "audiotap: read failed: %s\n", pa_strerror(err));
      code = 1;
      break;
    }
    if (!write_all(header, sizeof header) || !write_all(samples, sizeof samples)) break;  // reader gone
  }
  pa_simple_free(s);
  return code;
}
