#include "voice_notes/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
}  // namespace

Res<std::vector<uint8_t>> encode_wav_16k_mono(const std::vector<float>& samples) {
  const uint64_t data_bytes = 2 * static_cast<uint64_t>(samples.size());
  if (data_bytes > 0xFFFFFFFFull - 36) return unexpected(Error("wav write: too many samples for one file"));
  std::vector<uint8_t> b;
  b.reserve(44 + static_cast<std::size_t>(data_bytes));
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
  for (float x : samples) {
    if (!std::isnan(x)) x = std::clamp(x, -1.0f, 1.0f);
    const double scaled = static_cast<double>(x) * 32767.0;
    const int32_t v = std::isnan(scaled) ? 0 : static_cast<int32_t>(std::trunc(scaled));
    append_u16(b, static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767))));
  }
  put_u32(b, 4, static_cast<uint32_t>(36 + data_bytes));
  put_u32(b, 40, static_cast<uint32_t>(data_bytes));
  return b;
}

}  // namespace app_lib::audio_notes::wav
