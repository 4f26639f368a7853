// The model archive download against a local HTTP server: the fast path, streaming with and
// without a size, the progress rule, every failure with its exact text, the lock, hostile archives
// and cancellation.
#include "models/archive_download.h"
#include "models/archive_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "json/json.h"
#include "support/fake_backend.h"
#include "support/model_host.h"
#include "support/test_support.h"
#include "support/tgz.h"
#include "settings/settings_file.h"

namespace app_lib::archive_download {
namespace {

namespace fs = std::filesystem;
using test_support::Answer;
using test_support::FakeBackend;
using test_support::TarEntry;

const ArchiveSpec kSpec{.archive = "test-model-v1.tgz",
                        .dir = "test-model-v1",
                        .files = {"weights.bin", "vocab.json"},
                        .event = "test-model-progress",
                        .tag = "test/download"};
const std::string kPath = "/models/test-model-v1.tgz";

// The model's two files, a few KiB so the download comes in several pieces.
std::vector<TarEntry> model_entries(const std::string& top = "test-model-v1") {
  std::string weights;
  for (int i = 0; i < 6000; ++i) weights += std::to_string(i * 7919 % 10007) + ",";
  return {TarEntry::dir(top), TarEntry::file(top + "/weights.bin", weights),
          TarEntry::file(top + "/vocab.json", R"({"a":1})")};
}

class ArchiveDownload : public testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  FakeBackend backend;
  log::Capture logs{log::Level::info};
  fs::path root = tmp / "data" / ".test_cache";
  fs::path model_dir = root / "test-model-v1";
  fs::path part = root / "test-model-v1.tgz.part";
  test_support::ProgressEvents<ArchiveProgress> progress;

  // The host and the digest of the served archive, as the user sets them.
  void configure(const std::string& digest, std::optional<std::string> base = std::nullopt) {
    test_support::configure_model_host(base.value_or(backend.url() + "/models/"), "test-model-v1.tgz", digest);
  }
  // Serves `tgz` once and configures its digest.
  void serve(const std::string& tgz, bool with_length = true, std::size_t piece = 4096) {
    configure(test_support::sha256_hex(tgz));
    backend.script(kPath, Answer::streamed_in(tgz, piece, with_length));
  }
  Deps deps(CancellationToken cancel = CancellationToken::none(), Clock* clock = nullptr) {
    Deps d;
    d.emit = progress.sink();
    d.net.cancel = std::move(cancel);
    d.net.clock = clock;
    return d;
  }
  Res<fs::path> ensure(const Deps& d) { return ensure_cached(d, root, kSpec, lock_); }
  std::string url() const { return backend.url() + kPath; }

  DownloadLock lock_;
};

constexpr const char* kReady = R"({"phase":"ready","percent":100,"downloaded_bytes":0,"total_bytes":null})";

TEST_F(ArchiveDownload, ModelInPlaceAnswersAtOnceWithoutARequest) {
  fs::create_directories(model_dir);
  test_support::write_file(model_dir / "weights.bin", "w");
  test_support::write_file(model_dir / "vocab.json", "{}");
  auto r = ensure(deps());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, model_dir);
  ASSERT_EQ(progress.all().size(), 1u);
  EXPECT_EQ(progress.all()[0].name, "test-model-progress");
  EXPECT_EQ(progress.all()[0].text, kReady);
  EXPECT_TRUE(logs.contains(log::Level::info, "[test/download] model cached at: " + model_dir.string()));
  EXPECT_TRUE(backend.received().empty());
}

