#include "analytics/db/episodes.h"

#include <unicode/uchar.h>
#include <algorithm>

#include "analytics/db/analytics_db.h"
#include "base/text_util.h"
#include "analytics/db/episode_keys.h"
#include "sqlite/sql_text.h"

namespace app_lib::analytics_db {

namespace {

constexpr const char* kRowColumns =
    "date, hour, anchor_rank, status, title, gist, what_done_json, entities_json, open_questions_json, attempts, "
    "computed_at";

Res<EpisodeExpansionRow> map_row(const sqlite::Statement& st) {
  for (int c : {0, 1, 2, 3, 6, 7, 8, 9, 10})
    if (st.is_null(c)) return fail("NULL in required episode_expansions column");
  EpisodeExpansionRow r;
  r.date = st.column_text(0);
  r.hour = static_cast<uint32_t>(st.column_int64(1));
  r.anchor_rank = st.column_int64(2);
  r.status = st.column_text(3);
  r.title = st.column_opt_text(4);
  r.gist = st.column_opt_text(5);
  r.what_done_json = st.column_text(6);
  r.entities_json = st.column_text(7);
  r.open_questions_json = st.column_text(8);
  r.attempts = st.column_int64(9);
  r.computed_at = st.column_int64(10);
  return r;
}


Res<std::vector<EpisodeExpansionRow>> query_rows(sqlite::Connection& conn, const std::string& sql,
                                                 const auto&... args) {
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(args...); !b) return sqlite::fail_db(std::move(b));
  return sqlite::collect_rows<EpisodeExpansionRow>(*st, map_row);
}

// Prepares `sql` and binds the dates in order from ?1.
Res<sqlite::Statement> prepare_with_dates(sqlite::Connection& conn, const std::string& sql,
                                          const std::vector<std::string>& dates) {
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  for (size_t i = 0; i < dates.size(); ++i)
    if (auto b = st->bind(static_cast<int>(i + 1), dates[i]); !b) return sqlite::fail_db(std::move(b));
  return std::move(*st);
}

Res<std::vector<std::string>> hash_rows(sqlite::Statement& st) {
  return sqlite::collect_rows<std::string>(st, [](const sqlite::Statement& s) -> Res<std::string> {
    if (s.is_null(0)) return fail("NULL question_hash");
    return s.column_text(0);
  });
}

std::u32string decode(std::string_view utf8) { return text_util::to_u32(utf8); }
std::string encode(std::u32string_view s) { return text_util::from_u32(s); }

bool is_russian_letter(char32_t c) { return (c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451; }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

std::string quoted_prefix(std::u32string_view term) { return "\"" + encode(term) + "\"*"; }

constexpr const char* kRuAlternative = "(\"ru\"* OR \"ру\"*)";

}  // namespace

Res<std::optional<EpisodeExpansionRow>> load_episode_expansion(sqlite::Connection& conn, std::string_view date,
                                                               uint32_t hour, int64_t anchor_rank) {
  auto rows = query_rows(conn,
                         std::string("SELECT ") + kRowColumns +
                             " FROM episode_expansions WHERE date = ?1 AND hour = ?2 AND anchor_rank = ?3",
                         date, int64_t{hour}, anchor_rank);
  if (!rows) return unexpected(std::move(rows).error());
  if (rows->empty()) return std::optional<EpisodeExpansionRow>{};
  return std::optional<EpisodeExpansionRow>(std::move(rows->front()));
}

Res<void> save_episode_expansion(sqlite::Connection& conn, const EpisodeExpansionRow& r) {
  auto x = sqlite::execute(conn,
                           "INSERT OR REPLACE INTO episode_expansions (date, hour, anchor_rank, status, title, gist, "
                           "what_done_json, entities_json, open_questions_json, attempts, computed_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                           r.date, int64_t{r.hour}, r.anchor_rank, r.status, r.title, r.gist, r.what_done_json,
                           r.entities_json, r.open_questions_json, r.attempts, r.computed_at);
  if (!x) return sqlite::fail_db(std::move(x));
  return {};
}

Res<std::vector<EpisodeExpansionRow>> load_episode_expansions_for_date(sqlite::Connection& conn,
                                                                       std::string_view date) {
  return query_rows(conn,
                    std::string("SELECT ") + kRowColumns +
                        " FROM episode_expansions WHERE date = ?1 ORDER BY hour ASC, anchor_rank ASC",
                    date);
}

Res<std::vector<EpisodeExpansionRow>> load_recent_episode_expansions(sqlite::Connection& conn, int64_t limit) {
  return query_rows(conn,
                    std::string("SELECT ") + kRowColumns +
                        " FROM episode_expansions WHERE status = 'ok' "
                        "ORDER BY date DESC, hour DESC, anchor_rank ASC LIMIT ?1",
                    limit);
}

namespace {

// The finished episodes' dates and counts, newest first, over the (status, date) index; `range`
// narrows the dates and `tail` may end the statement (a LIMIT).
template <class... Args>
Res<std::vector<std::pair<std::string, int64_t>>> expansion_dates(sqlite::Connection& conn, std::string_view range,
                                                                  std::string_view tail, const Args&... args) {
  auto st = conn.prepare("SELECT date, COUNT(*) AS cnt FROM episode_expansions WHERE status = 'ok'" +
                         std::string(range) + " GROUP BY date ORDER BY date DESC" + std::string(tail));
  if (!st) return sqlite::fail_db(std::move(st));
  if constexpr (sizeof...(Args) > 0) {
    if (auto b = st->bind_all(args...); !b) return sqlite::fail_db(std::move(b));
  }
  return sqlite::collect_rows<std::pair<std::string, int64_t>>(
      *st, [](const sqlite::Statement& s) -> Res<std::pair<std::string, int64_t>> {
        return std::pair{s.column_text(0), s.column_int64(1)};
      });
}

}  // namespace

Res<std::vector<std::pair<std::string, int64_t>>> list_expansion_dates(sqlite::Connection& conn) {
  return expansion_dates(conn, "", "");
}

Res<std::vector<std::pair<std::string, int64_t>>> list_expansion_dates(sqlite::Connection& conn, int64_t limit) {
  return expansion_dates(conn, "", " LIMIT ?1", limit);
}

Res<std::vector<std::pair<std::string, int64_t>>> list_expansion_dates_between(sqlite::Connection& conn,
                                                                               std::string_view from,
                                                                               std::string_view to) {
  return expansion_dates(conn, " AND date >= ?1 AND date <= ?2", "", from, to);
}

Res<std::optional<std::pair<std::string, std::string>>> expansion_date_bounds(sqlite::Connection& conn) {
  // Two subqueries: each is one step down the index, where MIN and MAX together would scan it.
  auto st = conn.prepare(
      "SELECT (SELECT MIN(date) FROM episode_expansions WHERE status = 'ok'), "
      "(SELECT MAX(date) FROM episode_expansions WHERE status = 'ok')");
  if (!st) return sqlite::fail_db(std::move(st));
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  if (!*row || st->is_null(0) || st->is_null(1)) return std::optional<std::pair<std::string, std::string>>{};
  return std::optional<std::pair<std::string, std::string>>{std::pair{st->column_text(0), st->column_text(1)}};
}

Res<std::vector<uint32_t>> hours_with_pending_episode_expansions(sqlite::Connection& conn, std::string_view date,
                                                                 int64_t max_attempts) {
  auto st = conn.prepare(
      "SELECT DISTINCT a.hour FROM hourly_anchors a "
      "LEFT JOIN episode_expansions e ON e.date = a.date AND e.hour = a.hour AND e.anchor_rank = a.rank "
      "WHERE a.date = ?1 AND (e.anchor_rank IS NULL OR (e.status <> 'ok' AND e.attempts < ?2)) "
      "ORDER BY a.hour ASC");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(date, max_attempts); !b) return sqlite::fail_db(std::move(b));
  return sqlite::collect_rows<uint32_t>(
      *st, [](const sqlite::Statement& s) -> Res<uint32_t> { return static_cast<uint32_t>(s.column_int64(0)); });
}

