// The voice-note recorder over the fake microphone: samples written to a WAV file as they arrive,
// the import of that file, a microphone that never answers, and an import that fails.
#include "voice_notes/recorder.h"
#include <gtest/gtest.h>

#include <fstream>

#include "analytics/db/analytics_db.h"
#include "platform/fake/fake_microphone.h"
#include "support/db_test_support.h"
#include "support/test_support.h"
#include "transcriber/mic_stream.h"
#include "voice_notes/ingest.h"
#include "voice_notes/store.h"

namespace app_lib::audio_notes::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() { mic.set_inputs({"TestMic"}, "TestMic"); }
  RecorderDeps deps(std::chrono::milliseconds timeout = 5000ms) {
    RecorderDeps d;
    d.ready_timeout = timeout;
    d.open_mic = [this, timeout](const std::optional<std::string>& device,
                                 runtime::Sender<Chunk> chunks) -> Res<std::unique_ptr<platform::CaptureStream>> {
      transcriber::mic_stream::MicStreamConfig cfg;
      cfg.mic = &mic;
      cfg.sender = std::move(chunks);
      cfg.running = std::make_shared<std::atomic<bool>>(true);
      cfg.mic_enabled = std::make_shared<std::atomic<bool>>(true);
      cfg.device_name = device;
      cfg.open_timeout = timeout;
      auto s = transcriber::mic_stream::open_mic_stream(std::move(cfg));
      if (!s) return unexpected(std::move(s).error());
      return std::move(s->stream);
    };
    return d;
  }
  std::vector<fs::path> audio_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir / "audio_notes", ec)) out.push_back(e.path().filename());
    return out;
  }
  test_support::TempDir dir;
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  platform::fake::FakeMicrophone mic;
};

TEST_F(RecorderTest, SamplesGoToTheFileAndTheStopImportsIt) {
  auto rec = Recorder::start(deps(), dir.path(), std::nullopt, 1'700'000'000);
  ASSERT_TRUE(rec) << rec.error().message();
  // Written as they arrive: the file grows while recording.
  for (int i = 0; i < 20; ++i) mic.feed(std::vector<float>(800, 0.25f));
  const auto files = audio_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].string().starts_with("recording-1700000000-")) << files[0];
  ASSERT_TRUE(test_support::eventually([&] { return fs::file_size(dir / "audio_notes" / files[0]) == 44 + 32000; }));

  auto id = record_and_import(dir.path(), key_source, **rec);
  ASSERT_TRUE(id) << id.error().message();
  auto conn = analytics_db::open_db(dir.path(), key_source);
  auto note = store::get_note(*conn, *id);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->origin, "recording");
  EXPECT_EQ((*note)->captured_at, 1'700'000'000);
  EXPECT_FALSE((*note)->original_filename);
  EXPECT_EQ((*note)->process_status, "pending");
  const auto stored = audio_files();
  ASSERT_EQ(stored.size(), 1u);  // no recording-*.wav left
  const std::string bytes = test_support::read_file(dir / "audio_notes" / stored[0]);
  EXPECT_EQ(bytes.size(), 44u + 32000u);
  EXPECT_EQ(stored[0].string(), ingest::content_hash(bytes) + ".wav");
  EXPECT_EQ(mic.open_streams(), 0u);
}

TEST_F(RecorderTest, StopBeforeAnySampleIsAnEmptyRecordingAndLeavesNoFile) {
  auto rec = Recorder::start(deps(), dir.path(), std::string("TestMic"), 5);
  ASSERT_TRUE(rec);
  auto id = record_and_import(dir.path(), key_source, **rec);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "Empty recording");
  EXPECT_TRUE(audio_files().empty());
}

TEST_F(RecorderTest, TheSameSilenceTwiceIsADuplicate) {
  for (int round = 0; round < 2; ++round) {
    auto rec = Recorder::start(deps(), dir.path(), std::nullopt, 7);
    ASSERT_TRUE(rec);
    mic.feed(std::vector<float>(1600, 0.0f));
    auto id = record_and_import(dir.path(), key_source, **rec);
    if (round == 0) {
      EXPECT_TRUE(id) << id.error().message();
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().message(), "Duplicate recording");
    }
  }
  EXPECT_EQ(audio_files().size(), 1u);
}

TEST_F(RecorderTest, MicrophoneFailuresAndAServerThatNeverAnswers) {
  mic.set_inputs({}, "");
  auto none = Recorder::start(deps(), dir.path(), std::nullopt, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "microphone unavailable: no input device available");

  mic.set_inputs({"TestMic"}, "TestMic");
  mic.delay_opens(10s);
  const auto t0 = std::chrono::steady_clock::now();
  auto hung = Recorder::start(deps(300ms), dir.path(), std::nullopt, 1);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "microphone unavailable: timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(audio_files().empty());
}

TEST_F(RecorderTest, AFailedImportKeepsTheRecordingAndNamesIt) {
  // The data folder's database was made with another key: the import cannot open it.
  db_test::FakeKeys other(db_test::kKeyB);
  ASSERT_TRUE(analytics_db::open_db(dir.path(), other.source()));
  auto rec = Recorder::start(deps(), dir.path(), std::nullopt, 9);
  ASSERT_TRUE(rec);
  mic.feed(std::vector<float>(1600, 0.5f));
  auto id = record_and_import(dir.path(), key_source, **rec);
  ASSERT_FALSE(id);
  const auto files = audio_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(id.error().message().find("(the recording is kept in "), std::string::npos) << id.error().message();
  EXPECT_NE(id.error().message().find(files[0].string()), std::string::npos);
  EXPECT_EQ(fs::file_size(dir / "audio_notes" / files[0]), 44u + 3200u);
}

}  // namespace
}  // namespace app_lib::audio_notes::recorder
