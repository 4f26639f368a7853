#pragma once
// Writes episode_expansions rows the way the episode expander does (insert or replace of the
// whole row), for tests of the readers.
#include <string>

#include "analytics/db/episodes.h"
#include "sqlite/sqlite_db.h"

namespace db_test {

inline app_lib::analytics_db::EpisodeExpansionRow episode(std::string date, uint32_t hour, int64_t rank,
                                                          std::string status = "ok") {
  app_lib::analytics_db::EpisodeExpansionRow r;
  r.date = std::move(date);
  r.hour = hour;
  r.anchor_rank = rank;
  r.status = std::move(status);
  r.attempts = 1;
  r.computed_at = 1'740'000'000;
  return r;
}

inline void write_episode(app_lib::sqlite::Connection& c, const app_lib::analytics_db::EpisodeExpansionRow& r) {
  auto x = app_lib::sqlite::execute(
      c,
      "INSERT OR REPLACE INTO episode_expansions (date, hour, anchor_rank, status, title, gist, what_done_json, "
      "entities_json, open_questions_json, attempts, computed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      r.date, int64_t{r.hour}, r.anchor_rank, r.status, r.title, r.gist, r.what_done_json, r.entities_json,
      r.open_questions_json, r.attempts, r.computed_at);
  if (!x) throw std::runtime_error(x.error().message);
}

// The same write without the full-text triggers, which reject lists that are not valid JSON: the
// state of rows stored before those triggers existed.
inline void write_episode_unindexed(app_lib::sqlite::Connection& c,
                                    const app_lib::analytics_db::EpisodeExpansionRow& r) {
  auto drop = c.exec(
      "DROP TRIGGER IF EXISTS episode_expansions_fts_ai; DROP TRIGGER IF EXISTS episode_expansions_fts_bi;");
  if (!drop) throw std::runtime_error(drop.error().message);
  write_episode(c, r);
}

}  // namespace db_test
