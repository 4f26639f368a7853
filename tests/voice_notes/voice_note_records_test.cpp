// Voice-note records and the inbox files: object and positional forms, defaults, messages.
#include <gtest/gtest.h>

#include "voice_notes/inbox/ledger.h"
#include "voice_notes/inbox/status.h"
#include "voice_notes/note_records.h"
#include "voice_notes/sense_pass.h"
#include "support/record_test_util.h"

namespace voice_note_records_test {
namespace {

using namespace app_lib;
using namespace app_lib::audio_notes;
using record_test::Case;
using record_test::via_text;

TEST(VoiceNoteRecords, ReadFormsAndMessages) {
  struct Row {
    std::string (*read)(std::string_view);
    Case c;
  };
  const Row rows[] = {
      {via_text<model::EntityRef>, {R"({"name":"a"})", R"({"name":"a","note":null})"}},
      {via_text<model::EntityRef>,
       {R"({"note":null,"name":"a","extra":[1,{"x":[2]}]})", R"({"name":"a","note":null})"}},
      {via_text<model::EntityRef>, {R"({"note":"n"})", "ERR missing field `name`"}},
      {via_text<model::EntityRef>, {R"({"name":"a","name":"b"})", "ERR duplicate field `name`"}},
      {via_text<model::EntityRef>, {R"(["a"])", R"({"name":"a","note":null})"}},
      {via_text<model::EntityRef>, {"[]", "ERR invalid length 0, expected struct EntityRef with 2 elements"}},
      {via_text<model::EntityRef>, {R"(["a","n","x"])", "ERR trailing characters"}},
      {via_text<model::EntityBrief>,
       {R"(["Ann"])", R"({"name":"Ann","definition":"","key_facts":[],"open_questions":[]})"}},
      {via_text<model::Enrichment>,
       {R"({"generated_at":5,"status":"skipped"})", R"({"status":"skipped","briefs":[],"plan":[],"generated_at":5})"}},
      {via_text<model::Enrichment>, {R"({"status":"ok","plan":["a"]})", "ERR missing field `generated_at`"}},
      {via_text<model::Enrichment>, {R"(["ok"])", "ERR invalid length 3, expected struct Enrichment with 4 elements"}},
      {via_text<model::Enrichment>,
       {R"({"status":"ok","briefs":[["B"]],"plan":[],"generated_at":1})",
        R"({"status":"ok","briefs":[{"name":"B","definition":"","key_facts":[],"open_questions":[]}],"plan":[],"generated_at":1})"}},
      {via_text<inbox::ledger::Entry>, {R"({"mtime":5,"size":10})", R"({"size":10,"mtime":5})"}},
      {via_text<inbox::ledger::Entry>, {"[10]", "ERR invalid length 1, expected struct Entry with 3 elements"}},
      {via_text<inbox::ledger::Entry>, {R"({"size":-1,"mtime":0})", "ERR invalid value: integer `-1`, expected u64"}},
      {via_text<inbox::ledger::Ledger>, {"{}", "ERR missing field `seen`"}},
      {via_text<inbox::ledger::Ledger>, {"[]", "ERR invalid length 0, expected struct Ledger with 2 elements"}},
      {via_text<inbox::InboxStatus>,
       {"{}",
        R"({"syncing":false,"folder_name":null,"last_scan_unix":null,"error":null,"added":0,"downloading":false,"rejected":null})"}},
      {via_text<inbox::InboxStatus>,
       {"[]",
        R"({"syncing":false,"folder_name":null,"last_scan_unix":null,"error":null,"added":0,"downloading":false,"rejected":null})"}},
      {via_text<inbox::InboxStatus>,
       {R"({"added":3,"rejected":"too_large","syncing":true})",
        R"({"syncing":true,"folder_name":null,"last_scan_unix":null,"error":null,"added":3,"downloading":false,"rejected":"too_large"})"}},
      {via_text<inbox::InboxStatus>, {R"({"added":-1})", "ERR invalid value: integer `-1`, expected u32"}},
  };
  for (const Row& r : rows) EXPECT_EQ(r.read(r.c.input), r.c.expected) << r.c.input;
}

TEST(VoiceNoteRecords, InboxFilesReadFromBytesAndWritePretty) {
  inbox::ledger::Ledger ledger;
  ledger.seen["/inbox/a.m4a"] = {10, 5, std::nullopt};
  const std::string pretty = json::to_text_pretty(ledger);
  EXPECT_EQ(pretty,
            "{\n  \"seen\": {\n    \"/inbox/a.m4a\": {\n      \"size\": 10,\n      \"mtime\": 5\n    }\n  }\n}");
  auto back = json::parse_bytes_ledger(pretty);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, ledger);
  EXPECT_TRUE(back->is_seen("/inbox/a.m4a", {10, 5, 7}));  // the note is not part of the look
  EXPECT_FALSE(back->is_seen("/inbox/a.m4a", {10, 6, std::nullopt}));
  EXPECT_FALSE(back->is_seen("/inbox/b.m4a", {10, 5, std::nullopt}));
  // The note imported from a file and the files still settling come back as written.
  ledger.mark("/inbox/a.m4a", 12, 6, 42);
  EXPECT_FALSE(ledger.settled("/inbox/b.m4a", 3, 1));
  back = json::parse_bytes_ledger(json::to_text_pretty(ledger));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, ledger);
  EXPECT_EQ(back->note_of("/inbox/a.m4a"), 42);
  EXPECT_TRUE(back->settled("/inbox/b.m4a", 3, 1));
  EXPECT_FALSE(json::parse_bytes_ledger("not json"));
  EXPECT_EQ(inbox::ledger::path_key("/inbox/caf\xe9.m4a"), "/inbox/caf\xef\xbf\xbd.m4a");
  EXPECT_EQ(inbox::ledger::path_key("/inbox/café.m4a"), "/inbox/café.m4a");