TEST_F(ArchiveDownload, DownloadsVerifiesAndUnpacksWithAndWithoutASize) {
  const std::string tgz = test_support::make_tgz(model_entries());
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "with a content length" : "without one");
    fs::remove_all(root);
    progress.clear();
    serve(tgz, sized, 512);
    auto r = ensure(deps());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(is_cached(model_dir, kSpec));
    EXPECT_EQ(test_support::read_file(model_dir / "vocab.json"), R"({"a":1})");
    EXPECT_FALSE(fs::exists(part));

    auto all = progress.all();
    ASSERT_GE(all.size(), 3u);
    const std::optional<std::uint64_t> total = sized ? std::optional<std::uint64_t>(tgz.size()) : std::nullopt;
    const std::optional<std::uint64_t> zero = sized ? std::optional<std::uint64_t>(0) : std::nullopt;
    EXPECT_EQ(all.front().p, (ArchiveProgress{Phase::Downloading, zero, 0, total, std::nullopt}));
    const std::string total_text = sized ? std::to_string(tgz.size()) : "null";
    EXPECT_EQ(all[all.size() - 2].text, R"({"phase":"extracting","percent":null,"downloaded_bytes":)" +
                                            std::to_string(tgz.size()) + R"(,"total_bytes":)" + total_text + "}");
    EXPECT_EQ(all.back().text, kReady);
    // With a size, a new whole percent each time; without one, no percent at all.
    std::optional<std::uint64_t> last;
    for (std::size_t i = 0; i + 2 < all.size(); ++i) {
      const ArchiveProgress& p = all[i].p;
      EXPECT_EQ(p.phase, Phase::Downloading);
      EXPECT_EQ(p.total_bytes, total);
      EXPECT_EQ(all[i].text.find("message"), std::string::npos);
      EXPECT_EQ(p.percent.has_value(), sized);
      if (!sized) continue;
      if (last) {
        EXPECT_GT(*p.percent, *last);
      }
      EXPECT_LE(*p.percent, 100u);
      last = p.percent;
    }
    if (sized) {
      EXPECT_EQ(last, 100u);
    }
    EXPECT_TRUE(logs.contains(log::Level::info, "[test/download] downloading " + url()));
    EXPECT_TRUE(logs.contains(log::Level::info, "[test/download] model ready"));
  }
}

// The progress rule on a virtual clock: without a size, at most one report per 100 ms however
// fast the pieces come; with one, a report per new whole percent and, where asked, a log line per
// rise of 10 points.
TEST(ArchiveProgressRule, ReportsAreBoundedByTheClockAndByWholePercents) {
  archive_fetch::Texts texts{.target = "t", .tag = "model_setup", .log_every_10_percent = true};
  VirtualClock clock;
  std::vector<archive_fetch::Progress> reports;
  archive_fetch::ProgressRule unsized(texts, clock, [&](const archive_fetch::Progress& p) { reports.push_back(p); });
  unsized.start(std::nullopt);
  for (int piece = 1; piece <= 100; ++piece) {
    clock.advance(std::chrono::milliseconds(30));
    unsized.advance(std::uint64_t(piece) * 1000);
  }
  ASSERT_EQ(reports.size(), 1u + 25u);  // the start, then every fourth piece (120 ms)
  for (const auto& p : reports) {
    EXPECT_FALSE(p.percent);
    EXPECT_FALSE(p.total_bytes);
  }
  EXPECT_EQ(reports[1].downloaded_bytes, 4000u);

  log::Capture logs;
  reports.clear();
  archive_fetch::ProgressRule sized(texts, clock, [&](const archive_fetch::Progress& p) { reports.push_back(p); });
  sized.start(100'003);
  for (std::uint64_t n = 7; n < 100'003; n += 7) sized.advance(n);
  sized.advance(100'003);
  ASSERT_EQ(reports.size(), 101u);  // 0, then 1 … 100 once each
  for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].percent, i);
  std::vector<std::string> lines;
  for (const auto& l : logs.find(log::Level::info, "[model_setup] downloaded ")) lines.push_back(l.message);
  std::vector<std::string> want;
  for (int pct = 10; pct <= 100; pct += 10) want.push_back("[model_setup] downloaded " + std::to_string(pct) + "%");
  EXPECT_EQ(lines, want);

  reports.clear();
  archive_fetch::ProgressRule empty(texts, clock, [&](const archive_fetch::Progress& p) { reports.push_back(p); });
  empty.start(0);
  empty.advance(10);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].percent, 0u);
}

TEST_F(ArchiveDownload, ZeroLengthSendsOnlyTheStartReport) {
  configure(test_support::sha256_hex(""));
  backend.script(kPath, Answer::streamed({}, /*with_length=*/true));
  auto r = ensure(deps());
  ASSERT_FALSE(r);
  auto downloading = progress.of(Phase::Downloading);
  ASSERT_EQ(downloading.size(), 1u);
  EXPECT_EQ(downloading[0].text, R"({"phase":"downloading","percent":0,"downloaded_bytes":0,"total_bytes":0})");
}

