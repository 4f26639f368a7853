// The transcription drain over temporary encrypted databases with a fake speech model: the
// progress events, audio from a file or the row, the meaningless rule, failures that stay
// retryable, stranded notes, single flight and long notes in bounded pieces.
#include "voice_notes/transcribe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "analytics/db/analytics_db.h"
#include "base/logging.h"
#include "support/audio_files.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/test_support.h"
#include "voice_notes/ingest.h"
#include "voice_notes/store.h"
#include "voice_notes/wav.h"

namespace {

using namespace app_lib;
using namespace app_lib::audio_notes;
using transcribe::DrainProgress;
namespace fs = std::filesystem;

// Answers from a script, one per call (the last one repeated), and remembers what it was given.
class FakeTranscriber final : public Transcriber {
 public:
  struct Shared {
    std::mutex mu;
    std::vector<Res<std::optional<std::string>>> script{std::optional<std::string>("a clear sentence")};
    std::vector<std::size_t> sizes;
    std::vector<std::string> languages;
    std::function<void(std::size_t call)> on_call;
    int loads = 0;
  };
  explicit FakeTranscriber(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  Res<std::optional<std::string>> transcribe(std::span<const float> samples, const std::string& language) override {
    std::function<void(std::size_t)> hook;
    std::size_t call = 0;
    Res<std::optional<std::string>> answer;
    {
      std::lock_guard l(s_->mu);
      call = s_->sizes.size();
      s_->sizes.push_back(samples.size());
      s_->languages.push_back(language);
      answer = s_->script[std::min(call, s_->script.size() - 1)];
      hook = s_->on_call;
    }
    if (hook) hook(call);
    return answer;
  }

 private:
  std::shared_ptr<Shared> s_;
};

std::string wav_of_seconds(double seconds, double freq = 220) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * float(std::sin(2 * M_PI * freq * double(i) / 16000));
  auto b = *wav::encode_wav_16k_mono(s);
  return std::string(b.begin(), b.end());
}

class VoiceDrain : public ::testing::Test {
 protected:
  VoiceDrain() {
    deps_.data_dir = dir_.path() / "data";
    deps_.keys = keys_;
    deps_.rt = &rt_;
    deps_.emit = [this](std::string_view event, const std::string& payload) {
      EXPECT_EQ(event, "voice-note-progress");
      auto p = json::from_text<DrainProgress>(payload);
      ASSERT_TRUE(p) << payload;
      std::lock_guard l(mu_);
      events_.push_back(*p);
    };
    deps_.ensure_model = [this](const CancellationToken&) -> Res<fs::path> {
      ++model_fetches_;
      return dir_.path() / "model.bin";
    };
    deps_.load_model = [this](const fs::path&) -> Res<std::unique_ptr<Transcriber>> {
      std::lock_guard l(fake_->mu);
      ++fake_->loads;
      return std::unique_ptr<Transcriber>(new FakeTranscriber(fake_));
    };
    deps_.language = [] { return std::string("de"); };
    deps_.spawn_sense = [this] { ++senses_; };
  }
  int64_t import(const std::string& name, const std::string& bytes, int64_t captured_at) {
    test_support::write_file(dir_ / name, bytes);
    auto r = ingest::import_file_with_captured_at(deps_.data_dir, keys_, dir_ / name, captured_at);
    EXPECT_TRUE(r && std::holds_alternative<ingest::Imported>(*r));
    return std::get<ingest::Imported>(*r).id;
  }
  int64_t insert(store::NewAudioNote n) {
    auto conn = db();
    return *store::insert_note(conn, n);
  }
  sqlite::Connection db() {
    auto c = analytics_db::open_db(deps_.data_dir, keys_);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  store::AudioNote note(int64_t id) {
    auto conn = db();
    return **store::get_note(conn, id);
  }
  std::vector<DrainProgress> events() {
    std::lock_guard l(mu_);
    return events_;
  }

  test_support::TempDir dir_;
  db_test::FakeKeys keys_;
  transcribe::DrainDeps deps_;
  std::shared_ptr<FakeTranscriber::Shared> fake_ = std::make_shared<FakeTranscriber::Shared>();
  std::mutex mu_;
  std::vector<DrainProgress> events_;
  std::atomic<int> model_fetches_{0}, senses_{0};
  // Last, so first to go: a drain started in the background is waited for before what it calls.
  runtime::Runtime rt_;
};

TEST_F(VoiceDrain, EventRowsWithANoteImportedMidRun) {
  const int64_t a = import("a.wav", wav_of_seconds(1, 200), 10);
  const int64_t b = import("b.wav", wav_of_seconds(1, 300), 20);
  int64_t c = 0;
  fake_->on_call = [&](std::size_t call) {
    if (call == 0) c = import("c.wav", wav_of_seconds(1, 400), 30);
  };
  transcribe::recover_and_drain(deps_);
  const std::vector<DrainProgress> want = {
      {"started", 0, 0, 2}, {"note", a, 0, 2}, {"note", a, 1, 2}, {"note", b, 1, 2},
      {"note", b, 2, 2},    {"note", c, 2, 2}, {"note", c, 3, 2}, {"finished", 0, 3, 2},
  };
  EXPECT_EQ(events(), want);
  for (int64_t id : {a, b, c}) {
    EXPECT_EQ(note(id).process_status, "transcribed");
    EXPECT_EQ(note(id).transcript, "a clear sentence");
    EXPECT_EQ(note(id).duration_ms, 1000);
  }
  EXPECT_EQ(fake_->loads, 1);
  EXPECT_EQ(fake_->languages, (std::vector<std::string>{"de", "de", "de"}));
  EXPECT_EQ(senses_, 1);
  EXPECT_FALSE(deps_.running->load());
}

TEST_F(VoiceDrain, AudioFromTheRowWithTheOriginalNamesHintOrNone) {
  const auto& speech = test_support::espeak_speech("hello");
  test_support::write_audio(dir_ / "blob.mp3", {"mp3", "libmp3lame"}, speech.rate, 1, speech.samples);
  const std::string mp3 = test_support::read_file(dir_ / "blob.mp3");
  const int64_t blob = insert({.content_hash = "h1",
                               .original_filename = "memo.mp3",
                               .audio_path = (dir_ / "gone.mp3").string(),  // the file went away
                               .audio_blob = std::vector<uint8_t>(mp3.begin(), mp3.end()),
                               .captured_at = 1});
  const int64_t none = insert({.content_hash = "h2", .captured_at = 2});
  const int64_t after = import("after.wav", wav_of_seconds(0.5), 3);
  transcribe::recover_and_drain(deps_);
  EXPECT_EQ(note(blob).process_status, "transcribed");
  EXPECT_GT(*note(blob).duration_ms, 300);
  EXPECT_EQ(note(none).process_status, "error");
  EXPECT_EQ(note(none).process_error, "audio unavailable (no file or blob)");
  EXPECT_EQ(note(after).process_status, "transcribed");
}

// A playlist saved as a recording passes the import; the drain refuses it with a reason instead
// of fetching what it names.
TEST_F(VoiceDrain, APlaylistNamedLikeARecordingIsAnErrorNoteAndFetchesNothing) {
  test_support::FakeBackend server;
  server.set_fallback("/seg.ts", test_support::Answer::text(200, std::string(188, 'G')));
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + server.url() +
                               "/seg.ts\n#EXT-X-ENDLIST\n";
  const int64_t mp3 = import("note.mp3", playlist, 1);
  const int64_t m4a = import("note.m4a", playlist + "\n", 2);
  const int64_t good = import("good.wav", wav_of_seconds(0.5), 3);
  transcribe::recover_and_drain(deps_);
  for (int64_t id : {mp3, m4a}) {
    EXPECT_EQ(note(id).process_status, "error");
    EXPECT_EQ(note(id).process_error, "probe format: not an audio container (hls)");
  }
  EXPECT_EQ(note(good).process_status, "transcribed");
  EXPECT_TRUE(server.received().empty());
}

TEST_F(VoiceDrain, MeaninglessRuleAndFailuresThatStayRetryable) {
  struct Case {
    Res<std::optional<std::string>> answer;
    std::string status;
    std::optional<std::string> transcript, error;
  };
  const std::vector<Case> cases = {
      {std::optional<std::string>("ab"), "meaningless", "ab", std::nullopt},
      {std::optional<std::string>("  a b c "), "meaningless", "a b c", std::nullopt},
      {std::optional<std::string>("\u3000\u00a0"), "meaningless", "", std::nullopt},
      {std::optional<std::string>(), "meaningless", "", std::nullopt},
      {std::optional<std::string>("abcd"), "transcribed", "abcd", std::nullopt},
      {unexpected(Error("transcription failed: whisper code -6")), "error", std::nullopt,
       "transcription failed: whisper code -6"},
  };
  std::vector<int64_t> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ids.push_back(import("n" + std::to_string(i) + ".wav", wav_of_seconds(0.2, 100 + 50 * double(i)), int64_t(i)));
  }
  fake_->script.clear();
  for (const auto& c : cases) fake_->script.push_back(c.answer);
  transcribe::recover_and_drain(deps_);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto n = note(ids[i]);
    EXPECT_EQ(n.process_status, cases[i].status) << i;
    EXPECT_EQ(n.transcript, cases[i].transcript) << i;
    EXPECT_EQ(n.process_error, cases[i].error) << i;
  }
  EXPECT_TRUE(transcribe::is_meaningless(""));
  EXPECT_TRUE(transcribe::is_meaningless("a\u2003b\u3000c"));
  EXPECT_FALSE(transcribe::is_meaningless("a\u2003b\u3000cd"));
}

