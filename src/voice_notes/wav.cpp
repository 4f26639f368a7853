#include "voice_notes/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace app_lib::audio_notes::wav {

namespace {
void put_u32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void append(std::vector<uint8_t>& b, std::string_view bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }
void append_u16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void append_u32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

void append_header(std::vector<uint8_t>& b) {
  append(b, "RIFF");
  append_u32(b, 0);
  append(b, "WAVE");
  append(b, "fmt ");
  append_u32(b, 16);
  append_u16(b, 1);
  append_u16(b, 1);
  append_u32(b, 16000);
  append_u32(b, 32000);
  append_u16(b, 2);
  append_u16(b, 16);
  append(b, "data");
  append_u32(b, 0);
}

void append_pcm16(std::vector<uint8_t>& b, const float* samples, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    float x = samples[i];
    if (!std::isnan(x)) x = std::clamp(x, -1.0f, 1.0f);
    const double scaled = static_cast<double>(x) * 32767.0;
    const int32_t v = std::isnan(scaled) ? 0 : static_cast<int32_t>(std::trunc(scaled));
    append_u16(b, static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767))));
  }
}

}  // namespace

Res<std::vector<uint8_t>> encode_wav_16k_mono(const std::vector<float>& samples) {
  const uint64_t data_bytes = 2 * static_cast<uint64_t>(samples.size());
  if (data_bytes > kMaxDataBytes) return unexpected(Error("wav write: too many samples for one file"));
  std::vector<uint8_t> b;
  b.reserve(44 + static_cast<std::size_t>(data_bytes));
  append_header(b);
  append_pcm16(b, samples.data(), samples.size());
  put_u32(b, 4, static_cast<uint32_t>(36 + data_bytes));
  put_u32(b, 40, static_cast<uint32_t>(data_bytes));
  return b;
}

Res<WavFileWriter> WavFileWriter::create(const std::filesystem::path& path) {
  auto fd = file_io::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!fd) return unexpected(Error("wav write: " + fd.error().to_string()));
  std::vector<uint8_t> h;
  append_header(h);
  put_u32(h, 4, 36);
  if (auto w = file_io::write_all(fd->get(), std::string_view(reinterpret_cast<const char*>(h.data()), h.size())); !w)
    return unexpected(Error("wav write: " + w.error().to_string()));
  return WavFileWriter(path, std::move(*fd));
}

Res<void> WavFileWriter::append(const float* samples, std::size_t n) {
  if (!fd_) return unexpected(Error("wav write: the file is closed"));
  if (2 * (samples_ + n) > kMaxDataBytes) return unexpected(Error("wav write: too many samples for one file"));
  scratch_.clear();
  append_pcm16(scratch_, samples, n);
  auto w = file_io::write_all(fd_.get(),
                              std::string_view(reinterpret_cast<const char*>(scratch_.data()), scratch_.size()));
  if (!w) return unexpected(Error("wav write: " + w.error().to_string()));
  samples_ += n;
  return {};
}

Res<void> WavFileWriter::finish() {
  if (!fd_) return unexpected(Error("wav finalize: the file is closed"));
  const uint64_t data_bytes = 2 * samples_;
  std::vector<uint8_t> riff(4), data(4);
  put_u32(riff, 0, static_cast<uint32_t>(36 + data_bytes));
  put_u32(data, 0, static_cast<uint32_t>(data_bytes));
  if (::pwrite(fd_.get(), riff.data(), 4, 4) != 4 || ::pwrite(fd_.get(), data.data(), 4, 40) != 4)
    return unexpected(Error("wav finalize: " + file_io::os_error(errno).to_string()));
  if (::fsync(fd_.get()) != 0) return unexpected(Error("wav finalize: " + file_io::os_error(errno).to_string()));
  if (auto c = fd_.close(); !c) return unexpected(Error("wav finalize: " + c.error().to_string()));
  return {};
}

}  // namespace app_lib::audio_notes::wav
