// The watched inbox folder on temporary folders with a virtual clock: the loop's interval and
// on/off rule, one pass's ledger, settle wait, status and notice, the MP4 recording time, and the
// inbox commands (folder set-up, the launcher's address).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "analytics/db/analytics_db.h"
#include "base/logging.h"
#include "support/db_test_support.h"
#include "support/test_support.h"
#include "voice_notes/inbox/inbox_commands.h"
#include "voice_notes/inbox/ledger.h"
#include "voice_notes/inbox/m4a_meta.h"
#include "voice_notes/inbox/scanner.h"
#include "voice_notes/store.h"

namespace inbox_test {
namespace {

using namespace app_lib;
using namespace app_lib::audio_notes;
using namespace app_lib::audio_notes::inbox;
namespace fs = std::filesystem;
namespace ic = app_lib::audio_notes::inbox::commands;

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class Inbox : public ::testing::Test {
 protected:
  Inbox() {
    fs::create_directories(folder);
    deps.keys = keys.source();
    deps.rt = &rt;
    deps.emit = [this](std::string_view event, const std::string& payload) {
      EXPECT_EQ(event, "voice-inbox-status");
      std::lock_guard l(mu);
      events.push_back(*json::from_text<InboxStatus>(payload));
    };
    deps.start_drain = [this](const fs::path& d) {
      EXPECT_EQ(d, data);
      ++drains;
    };
    deps.settings = [this] { return settings; };
    settings.voice_inbox_enabled = true;
    settings.voice_inbox_path = folder.string();
    settings.data_dir = data.string();
  }
  std::vector<InboxStatus> sent() {
    std::lock_guard l(mu);
    return events;
  }
  InboxStatus pass(bool announce = false) { return import_pass(deps, data, folder, announce); }
  ledger::Ledger stored_ledger() {
    return *json::parse_bytes_ledger(test_support::read_file(data / ledger::kLedgerFile));
  }
  int64_t notes() {
    auto c = analytics_db::open_db(data, deps.keys);
    return db_test::scalar(*c, "SELECT COUNT(*) FROM audio_sources");
  }

  test_support::TempDir home;
  fs::path folder = home.path() / "inbox";
  fs::path data = home.path() / "data";
  db_test::FakeKeys keys;
  VirtualClock clock{VirtualClock::Options{.auto_advance = true}};
  std::mutex mu;
  std::vector<InboxStatus> events;
  std::atomic<int> drains{0};
  AppSettings settings;
  InboxDeps deps;
  runtime::Runtime rt{runtime::Runtime::Options{.clock = &clock}};
};

TEST(InboxLoop, IntervalBounds) {
  EXPECT_EQ(interval_secs(30), 60u);
  EXPECT_EQ(interval_secs(7200), 3600u);
  EXPECT_EQ(interval_secs(std::nullopt), 900u);
  EXPECT_EQ(interval_secs(600), 600u);
}

TEST_F(Inbox, TheLoopRunsAtOnceThenByIntervalAndAgainAfterReEnabling) {
  settings.voice_inbox_interval_secs = 30;  // 60 s
  LoopState state;
  EXPECT_TRUE(tick(deps, state));  // first tick after start
  clock.advance(std::chrono::seconds(40));
  EXPECT_FALSE(tick(deps, state));
  clock.advance(std::chrono::seconds(20));
  EXPECT_TRUE(tick(deps, state));
  settings.voice_inbox_enabled = false;
  EXPECT_FALSE(tick(deps, state));
  settings.voice_inbox_enabled = true;
  EXPECT_TRUE(tick(deps, state));  // at once, interval or not
  settings.voice_inbox_path.reset();
  clock.advance(std::chrono::seconds(120));
  EXPECT_FALSE(tick(deps, state));
}

TEST_F(Inbox, AnEmptyFolderStillWritesTheLedgerAndTheStatus) {
  auto st = pass();
  EXPECT_EQ(st.added, 0u);
  EXPECT_EQ(st.folder_name, "inbox");
  EXPECT_EQ(st.last_scan_unix, clock.unix_seconds());
  EXPECT_TRUE(fs::exists(data / ledger::kLedgerFile));
  EXPECT_EQ(load_status(data), st);
  ASSERT_EQ(sent().size(), 1u);  // no syncing announcement from the loop
  EXPECT_FALSE(sent()[0].syncing);
  // A manual sync announces anyway.
  pass(true);
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_TRUE(sent()[1].syncing);
  EXPECT_EQ(sent()[1].last_scan_unix, std::nullopt);
}

TEST_F(Inbox, AFileDroppedInTheFolderBecomesANoteOnceUntilItChanges) {
  write(folder / "memo.WAV", "RIFF-not-really-audio");
  write(folder / "notes.txt", "ignored");
  write(folder / "later.m4a.icloud", "placeholder");
  // The loop's first look only notes the file: a copy may still be on its way.
  bool settling = false;
  auto first = import_pass(deps, data, folder, false, &settling);
  EXPECT_EQ(first.added, 0u);
  EXPECT_TRUE(first.downloading);
  EXPECT_TRUE(settling);
  EXPECT_EQ(notes(), 0);
  ASSERT_EQ(sent().size(), 1u);  // nothing to import yet: no syncing announcement
  auto st = import_pass(deps, data, folder, false, &settling);
  EXPECT_EQ(st.added, 1u);
  EXPECT_FALSE(settling);
  EXPECT_EQ(notes(), 1);
  EXPECT_EQ(drains.load(), 1);
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_TRUE(sent()[1].syncing);
  EXPECT_EQ(stored_ledger().seen.count((folder / "memo.WAV").string()), 1u);
  EXPECT_TRUE(stored_ledger().settling.empty());
  EXPECT_EQ(pass().added, 0u);  // seen
  // A new modification time offers it again; the content is the same, so it is a duplicate.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "memo.WAV").c_str(), times, 0), 0);
  int imports = 0;
  deps.import_file = [&](const fs::path& d, const fs::path& f, std::optional<int64_t> t) {
    ++imports;
    return ingest::import_file_with_captured_at(d, deps.keys, f, t);
  };
  EXPECT_EQ(pass().added, 0u);
  EXPECT_EQ(pass().added, 0u);
  EXPECT_EQ(imports, 1);
  EXPECT_EQ(notes(), 1);
  EXPECT_EQ(stored_ledger().seen.at((folder / "memo.WAV").string()).mtime, 1'700'000'000);
  // A deleted file leaves the ledger at the next pass.
  fs::remove(folder / "memo.WAV");
  pass();
  EXPECT_TRUE(stored_ledger().seen.empty());
}

TEST_F(Inbox, UnsettledAndEmptyFilesAreSkippedAndNotMarked) {
  clock.set_auto_advance(false);
  write(folder / "growing.mp3", "abc");
  write(folder / "empty.ogg", "");
  pass();  // the first look
  InboxStatus st;
  std::thread t([&] { st = pass(); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  write(folder / "growing.mp3", "abcdef");
  clock.advance(kSettle);
  t.join();
  EXPECT_EQ(st.added, 0u);
  EXPECT_TRUE(stored_ledger().seen.empty());
  clock.set_auto_advance(true);
  EXPECT_EQ(pass().added, 1u);  // settled now; the empty one stays a candidate
  EXPECT_EQ(stored_ledger().seen.size(), 1u);
}

TEST_F(Inbox, RejectionsFailuresAndTheNotice) {
  write(folder / "a.mp3", "a");
  write(folder / "b.flac", "b");
  write(folder / "c.opus", "c");
  write(folder / "d.aac", "d");
  deps.import_file = [](const fs::path&, const fs::path& f, std::optional<int64_t>) -> Res<ingest::IngestOutcome> {
    const std::string n = f.filename().string();
    if (n == "c.opus") return unexpected(Error("Cannot read file: boom"));
    if (n == "d.aac") throw std::runtime_error("kaput");
    return ingest::IngestOutcome{
        ingest::Rejected{n == "a.mp3" ? "FILE IS TOO LARGE" : "Unsupported audio format: .flac"}};
  };
  pass();  // the first look
  log::Capture logs;
  auto st = pass();
  // Listing order decides which rejection came later.
  std::vector<std::string> order;
  for (const auto& e : fs::directory_iterator(folder)) order.push_back(e.path().filename().string());
  std::erase_if(order, [](const std::string& n) { return n == "c.opus" || n == "d.aac"; });
  EXPECT_EQ(st.rejected, order.back() == "a.mp3" ? "too_large" : "unsupported");
  EXPECT_EQ(stored_ledger().seen.size(), 2u);  // the failed and the panicked import are retried
  EXPECT_TRUE(logs.contains(log::Level::warn, "[voice_inbox] import failed for \"" + (folder / "c.opus").string() +
                                                  "\": Cannot read file: boom"));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[voice_inbox] import task panicked for \"" + (folder / "d.aac").string()));
  fs::remove(folder / "c.opus");
  fs::remove(folder / "d.aac");
  // A clean scan keeps the notice until it is dismissed.
  const auto notice = st.rejected;
  EXPECT_EQ(pass().rejected, std::nullopt);  // the pass's own status
  EXPECT_EQ(sent().back().rejected, notice);
  EXPECT_EQ(load_status(data)->rejected, notice);
  dismiss_notice(data);
  EXPECT_EQ(load_status(data)->rejected, std::nullopt);
  pass();
  EXPECT_EQ(sent().back().rejected, std::nullopt);
  EXPECT_EQ(classify_reject("File is empty"), "error");
}

// A copy into the folder that pauses 3 s: a loop pass that lands in the pause takes nothing, and
// the loop comes back at its next tick (interval or not) until the file held still, then imports
// all of it once.
TEST_F(Inbox, ACopyThatPausesIsImportedWholeAndOnce) {
  const std::string full(96'000, 'r'), half = full.substr(0, full.size() / 3);
  std::atomic<int> stage{0};
  std::thread writer([&] {
    std::ofstream out(folder / "memo.wav", std::ios::binary);
    out << half << std::flush;
    stage = 1;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    out << full.substr(half.size()) << std::flush;
    stage = 2;
  });
  while (stage == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  LoopState state;
  EXPECT_TRUE(tick(deps, state));  // in the pause
  EXPECT_EQ(stage.load(), 1);
  EXPECT_EQ(notes(), 0);
  writer.join();
  clock.advance(kBaseTick);
  EXPECT_TRUE(tick(deps, state));  // grown since: looked at again
  EXPECT_EQ(notes(), 0);
  clock.advance(kBaseTick);
  EXPECT_TRUE(tick(deps, state));  // held still: imported
  EXPECT_EQ(notes(), 1);
  EXPECT_EQ(test_support::read_file(data / "audio_notes" / (ingest::content_hash(full) + ".wav")), full);
  clock.advance(kBaseTick);
  EXPECT_FALSE(tick(deps, state));  // nothing settles any more: back to the interval
}

// A sync the user asks for in such a pause takes the part it finds; the whole copy then replaces
// that note instead of becoming a second one.
TEST_F(Inbox, ALongerCopyOfAnImportedFileReplacesItsNote) {
  int removed = 0;
  deps.notes_removed = [&] { ++removed; };
  const std::string full(60'000, 's'), part = full.substr(0, 20'000);
  write(folder / "call.m4a", part);
  EXPECT_EQ(ic::voice_inbox_sync_now(deps, data).added, 1u);
  const fs::path part_file = data / "audio_notes" / (ingest::content_hash(part) + ".m4a");
  ASSERT_TRUE(fs::exists(part_file));
  write(folder / "call.m4a", full);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "call.m4a").c_str(), times, 0), 0);
  LoopState state;
  EXPECT_TRUE(tick(deps, state));
  EXPECT_TRUE(tick(deps, state));
  auto conn = analytics_db::open_db(data, deps.keys);
  auto list = *store::list_notes(*conn);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(db_test::scalar(*conn, "SELECT COUNT(*) FROM audio_sources WHERE content_hash = '" +
                                       ingest::content_hash(full) + "'"),
            1);
  EXPECT_FALSE(fs::exists(part_file));
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(stored_ledger().seen.at((folder / "call.m4a").string()).note, list[0].id);
  EXPECT_EQ(drains.load(), 2);
}

// An empty folder path is set: its scans, by the loop or on request, find the folder missing.
TEST_F(Inbox, AnEmptyPathIsAMissingFolder) {
  settings.voice_inbox_path = "";
  LoopState state;
  EXPECT_TRUE(tick(deps, state));
  EXPECT_EQ(load_status(data)->error, "folder_missing");
  EXPECT_EQ(ic::voice_inbox_sync_now(deps, data).error, "folder_missing");
}

TEST_F(Inbox, AMissingFolderIsReportedWithoutTouchingTheLedger) {
  fs::remove_all(folder);
  auto st = pass();
  EXPECT_EQ(st.error, "folder_missing");
  EXPECT_FALSE(fs::exists(data / ledger::kLedgerFile));
  EXPECT_EQ(load_status(data)->error, "folder_missing");
}

// ---- MP4 recording time ----

std::string be(uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
std::string box(const std::string& type, const std::string& body) { return be(8 + body.size(), 4) + type + body; }
std::string mvhd(int version, uint64_t created) {
  return box("mvhd", std::string(1, static_cast<char>(version)) + std::string(3, '\0') +
                         (version == 1 ? be(created, 8) : be(created, 4)) + std::string(16, '\0'));
}

TEST(M4aMeta, RecordingTimeFromHandBuiltHeaders) {
  test_support::TempDir dir;
  const int64_t now = 1'767'225'600;
  const uint64_t at = static_cast<uint64_t>(now - 3600) + m4a_meta::kSeconds1904To1970;
  const std::string ftyp = box("ftyp", "M4A \0\0\0\0");
  struct Case {
    std::string name, bytes;
    std::optional<int64_t> expected;
  };
  const std::string moov64_body = mvhd(1, at);
  std::vector<Case> cases = {
      {"v0", ftyp + box("moov", box("trak", "x") + mvhd(0, at)), now - 3600},
      {"v1", ftyp + box("moov", mvhd(1, at)), now - 3600},
      {"64-bit moov", ftyp + be(1, 4) + "moov" + be(16 + moov64_body.size(), 8) + moov64_body, now - 3600},
      {"size-0 last box", ftyp + be(0, 4) + "moov" + mvhd(0, at), now - 3600},
      {"creation 0", ftyp + box("moov", mvhd(0, 0)), std::nullopt},
      {"before 1970", ftyp + box("moov", mvhd(0, 1000)), std::nullopt},
      {"two days ahead", ftyp + box("moov", mvhd(1, at + 3600 + 172'801)), std::nullopt},
      {"just under two days", ftyp + box("moov", mvhd(1, at + 3600 + 172'800)), now + 172'800},
      {"no moov", ftyp + box("mdat", "xxxx"), std::nullopt},
      {"box too small", ftyp + be(4, 4) + "moov", std::nullopt},
  };
  for (const auto& c : cases) {
    write(dir.path() / "f.m4a", c.bytes);
    EXPECT_EQ(m4a_meta::read_creation_unix(dir.path() / "f.m4a", now), c.expected) << c.name;
  }
  // 4096 boxes are examined at most.
  std::string many;
  for (int i = 0; i < 4096; ++i) many += box("free", "");
  write(dir.path() / "f.m4a", many + box("moov", mvhd(0, at)));
  EXPECT_EQ(m4a_meta::read_creation_unix(dir.path() / "f.m4a", now), std::nullopt);
  EXPECT_EQ(m4a_meta::read_creation_unix(dir.path() / "missing.m4a", now), std::nullopt);
}

// ---- commands ----

TEST(InboxCommands, SetUpRevealAndSettings) {
  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  EXPECT_EQ(ic::voice_inbox_reveal([](const std::string&) -> Res<void> { return {}; }).error().to_string(),
            "No inbox folder is set up yet.");
  auto created = ic::voice_inbox_create_folder(home.path() / "my files");
  ASSERT_TRUE(created) << created.error().to_string();
  const fs::path folder = home.path() / "my files" / "ORVO Voice Inbox";
  EXPECT_EQ(*created, (InboxConfigStatus{true, true, folder.string(), "ORVO Voice Inbox", 900}));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string opened;
  ASSERT_TRUE(ic::voice_inbox_reveal([&](const std::string& uri) -> Res<void> {
    opened = uri;
    return {};
  }));
  EXPECT_EQ(opened, "file://" + (home.path() / "my%20files" / "ORVO%20Voice%20Inbox").string());
  // The interval is stored as given; an existing folder is fine and keeps the interval.
  ASSERT_TRUE(ic::voice_inbox_set_settings(false, 5));
  EXPECT_EQ(ic::voice_inbox_get_settings().interval_secs, 5u);
  EXPECT_FALSE(ic::voice_inbox_get_settings().enabled);
  created = ic::voice_inbox_create_folder(home.path() / "my files");
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->enabled);
  EXPECT_EQ(created->interval_secs, 5u);
  EXPECT_EQ(ic::voice_inbox_create_folder("").error().to_string(), "Can't locate your home folder.");
  test_support::write_file(home.path() / "blocked", "a file");
  EXPECT_TRUE(ic::voice_inbox_create_folder(home.path() / "blocked")
                  .error()
                  .to_string()
                  .starts_with("Couldn't create the folder: "));
}

TEST(InboxCommands, SyncWithoutAFolderScansNothing) {
  test_support::TempDir dir;
  InboxDeps deps;
  deps.settings = [] { return AppSettings{}; };
  EXPECT_EQ(ic::voice_inbox_sync_now(deps, dir.path()), InboxStatus{});
  EXPECT_FALSE(load_status(dir.path()));
  dismiss_notice(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / kStatusFile));
}

}  // namespace
}  // namespace inbox_test