  inbox::InboxStatus st;
  st.folder_name = "Inbox";
  st.added = 2;
  auto st_back = json::parse_bytes_inbox_status(json::to_text_pretty(st));
  ASSERT_TRUE(st_back) << st_back.error().text();
  EXPECT_EQ(*st_back, st);
}

TEST(VoiceNoteRecords, EntityListColumnAndSenseReplyEntities) {
  std::vector<model::EntityRef> refs{{"Ann", std::nullopt}, {"Bob", "manager"}};
  EXPECT_EQ(json::to_text_entity_ref_list(refs), R"([{"name":"Ann","note":null},{"name":"Bob","note":"manager"}])");

  // Sense reply elements: untrimmed, blank, missing or mistyped names and notes.
  auto reply = json::parse_value(R"([
      {"name":"  Ann\u00a0", "note":"  owns the budget "},
      {"name":"   ", "note":"dropped"},
      {"name":"Bob", "note":"  "},
      {"name":"Cy", "note":5},
      {"note":"no name"},
      {"name":7},
      "Dan",
      {"name":"Eve"}])");
  ASSERT_TRUE(reply);
  auto got = audio_notes::sense::collect_entity_refs(reply->get_array());
  std::vector<model::EntityRef> want{{"Ann", "owns the budget"},
                                     {"Bob", std::nullopt},
                                     {"Cy", std::nullopt},
                                     {"Eve", std::nullopt}};
  EXPECT_EQ(got, want);
}

TEST(VoiceNoteRecords, InboxConfigStatusFromSettings) {
  using inbox::make_inbox_config_status;
  EXPECT_EQ(json::to_text(make_inbox_config_status(false, std::nullopt, std::nullopt)),
            R"({"enabled":false,"configured":false,"path":null,"folder_name":null,"interval_secs":900})");
  EXPECT_EQ(
      json::to_text(make_inbox_config_status(true, "/home/u/Voice Inbox/", 300)),
      R"({"enabled":true,"configured":true,"path":"/home/u/Voice Inbox/","folder_name":"Voice Inbox","interval_secs":300})");
  // An empty path is set: configured, with no folder name (its scans find the folder missing).
  EXPECT_EQ(json::to_text(make_inbox_config_status(true, "", 60)),
            R"({"enabled":true,"configured":true,"path":"","folder_name":null,"interval_secs":60})");
  EXPECT_EQ(make_inbox_config_status(true, "/", std::nullopt).folder_name, std::nullopt);
}

}  // namespace
}  // namespace voice_note_records_test
