#include "records/storage_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/local_time.h"
#include "base/logging.h"
#include "records/records_db.h"

namespace fs = std::filesystem;

namespace app_lib::storage {

namespace {

constexpr std::string_view kTarget = "app_lib::storage";
constexpr int64_t kHeartbeatKeepSec = 5 * 86400;
constexpr int64_t kVacuumEverySec = 604800;

uint64_t mb(uint64_t bytes) { return bytes / 1000000; }

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

uint64_t file_bytes(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return 0;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

int64_t pragma_int(records_db::Connection& conn, const char* sql, int64_t fallback) {
  auto v = sqlite::query_int64(conn, sql);
  if (!v || !*v) return fallback;
  return **v;
}

// Bytes the records database really holds: its used pages. Deleting rows frees pages but does not
// shrink the file, so measuring the file would make every deleted day look useless and the loop
// would go on to the next day, and the next.
struct RecordsUse {
  uint64_t files = 0;  // records.db with its -wal and -shm as they lie on disk
  uint64_t used = 0;   // used pages times page size
};

RecordsUse records_use(records_db::Connection& conn, const fs::path& data_dir) {
  RecordsUse u;
  for (const char* name : {"records.db", "records.db-wal", "records.db-shm"}) u.files += file_bytes(data_dir / name);
  const int64_t pages = pragma_int(conn, "PRAGMA page_count", -1);
  const int64_t free_pages = pragma_int(conn, "PRAGMA freelist_count", 0);
  const int64_t page_size = pragma_int(conn, "PRAGMA page_size", 4096);
  if (pages < 0 || page_size <= 0 || free_pages < 0 || free_pages > pages) {
    u.used = u.files;  // cannot tell: count the files as they are
  } else {
    u.used = static_cast<uint64_t>(pages - free_pages) * static_cast<uint64_t>(page_size);
  }
  return u;
}

// The folder's size with the records database counted by its used pages.
uint64_t measure(records_db::Connection& conn, const fs::path& data_dir) {
  const uint64_t total = dir_size(data_dir);
  const RecordsUse u = records_use(conn, data_dir);
  const uint64_t rest = total > u.files ? total - u.files : 0;
  return rest + u.used;
}

}  // namespace

std::atomic<bool>& cleanup_running() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool is_day_name(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool is_screenshot_name(std::string_view s) {
  constexpr std::string_view kExt = ".webp";
  if (!s.ends_with(kExt)) return false;
  s.remove_suffix(kExt.size());
  auto digits = [](std::string_view d) {
    if (d.empty()) return false;
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (s.size() < 8 || s[2] != '-' || s[5] != '-') return false;
  if (!digits(s.substr(0, 2)) || !digits(s.substr(3, 2)) || !digits(s.substr(6, 2))) return false;
  if (s.size() == 8) return true;
  return s[8] == '-' && s.size() <= 12 && digits(s.substr(9));
}

Res<size_t> remove_day_screenshots(const fs::path& day_folder) {
  struct stat st {};
  if (::lstat(day_folder.c_str(), &st) != 0) return size_t{0};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return size_t{0};
  size_t removed = 0;
  std::error_code ec;
  std::vector<fs::path> ours;
  for (fs::directory_iterator it(day_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    auto est = it->symlink_status(e2);
    if (e2 || !fs::is_regular_file(est)) continue;
    if (is_screenshot_name(it->path().filename().string())) ours.push_back(it->path());
  }
  if (ec) return unexpected(Error("cannot list " + day_folder.string() + ": " + ec.message()));
  for (const auto& f : ours) {
    if (::unlink(f.c_str()) != 0 && errno != ENOENT)
      return unexpected(Error("cannot delete " + f.string() + ": " + std::generic_category().message(errno)));
    ++removed;
  }
  (void)::rmdir(day_folder.c_str());  // only when nothing else is left in it
  return removed;
}

std::string local_day(int64_t unix_seconds) { return local_time::day(unix_seconds); }

uint64_t dir_size(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::is_directory(st)) return 0;
  uint64_t total = 0;
  fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    auto est = it->symlink_status(e2);
    if (e2 || fs::is_symlink(est)) continue;
    if (fs::is_directory(est)) {
      total += dir_size(it->path());
    } else if (fs::is_regular_file(est)) {
      auto n = it->file_size(e2);
      if (!e2) total += n;
    }
  }
  return total;
}

uint64_t measured_size(const fs::path& data_dir, const sqlite::KeySource& keys) {
  auto conn = records_db::open_db(data_dir, keys);
  if (!conn) return 0;
  return measure(*conn, data_dir);
}

Res<void> cleanup_old_data(const fs::path& data_dir, const sqlite::KeySource& keys, uint64_t limit_bytes,
                           VacuumRecord& vacuum, const CleanupOptions& options) {
  auto conn = records_db::open_db(data_dir, keys);
  if (!conn) return {};
  const int64_t now = options.now != 0 ? options.now : static_cast<int64_t>(std::time(nullptr));

  // 1. Heartbeats older than five days.
  const std::string cutoff = local_day(now - kHeartbeatKeepSec);
  if (auto r = sqlite::execute(*conn, "DELETE FROM ocr_records WHERE is_keyframe = 0 AND date < ?1", cutoff); !r) {
    log::warn(kTarget, "Cleanup: heartbeat prune failed: {}", r.error().message);
  } else if (const int64_t n = conn->changes(); n > 0) {
    log::info(kTarget, "Cleanup: pruned {} heartbeat rows older than {} ({} days)", n, cutoff, 5);
  }

  // 2. Whole days while over the limit.
  uint64_t size = measure(*conn, data_dir);
  if (size > limit_bytes) {
    auto days = records_db::list_record_dates(*conn);
    const bool days_known = days.has_value();
    const std::vector<std::string> list = days_known ? std::move(*days) : std::vector<std::string>{};
    const fs::path shots = data_dir / "screenshots";
    // A linked screenshots folder would lead the removals outside the data folder.
    const bool shots_usable = !is_link(shots);
    const std::string today = local_day(now);

    // What deleting days can never free (databases other than records, model caches, other
    // files). When that alone is over the limit, deleting history would not help.
    const uint64_t capture_bytes = records_use(*conn, data_dir).used + (shots_usable ? dir_size(shots) : 0);
    const uint64_t fixed = size > capture_bytes ? size - capture_bytes : 0;
    if (fixed >= limit_bytes) {
      log::warn(kTarget,
                "Cleanup: ~{} MB of the data folder is not capture history (limit ~{} MB); no day "
                "deleted",
                mb(fixed), mb(limit_bytes));
    } else {
      for (const auto& day : list) {
        if (day == today) continue;
        (void)sqlite::execute(*conn, "DELETE FROM ocr_records WHERE date = ?1", day);
        if (shots_usable && is_day_name(day)) {
          if (auto r = remove_day_screenshots(shots / day); !r) return unexpected(std::move(r).error());
        }
        const uint64_t now_size = measure(*conn, data_dir);
        log::info(kTarget, "Cleanup: removed {} — storage now ~{} MB", day, mb(now_size));
        size = now_size;
        // A day whose deletion freed no whole page (a small one) does not mean the next one
        // cannot help: go on while over the limit; the list bounds the loop.
        if (size <= limit_bytes) break;
      }
    }

    // 3. Orphan day folders. Without the list of days, every folder would look orphaned.
    if (days_known && shots_usable) {
      const std::set<std::string> known(list.begin(), list.end());
      std::error_code ec;
      fs::directory_iterator it(shots, ec);
      if (!ec) {
        std::vector<fs::path> orphans;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
          if (ec) break;
          const std::string name = it->path().filename().string();
          if (!is_day_name(name) || known.count(name) || name == today) continue;
          std::error_code e2;
          auto st = it->symlink_status(e2);
          if (e2 || !fs::is_directory(st)) continue;
          orphans.push_back(it->path());
        }
        for (const auto& o : orphans) {
          (void)remove_day_screenshots(o);
          log::info(kTarget, "Cleanup: removed orphan screenshots/{}", o.filename().string());
        }
      }
    }
  }

  // 4. Free pages, at most once a week per owner of `vacuum`.
  int64_t free_pages = pragma_int(*conn, "PRAGMA freelist_count", 0);
  if (free_pages < 0) free_pages = 0;
  int64_t page_size = pragma_int(*conn, "PRAGMA page_size", 4096);
  if (page_size < 0) page_size = 0;
  const uint64_t reclaimable = static_cast<uint64_t>(free_pages) * static_cast<uint64_t>(page_size);
  if (reclaimable >= options.vacuum_min_free_bytes) {
    const int64_t last = vacuum.last.load();
    if (last == 0 || now - last >= kVacuumEverySec) {
      if (auto r = conn->exec("VACUUM"); r) {
        vacuum.last.store(now);
        log::info(kTarget, "Cleanup: VACUUM done (~{} MB of free pages reclaimed)", mb(reclaimable));
      } else {
        log::warn(kTarget, "Cleanup: VACUUM skipped: {}", r.error().message);
      }
    }
  }
  return {};
}

}  // namespace app_lib::storage
