#pragma once
// 16-bit PCM WAV files of 16 kHz mono samples (in-app recordings).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/file_io.h"

#include "base/error.h"

namespace app_lib::audio_notes::wav {

// A 44-byte header and one clamped, truncated 16-bit sample per input sample (NaN as 0).
Res<std::vector<uint8_t>> encode_wav_16k_mono(const std::vector<float>& samples);

// The same file written as samples arrive (a recording): the header's sizes are set by `finish`.
class WavFileWriter {
 public:
  // Creates the file (mode 0600) with a header for no samples; "wav write: {}".
  static Res<WavFileWriter> create(const std::filesystem::path& path);
  // "wav write: {}"; past 4 GiB of samples "wav write: too many samples for one file".
  Res<void> append(const float* samples, std::size_t n);
  // Sets the sizes and closes the file; "wav finalize: {}".
  Res<void> finish();
  std::uint64_t samples() const { return samples_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  WavFileWriter(std::filesystem::path p, file_io::UniqueFd fd) : path_(std::move(p)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  file_io::UniqueFd fd_;
  std::uint64_t samples_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace app_lib::audio_notes::wav
