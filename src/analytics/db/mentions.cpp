#include "analytics/db/mentions.h"

#include <algorithm>

#include "analytics/db/mention_sql.h"
#include "base/text_util.h"
#include "analytics/db/episode_keys.h"
#include "json/json.h"
#include "sqlite/sql_text.h"

namespace app_lib::analytics_db {

namespace {

constexpr int kSqliteText = 3;

// Episode mentions come from episode_mentions, which holds each named element's lower-cased name;
// voice notes are few and walk their lists. The position keeps one episode's mentions in list order.
// CROSS JOIN keeps the name lookup first: left to itself the planner walks every finished episode
// by the status index (it also serves the date order) and probes the mentions of each.
#define ORVO_EPISODE_MENTIONS(EXTRA_COLUMNS, NAME_TEST)                                          \
  "SELECT ee.date AS date, ee.hour AS hour, ee.anchor_rank AS anchor_rank, ee.title AS title, "  \
  "m.note AS note" EXTRA_COLUMNS                                                                 \
  ", m.position AS position FROM episode_mentions m CROSS JOIN episode_expansions ee "           \
  "ON ee.date = m.date AND ee.hour = m.hour AND ee.anchor_rank = m.anchor_rank WHERE " NAME_TEST \
  " AND ee.status = 'ok'"

#define ORVO_INDEXED_NAME_EQUALS "m.name_lower = lower_unicode(?1)"
#define ORVO_INDEXED_NAME_LIKE "m.name_lower LIKE lower_unicode(?1) ESCAPE '\\'"
#define ORVO_NAME_EQUALS "lower_unicode(" ORVO_MENTION_NAME ") = lower_unicode(?1)"
#define ORVO_MENTION_ORDER " ORDER BY date DESC, hour DESC, anchor_rank ASC, position ASC"

Res<std::vector<EntityMentionRow>> mention_rows(sqlite::Connection& conn, std::string_view sql, std::string_view arg,
                                                bool with_audio) {
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, arg); !b) return sqlite::fail_db(std::move(b));
  std::vector<EntityMentionRow> out;
  for (;;) {
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    if (st->is_null(0) || st->is_null(1) || st->is_null(2)) return fail("NULL in mention row");
    EntityMentionRow m;
    m.date = st->column_text(0);
    m.hour = static_cast<uint32_t>(st->column_int64(1));
    m.anchor_rank = st->column_int64(2);
    m.title = st->column_opt_text(3);
    // A note that is not text (a number, an object) is treated as no note.
    if (st->column_type(4) == kSqliteText) m.note = st->column_text(4);
    if (with_audio && !st->is_null(5)) m.audio_source_id = st->column_int64(5);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> text_list(std::string_view json_text) { return json::parse_text_list(json_text); }

std::string trimmed_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || !m->is_string()) return {};
  return std::string(text_util::trim_unicode(m->get_string()));
}

// Binds the names in order after the `i` values bound so far.
sqlite::DbResult<void> bind_seq(sqlite::Statement& st, int& i, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (auto b = st.bind(++i, n); !b) return b;
  return {};
}

Res<std::vector<MentionContext>> contexts_from_rows(sqlite::Statement& st, auto per_row) {
  std::vector<MentionContext> out;
  for (;;) {
    auto row = st.step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    per_row(st, out);
  }
  return out;
}

}  // namespace

std::string episode_ref(std::string_view date, uint32_t hour, int64_t anchor_rank) {
  return context_memory::episode_key(date, hour, anchor_rank);
}

Res<std::vector<EntityMentionRow>> entity_mentions(sqlite::Connection& conn, std::string_view name) {
  return mention_rows(conn, ORVO_EPISODE_MENTIONS("", ORVO_INDEXED_NAME_EQUALS) ORVO_MENTION_ORDER, name, false);
}

Res<std::vector<EntityMentionRow>> entity_mentions_contains(sqlite::Connection& conn, std::string_view text) {
  return mention_rows(conn, ORVO_EPISODE_MENTIONS("", ORVO_INDEXED_NAME_LIKE) ORVO_MENTION_ORDER,
                      sqlite::like_contains(text), false);
}

