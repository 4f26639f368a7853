// A long 16 kHz mono WAV for the voice benchmarks, written one minute at a time: the file holds
// the same minute of tones again and again, and the bench process never holds the whole note.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "voice_notes/wav.h"

namespace bench_audio {

inline void write_long_wav(const std::filesystem::path& path, int minutes) {
  std::vector<float> minute(60 * 16000);
  for (std::size_t i = 0; i < minute.size(); ++i)
    minute[i] = 0.2f * float(std::sin(2 * M_PI * (200 + (i / 8000) % 5 * 40) * double(i) / 16000));
  std::vector<std::uint8_t> one = *app_lib::audio_notes::wav::encode_wav_16k_mono(minute);
  const std::uint32_t data = static_cast<std::uint32_t>(one.size() - 44) * static_cast<std::uint32_t>(minutes);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) one[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  put32(4, 36 + data);
  put32(40, data);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
  for (int m = 1; m < minutes; ++m)
    out.write(reinterpret_cast<const char*>(one.data() + 44), static_cast<std::streamsize>(one.size() - 44));
}

}  // namespace bench_audio
