#pragma once
// Audio files of any supported format (WAV, MP3, AAC/M4A, ALAC, FLAC, Ogg Vorbis, Opus, ...) as
// 32-bit float mono samples at 16000 Hz, through FFmpeg. A note may be hours long, so the reader
// hands out the samples in pieces of a bounded size, resampling while it reads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace app_lib::audio_notes::decode {

inline constexpr int kOutputRate = 16000;
inline constexpr int kIoBufferBytes = 65536;
inline constexpr int kMaxInputRate = 768000;  // the highest rate recordings come at (Hz)

struct DecodedAudio {
  std::vector<float> samples;  // mono, 16 kHz
  int64_t duration_ms = 0;     // samples × 1000 / 16000
};

inline int64_t duration_ms_of(uint64_t samples) { return static_cast<int64_t>(samples * 1000 / kOutputRate); }

// A readable, seekable byte source the reader owns.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes read (0 at the end), or a negative FFmpeg error code.
  virtual int read(uint8_t* buf, int size) = 0;
  // As lseek; whence SEEK_SET, SEEK_CUR, SEEK_END or AVSEEK_SIZE (the total size).
  virtual int64_t seek(int64_t offset, int whence) = 0;
};
std::unique_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes);

// Pulls 16 kHz mono samples out of one source, a piece at a time.
class AudioReader {
 public:
  // "probe format: {}", "no audio track", "make decoder: {}", "resampler init: {}". `hint` is a
  // file-name extension ("mp3") that helps the format probe.
  static Res<AudioReader> open(std::unique_ptr<ByteSource> source, const std::optional<std::string>& hint);
  // "open audio: {}" besides the above; the path's extension is the hint.
  static Res<AudioReader> open_file(const std::filesystem::path& path);

  AudioReader(AudioReader&&) noexcept;
  AudioReader& operator=(AudioReader&&) noexcept;
  ~AudioReader();

  // Appends up to `max_samples` samples to `out`. False once the source is exhausted (and
  // nothing was appended). "read packet: {}", "decode packet: {}", "resample: {}"; at the end of
  // a source that gave no sample at all, "no audio samples decoded". Corrupt packets are skipped.
  Res<bool> read(std::vector<float>& out, std::size_t max_samples);

  // Samples handed out so far.
  uint64_t produced() const;

 private:
  struct Impl;
  explicit AudioReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The whole source at once (short notes, tests, benchmarks).
Res<DecodedAudio> decode_to_16k_mono(std::unique_ptr<ByteSource> source, const std::optional<std::string>& hint);
Res<DecodedAudio> decode_file(const std::filesystem::path& path);

// The extension of a file name as a hint: none when missing or not valid UTF-8.
std::optional<std::string> extension_hint(const std::filesystem::path& name);

}  // namespace app_lib::audio_notes::decode