// Every failure reaches the caller with its text, after the warning and the "error" event with
// the same text.
TEST_F(ArchiveDownload, FailuresAreReportedWithTheirExactText) {
  const std::string good = test_support::make_tgz(model_entries());
  const std::string other_top = test_support::make_tgz(model_entries("other-name"));
  const std::string names = R"(["weights.bin", "vocab.json"])";
  auto empty_file = model_entries();
  empty_file[2].data.clear();
  const std::string with_empty = test_support::make_tgz(empty_file);
  int closed_port = 0;
  {
    FakeBackend gone;
    closed_port = gone.port();
  }
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/models/test-model-v1.tgz";
  const std::string wrong = std::string(64, 'a');

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string text;  // exact, or the start when `prefix`
    bool prefix = false;
    bool any_request = true;
    // Not fetchable by the settings: the model is missing, nothing failed, nothing is reported.
    bool not_configured = false;
  };
  const std::string missing = "[test/download] after extracting into " + model_dir.string() +
                              " required files are missing (expected: " + names + ")";
  std::vector<Case> cases = {
      {.name = "404",
       .arrange =
           [&] {
             configure(test_support::sha256_hex(good));
             backend.script(kPath, Answer::text(404, "gone"));
           },
       .text = "HTTP 404 Not Found while downloading " + url()},
      {.name = "wrong digest",
       .arrange =
           [&] {
             configure(wrong);
             backend.script(kPath, Answer::streamed_in(good, 1000, true));
           },
       .text = "[test/download] sha256 mismatch: expected " + wrong + ", got " + test_support::sha256_hex(good) + " (" +
               std::to_string(good.size()) + " bytes)"},
      {.name = "broken transfer",
       .arrange =
           [&] {
             configure(test_support::sha256_hex(good));
             Answer a = Answer::streamed_in(good, 1000, true);
             a.cut_after = 2;
             backend.script(kPath, a);
           },
       .text = "read response body: ",
       .prefix = true},
      {.name = "other top folder", .arrange = [&] { serve(other_top); }, .text = missing},
      {.name = "empty required file", .arrange = [&] { serve(with_empty); }, .text = missing},
      {.name = "not an archive",
       .arrange = [&] { serve(std::string(3000, 'x')); },
       .text = "extract tgz into " + root.string() + ": ",
       .prefix = true},
      {.name = "no server",
       .arrange =
           [&] {
             configure(test_support::sha256_hex(good), "http://127.0.0.1:" + std::to_string(closed_port) + "/models");
           },
       .text = "GET " + closed_url + ": ",
       .prefix = true,
       .any_request = false},
      {.name = "empty digest",
       .arrange =
           [&] {
             configure("");
             backend.script(kPath, Answer::streamed({good}, true));
           },
       .text = "no SHA-256 configured for test-model-v1.tgz",
       .any_request = false,
       .not_configured = true},
      {.name = "upper-case digest",
       .arrange =
           [&] {
             std::string d = test_support::sha256_hex(good);
             for (auto& ch : d) ch = char(std::toupper(static_cast<unsigned char>(ch)));
             configure(d);
             backend.script(kPath, Answer::streamed({good}, true));
           },
       .text = "no SHA-256 configured for test-model-v1.tgz",
       .any_request = false,
       .not_configured = true},
      {.name = "no host",
       .arrange = [&] { configure(test_support::sha256_hex(good), ""); },
       .text = "no model host configured for test-model-v1.tgz",
       .any_request = false,
       .not_configured = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "data");
    progress.clear();
    logs.clear();
    const std::size_t requests = backend.count(kPath);
    c.arrange();
    auto r = ensure(deps());
    ASSERT_FALSE(r);
    const std::string text = r.error().to_string();
    if (c.prefix) {
      EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
      EXPECT_GT(text.size(), c.text.size()) << "the cause follows";
    } else {
      EXPECT_EQ(text, c.text);
    }
    // Whatever failed, nothing of the attempt stays: no partial file, no unpacking folder, no model.
    EXPECT_EQ(fs::exists(root) ? std::distance(fs::directory_iterator(root), fs::directory_iterator()) : 0, 0);
    EXPECT_EQ(backend.count(kPath) > requests, c.any_request);
    EXPECT_EQ(archive_fetch::is_not_configured(r.error()), c.not_configured);
    EXPECT_EQ(progress.of(Phase::Ready).size(), 0u);
    if (c.not_configured) {
      EXPECT_TRUE(progress.all().empty());
      EXPECT_TRUE(logs.find(log::Level::warn, "[test/download]").empty());
      continue;
    }
    auto all = progress.all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().text, json::to_text(ArchiveProgress{Phase::Error, std::nullopt, 0, std::nullopt, text}));
    EXPECT_TRUE(logs.contains(log::Level::warn, "[test/download] download failed: " + text));
  }
}

