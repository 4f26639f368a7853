// The voice-note commands through the real dispatcher: list and delete, import, retry, the
// transcription language and navigation to the main window.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include "analytics/db/analytics_db.h"
#include "app/dispatch_fixture.h"
#include "base/logging.h"
#include "settings/settings_file.h"
#include "platform/fake/fake_microphone.h"
#include "support/pulse_support.h"
#include "commands/command_context.h"
#include "commands/voice_note_commands.h"
#include "support/fixtures.h"
#include "voice_notes/inbox/scanner.h"
#include "voice_notes/ingest.h"
#include "voice_notes/wav.h"
#include "voice_notes/store.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
namespace an = audio_notes;
using dispatch_test::quoted;

class VoiceNoteCommands : public dispatch_test::DispatchFixture {
 protected:
  int64_t import(const std::string& name, const std::string& bytes, int64_t captured_at) {
    test_support::write_file(home / name, bytes);
    auto r = an::ingest::import_file_with_captured_at(data_dir(), key_source, home / name, captured_at);
    EXPECT_TRUE(r && std::holds_alternative<an::ingest::Imported>(*r));
    return std::get<an::ingest::Imported>(*r).id;
  }
  sqlite::Connection db() { return std::move(*analytics_db::open_db(data_dir(), key_source)); }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard l(emitted_mu);
    return emitted;
  }
};

TEST_F(VoiceNoteCommands, ListAndDelete) {
  EXPECT_EQ(call("voice_note_list").json, "[]");
  const int64_t a = import("a.wav", "aaa", 10), b = import("b.wav", "bbb", 20);
  auto list = call("voice_note_list");
  EXPECT_EQ(list.kind, "resolve");
  EXPECT_LT(list.json.find("\"id\":" + std::to_string(b)), list.json.find("\"id\":" + std::to_string(a)));
  const fs::path file_a = data_dir() / "audio_notes" / (an::ingest::content_hash("aaa") + ".wav");
  ASSERT_TRUE(fs::exists(file_a));
  EXPECT_EQ(call("voice_note_delete", R"({"id":)" + std::to_string(a) + "}").json, "null");
  EXPECT_FALSE(fs::exists(file_a));
  EXPECT_TRUE(voice_notes_dirty.load());
  // An unknown id and a note whose file is already gone answer null too.
  voice_notes_dirty = false;
  EXPECT_EQ(call("voice_note_delete", R"({"id":999})").json, "null");
  EXPECT_TRUE(voice_notes_dirty.load());
  fs::remove(data_dir() / "audio_notes" / (an::ingest::content_hash("bbb") + ".wav"));
  EXPECT_EQ(call("voice_note_delete", R"({"id":)" + std::to_string(b) + "}").json, "null");
  EXPECT_EQ(call("voice_note_list").json, "[]");
}

TEST_F(VoiceNoteCommands, ImportAnswersOneResultPerFileAndStartsTheDrain) {
  log::Capture logs{log::Level::info};
  test_support::write_file(home / "one.wav", "one");
  test_support::write_file(home / "note.txt", "text");
  const std::string one = (home / "one.wav").string();
  auto a = call("voice_note_import",
                R"({"paths":[)" + quoted(one) + "," + quoted(one) + "," + quoted((home / "note.txt").string()) + "]}");
  ASSERT_EQ(a.kind, "resolve") << a.json;
  EXPECT_NE(a.json.find(R"({"status":"imported","id":1,"filename":"one.wav","reason":null})"), std::string::npos)
      << a.json;
  EXPECT_NE(a.json.find(R"({"status":"duplicate","id":null,"filename":"one.wav","reason":null})"), std::string::npos);
  EXPECT_NE(
      a.json.find(R"({"status":"rejected","id":null,"filename":"note.txt","reason":"Unsupported audio format: .txt"})"),
      std::string::npos);
  // The drain ran: with no model host set up here there is no speech model, so the note waits
  // for it, and the drain with it (not a failure).
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains(log::Level::info, "[voice-notes] waiting for the speech model"); }));
  EXPECT_TRUE(voice_drain_running->load());
  EXPECT_FALSE(logs.contains(log::Level::warn, "[voice-notes] transcription drain failed"));
  EXPECT_EQ(call("voice_note_list").json.find("\"process_status\":\"pending\"") != std::string::npos, true);
}

