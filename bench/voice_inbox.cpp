// The voice-note side of the surface and the inbox scanner. Targets (with 8 cores or more; with
// fewer the figures are reported only):
//   BM_EntityNoteIndex  build_entity_note_index over 2,000 finished notes naming 10 entities each,
//                       against 20,000 entities in the wiki: at most 300 ms on one core (one lookup
//                       per distinct name);
//   BM_InboxLedgeredPass an inbox pass over 1,000 files already in the ledger: at most 50 ms, with
//                       no file of the folder opened (watched with inotify: metadata only).
//
//   build/bench_voice_inbox
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proc_figures.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "base/clock.h"
#include "base/task_pool.h"
#include "base/text_util.h"
#include "voice_notes/inbox/ledger.h"
#include "voice_notes/inbox/scanner.h"
#include "voice_notes/enrich_pass.h"
#include "voice_notes/note_index.h"
#include "voice_notes/store.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::audio_notes;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kKey(64, '9');
const sqlite::KeySource kKeys{[]() -> Res<bool> { return true; }, []() -> Res<std::string> { return kKey; }};

bool targets_apply() { return std::thread::hardware_concurrency() >= 8; }

using bench_proc::load_1m;

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The index as one plain lookup per mention files it, without memo or grouped lookups; the timed
// build must equal it.
resurrect::EntityNoteIndex one_lookup_per_mention(sqlite::Connection& conn) {
  resurrect::EntityNoteIndex index;
  auto notes = store::load_entity_notes(conn);
  must(bool(notes), "notes");
  for (const auto& n : *notes) {
    std::string title(text_util::trim_unicode(n.title));
    if (title.empty()) title = "Voice note";
    for (const std::string& name : enrich::entity_names(n.entities_json)) {
      std::string key = text_util::to_lower_unicode(name);
      auto found = analytics_db::find_entity_by_name_fuzzy(conn, name, 0);
      if (found && *found && !text_util::trim_unicode((*found)->row.definition).empty() &&
          (*found)->row.sources_count > 0)
        key = text_util::to_lower_unicode((*found)->row.canonical_name);
      auto& hits = index[key];
      if (std::none_of(hits.begin(), hits.end(), [&](const resurrect::NoteHit& h) { return h.id == n.id; }))
        hits.push_back({n.id, title, n.captured_at});
    }
  }
  return index;
}

void BM_EntityNoteIndex(benchmark::State& state) {
  test_support::TempDir dir;
  auto c = analytics_db::open_db(dir.path(), kKeys);
  if (!c) return state.SkipWithError(c.error().to_string().c_str());
  auto& conn = *c;
  std::mt19937 rng(17);
  std::set<std::string> distinct;
  {
    must(bool(sqlite::execute(conn, "BEGIN")), "begin");
    for (int i = 0; i < 20'000; ++i) {
      analytics_db::EntityRow e;
      e.canonical_name = fmt::format("Entity {:05}", i);
      e.entity_type = i % 3 ? "project" : "person";
      e.sources_count = 1 + i % 4;
      e.definition = i % 5 ? fmt::format("What entity {} is about.", i) : "";
      must(bool(analytics_db::upsert_entity(conn, e)), "entity");
    }
    for (int n = 0; n < 2'000; ++n) {
      store::NewAudioNote note;
      note.content_hash = fmt::format("h{}", n);
      note.captured_at = 1'700'000'000 + n * 600;
      auto id = store::insert_note(conn, note);
      must(bool(id), "note");
      must(bool(store::save_transcript(conn, *id, "words", 1000, store::ProcessStatus::Transcribed)), "transcript");
      std::string entities = "[";
      for (int k = 0; k < 10; ++k) {
        // Mostly wiki names (in other cases too), a few the wiki does not know.
        const int pick = int(rng() % 6000);
        std::string name = pick < 5000 ? fmt::format("Entity {:05}", pick * 4) : fmt::format("Stranger {}", pick);
        if (k % 3 == 1) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        distinct.insert(name);
        entities += fmt::format(R"({}{{"name":"{}","type":"project"}})", k ? "," : "", name);
      }
      entities += "]";
      must(bool(store::apply_sense(conn, *id, fmt::format("Note {}", n), "gist", entities, "[]", std::nullopt)),
           "sense");
    }
    must(bool(sqlite::execute(conn, "COMMIT")), "commit");
  }
  std::vector<double> ms;
  resurrect::EntityNoteIndex index;
  for (auto _ : state) {
    const auto t0 = Steady::now();
    index = resurrect::build_entity_note_index(conn);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  const std::size_t keys = index.size();
  const bool same = index == one_lookup_per_mention(conn);
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  state.counters["target_ms"] = 300;
  state.counters["distinct_names"] = double(distinct.size());
  state.counters["index_keys"] = double(keys);
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = targets_apply() ? 1 : 0;
  state.counters["same_as_single_lookups"] = same ? 1 : 0;
  fmt::print(
      "note index: median {:.1f} ms, max {:.1f} ms (target 300); {} distinct names, {} keys, {} single "
      "lookups; load average {:.2f}\n",
      ms[ms.size() / 2], ms.back(), distinct.size(), keys, same ? "same as" : "DIFFERENT FROM", load_1m());
  if (!same) state.SkipWithError("the index differs from one lookup per mention");
}

// Opens of files inside `folder` (not of the folder itself) since the watch began.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int drain() {
    int files = 0;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return files;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0 && !(e->mask & IN_ISDIR)) ++files;
        p += sizeof(inotify_event) + e->len;
      }
    }
  }

 private:
  int fd_;
};