Res<std::vector<EpisodeKey>> list_episode_keys_for_dates(sqlite::Connection& conn,
                                                         const std::vector<std::string>& dates) {
  if (dates.empty()) return std::vector<EpisodeKey>{};
  auto st = prepare_with_dates(
      conn,
      "SELECT date, hour, anchor_rank FROM episode_expansions WHERE status = 'ok' AND date IN (" +
          sqlite::placeholders(dates.size()) + ") ORDER BY date DESC, hour ASC, anchor_rank ASC",
      dates);
  if (!st) return unexpected(std::move(st).error());
  return sqlite::collect_rows<EpisodeKey>(*st, [](const sqlite::Statement& s) -> Res<EpisodeKey> {
    return EpisodeKey{s.column_text(0), static_cast<uint32_t>(s.column_int64(1)), s.column_int64(2)};
  });
}

Res<std::vector<OpenQuestionRow>> load_open_questions_for_dates(sqlite::Connection& conn,
                                                                const std::vector<std::string>& dates) {
  if (dates.empty()) return std::vector<OpenQuestionRow>{};
  auto st = prepare_with_dates(conn,
                               "SELECT ee.date, ee.hour, ee.anchor_rank, q.value "
                               "FROM episode_expansions ee, json_each(ee.open_questions_json) AS q "
                               "WHERE ee.status = 'ok' AND ee.date IN (" +
                                   sqlite::placeholders(dates.size()) +
                                   ") ORDER BY ee.date DESC, ee.hour DESC, ee.anchor_rank ASC",
                               dates);
  if (!st) return unexpected(std::move(st).error());
  return sqlite::collect_rows<OpenQuestionRow>(*st, [](const sqlite::Statement& s) -> Res<OpenQuestionRow> {
    if (s.column_type(3) != 3 /* SQLITE_TEXT */) return fail("open question is not text");
    OpenQuestionRow q{s.column_text(0),
                      static_cast<uint32_t>(s.column_int64(1)),
                      s.column_int64(2),
                      s.column_text(3),
                      {}};
    q.hash = context_memory::question_hash(q.text);
    return q;
  });
}