// A pipe named x.wav would hold the import forever and a link to a device would fill memory: both
// are refused at once. A link to a recording is the user's own and is followed.
TEST_F(VoiceNoteCommands, ImportRefusesWhatIsNotARegularFileAndFollowsALinkToOne) {
  ASSERT_EQ(::mkfifo((home / "x.wav").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", home / "zero.wav");
  test_support::write_file(home / "real.wav", "recording bytes");
  fs::create_symlink(home / "real.wav", home / "link.m4a");
  fs::create_directory(home / "folder.wav");
  const auto started = std::chrono::steady_clock::now();
  auto r = call("voice_note_import",
                R"({"paths":[)" + quoted((home / "x.wav").string()) + "," + quoted((home / "zero.wav").string()) + "," +
                    quoted((home / "folder.wav").string()) + "," + quoted((home / "link.m4a").string()) + "]}");
  ASSERT_EQ(r.kind, "resolve") << r.json;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  for (const char* name : {"x.wav", "zero.wav", "folder.wav"})
    EXPECT_NE(r.json.find(std::string(R"({"status":"rejected","id":null,"filename":")") + name +
                          R"(","reason":"Not a regular file"})"),
              std::string::npos)
        << r.json;
  EXPECT_NE(r.json.find(R"({"status":"imported","id":1,"filename":"link.m4a","reason":null})"), std::string::npos)
      << r.json;
  const std::string stored = an::ingest::content_hash("recording bytes") + ".m4a";
  EXPECT_EQ(test_support::read_file(data_dir() / "audio_notes" / stored), "recording bytes");
}

// The inbox loop keeps the deps it was made with for the app's life. After the data folder
// changed without a restart, the drain it starts works in the new folder: its model cache there,
// and the passes after it.
TEST_F(VoiceNoteCommands, TheInboxLoopsDrainFollowsAChangedDataFolder) {
  log::Capture logs{log::Level::info};
  auto loop = voice_inbox_deps(CommandContext{"voice_inbox", state, app});  // as at start-up
  loop.rt = &rt;
  const fs::path moved = home / "moved";
  fs::create_directories(moved);
  ASSERT_EQ(call("set_data_dir", R"({"path":)" + quoted(moved.string()) + "}").kind, "resolve");
  const fs::path model = moved / ".whisper_cache" / "whisper-base-multilang-v1" / "ggml-base.bin";
  fs::create_directories(model.parent_path());
  test_support::make_tiny_whisper_model(model);
  const fs::path inbox = home / "inbox";
  fs::create_directories(inbox);
  ASSERT_TRUE(storage::update_settings([&](AppSettings& s) {
    s.voice_inbox_enabled = true;
    s.voice_inbox_path = inbox.string();
  }));
  std::vector<float> tone(16000 * 2);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(0.05 * double(i)));
  const auto wav = *an::wav::encode_wav_16k_mono(tone);
  test_support::write_file(inbox / "memo.wav", std::string(wav.begin(), wav.end()));
  an::inbox::LoopState ls;
  ASSERT_TRUE(an::inbox::tick(loop, ls));  // the first look
  ASSERT_TRUE(an::inbox::tick(loop, ls));  // unchanged: imported into the new folder
  auto status = [&] {
    auto conn = analytics_db::open_db(moved, key_source);
    auto notes = an::store::list_notes(*conn);
    return notes && notes->size() == 1 ? (*notes)[0].process_status : std::string("none");
  };
  EXPECT_TRUE(test_support::eventually([&] {
    const auto s = status();
    return s != "none" && s != "pending" && s != "transcribing";
  })) << status();
  EXPECT_FALSE(logs.contains(log::Level::warn, "[voice-notes] transcription drain failed"));
}

