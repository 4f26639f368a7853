// Importing audio files and recordings: the refusals, deduplication by content, the copy into the
// data folder and its fall-back into the row, and the import command's per-file results.
#include "voice_notes/ingest.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include "analytics/db/analytics_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"
#include "voice_notes/store.h"

namespace {

using namespace app_lib::audio_notes;
namespace fs = std::filesystem;

class VoiceNoteImport : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path() / "data"; }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    test_support::write_file(p, bytes);
    return p;
  }
  app_lib::sqlite::Connection db() { return std::move(*app_lib::analytics_db::open_db(data(), keys_)); }
  test_support::TempDir dir_;
  db_test::FakeKeys keys_;
};

TEST_F(VoiceNoteImport, ExtensionsSizeAndEmptiness) {
  fs::create_directories(data());
  struct Case {
    std::string name, bytes, status, reason;
  } cases[] = {
      {"VOICE.M4A", "m4a bytes", "imported", ""},
      {"note.wma", "x", "rejected", "Unsupported audio format: .wma"},
      {"note", "x", "rejected", "Unsupported audio format: ."},
      {"note.m4b", "x", "rejected", "Unsupported audio format: .m4b"},
      {"empty.wav", "", "rejected", "File is empty"},
  };
  for (const auto& c : cases) {
    bool imported = false;
    auto r = commands::import_paths(data(), keys_, {file(c.name, c.bytes).string()}, imported);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, c.status) << c.name;
    EXPECT_EQ(r[0].filename, c.name);
    EXPECT_EQ(r[0].reason.value_or(""), c.reason) << c.name;
    EXPECT_EQ(imported, c.status == "imported");
  }
  const std::string hash = ingest::content_hash("m4a bytes");
  EXPECT_EQ(test_support::read_file(data() / "audio_notes" / (hash + ".m4a")), "m4a bytes");
  auto conn = db();
  auto notes = *store::list_notes(conn);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].original_filename, "VOICE.M4A");
  EXPECT_EQ(notes[0].origin, "import");
  EXPECT_EQ(notes[0].process_status, "pending");
}

TEST_F(VoiceNoteImport, SameBytesAreADuplicateAndMissingFilesAnError) {
  const auto a = file("a.wav", "same audio"), b = file("b.mp3", "same audio");
  bool imported = false;
  auto r = commands::import_paths(data(), keys_, {a.string(), a.string(), b.string(), (dir_ / "gone.wav").string()},
                                  imported);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].status, "imported");
  EXPECT_TRUE(r[0].id);
  EXPECT_EQ(r[1].status, "duplicate");
  EXPECT_EQ(r[1].id, std::nullopt);
  EXPECT_EQ(r[2].status, "duplicate");
  EXPECT_EQ(r[3].status, "error");
  EXPECT_EQ(r[3].reason->rfind("Cannot read file metadata: ", 0), 0u) << *r[3].reason;
  EXPECT_TRUE(imported);
  EXPECT_EQ(app_lib::json::to_text(r[1]), R"({"status":"duplicate","id":null,"filename":"a.wav","reason":null})");
  // Only duplicates and refusals: nothing imported.
  r = commands::import_paths(data(), keys_, {a.string(), file("x.txt", "t").string()}, imported);
  EXPECT_FALSE(imported);
}

TEST_F(VoiceNoteImport, CapturedAtIsTheModificationTimeUnlessGiven) {
  const auto p = file("old.flac", "flac bytes");
  timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
  auto r = ingest::import_file_with_captured_at(data(), keys_, p, std::nullopt);
  ASSERT_TRUE(r);
  const int64_t id = std::get<ingest::Imported>(*r).id;
  auto given = ingest::import_file_with_captured_at(data(), keys_, file("b.ogg", "other"), 42);
  auto conn = db();
  EXPECT_EQ((**store::get_note(conn, id)).captured_at, 1700000000);
  EXPECT_EQ((**store::get_note(conn, std::get<ingest::Imported>(*given).id)).captured_at, 42);
}

TEST_F(VoiceNoteImport, TheSizeLimitIsInclusiveAndReadFromMetadata) {
  fs::create_directories(data());
  const fs::path at = dir_ / "limit.wav", over = dir_ / "over.wav";
  test_support::write_file(at, "x");
  fs::resize_file(at, ingest::kMaxFileBytes);  // sparse
  test_support::write_file(over, "y");
  fs::resize_file(over, ingest::kMaxFileBytes + 1);
  auto r = ingest::import_file_with_captured_at(data(), keys_, over, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<ingest::Rejected>(*r).reason, "File is too large");
  r = ingest::import_file_with_captured_at(data(), keys_, at, std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(std::holds_alternative<ingest::Imported>(*r));
}

TEST_F(VoiceNoteImport, AFileInTheWayKeepsTheAudioInTheRow) {
  fs::create_directories(data());
  test_support::write_file(data() / "audio_notes", "a plain file");
  auto r = ingest::import_file_with_captured_at(data(), keys_, file("n.wav", "wav bytes"), std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  const int64_t id = std::get<ingest::Imported>(*r).id;
  auto conn = db();
  const std::string bytes = "wav bytes";
  EXPECT_EQ(**store::audio_blob(conn, id), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(db_test::scalar(conn, "SELECT COUNT(*) FROM audio_sources WHERE audio_path IS NULL"), 1);
  EXPECT_EQ((**store::get_note(conn, id)).audio_status, "present");
}

TEST_F(VoiceNoteImport, AFailedInsertTakesItsCopyWithIt) {
  {
    auto conn = db();
    db_test::exec_or_throw(
        conn, "CREATE TRIGGER no_notes BEFORE INSERT ON audio_sources BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  }
  auto r = ingest::import_file_with_captured_at(data(), keys_, file("n.wav", "doomed"), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no room");
  EXPECT_FALSE(fs::exists(data() / "audio_notes" / (ingest::content_hash("doomed") + ".wav")));
}

TEST_F(VoiceNoteImport, Recordings) {
  auto r = ingest::import_recording(data(), keys_, "", 5);
  EXPECT_EQ(std::get<ingest::Rejected>(*r).reason, "Empty recording");
  r = ingest::import_recording(data(), keys_, "RIFF....", 5);
  const int64_t id = std::get<ingest::Imported>(*r).id;
  EXPECT_TRUE(std::holds_alternative<ingest::Duplicate>(*ingest::import_recording(data(), keys_, "RIFF....", 6)));
  auto conn = db();
  auto n = **store::get_note(conn, id);
  EXPECT_EQ(n.origin, "recording");
  EXPECT_EQ(n.original_filename, std::nullopt);
  EXPECT_EQ(n.captured_at, 5);
  EXPECT_TRUE(fs::exists(data() / "audio_notes" / (ingest::content_hash("RIFF....") + ".wav")));
}

}  // namespace