void BM_InboxLedgeredPass(benchmark::State& state) {
  test_support::TempDir dir;
  const fs::path data = dir / "data", folder = dir / "inbox";
  fs::create_directories(data);
  fs::create_directories(folder);
  const std::vector<std::string> exts = {"m4a", "wav", "mp3", "opus", "aac"};
  inbox::ledger::Ledger seen;
  const int64_t now = system_clock().unix_seconds();
  for (int i = 0; i < 1000; ++i) {
    const fs::path p = folder / fmt::format("Recording {:04}.{}", i, exts[i % exts.size()]);
    std::ofstream(p, std::ios::binary) << std::string(2048 + i, 'a');
    struct stat st {};
    must(::stat(p.c_str(), &st) == 0, "stat");
    seen.mark(p, uint64_t(st.st_size), inbox::mtime_unix(st, now));
  }
  must(bool(seen.save(data)), "ledger");

  runtime::Runtime rt;
  inbox::InboxDeps deps;
  deps.keys = kKeys;
  deps.rt = &rt;
  int imports = 0;
  deps.import_file = [&](const fs::path&, const fs::path&, std::optional<int64_t>) -> Res<ingest::IngestOutcome> {
    ++imports;
    return unexpected(Error("not expected"));
  };
  deps.start_drain = [](const fs::path&) {};
  OpenWatch watch(folder);
  if (!watch.ok()) return state.SkipWithError("inotify");
  std::vector<double> ms;
  int opened = 0;
  std::int64_t added = 0;
  for (auto _ : state) {
    watch.drain();
    const auto t0 = Steady::now();
    auto status = inbox::import_pass(deps, data, folder, false);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    opened += watch.drain();
    added += status.added;
  }
  rt.shutdown();
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  state.counters["target_ms"] = 50;
  state.counters["files_opened"] = opened;
  state.counters["imports"] = imports;
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = targets_apply() ? 1 : 0;
  fmt::print(
      "inbox pass over 1,000 ledgered files: median {:.1f} ms, max {:.1f} ms (target 50); {} files opened, "
      "{} imports, {} added; load average {:.2f}\n",
      ms[ms.size() / 2], ms.back(), opened, imports, added, load_1m());
  if (opened > 0 || imports > 0) state.SkipWithError("a ledgered file was opened or imported");
}

}  // namespace

BENCHMARK(BM_EntityNoteIndex)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InboxLedgeredPass)->Unit(benchmark::kMillisecond)->Iterations(20);
