#pragma once
// A data folder as two weeks of use leave it, written through the modules' own writers: records
// with their screenshots for the last hours, and analytics rows (daily metrics, the hour x weekday
// grid, analysed hours with their anchors, goals, entities, episodes). Invented applications and
// people only.
//
//   auto seeded = test_support::seed_data_folder(dir, keys.source(), std::chrono::system_clock::now());
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sqlite/key_source.h"

namespace test_support {

struct SeededData {
  std::string today;              // local "%Y-%m-%d" of `now`
  std::vector<std::string> days;  // the days with analytics rows, oldest first, `today` last
  std::vector<int> hours;         // today's hours with records and an analysed slot
  std::int64_t records = 0;
  std::vector<std::string> entities;  // canonical names
  std::vector<std::string> goals;     // labels of today's goals
};

// Throws on any failure to write.
SeededData seed_data_folder(const std::filesystem::path& data_dir, const app_lib::sqlite::KeySource& keys,
                            std::chrono::system_clock::time_point now);

// Settings of a user past the first-run set-up and the tour (under $HOME), so the main window
// opens on its views.
void settle_first_run();

}  // namespace test_support
