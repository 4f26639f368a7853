#pragma once
// Audio files the tests make themselves: speech from espeak-ng, and any container and codec that
// the system's FFmpeg can write (libavformat and libavcodec encoders).
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// espeak-ng's speech of `text`: mono samples in -1..1 at `rate` (espeak's own 22050 Hz).
struct Speech {
  std::vector<float> samples;
  int rate = 0;
};
Speech espeak_speech(const std::string& text);

struct AudioFormat {
  std::string muxer;    // "wav", "mp3", "flac", "ipod" (m4a), "ogg", "opus"
  std::string encoder;  // "pcm_s16le", "libmp3lame", "flac", "aac", "alac", "libvorbis", "libopus"
};

// Writes interleaved samples (`channels` per frame, at `rate`) through the encoder into `path`.
// Throws when FFmpeg refuses.
void write_audio(const std::filesystem::path& path, const AudioFormat& format, int rate, int channels,
                 const std::vector<float>& interleaved);

// Linear resampling and channel copies for fixtures (not under test).
std::vector<float> resample_linear(const std::vector<float>& in, int from, int to);
std::vector<float> to_stereo(const std::vector<float>& left, const std::vector<float>& right);

}  // namespace test_support
