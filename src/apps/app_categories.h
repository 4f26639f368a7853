#pragma once
// The application-category table of app_categories.json, kept complete from a built-in table.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_identifier.h"

namespace app_lib::app_categories {

using CategoryMap = std::map<std::string, std::vector<AppEntry>>;

// default_non_work_categories() and serialize_config_pretty() live with the record types.
CategoryMap build_builtin_table();
// The built-in categories in the order in which they are built.
const std::vector<std::string>& builtin_category_order();
AppCategoriesConfig builtin_config();

// Adds to `cfg` every built-in category and name it lacks; true when anything was added.
bool merge_builtin(AppCategoriesConfig& cfg);

// The table of `data_dir`/app_categories.json completed from the built-in table. Never fails:
// a missing file is written with the built-in table; a file that cannot be read or parsed is
// moved aside (app_categories.json.corrupted-<unix seconds>) and the built-in table written in
// its place; a merge that added names is written back. Write failures are ignored.
AppCategoriesConfig load_categories_config(const std::filesystem::path& data_dir);

// The table for a caller that asks on every capture tick: load_categories_config runs again only
// when app_categories.json changed (another file, size, or change time) or the folder did, so the
// user's edits still count at the next tick. Not thread-safe: one owner, or its lock.
class CategoriesFile {
 public:
  const AppCategoriesConfig& get(const std::filesystem::path& data_dir);

 private:
  struct Stamp {
    unsigned long long dev = 0, ino = 0;
    long long size = 0, mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  static std::optional<Stamp> stamp_of(const std::filesystem::path& file);

  std::filesystem::path dir_;
  std::optional<Stamp> stamp_;  // of the file the table was loaded from; none: load again
  AppCategoriesConfig cfg_;
};

// The category that lists `app` (names compared after full Unicode lower-casing), or "other".
// The answer is the same on every run: categories the user added are visited first (by name),
// then the built-in ones in built-in order; within that order a category where the user put the
// name beats one where the built-in table put it.
const std::string& get_category(const AppCategoriesConfig& cfg, std::string_view app);

}  // namespace app_lib::app_categories