Res<std::vector<std::string>> load_resolved_question_hashes_for_date(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare("SELECT question_hash FROM episode_question_resolved WHERE date = ?1");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  return hash_rows(*st);
}

Res<std::set<std::string>> load_resolved_question_hashes_for_dates(sqlite::Connection& conn,
                                                                   const std::vector<std::string>& dates) {
  if (dates.empty()) return std::set<std::string>{};
  auto st = prepare_with_dates(conn,
                               "SELECT question_hash FROM episode_question_resolved WHERE date IN (" +
                                   sqlite::placeholders(dates.size()) + ")",
                               dates);
  if (!st) return unexpected(std::move(st).error());
  auto rows = hash_rows(*st);
  if (!rows) return unexpected(std::move(rows).error());
  return std::set<std::string>(rows->begin(), rows->end());
}

Res<std::vector<QuestionListRow>> load_question_lists_between(sqlite::Connection& conn, std::string_view from,
                                                              std::string_view to) {
  auto st = conn.prepare(
      "SELECT date, hour, anchor_rank, title, open_questions_json FROM episode_expansions "
      "WHERE status = 'ok' AND date >= ?1 AND date <= ?2 AND open_questions_json <> '[]' "
      "ORDER BY date DESC, hour ASC, anchor_rank ASC");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(from, to); !b) return sqlite::fail_db(std::move(b));
  return sqlite::collect_rows<QuestionListRow>(*st, [](const sqlite::Statement& s) -> Res<QuestionListRow> {
    for (int c : {0, 1, 2, 4})
      if (s.is_null(c)) return fail("NULL in required episode_expansions column");
    return QuestionListRow{s.column_text(0), static_cast<uint32_t>(s.column_int64(1)), s.column_int64(2),
                           s.column_opt_text(3), s.column_text(4)};
  });
}

Res<std::set<std::pair<std::string, std::string>>> load_resolved_question_hashes_between(sqlite::Connection& conn,
                                                                                         std::string_view from,
                                                                                         std::string_view to) {
  auto st = conn.prepare("SELECT date, question_hash FROM episode_question_resolved WHERE date >= ?1 AND date <= ?2");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(from, to); !b) return sqlite::fail_db(std::move(b));
  auto rows = sqlite::collect_rows<std::pair<std::string, std::string>>(
      *st, [](const sqlite::Statement& s) -> Res<std::pair<std::string, std::string>> {
        if (s.is_null(1)) return fail("NULL question_hash");
        return std::pair{s.column_text(0), s.column_text(1)};
      });
  if (!rows) return unexpected(std::move(rows).error());
  return std::set<std::pair<std::string, std::string>>(rows->begin(), rows->end());
}

