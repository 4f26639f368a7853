// Speech transcription on the generated tiny whisper model, the clean-up of its text, and the
// language rules of the live transcriber and of voice notes.
#include "transcriber/speech_model.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/logging.h"
#include "settings/settings_file.h"
#include "support/fixtures.h"
#include "support/test_support.h"
#include "transcriber/language.h"
#include "voice_notes/language.h"

namespace {

using namespace app_lib;

// whisper.cpp's own lines (the model load, a detected language) reach the log at debug level, and
// none of them standard error.
TEST(WhisperLog, GoesToTheLogAtDebugLevelNotToStandardError) {
  test_support::TempDir dir;
  const auto model = test_support::make_tiny_whisper_model(dir / "tiny.bin");
  log::Capture logs(log::Level::debug);
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  ::dup2(err, 2);
  auto t = transcriber::WhisperTranscriber::load(model);
  if (t) (void)(*t)->transcribe(std::vector<float>(16000, 0.0f), "auto");
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(err);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_FALSE(logs.find(log::Level::debug, "[whisper] ", "app_lib::transcriber::whisper").empty());
  EXPECT_TRUE(logs.contains(log::Level::debug, "auto-detected language"));
  EXPECT_EQ(test_support::read_file(dir / "stderr"), "");
}

TEST(TranscriptCleanUp, DroppedLinesAreMatchedWholeAfterTrimming) {
  struct Case {
    const char* joined;
    std::optional<std::string> want;
  } cases[] = {
      {"  [BLANK_AUDIO]  ", std::nullopt},
      {"[blank_audio]", "[blank_audio]"},
      {" Hello there", "Hello there"},
      {" Hello"
       " world",
       "Hello world"},  // two segments, each with its leading space
      {"Спасибо.", std::nullopt},
      {"Спасибо. Это была хорошая встреча.", "Спасибо. Это была хорошая встреча."},
      {"Subtitles by the Amara.org community", std::nullopt},
      {"[Music] and more", "[Music] and more"},
      {"\n\t ", std::nullopt},
      {"[Musica]", std::nullopt},
      {"(музыка)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transcriber::clean_transcript(c.joined), c.want) << c.joined;
}

class TinyWhisper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    dir_ = new test_support::TempDir;
    auto m = transcriber::WhisperTranscriber::load(test_support::make_tiny_whisper_model(*dir_ / "tiny.bin"));
    ASSERT_TRUE(m) << m.error().to_string();
    model_ = m->release();
  }
  static void TearDownTestSuite() {
    delete model_;
    delete dir_;
  }
  static std::vector<float> tone(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.2f * float(std::sin(2 * M_PI * 330 * double(i) / 16000));
    return v;
  }
  static inline test_support::TempDir* dir_ = nullptr;
  static inline transcriber::WhisperTranscriber* model_ = nullptr;
};

TEST(SpeechInput, ShortBuffersArePaddedWithSilence) {
  std::vector<float> storage;
  const std::vector<float> short_in(8000, 0.5f), exact(transcriber::kMinSamples, 0.25f);
  auto padded = transcriber::pad_to_minimum(short_in, storage);
  ASSERT_EQ(padded.size(), 17600u);
  EXPECT_TRUE(std::all_of(padded.begin(), padded.begin() + 8000, [](float x) { return x == 0.5f; }));
  EXPECT_TRUE(std::all_of(padded.begin() + 8000, padded.end(), [](float x) { return x == 0.0f; }));
  storage.clear();
  auto same = transcriber::pad_to_minimum(exact, storage);
  EXPECT_EQ(same.data(), exact.data());  // decoded in place
  EXPECT_TRUE(storage.empty());
}

TEST_F(TinyWhisper, AShortBufferDecodesOnTheTinyModel) {
  // Random weights give random tokens (and whisper's temperature fallback samples), so only the
  // outcome's kind is fixed: a decode that ran, not a failure.
  auto r = model_->transcribe(tone(8000), "en");
  EXPECT_TRUE(r) << r.error().to_string();
}

// The model is loaded with flash attention: on the generated models (a tone and noise; a model that
// decodes the whole budget and one that ends at once) it reads what the plain attention reads.
TEST(WhisperAttention, FlashAttentionReadsWhatThePlainOneReads) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  test_support::TempDir d;
  std::vector<std::vector<float>> inputs;
  std::vector<float> tone(3 * 16000), noise(5 * 16000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * float(std::sin(2 * M_PI * 330 * double(i) / 16000));
  unsigned x = 7;
  for (auto& s : noise) s = float((x = x * 1103515245u + 12345u) >> 16 & 0x7fff) / 32768.0f - 0.5f;
  inputs = {tone, noise};
  const std::vector<std::filesystem::path> models = {test_support::make_tiny_whisper_model(d / "tiny.bin", 1),
                                                     test_support::make_one_word_whisper_model(d / "word.bin")};
  for (const auto& m : models)
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      auto flash = transcriber::WhisperTranscriber::load(m);
      ASSERT_TRUE(flash) << flash.error().to_string();
      whisper_context_params cp = whisper_context_default_params();
      cp.use_gpu = false;
      cp.flash_attn = false;
      whisper_context* ctx = whisper_init_from_file_with_params_no_state(m.c_str(), cp);
      ASSERT_NE(ctx, nullptr);
      whisper_state* state = whisper_init_state(ctx);
      auto plain = transcriber::transcribe_samples(ctx, state, inputs[k], "en");
      whisper_free_state(state);
      whisper_free(ctx);
      auto with_flash = (*flash)->transcribe(inputs[k], "en");
      ASSERT_TRUE(plain && with_flash);
      EXPECT_EQ(*with_flash, *plain) << m.filename() << " input " << k;
    }
}

TEST_F(TinyWhisper, AMissingOrJunkModelFailsWithItsText) {
  test_support::TempDir d;
  test_support::write_file(d / "junk.bin", "junk");
  for (auto p : {d / "absent.bin", d / "junk.bin"}) {
    auto r = transcriber::WhisperTranscriber::load(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("load whisper model: ", 0), 0u);
  }
}

class Languages : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  test_support::ScopedEnv whisper_lang{"WHISPER_LANG", std::nullopt};
};

TEST_F(Languages, TheLiveTranscribersLanguage) {
  EXPECT_EQ(transcriber::commands::load_language(), "en");
  {
    test_support::ScopedEnv env{"WHISPER_LANG", "ru"};
    EXPECT_EQ(transcriber::commands::load_language(), "ru");
    ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.transcriber_language = "de"; }));
    EXPECT_EQ(transcriber::commands::load_language(), "de");
  }
}

TEST_F(Languages, VoiceNoteLanguageIsCheckedBeforeItIsStored) {
  namespace t = audio_notes::transcribe;
  EXPECT_EQ(t::load_language(), "auto");
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {{"de", true}, {"german", true}, {"auto", true}, {"", true}, {"klingon", false}, {"x'; --", false}};
  for (const auto& c : cases) {
    auto r = t::save_language(c.value);
    EXPECT_EQ(bool(r), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(t::load_language(), c.value);
    } else {
      EXPECT_EQ(r.error().message(), "Unknown language: " + c.value);
    }
  }
  EXPECT_EQ(t::load_language(), "");  // the last stored value stays
  // A value that got into the file by hand counts as unset.
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.voice_notes_language = "xx-yy"; }));
  EXPECT_EQ(t::load_language(), "auto");
}

}  // namespace
