// Decoding audio files to 16 kHz mono through FFmpeg, on files made at test time (espeak-ng speech
// written through libavcodec encoders), and the WAV encoder byte for byte.
#include "voice_notes/decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <set>

#include "support/audio_files.h"
#include "support/fake_backend.h"
#include "support/test_support.h"
#include "voice_notes/wav.h"

namespace {

using namespace app_lib::audio_notes;
using test_support::AudioFormat;

double rms(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  test_support::write_file(p, std::string(b.begin(), b.end()));
}

const test_support::Speech& speech() {
  static const test_support::Speech s = test_support::espeak_speech("the quick brown fox jumps over the lazy dog");
  return s;
}

TEST(AudioDecode, SixteenKilohertzMonoWavPassesThroughExactly) {
  test_support::TempDir dir;
  std::vector<float> in(16000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * float(std::sin(i * 0.05));
  auto bytes = wav::encode_wav_16k_mono(in);
  write_bytes(dir / "a.wav", *bytes);
  auto out = decode::decode_file(dir / "a.wav");
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->samples.size(), 16000u);
  EXPECT_EQ(out->duration_ms, 1000);
  for (size_t i = 0; i < in.size(); ++i) {
    const auto v = int16_t(uint16_t((*bytes)[44 + 2 * i]) | uint16_t((*bytes)[45 + 2 * i]) << 8);
    ASSERT_EQ(out->samples[i], float(v) / 32768.0f) << i;
  }
}

TEST(AudioDecode, StereoBecomesTheChannelMeanAtAThirdOfTheRate) {
  test_support::TempDir dir;
  const size_t n = 48000 * 2;
  std::vector<float> left(n), right(n), mean(n);
  for (size_t i = 0; i < n; ++i) {
    left[i] = 0.6f * float(std::sin(i * 0.01));
    right[i] = 0.2f * float(std::sin(i * 0.003));
    mean[i] = (left[i] + right[i]) / 2;
  }
  const AudioFormat pcm{"wav", "pcm_f32le"};
  test_support::write_audio(dir / "stereo.wav", pcm, 48000, 2, test_support::to_stereo(left, right));
  test_support::write_audio(dir / "mono.wav", pcm, 48000, 1, mean);
  auto st = decode::decode_file(dir / "stereo.wav");
  auto mo = decode::decode_file(dir / "mono.wav");
  ASSERT_TRUE(st) << st.error().to_string();
  ASSERT_TRUE(mo);
  ASSERT_EQ(st->samples.size(), mo->samples.size());
  EXPECT_NEAR(double(st->samples.size()), n / 3.0, n / 3.0 * 0.01);
  EXPECT_EQ(st->duration_ms, int64_t(st->samples.size() * 1000 / 16000));
  for (size_t i = 0; i < st->samples.size(); ++i) ASSERT_NEAR(st->samples[i], mo->samples[i], 1e-6) << i;
  EXPECT_NEAR(rms(st->samples), rms(mean), 0.01);
}

TEST(AudioDecode, AHundredSamplesStillGiveOutput) {
  test_support::TempDir dir;
  test_support::write_audio(dir / "short.wav", {"wav", "pcm_s16le"}, 44100, 1, std::vector<float>(100, 0.25f));
  auto out = decode::decode_file(dir / "short.wav");
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_GE(out->samples.size(), 30u);
}

TEST(AudioDecode, EveryAcceptedCodecDecodesSpeech) {
  test_support::TempDir dir;
  const auto& s = speech();
  const auto at48k = test_support::resample_linear(s.samples, s.rate, 48000);
  struct Case {
    const char* file;
    AudioFormat format;
    bool opus_rate;
  } cases[] = {
      {"a.mp3", {"mp3", "libmp3lame"}, false}, {"a.flac", {"flac", "flac"}, false},
      {"aac.m4a", {"ipod", "aac"}, false},     {"alac.m4a", {"ipod", "alac"}, false},
      {"a.ogg", {"ogg", "libvorbis"}, false},  {"a.opus", {"opus", "libopus"}, true},
  };
  const double seconds = double(s.samples.size()) / s.rate;
  for (const auto& c : cases) {
    test_support::write_audio(dir / c.file, c.format, c.opus_rate ? 48000 : s.rate, 1, c.opus_rate ? at48k : s.samples);
    auto out = decode::decode_file(dir / c.file);
    ASSERT_TRUE(out) << c.file << ": " << out.error().to_string();
    EXPECT_NEAR(double(out->samples.size()) / 16000, seconds, seconds * 0.06) << c.file;
    EXPECT_NEAR(rms(out->samples), rms(s.samples), rms(s.samples) * 0.25) << c.file;
  }
}

TEST(AudioDecode, InPiecesGivesTheSameSamplesAsWhole) {
  test_support::TempDir dir;
  const auto& s = speech();
  test_support::write_audio(dir / "a.ogg", {"ogg", "libvorbis"}, s.rate, 1, s.samples);
  auto whole = decode::decode_file(dir / "a.ogg");
  ASSERT_TRUE(whole);
  auto reader = decode::AudioReader::open_file(dir / "a.ogg");
  ASSERT_TRUE(reader);
  std::vector<float> all;
  size_t pieces = 0;
  for (;;) {
    std::vector<float> piece;
    auto more = reader->read(piece, 4000);
    ASSERT_TRUE(more) << more.error().to_string();
    if (!*more) break;
    ASSERT_LE(piece.size(), 4000u);
    all.insert(all.end(), piece.begin(), piece.end());
    ++pieces;
  }
  EXPECT_GT(pieces, 5u);
  EXPECT_EQ(all, whole->samples);
  EXPECT_EQ(reader->produced(), all.size());
}

TEST(AudioDecode, DamagedFramesAreSkipped) {
  test_support::TempDir dir;
  const auto& s = speech();
  test_support::write_audio(dir / "a.mp3", {"mp3", "libmp3lame"}, s.rate, 1, s.samples);
  std::string bytes = test_support::read_file(dir / "a.mp3");
  auto clean = decode::decode_file(dir / "a.mp3");
  ASSERT_TRUE(clean);
  // A damaged stretch in the middle: the rest still decodes.
  std::string damaged = bytes;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 300; ++i) damaged[i] = char(0xFF ^ (i * 7));
  test_support::write_file(dir / "mid.mp3", damaged);
  auto mid = decode::decode_file(dir / "mid.mp3");
  ASSERT_TRUE(mid) << mid.error().to_string();
  EXPECT_GT(mid->samples.size(), clean->samples.size() * 7 / 10);
  // Nothing decodable after the stream header: "no audio samples decoded".
  test_support::write_audio(dir / "a.flac", {"flac", "flac"}, s.rate, 1, s.samples);
  std::string flac = test_support::read_file(dir / "a.flac");
  // Every frame from the first frame sync code on, headers included.
  const size_t first_frame = flac.find("\xFF\xF8", 42);
  ASSERT_NE(first_frame, std::string::npos);
  for (size_t i = first_frame; i < flac.size(); ++i) flac[i] = char((i * 131) & 0x7F);
  test_support::write_file(dir / "dead.flac", flac);
  auto dead = decode::decode_file(dir / "dead.flac");
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().message(), "no audio samples decoded");
}

