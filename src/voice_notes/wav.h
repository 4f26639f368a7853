#pragma once
// 16-bit PCM WAV files of 16 kHz mono samples (in-app recordings).
#include <cstdint>
#include <vector>

#include "base/error.h"

namespace app_lib::audio_notes::wav {

// A 44-byte header and one clamped, truncated 16-bit sample per input sample (NaN as 0).
Res<std::vector<uint8_t>> encode_wav_16k_mono(const std::vector<float>& samples);

}  // namespace app_lib::audio_notes::wav