Res<std::vector<EntityMentionRow>> entity_mentions_with_audio(sqlite::Connection& conn, std::string_view name) {
  return mention_rows(
      conn,
      ORVO_EPISODE_MENTIONS(", NULL AS audio_source_id", ORVO_INDEXED_NAME_EQUALS)
      " UNION ALL "
      "SELECT date(a.captured_at, 'unixepoch', 'localtime') AS date, "
      "CAST(strftime('%H', a.captured_at, 'unixepoch', 'localtime') AS INTEGER) AS hour, 0 AS anchor_rank, "
      "a.title, " ORVO_MENTION_NOTE " AS note, a.id AS audio_source_id, e.key AS position "
      "FROM audio_sources a, " ORVO_SAFE_JSON_EACH("a.entities_json") " AS e WHERE " ORVO_NAME_EQUALS
      " AND a.process_status = 'ok' AND a.entities_json IS NOT NULL" ORVO_MENTION_ORDER,
      name, true);
}

std::optional<NameVariants> entity_name_variants(std::string_view canonical_name,
                                                 const std::vector<std::string>& aliases) {
  if (canonical_name.empty() && aliases.empty()) return std::nullopt;
  NameVariants v;
  const std::string canonical_lower = text_util::to_lower_unicode(canonical_name);
  bool canonical_listed = false;
  for (const auto& a : aliases) {
    v.names.push_back(text_util::to_lower_unicode(a));
    canonical_listed = canonical_listed || v.names.back() == canonical_lower;
  }
  if (!canonical_listed) v.names.push_back(canonical_lower);
  v.placeholders = sqlite::placeholders(v.names.size());
  return v;
}

Res<bool> has_mentions_newer_than(sqlite::Connection& conn, std::string_view canonical_name,
                                  const std::vector<std::string>& aliases, int64_t since) {
  const auto v = entity_name_variants(canonical_name, aliases);
  if (!v) return false;
  const std::string in = "lower_unicode(" ORVO_MENTION_NAME ") IN (" + v->placeholders + ")";
  auto st = conn.prepare(
      "SELECT EXISTS (SELECT 1 FROM episode_expansions ee, " ORVO_SAFE_JSON_EACH("ee.entities_json") " AS e "
      "WHERE ee.status = 'ok' AND ee.computed_at > ? AND " + in + ") OR EXISTS (SELECT 1 FROM audio_sources a, "
      ORVO_SAFE_JSON_EACH("a.entities_json") " AS e WHERE a.process_status = 'ok' AND a.entities_json IS NOT NULL "
      "AND a.updated_at > ? AND " + in + ")");
  if (!st) return sqlite::fail_db(std::move(st));
  int i = 0;
  for (int part = 0; part < 2; ++part) {
    if (auto b = st->bind(++i, since); !b) return sqlite::fail_db(std::move(b));
    if (auto b = bind_seq(*st, i, v->names); !b) return sqlite::fail_db(std::move(b));
  }
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  return *row && st->column_int64(0) == 1;
}