TEST_F(VoiceNoteCommands, RetryRows) {
  log::Capture logs{log::Level::info};
  const int64_t failed = import("f.wav", "f", 1), stalled = import("s.wav", "s", 2), done = import("o.wav", "o", 3);
  {
    auto conn = db();
    ASSERT_TRUE(an::store::set_error(conn, failed, "decode packet: boom"));
    ASSERT_TRUE(an::store::save_transcript(conn, stalled, "some words", 100, an::store::ProcessStatus::Transcribed));
    ASSERT_TRUE(an::store::mark_sense_stalled(conn));
    ASSERT_TRUE(an::store::apply_sense(conn, done, "t", "g", "[]", "[]", std::nullopt));
  }
  auto retry_events = [&] {
    std::vector<std::string> out;
    for (auto& [e, p] : events())
      if (e == "voice-note-progress") out.push_back(p);
    return out;
  };
  EXPECT_EQ(call("voice_note_retry", R"({"id":999})").json, "null");
  EXPECT_TRUE(retry_events().empty());
  EXPECT_EQ(call("voice_note_retry", R"({"id":)" + std::to_string(done) + "}").json, "null");
  EXPECT_EQ(retry_events(), (std::vector<std::string>{R"({"stage":"retry","id":)" + std::to_string(done) + "}"}));
  EXPECT_EQ(call("voice_note_retry", R"({"id":)" + std::to_string(stalled) + "}").json, "null");
  EXPECT_EQ(call("voice_note_retry", R"({"id":)" + std::to_string(failed) + "}").json, "null");
  // The drain it started waits for the speech model this fixture has not got.
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains(log::Level::info, "[voice-notes] waiting for the speech model"); }));
  auto conn = db();
  auto f = **an::store::get_note(conn, failed);
  EXPECT_EQ(f.process_status, "pending");
  EXPECT_EQ(f.process_error, std::nullopt);
  auto s = **an::store::get_note(conn, stalled);
  EXPECT_EQ(s.process_status, "transcribed");
  EXPECT_EQ(s.process_error, std::nullopt);
  EXPECT_EQ((**an::store::get_note(conn, done)).process_status, "ok");
  EXPECT_EQ(retry_events().size(), 3u);
}

TEST_F(VoiceNoteCommands, Languages) {
  test_support::ScopedEnv no_env{"WHISPER_LANG", std::nullopt};
  EXPECT_EQ(call("voice_note_get_language").json, quoted("auto"));
  EXPECT_EQ(call("voice_note_set_language", R"({"language":""})").json, "null");
  EXPECT_EQ(call("voice_note_get_language").json, quoted(""));
  EXPECT_EQ(call("voice_note_set_language", R"({"language":"fr"})").json, "null");
  EXPECT_EQ(call("voice_note_get_language").json, quoted("fr"));
  auto bad = call("voice_note_set_language", R"({"language":"../etc"})");
  EXPECT_EQ(bad.kind, "reject");
  EXPECT_EQ(bad.json, quoted("Unknown language: ../etc"));
  EXPECT_EQ(call("voice_note_get_language").json, quoted("fr"));
  EXPECT_EQ(call("transcriber_get_language").json, quoted("en"));
}