Res<void> set_question_resolved(sqlite::Connection& conn, std::string_view date, uint32_t hour, int64_t anchor_rank,
                                std::string_view question_hash, bool resolved, const Clock& clock) {
  auto r = resolved
               ? sqlite::execute(conn,
                                 "INSERT OR REPLACE INTO episode_question_resolved "
                                 "(date, hour, anchor_rank, question_hash, resolved_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                                 date, int64_t{hour}, anchor_rank, question_hash, clock.unix_seconds())
               : sqlite::execute(conn,
                                 "DELETE FROM episode_question_resolved WHERE date = ?1 AND hour = ?2 "
                                 "AND anchor_rank = ?3 AND question_hash = ?4",
                                 date, int64_t{hour}, anchor_rank, question_hash);
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<void> clear_question_resolved_for_day(sqlite::Connection& conn, std::string_view date,
                                          std::string_view question_hash) {
  auto r = sqlite::execute(conn, "DELETE FROM episode_question_resolved WHERE date = ?1 AND question_hash = ?2", date,
                           question_hash);
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

std::string prepare_user_fts_query(std::string_view text) {
  std::vector<std::string> terms;
  auto add = [&](std::string term) {
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
  };
  for (const std::string& word : text_util::search_words(text)) {
    const std::u32string token = decode(word);
    const std::u32string lower = decode(text_util::to_lower_unicode(word));
    const bool ends_ru = lower.ends_with(U"ru") || lower.ends_with(U"ру");
    const std::u32string_view head = std::u32string_view(lower).substr(0, ends_ru ? lower.size() - 2 : 0);
    if (ends_ru && !head.empty() && std::all_of(head.begin(), head.end(), is_ascii_digit)) {
      add(quoted_prefix(head));
      add(kRuAlternative);
    } else if (lower == U"ru" || lower == U"ру") {
      add(kRuAlternative);
    } else if (std::any_of(token.begin(), token.end(), [](char32_t c) {
                 return u_isUAlphabetic(static_cast<UChar32>(c)) && !is_russian_letter(c);
               })) {
      add(quoted_prefix(token));
    } else {
      const size_t n = token.size();
      const size_t keep = n < 6 ? n : n == 6 ? 5 : n - 2;
      add(quoted_prefix(std::u32string_view(token).substr(0, keep)));
    }
  }
  std::string out;
  for (const auto& t : terms) {
    if (!out.empty()) out += " AND ";
    out += t;
  }
  return out;
}

Res<std::vector<ExpansionSearchRow>> search_expansions_fts_scoped(sqlite::Connection& conn,
                                                                  std::string_view match_query,
                                                                  const std::optional<std::string>& date,
                                                                  const std::optional<std::string>& date_from,
                                                                  const std::optional<std::string>& date_to,
                                                                  int64_t limit, const CancellationToken& cancel) {
  if (match_query.empty()) return std::vector<ExpansionSearchRow>{};
  if (cancel.is_cancelled()) return fail("search cancelled");
  sqlite::InterruptWhen stop(conn, [&cancel] { return cancel.is_cancelled(); });
  auto st = conn.prepare(
      "SELECT ee.date, ee.hour, ee.anchor_rank, ee.title, ee.gist, ee.what_done_json, ee.entities_json, "
      "ee.open_questions_json, snippet(episode_expansions_fts, -1, '‹b›', '‹/b›', '…', 32) "
      "FROM episode_expansions_fts JOIN episode_expansions ee ON ee.rowid = episode_expansions_fts.rowid "
      "WHERE episode_expansions_fts MATCH ?1 "
      "AND (?2 IS NULL OR ee.date = ?2) "
      "AND (?2 IS NOT NULL OR ?3 IS NULL OR ee.date >= ?3) "
      "AND (?2 IS NOT NULL OR ?4 IS NULL OR ee.date <= ?4) "
      "ORDER BY rank LIMIT ?5");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(match_query, date, date_from, date_to, limit); !b) return sqlite::fail_db(std::move(b));
  auto rows = sqlite::collect_rows<ExpansionSearchRow>(*st, [](const sqlite::Statement& s) -> Res<ExpansionSearchRow> {
    return ExpansionSearchRow{s.column_text(0),     static_cast<uint32_t>(s.column_int64(1)),
                              s.column_int64(2),    s.column_opt_text(3),
                              s.column_opt_text(4), s.column_text(5),
                              s.column_text(6),     s.column_text(7),
                              s.column_text(8)};
  });
  if (!rows && cancel.is_cancelled()) return fail("search cancelled");
  return rows;
}

}  // namespace app_lib::analytics_db