Res<std::vector<MentionContext>> load_recent_mentions_for_canonical(sqlite::Connection& conn,
                                                                    std::string_view canonical_name,
                                                                    const std::vector<std::string>& aliases,
                                                                    std::optional<int64_t> since, uint32_t limit) {
  if (limit == 0) return std::vector<MentionContext>{};
  const auto v = entity_name_variants(canonical_name, aliases);
  if (!v) return std::vector<MentionContext>{};
  // Times before mid-2017 mean "no filter": no mention can be that old.
  const bool filter = since && *since > 1'499'999'999;
  const std::string in = "lower_unicode(" ORVO_MENTION_NAME ") IN (" + v->placeholders + ")";
  const std::string sql =
      "SELECT date, hour, anchor_rank, title, gist, what_done_json, ent_value, computed_at, audio_id FROM ("
      "SELECT ee.date AS date, ee.hour AS hour, ee.anchor_rank AS anchor_rank, COALESCE(ee.title, '') AS title, "
      "COALESCE(ee.gist, '') AS gist, ee.what_done_json AS what_done_json, e.value AS ent_value, "
      "ee.computed_at AS computed_at, NULL AS audio_id "
      "FROM episode_expansions ee, " ORVO_SAFE_JSON_EACH("ee.entities_json") " AS e "
      "WHERE ee.status = 'ok' AND " + in + (filter ? " AND ee.computed_at > ?" : "") +
      " UNION ALL "
      "SELECT date(a.captured_at, 'unixepoch', 'localtime') AS date, "
      "CAST(strftime('%H', a.captured_at, 'unixepoch', 'localtime') AS INTEGER) AS hour, 0 AS anchor_rank, "
      "COALESCE(a.title, '') AS title, COALESCE(a.gist, '') AS gist, "
      "COALESCE(a.tasks_json, '[]') AS what_done_json, e.value AS ent_value, a.updated_at AS computed_at, "
      "a.id AS audio_id FROM audio_sources a, " ORVO_SAFE_JSON_EACH("a.entities_json") " AS e "
      "WHERE a.process_status = 'ok' AND a.entities_json IS NOT NULL AND " + in +
      (filter ? " AND a.updated_at > ?" : "") + ") ORDER BY computed_at DESC LIMIT ?";
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  int i = 0;
  for (int part = 0; part < 2; ++part) {
    if (auto b = bind_seq(*st, i, v->names); !b) return sqlite::fail_db(std::move(b));
    if (filter)
      if (auto b = st->bind(++i, *since); !b) return sqlite::fail_db(std::move(b));
  }
  if (auto b = st->bind(++i, int64_t{limit}); !b) return sqlite::fail_db(std::move(b));

  std::vector<std::pair<int64_t, MentionContext>> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    MentionContext m;
    m.episode_ref = !st->is_null(8) ? "audio_" + std::to_string(st->column_int64(8))
                                    : episode_ref(st->column_text(0), static_cast<uint32_t>(st->column_int64(1)),
                                                  st->column_int64(2));
    m.title = st->column_text(3);
    m.gist = st->column_text(4);
    m.what_done = text_list(st->column_text(5));
    if (auto value = json::parse_value(st->column_text(6))) {
      m.name = trimmed_member(*value, "name");
      m.note = trimmed_member(*value, "note");
    }
    rows.emplace_back(st->column_int64(7), std::move(m));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MentionContext> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

void parse_entity_refs(std::vector<MentionContext>& out, std::string_view entities_json, std::string_view ref,
                       std::string_view title, std::string_view gist, const std::vector<std::string>& what_done) {
  auto value = json::parse_value(entities_json);
  if (!value || !value->is_array()) return;
  for (const auto& element : value->get_array()) {
    std::string name = trimmed_member(element, "name");
    if (name.empty()) continue;
    out.push_back({std::string(ref), std::move(name), trimmed_member(element, "note"), std::string(title),
                   std::string(gist), what_done});
  }
}

Res<std::vector<MentionContext>> load_pending_entity_mentions(sqlite::Connection& conn, std::string_view date,
                                                              uint32_t hour, int64_t max_attempts) {
  auto st = conn.prepare(
      "SELECT date, hour, anchor_rank, COALESCE(title, ''), COALESCE(gist, ''), what_done_json, entities_json "
      "FROM episode_expansions WHERE date = ?1 AND hour = ?2 AND status = 'ok' "
      "AND entities_compiled_at IS NULL AND entities_compile_attempts < ?3");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(date, int64_t{hour}, max_attempts); !b) return sqlite::fail_db(std::move(b));
  return contexts_from_rows(*st, [](const sqlite::Statement& s, std::vector<MentionContext>& out) {
    const std::string ref = episode_ref(s.column_text(0), static_cast<uint32_t>(s.column_int64(1)), s.column_int64(2));
    parse_entity_refs(out, s.column_text(6), ref, s.column_text(3), s.column_text(4), text_list(s.column_text(5)));
  });
}

Res<std::vector<uint32_t>> hours_with_pending_entity_mentions(sqlite::Connection& conn, std::string_view date,
                                                              int64_t max_attempts) {
  auto st = conn.prepare(
      "SELECT DISTINCT hour FROM episode_expansions WHERE date = ?1 AND status = 'ok' "
      "AND entities_compiled_at IS NULL AND entities_compile_attempts < ?2 ORDER BY hour");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(date, max_attempts); !b) return sqlite::fail_db(std::move(b));
  return sqlite::collect_rows<uint32_t>(
      *st, [](sqlite::Statement& s) -> Res<uint32_t> { return static_cast<uint32_t>(s.column_int64(0)); });
}