TEST_F(VoiceNoteCommands, NavigationBringsTheMainWindowForwardThenEmits) {
  ASSERT_FALSE(windows->state("main").visible);
  EXPECT_EQ(call("voice_note_open", R"({"id":4242})").json, "null");
  EXPECT_TRUE(windows->state("main").visible);
  EXPECT_TRUE(windows->state("main").focused);
  EXPECT_EQ(call("open_entity_profile", R"({"canonicalName":"McAllister GmbH"})").json, "null");
  EXPECT_EQ(windows->events(), (std::vector<std::pair<std::string, std::string>>{
                                   {"navigate-to-voice-note", R"({"audioSourceId":4242})"},
                                   {"navigate-to-entity", R"({"canonical_name":"McAllister GmbH"})"}}));
  windows = std::make_shared<platform::fake::FakeWindowShell>(std::vector<platform::WindowDef>{});
  auto gone = call("voice_note_open", R"({"id":1})");
  EXPECT_EQ(gone.kind, "reject");
  EXPECT_EQ(gone.json, quoted("main window not available"));
}

class VoiceNoteRecording : public VoiceNoteCommands {
 protected:
  VoiceNoteRecording() {
    mic->set_inputs({"TestMic"}, "TestMic");
    state.microphone = mic;
    state.voice_recorder = &slot;
    state.voice_recorder_busy = &busy;
  }
  std::shared_ptr<platform::fake::FakeMicrophone> mic = std::make_shared<platform::fake::FakeMicrophone>();
  an::recorder::RecorderSlot slot;
  std::atomic<bool> busy{false};
};

// A desktop whose only source is the speakers' monitor: recording refuses instead of keeping what
// the speakers play as the user's note.
TEST_F(VoiceNoteRecording, WithOnlyASpeakersMonitorThereIsNoMicrophone) {
  if (!test_support::private_pulse()) GTEST_SKIP() << "no PulseAudio";
  test_support::PrivatePulse server(test_support::speakers_only_pulse());
  ASSERT_TRUE(server.start());
  state.microphone = std::shared_ptr<platform::Microphone>(platform::pulse_microphone());
  EXPECT_EQ(call("voice_note_start_recording").json, quoted("microphone unavailable: no input device available"));
  EXPECT_FALSE(slot.recorder);
  EXPECT_FALSE(busy.load());
}

TEST_F(VoiceNoteRecording, TheRecordingTexts) {
  EXPECT_EQ(call("voice_note_recording_available").json, "true");
  EXPECT_EQ(call("voice_note_stop_recording").json, quoted("Not recording"));
  ASSERT_EQ(call("voice_note_start_recording").json, "null");
  EXPECT_EQ(call("voice_note_start_recording").json, quoted("Already recording"));
  busy = true;  // another start or stop at work
  EXPECT_EQ(call("voice_note_start_recording").json, quoted("Recorder is busy"));
  EXPECT_EQ(call("voice_note_stop_recording").json, quoted("Recorder is busy"));
  busy = false;
  EXPECT_EQ(call("voice_note_stop_recording").json, quoted("Empty recording"));
  EXPECT_FALSE(busy.load());
  EXPECT_EQ(call("voice_note_stop_recording").json, quoted("Not recording"));
  mic->set_inputs({}, "");
  EXPECT_EQ(call("voice_note_start_recording").json, quoted("microphone unavailable: no input device available"));
  EXPECT_FALSE(busy.load());
  EXPECT_FALSE(slot.recorder);
}

TEST_F(VoiceNoteRecording, ARecordingBecomesAPendingNoteWithLevelsOnTheWay) {
  std::filesystem::create_directories(storage::settings_path().parent_path());
  test_support::write_file(storage::settings_path(), R"({"transcriber_input_device":"TestMic"})");
  ASSERT_EQ(call("voice_note_start_recording").json, "null");
  for (int i = 0; i < 10; ++i) mic->feed(std::vector<float>(1600, 0.1f));
  auto stop = call("voice_note_stop_recording");
  ASSERT_EQ(stop.kind, "resolve") << stop.json;
  EXPECT_EQ(stop.json, "1");
  const auto list = call("voice_note_list").json;
  EXPECT_NE(list.find(R"("origin":"recording")"), std::string::npos) << list;
  // The meter is on the main window only, and ten equal buffers in a burst are one level.
  std::vector<std::string> levels;
  for (auto& [event, payload] : events())
    if (event == "audio-level") levels.push_back(payload);
  EXPECT_EQ(levels, std::vector<std::string>{R"({"level":0.75})"});
  {
    std::lock_guard l(emitted_mu);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "emit main audio-level"), trace.end());
    EXPECT_EQ(std::find(trace.begin(), trace.end(), "emit  audio-level"), trace.end());
  }
  ASSERT_FALSE(mic->asked().empty());
  EXPECT_EQ(mic->asked().back(), std::optional<std::string>("TestMic"));
}