// A header claiming an absurd rate (a fuzzed WAV said 1.56 GHz) is refused at once instead of
// building a resampler for it; the highest real rate still decodes.
TEST(AudioDecode, AnAbsurdSampleRateIsRefusedAtOnce) {
  auto bytes = *wav::encode_wav_16k_mono(std::vector<float>(4000, 0.25f));
  auto with_rate = [&](uint32_t rate) {
    auto b = bytes;
    for (int i = 0; i < 4; ++i) b[24 + i] = uint8_t(rate >> (8 * i));
    for (int i = 0; i < 4; ++i) b[28 + i] = uint8_t((rate * 2) >> (8 * i));
    return decode::decode_to_16k_mono(decode::memory_source(std::move(b)), "wav");
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto absurd = with_rate(1'560'297'088);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  ASSERT_FALSE(absurd);
  EXPECT_EQ(absurd.error().message(), "resampler init: sample rate 1560297088 Hz is out of range");
  auto highest = with_rate(decode::kMaxInputRate);
  ASSERT_TRUE(highest) << highest.error().to_string();
  EXPECT_GT(highest->samples.size(), 50u);
}

TEST(AudioDecode, ErrorTexts) {
  test_support::TempDir dir;
  test_support::write_file(dir / "text.mp3", "This is a plain text file, not audio at all.\nSecond line.\n");
  auto r = decode::decode_file(dir / "text.mp3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("probe format: ", 0), 0u) << r.error().message();
  r = decode::decode_file(dir / "missing.wav");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("open audio: ", 0), 0u) << r.error().message();
  r = decode::decode_to_16k_mono(decode::memory_source({}), "wav");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("probe format: ", 0), 0u) << r.error().message();
}

// A playlist or a concat script under an audio name would have FFmpeg open what it names: it is no
// audio container, refused before anything is fetched, from a file or from memory.
TEST(AudioDecode, APlaylistOrScriptUnderAnAudioNameFetchesNothing) {
  test_support::FakeBackend server;
  server.set_fallback("/seg.ts", test_support::Answer::text(200, std::string(188, 'G')));
  server.set_fallback("/next.m3u8", test_support::Answer::text(200, "#EXTM3U\n"));
  const std::string hls = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + server.url() +
                          "/seg.ts\n#EXT-X-ENDLIST\n";
  const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n" + server.url() + "/next.m3u8\n";
  const std::string concat = "ffconcat version 1.0\nfile '" + server.url() + "/seg.ts'\n";
  test_support::TempDir dir;
  struct Case {
    const char* name;
    const std::string& bytes;
  } cases[] = {{"note.mp3", hls},
               {"note.m4a", hls},
               {"list.wav", master},
               {"script.mp3", concat},
               {"script.ogg", concat}};
  for (const auto& c : cases) {
    test_support::write_file(dir / c.name, c.bytes);
    auto r = decode::decode_file(dir / c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with("probe format: ")) << c.name << ": " << r.error().message();
    auto m = decode::decode_to_16k_mono(decode::memory_source(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())),
                                        decode::extension_hint(c.name));
    ASSERT_FALSE(m) << c.name;
    EXPECT_TRUE(m.error().message().starts_with("probe format: ")) << c.name;
  }
  auto r = decode::decode_file(dir / "note.mp3");
  EXPECT_EQ(r.error().message(), "probe format: not an audio container (hls)");
  EXPECT_TRUE(server.received().empty()) << server.received().front().path;
}