TEST_F(VoiceDrain, NothingPendingFetchesAndLoadsNothing) {
  transcribe::recover_and_drain(deps_);
  EXPECT_EQ(model_fetches_, 0);
  EXPECT_EQ(fake_->loads, 0);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(senses_, 1);
}

TEST_F(VoiceDrain, AStrandedNoteIsRecoveredAndTranscribed) {
  log::Capture logs{log::Level::info};
  const int64_t id = import("s.wav", wav_of_seconds(0.5), 1);
  {
    auto conn = db();
    ASSERT_TRUE(store::set_status(conn, id));
  }
  transcribe::recover_and_drain(deps_);
  EXPECT_TRUE(logs.contains(log::Level::info, "[voice-notes] recovered 1 stranded note(s)"));
  EXPECT_EQ(note(id).process_status, "transcribed");
}

TEST_F(VoiceDrain, AQuitPutsTheCurrentNoteBack) {
  const int64_t id = import("q.wav", wav_of_seconds(0.5), 1);
  {
    auto conn = db();
    ASSERT_TRUE(store::set_status(conn, id));
  }
  deps_.current->store(id);
  transcribe::return_current_note(deps_);
  EXPECT_EQ(note(id).process_status, "pending");
  EXPECT_EQ(note(id).process_error, std::nullopt);  // not counted as an interruption
}