// An incomplete folder (a required file empty, missing, or a folder by that name) is not the model:
// the next call removes it whole and downloads again.
TEST_F(ArchiveDownload, IncompleteModelFolderIsReplacedWhole) {
  const std::string tgz = test_support::make_tgz(model_entries());
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    fs::remove_all(root);
    logs.clear();
    fs::create_directories(model_dir / "leftover");
    test_support::write_file(model_dir / "weights.bin", variant == 0 ? "" : "w");
    if (variant == 2) fs::create_directories(model_dir / "vocab.json");
    EXPECT_FALSE(is_cached(model_dir, kSpec));
    serve(tgz);
    auto r = ensure(deps());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(is_cached(model_dir, kSpec));
    EXPECT_FALSE(fs::exists(model_dir / "leftover"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "[test/download] removing stale " + model_dir.string()));
  }
}

// Two callers at once: one download; the second waits for the lock, finds the model and is ready too.
TEST_F(ArchiveDownload, ConcurrentCallersDownloadOnce) {
  const std::string tgz = test_support::make_tgz(model_entries());
  configure(test_support::sha256_hex(tgz));
  backend.set_fallback(kPath, Answer::streamed_in(tgz, 2048, true).paced(std::chrono::milliseconds(10)));
  std::vector<Res<fs::path>> results(2, unexpected(Error("not run")));
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) callers.emplace_back([&, i] { results[i] = ensure(deps()); });
  for (auto& t : callers) t.join();
  for (auto& r : results) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, model_dir);
  }
  EXPECT_EQ(backend.count(kPath), 1u);
  EXPECT_EQ(progress.of(Phase::Ready).size(), 2u);
}

// Entries that would leave the cache root are not written; the rest of the archive is.
TEST_F(ArchiveDownload, HostileEntriesWriteNothingOutsideTheCacheRoot) {
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  auto entries = model_entries();
  entries.push_back(TarEntry::file("../escaped.txt", "x"));
  entries.push_back(TarEntry::file("test-model-v1/../../escaped2.txt", "x"));
  entries.push_back(TarEntry::file((outside / "absolute.txt").string(), "x"));
  serve(test_support::make_tgz(entries));
  auto r = ensure(deps());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root.parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(tmp / "escaped2.txt"));
  EXPECT_EQ(logs.find(log::Level::warn, "[test/download] skipped archive entry").size(), 3u);
}

// A verified archive still writes only what a model is: files and folders, within a total and an
// entry count. Anything else fails the archive, and the attempt leaves nothing behind.
TEST_F(ArchiveDownload, ArchivesThatAreNotJustFilesOrUnpackTooMuchAreRefusedWhole) {
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  auto with = [](TarEntry extra) {
    auto e = model_entries();
    e.push_back(std::move(extra));
    return e;
  };
  auto many = model_entries();
  for (int i = 0; i < 1000; ++i) many.push_back(TarEntry::file("test-model-v1/f" + std::to_string(i), "x"));
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string error;  // what the unpacking failure says
  };
  const std::vector<Case> cases = {
      {"symbolic link", with(TarEntry::symlink("test-model-v1/link", outside.string())),
       "unsupported entry kind: \"test-model-v1/link\""},
      {"hard link", with(TarEntry::hardlink("test-model-v1/hard", "test-model-v1/vocab.json")),
       "unsupported entry kind: \"test-model-v1/hard\""},
      {"device or pipe", with(TarEntry::fifo("test-model-v1/pipe")), "unsupported entry kind: \"test-model-v1/pipe\""},
      {"too many entries", many, "more than 1000 entries in the archive"},
      // 80 MiB of zeros packs into a few tens of KiB: a bomb, far past four times the archive.
      {"unpacks too big", with(TarEntry::file("test-model-v1/zeros", std::string(80u << 20, '\0'))),
       "the archive unpacks to more than "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "data");
    serve(test_support::make_tgz(c.entries));
    auto r = ensure(deps());
    ASSERT_FALSE(r);
    const std::string text = r.error().to_string();
    EXPECT_EQ(text.rfind("extract tgz into " + root.string() + ": " + c.error, 0), 0u) << text;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(root)) << "the attempt left something in the cache";
  }
}

// The body is bounded by the archive's limit (a setting beside the digest): an announced size over
// it is refused before anything is written, an unannounced one is cut at the limit.
TEST_F(ArchiveDownload, ABodyOverTheArchiveLimitIsRefused) {
  const std::string tgz = test_support::make_tgz(model_entries());
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "announced" : "unannounced");
    fs::remove_all(tmp / "data");
    serve(tgz, sized, 512);
    ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.model_host->max_bytes["test-model-v1.tgz"] = 1000; }));
    auto r = ensure(deps());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind("the archive is larger than its limit of 1000 bytes", 0), 0u)
        << r.error().to_string();
    EXPECT_TRUE(!fs::exists(root) || fs::is_empty(root));
  }
}