Res<int64_t> bump_entity_compile_attempts(sqlite::Connection& conn, std::string_view date, uint32_t hour,
                                          std::string_view error) {
  auto u = sqlite::execute(conn,
                           "UPDATE episode_expansions SET entities_compile_attempts = entities_compile_attempts + 1, "
                           "entities_compile_last_error = ?1 WHERE date = ?2 AND hour = ?3 AND status = 'ok' "
                           "AND entities_compiled_at IS NULL",
                           error, date, int64_t{hour});
  if (!u) return sqlite::fail_db(std::move(u));
  auto n = sqlite::query_int64(conn,
                               "SELECT COALESCE(MAX(entities_compile_attempts), 0) FROM episode_expansions "
                               "WHERE date = ?1 AND hour = ?2 AND status = 'ok' AND entities_compiled_at IS NULL",
                               date, int64_t{hour});
  return n ? n->value_or(0) : int64_t{0};
}

Res<void> mark_expansions_compiled(sqlite::Connection& conn, std::string_view date, uint32_t hour, int64_t time) {
  auto u = sqlite::execute(conn,
                           "UPDATE episode_expansions SET entities_compiled_at = ?1 WHERE date = ?2 AND hour = ?3 "
                           "AND status = 'ok' AND entities_compiled_at IS NULL",
                           time, date, int64_t{hour});
  if (!u) return sqlite::fail_db(std::move(u));
  return {};
}

Res<std::vector<int64_t>> load_pending_audio_note_ids(sqlite::Connection& conn, int64_t max_attempts) {
  auto st = conn.prepare(
      "SELECT id FROM audio_sources WHERE process_status = 'ok' AND entities_compiled_at IS NULL "
      "AND entities_compile_attempts < ?1 AND entities_json IS NOT NULL ORDER BY captured_at ASC, id ASC");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, max_attempts); !b) return sqlite::fail_db(std::move(b));
  return sqlite::collect_rows<int64_t>(*st, [](sqlite::Statement& s) -> Res<int64_t> { return s.column_int64(0); });
}

Res<int64_t> bump_audio_compile_attempts(sqlite::Connection& conn, int64_t id, std::string_view error) {
  auto u = sqlite::execute(conn,
                           "UPDATE audio_sources SET entities_compile_attempts = entities_compile_attempts + 1, "
                           "entities_compile_last_error = ?1 WHERE id = ?2 AND entities_compiled_at IS NULL",
                           error, id);
  if (!u) return sqlite::fail_db(std::move(u));
  auto n = sqlite::query_int64(conn, "SELECT entities_compile_attempts FROM audio_sources WHERE id = ?1", id);
  return n ? n->value_or(0) : int64_t{0};
}

Res<void> mark_audio_source_compiled(sqlite::Connection& conn, int64_t id, int64_t time) {
  auto u = sqlite::execute(
      conn, "UPDATE audio_sources SET entities_compiled_at = ?1 WHERE id = ?2 AND entities_compiled_at IS NULL", time,
      id);
  if (!u) return sqlite::fail_db(std::move(u));
  return {};
}

Res<std::vector<MentionContext>> load_audio_entity_mentions_for_note(sqlite::Connection& conn, int64_t id) {
  auto st = conn.prepare(
      "SELECT COALESCE(title, ''), COALESCE(gist, ''), COALESCE(tasks_json, '[]'), COALESCE(entities_json, '[]') "
      "FROM audio_sources WHERE id = ?1");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, id); !b) return sqlite::fail_db(std::move(b));
  const std::string ref = "audio_" + std::to_string(id);
  return contexts_from_rows(*st, [&](const sqlite::Statement& s, std::vector<MentionContext>& out) {
    parse_entity_refs(out, s.column_text(3), ref, s.column_text(0), s.column_text(1), text_list(s.column_text(2)));
  });
}

}  // namespace app_lib::analytics_db

// Kept to this file: in a unity build the next file of the unit follows.
#undef ORVO_EPISODE_MENTIONS
#undef ORVO_INDEXED_NAME_EQUALS
#undef ORVO_INDEXED_NAME_LIKE
#undef ORVO_NAME_EQUALS
#undef ORVO_MENTION_ORDER
