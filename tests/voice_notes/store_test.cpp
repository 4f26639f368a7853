// The voice-note store on a fresh encrypted analytics.db: order of the picks and the list, the
// lenient JSON columns, the status guards, and the recovery of notes a crash left behind.
#include "voice_notes/store.h"

#include <gtest/gtest.h>

#include "support/analytics_db_fixture.h"

namespace {

using namespace app_lib::audio_notes;
using store::ProcessStatus;

class VoiceNoteStore : public db_test::AnalyticsDbTest {
 protected:
  int64_t add(const std::string& hash, int64_t captured_at, bool with_path = true) {
    store::NewAudioNote n{.content_hash = hash, .captured_at = captured_at};
    if (with_path) n.audio_path = "/a/" + hash + ".wav";
    auto id = store::insert_note(conn_, n);
    EXPECT_TRUE(id) << id.error().to_string();
    return *id;
  }
  std::string status(int64_t id) {
    auto n = store::get_note(conn_, id);
    return (*n)->process_status;
  }
};

TEST_F(VoiceNoteStore, EmptyTableHasNothing) {
  EXPECT_TRUE(store::list_notes(conn_)->empty());
  EXPECT_FALSE(*store::next_pending(conn_));
  EXPECT_FALSE(*store::next_transcribed(conn_));
  EXPECT_EQ(*store::count_pending(conn_), 0);
  EXPECT_FALSE(*store::has_pending(conn_));
  EXPECT_FALSE(*store::get_note(conn_, 1));
}

TEST_F(VoiceNoteStore, ListIsNewestFirstAndPicksAreOldestFirstTiesById) {
  const int64_t a = add("a", 100), b = add("b", 100), c = add("c", 50);
  auto list = store::list_notes(conn_);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, b);
  EXPECT_EQ((*list)[1].id, a);
  EXPECT_EQ((*list)[2].id, c);
  EXPECT_EQ((*store::next_pending(conn_))->id, c);
  ASSERT_TRUE(store::set_status(conn_, c));
  EXPECT_EQ((*store::next_pending(conn_))->id, a);
  EXPECT_EQ(*store::count_pending(conn_), 2);
  // Both picks by time, then id, also for transcribed notes (NULL transcript reads empty).
  exec("UPDATE audio_sources SET process_status = 'transcribed' WHERE id IN (" + std::to_string(a) + "," +
       std::to_string(b) + ")");
  auto t = store::next_transcribed(conn_);
  EXPECT_EQ((*t)->id, a);
  EXPECT_EQ((*t)->transcript, "");
  EXPECT_TRUE(*store::has_transcribed(conn_));
}

TEST_F(VoiceNoteStore, NoteJsonHasEveryMemberAndJsonColumnsReadLeniently) {
  const int64_t id = add("h", 1700000000);
  auto json = app_lib::json::to_text(**store::get_note(conn_, id));
  EXPECT_NE(
      json.find(R"("original_filename":null,"audio_status":"present","duration_ms":null,"transcript":null,)"
                R"("title":null,"gist":null,"entities":[],"tasks":[],"enrichment":null,"process_status":"pending",)"
                R"("process_error":null,"created_at":)"),
      std::string::npos)
      << json;
  struct Case {
    const char* entities;
    const char* tasks;
    const char* enrichment;
    size_t n_entities, n_tasks;
    bool has_enrichment;
  } cases[] = {
      {R"([{"name":"Ann","note":null}])", R"(["call"])", R"({"status":"ok","briefs":[],"plan":["x"],"generated_at":5})",
       1, 1, true},
      {"not json", "[1,2]", "{}", 0, 0, false},
      {R"([{"name":"Ann"}] trailing)", R"(["a"] x)", R"({"status":"ok","generated_at":5} x)", 0, 0, false},
  };
  for (const auto& c : cases) {
    auto st = conn_.prepare("UPDATE audio_sources SET entities_json = ?1, tasks_json = ?2, enrichment_json = ?3");
    ASSERT_TRUE(st->bind_all(std::string(c.entities), std::string(c.tasks), std::string(c.enrichment)));
    ASSERT_TRUE(st->run());
    auto list = store::list_notes(conn_);
    ASSERT_TRUE(list) << c.entities;
    EXPECT_EQ((*list)[0].entities.size(), c.n_entities) << c.entities;
    EXPECT_EQ((*list)[0].tasks.size(), c.n_tasks) << c.tasks;
    EXPECT_EQ((*list)[0].enrichment.has_value(), c.has_enrichment) << c.enrichment;
  }
}

