// The voice-note commands through the real dispatcher: list and delete, import, retry, the
// transcription language and navigation to the main window.
#include <gtest/gtest.h>

#include "analytics/db/analytics_db.h"
#include "app/dispatch_fixture.h"
#include "base/logging.h"
#include "voice_notes/ingest.h"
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
  EXPECT_NE(a.json.find(R"({"status":"imported","id":1,"filename":"one.wav","reason":null})"), std::string::npos) << a.json;
  EXPECT_NE(a.json.find(R"({"status":"duplicate","id":null,"filename":"one.wav","reason":null})"), std::string::npos);
  EXPECT_NE(a.json.find(R"({"status":"rejected","id":null,"filename":"note.txt","reason":"Unsupported audio format: .txt"})"),
            std::string::npos);
  // The drain ran: with no model host set up here, its download is refused and the note waits.
  ASSERT_TRUE(test_support::eventually(
      [&] { return logs.contains(log::Level::warn, "[voice-notes] transcription drain failed: "); }));
  ASSERT_TRUE(test_support::eventually([&] { return !voice_drain_running->load(); }));
  EXPECT_EQ(call("voice_note_list").json.find("\"process_status\":\"pending\"") != std::string::npos, true);
}

TEST_F(VoiceNoteCommands, RetryRows) {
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
  ASSERT_TRUE(test_support::eventually([&] { return !voice_drain_running->load(); }));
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

}  // namespace
}  // namespace app_lib