// A host that stops sending ends the transfer once it has been slower than the floor for the
// window, with a clear reason, instead of holding the set-up for a long overall limit.
TEST_F(ArchiveDownload, AStalledHostEndsTheTransferAfterTheWindow) {
  const std::string tgz = test_support::make_tgz(model_entries());
  configure(test_support::sha256_hex(tgz));
  Answer a = Answer::streamed_in(tgz, 1024, true);
  auto stalled = a.hold_at(2, [] {});
  backend.script(kPath, a);
  Deps d = deps();
  d.stall_window = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  auto r = ensure(d);
  stalled->store(true);
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(r.error().to_string(), "read response body: the transfer stalled: less than 1024 bytes a second for 1 s");
  EXPECT_TRUE(fs::is_empty(root));
}

// A caller that waited through another's failed attempt answers with that failure rather than
// starting a second transfer straight away; a later call tries again.
TEST_F(ArchiveDownload, ASecondCallerSharesTheFirstAttemptsFailure) {
  const std::string tgz = test_support::make_tgz(model_entries());
  configure(test_support::sha256_hex(tgz));
  Answer broken = Answer::streamed_in(tgz, 1024, true);
  broken.cut_after = 3;
  auto release = broken.hold_at(1, [] {});
  backend.script(kPath, broken);
  Res<fs::path> first = unexpected(Error("not run"));
  std::thread caller([&] { first = ensure(deps()); });
  ASSERT_TRUE(
      test_support::eventually([&] { return backend.count(kPath) == 1 && lock_.busy(); }, std::chrono::seconds(20)));
  Res<fs::path> second = unexpected(Error("not run"));
  std::thread waiter([&] { second = ensure(deps()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the waiter reaches the lock
  release->store(true);
  caller.join();
  waiter.join();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), first.error().to_string());
  EXPECT_EQ(backend.count(kPath), 1u);
  // One report of the failure, from the attempt's own caller.
  EXPECT_EQ(progress.of(Phase::Error).size(), 1u);

  serve(tgz);
  auto later = ensure(deps());
  ASSERT_TRUE(later) << later.error().to_string();
  EXPECT_EQ(backend.count(kPath), 2u);
}

// What a killed attempt leaves (its partial file, its unpacking folder, or an older build's model
// folder unpacked in place beside them) is not the model; the next attempt removes it all, and a
// model placed by hand afterwards counts.
TEST_F(ArchiveDownload, LeftoversOfAKilledAttemptAreNotTheModelAndAreRemoved) {
  const fs::path staging = root / "test-model-v1.unpacking";
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "killed during the transfer" : "killed while unpacking in place");
    fs::remove_all(tmp / "data");
    logs.clear();
    fs::create_directories(staging / "test-model-v1");
    test_support::write_file(part, "half an archive");
    test_support::write_file(staging / "test-model-v1" / "weights.bin", "trunc");
    if (variant == 1) {
      fs::create_directories(model_dir);
      test_support::write_file(model_dir / "weights.bin", "trunc");
      test_support::write_file(model_dir / "vocab.json", "{}");
    }
    EXPECT_FALSE(is_cached(model_dir, kSpec));
    configure("");  // this build's normal state: nothing to fetch from
    auto r = ensure(deps());
    ASSERT_FALSE(r);
    EXPECT_TRUE(archive_fetch::is_not_configured(r.error())) << r.error().to_string();
    EXPECT_TRUE(fs::is_empty(root));

    fs::create_directories(model_dir);
    test_support::write_file(model_dir / "weights.bin", "w");
    test_support::write_file(model_dir / "vocab.json", "{}");
    auto placed = ensure(deps());
    ASSERT_TRUE(placed) << placed.error().to_string();
  }
}

// Quitting stops the transfer at its next piece and removes the partial file.
TEST_F(ArchiveDownload, CancelStopsTheTransferAtTheNextPiece) {
  const std::string tgz = test_support::make_tgz(model_entries());
  configure(test_support::sha256_hex(tgz));
  CancellationToken cancel;
  Answer a = Answer::streamed_in(tgz, 1024, true);
  // The cancel must come after the client has the reply's head and first piece, not race it.
  auto stopped = a.hold_at(3, [cancel, part = part]() mutable {
    test_support::eventually([&] { return fs::exists(part); }, std::chrono::seconds(20));
    cancel.cancel();
  });
  backend.script(kPath, a);
  auto r = ensure(deps(cancel));
  *stopped = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("read response body: ", 0), 0u) << r.error().to_string();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(model_dir));
}

}  // namespace
}  // namespace app_lib::archive_download