TEST_F(VoiceNoteRecording, TranscriberDeviceAndLanguageSettings) {
  mic->set_inputs({"USB Mic", "Built-in", "USB Mic"}, "Built-in");
  EXPECT_EQ(call("transcriber_list_input_devices").json, R"(["Built-in","USB Mic"])");
  EXPECT_EQ(call("transcriber_get_input_device").json, "null");
  EXPECT_EQ(call("transcriber_set_input_device", R"({"name":"USB Mic"})").json, "null");
  EXPECT_EQ(call("transcriber_get_input_device").json, quoted("USB Mic"));
  EXPECT_EQ(call("transcriber_set_input_device", R"({"name":null})").json, "null");
  EXPECT_EQ(call("transcriber_get_input_device").json, "null");
  // The language is checked before it is stored.
  EXPECT_EQ(call("transcriber_set_language", R"({"language":"klingon"})").json, quoted("Unknown language: klingon"));
  EXPECT_EQ(call("transcriber_get_language").json, quoted("en"));
  EXPECT_EQ(call("transcriber_set_language", R"({"language":"de"})").json, "null");
  EXPECT_EQ(call("transcriber_get_language").json, quoted("de"));
  state.microphone.reset();
  EXPECT_EQ(call("transcriber_list_input_devices").json, "[]");
}

// On the test session's PulseAudio: speech played into "mic_feed" while recording is in the note.
TEST_F(VoiceNoteRecording, SpeechPlayedIntoTheTestMicrophoneIsRecorded) {
  if (!test_support::private_pulse()) GTEST_SKIP() << "no private PulseAudio";
  auto audio = test_support::lock_display();  // one test at a time plays into the shared sinks
  state.microphone = platform::pulse_microphone();
  auto speech = test_support::espeak_speech("remote meeting notes");
  ASSERT_EQ(call("voice_note_start_recording").json, "null");
  ASSERT_TRUE(test_support::play_into("mic_feed", speech.samples, speech.rate));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stop = call("voice_note_stop_recording");
  ASSERT_EQ(stop.kind, "resolve") << stop.json;
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(data_dir() / "audio_notes")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string wav = test_support::read_file(files[0]);
  // The voiced part of the file lasts as long as the speech played.
  const size_t n = (wav.size() - 44) / 2;
  auto sample = [&](size_t i) { return int16_t(uint8_t(wav[44 + 2 * i]) | (uint8_t(wav[45 + 2 * i]) << 8)); };
  size_t first = n, last = 0;
  for (size_t i = 0; i < n; ++i)
    if (std::abs(sample(i)) > 300) first = std::min(first, i), last = i;
  ASSERT_LT(first, last);
  std::vector<float> sp = speech.samples;
  size_t sfirst = sp.size(), slast = 0;
  for (size_t i = 0; i < sp.size(); ++i)
    if (std::fabs(sp[i]) > 300.0f / 32767) sfirst = std::min(sfirst, i), slast = i;
  const double recorded_ms = (last - first) * 1000.0 / 16000, spoken_ms = (slast - sfirst) * 1000.0 / speech.rate;
  EXPECT_NEAR(recorded_ms, spoken_ms, 100.0);
  bool level = false;
  for (auto& e : events()) level = level || e.first == "audio-level";
  EXPECT_TRUE(level);
}

}  // namespace
}  // namespace app_lib