TEST_F(VoiceDrain, TwoQuickStartsRunOneDrain) {
  import("x.wav", wav_of_seconds(0.5), 1);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  deps_.ensure_model = [&](const CancellationToken&) -> Res<fs::path> {
    ++model_fetches_;
    std::unique_lock l(m);
    cv.wait(l, [&] { return release; });
    return dir_.path() / "model.bin";
  };
  transcribe::spawn_drain(deps_);
  transcribe::spawn_drain(deps_);
  ASSERT_TRUE(test_support::eventually([&] { return model_fetches_ == 1; }));
  EXPECT_TRUE(deps_.running->load());
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(test_support::eventually([&] { return !deps_.running->load(); }));
  EXPECT_EQ(model_fetches_, 1);
  EXPECT_EQ(fake_->loads, 1);
}

TEST_F(VoiceDrain, ALongNoteIsTranscribedInTenMinutePieces) {
  // Ten minutes and one second of near silence: two pieces, texts joined by one space.
  const std::size_t n = transcribe::kPieceSamples + 16000;
  std::vector<float> s(n, 0.0f);
  s[0] = 0.1f;
  auto bytes = *wav::encode_wav_16k_mono(s);
  const int64_t id = import("long.wav", std::string(bytes.begin(), bytes.end()), 1);
  fake_->script = {std::optional<std::string>("first part"), std::optional<std::string>("second part")};
  transcribe::recover_and_drain(deps_);
  EXPECT_EQ(fake_->sizes, (std::vector<std::size_t>{transcribe::kPieceSamples, 16000}));
  EXPECT_EQ(note(id).transcript, "first part second part");
  EXPECT_EQ(note(id).duration_ms, 601000);
}

}  // namespace