TEST_F(VoiceNoteStore, InsertRulesAndIdsNeverReused) {
  const int64_t a = add("same", 1);
  EXPECT_FALSE(store::insert_note(conn_, {.content_hash = "same", .captured_at = 2}));
  EXPECT_EQ(*store::count_by_hash(conn_, "same"), 1);
  const int64_t bare = add("bare", 3, false);
  EXPECT_EQ((**store::get_note(conn_, bare)).audio_status, "deleted");
  store::NewAudioNote blob{.content_hash = "blob",
                           .audio_blob = std::vector<uint8_t>{1, 2, 3},
                           .captured_at = 4,
                           .origin = store::AudioOrigin::Recording};
  const int64_t b = *store::insert_note(conn_, blob);
  EXPECT_EQ((**store::get_note(conn_, b)).audio_status, "present");
  EXPECT_EQ((**store::get_note(conn_, b)).origin, "recording");
  EXPECT_EQ(**store::audio_blob(conn_, b), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(*store::audio_blob(conn_, a));
  EXPECT_FALSE(*store::audio_blob(conn_, 999));
  // Deleting the newest and inserting again gives a larger id; a missing row deletes nothing.
  EXPECT_FALSE(*store::delete_note(conn_, b));
  EXPECT_EQ(**store::delete_note(conn_, a), "/a/same.wav");
  EXPECT_FALSE(*store::delete_note(conn_, a));
  EXPECT_GT(add("later", 5), b);
}

TEST_F(VoiceNoteStore, StatusGuards) {
  const int64_t id = add("x", 1);
  // Not 'error': the retry reset changes nothing; not 'transcribed': no stall cleared.
  EXPECT_EQ(*store::reset_error_to_pending(conn_, id), 0);
  EXPECT_EQ(*store::clear_sense_stall(conn_, id), 0);
  EXPECT_EQ(*store::set_error(conn_, id, "boom"), 1);
  EXPECT_EQ(status(id), "error");
  EXPECT_EQ(*store::reset_error_to_pending(conn_, id), 1);
  EXPECT_EQ((**store::get_note(conn_, id)).process_error, std::nullopt);
  EXPECT_EQ(*store::save_transcript(conn_, id, "hello there", 1500, ProcessStatus::Transcribed), 1);
  EXPECT_EQ(*store::mark_sense_stalled(conn_), 1);
  EXPECT_EQ(*store::mark_sense_stalled(conn_), 0);
  EXPECT_EQ((**store::get_note(conn_, id)).process_error, "sense_stalled");
  EXPECT_EQ(*store::clear_sense_stall(conn_, id), 1);
  // A transcribed note that already carries another error text keeps it.
  exec("UPDATE audio_sources SET process_error = 'other'");
  EXPECT_EQ(*store::mark_sense_stalled(conn_), 0);
  EXPECT_EQ(*store::apply_sense(conn_, id, "T", "G", R"([{"name":"A","note":null}])", R"(["t"])", std::nullopt), 1);
  EXPECT_EQ(status(id), "ok");
  EXPECT_EQ(*store::reset_error_to_pending(conn_, id), 0);
  EXPECT_TRUE(*store::has_unenriched(conn_));
  auto in = store::load_enrich_input(
      conn_,
      "SELECT id, gist, transcript, entities_json FROM audio_sources WHERE process_status = ?1 AND enrichment_json IS "
      "NULL ORDER BY captured_at ASC, id ASC LIMIT 1",
      std::string("ok"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->gist, "G");
  EXPECT_EQ(store::load_entity_notes(conn_)->size(), 1u);
  EXPECT_EQ(*store::set_enrichment_json(conn_, id, "{}"), 1);
  EXPECT_FALSE(*store::has_unenriched(conn_));
  EXPECT_FALSE(store::load_enrich_input(
      conn_, "SELECT id, gist, transcript, entities_json FROM audio_sources WHERE id = ?1", int64_t{999}));
  // Updates addressed to a missing id change nothing and are no error.
  EXPECT_EQ(*store::set_error(conn_, 999, "x"), 0);
}

TEST_F(VoiceNoteStore, AStrandedNoteIsRetakenOnceThenFailed) {
  const int64_t id = add("s", 1);
  ASSERT_TRUE(store::set_status(conn_, id));
  auto r = store::recover_stranded(conn_);
  EXPECT_EQ(r->recovered, 1);
  EXPECT_EQ(r->failed, 0);
  EXPECT_EQ(status(id), "pending");
  // Died under it again.
  ASSERT_TRUE(store::set_status(conn_, id));
  r = store::recover_stranded(conn_);
  EXPECT_EQ(r->recovered, 0);
  EXPECT_EQ(r->failed, 1);
  auto n = **store::get_note(conn_, id);
  EXPECT_EQ(n.process_status, "error");
  EXPECT_EQ(n.process_error, "transcription was interrupted twice");
  // A retry clears the count: the next stranding is a first one again.
  ASSERT_EQ(*store::reset_error_to_pending(conn_, id), 1);
  ASSERT_TRUE(store::set_status(conn_, id));
  EXPECT_EQ(store::recover_stranded(conn_)->recovered, 1);
  // So does a saved transcript; a normal quit's hand-back does not count.
  ASSERT_TRUE(store::set_status(conn_, id));
  EXPECT_EQ(*store::return_to_pending(conn_, id), 1);
  EXPECT_EQ(status(id), "pending");
  ASSERT_TRUE(store::save_transcript(conn_, id, "words here", 10, ProcessStatus::Transcribed));
  EXPECT_EQ((**store::get_note(conn_, id)).process_error, std::nullopt);
}

TEST_F(VoiceNoteStore, OldTableGainsTheJsonColumnsAndReopens) {
  test_support::TempDir dir;
  {
    auto c = app_lib::analytics_db::open_db_with_key(dir / "analytics.db", db_test::kKeyA);
    ASSERT_TRUE(c);
    db_test::exec_or_throw(
        *c,
        "DROP TABLE audio_sources; CREATE TABLE audio_sources (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "content_hash TEXT NOT NULL UNIQUE, captured_at INTEGER NOT NULL, source_kind TEXT NOT NULL "
        "DEFAULT 'note', origin TEXT NOT NULL, original_filename TEXT, audio_path TEXT, audio_blob "
        "BLOB, audio_status TEXT NOT NULL DEFAULT 'present', duration_ms INTEGER, transcript TEXT, "
        "title TEXT, gist TEXT, process_status TEXT NOT NULL DEFAULT 'pending', process_error TEXT, "
        "entities_compiled_at INTEGER, entities_compile_attempts INTEGER NOT NULL DEFAULT 0, "
        "entities_compile_last_error TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
  }
  for (int i = 0; i < 2; ++i) {
    auto c = app_lib::analytics_db::open_db_with_key(dir / "analytics.db", db_test::kKeyA);
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_TRUE(store::list_notes(*c)) << "open " << i;
  }
}

}  // namespace
