#pragma once
// Keeps the data folder within the user's storage limit: prunes old heartbeat rows, deletes whole
// days (rows and screenshots, oldest first, never today) while the folder is over the limit, and
// reclaims free database pages now and then.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "sqlite/key_source.h"

namespace app_lib::storage {

// Set by the OCR consumer (compare-and-set false → true) when it starts a cleanup job; cleared by
// the job whatever its outcome. At most one cleanup runs at a time.
std::atomic<bool>& cleanup_running();

// When the cleanup last reclaimed free pages (Unix seconds of the last successful VACUUM, 0 for
// none). Owned by whoever runs the cleanups and kept across runs: that bounds VACUUM to once a
// week per owner (the application keeps one for its lifetime).
struct VacuumRecord {
  std::atomic<int64_t> last{0};
};

struct CleanupOptions {
  int64_t now = 0;  // Unix seconds; 0 reads the clock
  uint64_t vacuum_min_free_bytes = 1ull << 30;
};

// Returns an error only when a day's screenshot folder cannot be removed.
// `keys` opens records.db (the application passes db_key::default_source()).
Res<void> cleanup_old_data(const std::filesystem::path& data_dir, const sqlite::KeySource& keys, uint64_t limit_bytes,
                           VacuumRecord& vacuum, const CleanupOptions& options = {});

// Recursive size of a folder in bytes. Symbolic links are never followed (a link counts as
// nothing), so a link cannot pull outside data in or loop; unreadable entries count 0.
uint64_t dir_size(const std::filesystem::path& path);

// The folder's size as the cleanup measures it: every file, with records.db counted by its used
// pages (0 when records.db cannot be opened).
uint64_t measured_size(const std::filesystem::path& data_dir, const sqlite::KeySource& keys);

// "YYYY-MM-DD" with digits only (the only day-folder names the cleanup touches).
bool is_day_name(std::string_view name);

// The names the capture gives its screenshot files: "HH-MM-SS.webp" for a frame, "HH-MM-SS-N.webp"
// for a band of one (digits only). Nothing else in a day folder is ever deleted: the data folder
// may be one the user also keeps files in.
bool is_screenshot_name(std::string_view name);

// Deletes the screenshot files of the capture in `day_folder` (plain files with is_screenshot_name;
// links are never followed or removed), then the folder itself when that left it empty. A folder
// that is a link, or that belongs to another user, is left alone. Answers how many files went, or
// the first failure to delete one.
Res<size_t> remove_day_screenshots(const std::filesystem::path& day_folder);

// The local calendar day of a Unix time, "%Y-%m-%d".
std::string local_day(int64_t unix_seconds);

}  // namespace app_lib::storage
