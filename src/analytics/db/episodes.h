#pragma once
// Episode notes in analytics.db: one episode_expansions row per analysed anchor, the resolved
// marks of their open questions, and full-text search over the notes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics_db {

// The exact image of one episode_expansions row; the three JSON columns are kept as text.
struct EpisodeExpansionRow {
  std::string date;
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  std::string status;  // "ok" marks a finished note
  std::optional<std::string> title;
  std::optional<std::string> gist;
  std::string what_done_json = "[]";
  std::string entities_json = "[]";
  std::string open_questions_json = "[]";
  int64_t attempts = 0;
  int64_t computed_at = 0;
  bool operator==(const EpisodeExpansionRow&) const = default;
};

struct EpisodeKey {
  std::string date;
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  bool operator==(const EpisodeKey&) const = default;
};

struct OpenQuestionRow {
  std::string date;
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  std::string text;
  std::string hash;  // context_memory::question_hash of text
  bool operator==(const OpenQuestionRow&) const = default;
};

struct ExpansionSearchRow {
  std::string date;
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  std::optional<std::string> title;
  std::optional<std::string> gist;
  std::string what_done_json;
  std::string entities_json;
  std::string open_questions_json;
  std::string snippet;
  bool operator==(const ExpansionSearchRow&) const = default;
};

Res<std::optional<EpisodeExpansionRow>> load_episode_expansion(sqlite::Connection& conn, std::string_view date,
                                                               uint32_t hour, int64_t anchor_rank);
// Insert or replace of the whole row (the eleven columns; other columns get their defaults).
Res<void> save_episode_expansion(sqlite::Connection& conn, const EpisodeExpansionRow& row);
Res<std::vector<EpisodeExpansionRow>> load_episode_expansions_for_date(sqlite::Connection& conn, std::string_view date);
// Finished episodes, newest date and hour first, lowest rank first within an hour.
Res<std::vector<EpisodeExpansionRow>> load_recent_episode_expansions(sqlite::Connection& conn, int64_t limit);
// (date, number of finished episodes), newest first.
Res<std::vector<std::pair<std::string, int64_t>>> list_expansion_dates(sqlite::Connection& conn);
// The same for the newest `limit` dates only, or for the dates from..to (inclusive): the date index
// is read no further than they reach.
Res<std::vector<std::pair<std::string, int64_t>>> list_expansion_dates(sqlite::Connection& conn, int64_t limit);
Res<std::vector<std::pair<std::string, int64_t>>> list_expansion_dates_between(sqlite::Connection& conn,
                                                                               std::string_view from,
                                                                               std::string_view to);
// The oldest and the newest date of a finished episode; none without one.
Res<std::optional<std::pair<std::string, std::string>>> expansion_date_bounds(sqlite::Connection& conn);
// Hours with an anchor that has no note yet, or a failed one below `max_attempts`.
Res<std::vector<uint32_t>> hours_with_pending_episode_expansions(sqlite::Connection& conn, std::string_view date,
                                                                 int64_t max_attempts);
Res<std::vector<EpisodeKey>> list_episode_keys_for_dates(sqlite::Connection& conn,
                                                         const std::vector<std::string>& dates);
Res<std::vector<OpenQuestionRow>> load_open_questions_for_dates(sqlite::Connection& conn,
                                                                const std::vector<std::string>& dates);
Res<std::vector<std::string>> load_resolved_question_hashes_for_date(sqlite::Connection& conn, std::string_view date);
Res<std::set<std::string>> load_resolved_question_hashes_for_dates(sqlite::Connection& conn,
                                                                   const std::vector<std::string>& dates);
// The dates' question lists and marks, for reading open questions over a range of days without
// loading whole days.
struct QuestionListRow {
  std::string date;
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  std::optional<std::string> title;
  std::string open_questions_json;
  bool operator==(const QuestionListRow&) const = default;
};
// Finished episodes dated `from`..`to` (inclusive) with a non-empty list: newest date first, then
// by hour and rank as a day lists them.
Res<std::vector<QuestionListRow>> load_question_lists_between(sqlite::Connection& conn, std::string_view from,
                                                              std::string_view to);
// (date, question hash) of every resolved mark dated `from`..`to`.
Res<std::set<std::pair<std::string, std::string>>> load_resolved_question_hashes_between(sqlite::Connection& conn,
                                                                                         std::string_view from,
                                                                                         std::string_view to);
Res<void> set_question_resolved(sqlite::Connection& conn, std::string_view date, uint32_t hour, int64_t anchor_rank,
                                std::string_view question_hash, bool resolved, const Clock& clock = system_clock());
// Removes every mark of the question on the day, whichever episode it was set through.
Res<void> clear_question_resolved_for_day(sqlite::Connection& conn, std::string_view date,
                                          std::string_view question_hash);

// What a user typed as a full-text query: the search words of text_util::search_words (bounded,
// each once), each a quoted prefix term (so AND, OR, NOT, quotes and colons are plain text),
// joined by AND; Russian words are stemmed by cutting their ending and "ru" also finds "ру".
// Empty when the text has no words.
std::string prepare_user_fts_query(std::string_view text);

// Matches ranked best first. `date` wins over the range; each bound is optional and inclusive;
// a negative limit returns every match. An empty query matches nothing (no statement runs); a
// cancelled token stops the query ("search cancelled").
Res<std::vector<ExpansionSearchRow>> search_expansions_fts_scoped(
    sqlite::Connection& conn, std::string_view match_query, const std::optional<std::string>& date,
    const std::optional<std::string>& date_from, const std::optional<std::string>& date_to, int64_t limit,
    const CancellationToken& cancel = CancellationToken::none());

}  // namespace app_lib::analytics_db