// The fuzz seeds: a recording of every accepted container decodes (each one's demuxer is among
// those the reader allows), the texts that name other resources are refused.
TEST(AudioDecode, EveryFuzzSeedDecodesOrIsRefused) {
  const auto dir = std::filesystem::path(ORVO_SOURCE_DIR) / "tests/voice_notes/fuzz/corpus";
  std::set<std::string> decoded, refused;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    auto r = decode::decode_file(e.path());
    if (r) {
      EXPECT_GE(r->samples.size(), 3000u) << name;
      decoded.insert(name);
    } else {
      refused.insert(name + ": " + r.error().message());
    }
  }
  EXPECT_EQ(decoded, (std::set<std::string>{"alac.m4a", "stereo.wav", "tone.aac", "tone.aiff", "tone.caf", "tone.flac",
                                            "tone.m4a", "tone.mp3", "tone.ogg", "tone.opus", "tone.wav", "tone.webm"}));
  EXPECT_EQ(refused,
            (std::set<std::string>{"absurd-rate.wav: resampler init: sample rate 1560297088 Hz is out of range",
                                   "empty.wav: no audio samples decoded",
                                   "master.m4a: probe format: not an audio container (hls)",
                                   "playlist.mp3: probe format: not an audio container (hls)",
                                   "script.ogg: probe format: not an audio container (concat)"}));
}

TEST(AudioDecode, InMemoryWithTheNamesHint) {
  const auto& s = speech();
  test_support::TempDir dir;
  test_support::write_audio(dir / "a.m4a", {"ipod", "aac"}, s.rate, 1, s.samples);
  const std::string b = test_support::read_file(dir / "a.m4a");
  auto out = decode::decode_to_16k_mono(decode::memory_source(std::vector<uint8_t>(b.begin(), b.end())), "m4a");
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_GT(out->samples.size(), 16000u);
}

TEST(WavEncode, RowsByteForByte) {
  auto b = wav::encode_wav_16k_mono({0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f, NAN});
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 58u);
  auto u32 = [&](size_t at) {
    return uint32_t((*b)[at]) | uint32_t((*b)[at + 1]) << 8 | uint32_t((*b)[at + 2]) << 16 |
           uint32_t((*b)[at + 3]) << 24;
  };
  auto u16 = [&](size_t at) { return uint16_t((*b)[at] | (*b)[at + 1] << 8); };
  auto s16 = [&](size_t i) { return int16_t(u16(44 + 2 * i)); };
  EXPECT_EQ(std::string(b->begin(), b->begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b->begin() + 8, b->begin() + 16), "WAVEfmt ");
  EXPECT_EQ(std::string(b->begin() + 36, b->begin() + 40), "data");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1);
  EXPECT_EQ(u16(22), 1);
  EXPECT_EQ(u32(24), 16000u);
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(u16(32), 2);
  EXPECT_EQ(u16(34), 16);
  const int16_t want[] = {0, 32767, -32767, 32767, -32767, 16383, 0};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(s16(i), want[i]) << i;
  // The Part's six samples: 56 bytes, fields 48 and 12.
  auto six = wav::encode_wav_16k_mono({0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f});
  ASSERT_EQ(six->size(), 56u);
  EXPECT_EQ((*six)[4], 48);
  EXPECT_EQ((*six)[40], 12);
  EXPECT_TRUE(std::equal(six->begin() + 44, six->end(), b->begin() + 44));
  auto empty = wav::encode_wav_16k_mono({});
  EXPECT_EQ(empty->size(), 44u);
  EXPECT_EQ((*empty)[40], 0);
  EXPECT_EQ((*empty)[4], 36);
}

}  // namespace
