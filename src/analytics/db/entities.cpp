#include "analytics/db/entities.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <variant>

#include "analytics/db/analytics_db.h"
#include "analytics/db/mention_sql.h"
#include "base/text_util.h"
#include "sqlite/savepoint.h"
#include "sqlite/sql_text.h"

namespace app_lib::analytics_db {

namespace {

constexpr const char* kPageColumns =
    "canonical_name, entity_type, sources_count, last_updated, definition, key_facts_json, related_json, "
    "open_questions_json, contradictions_json";

Res<EntityRow> map_entity(const sqlite::Statement& st) {
  for (int c = 0; c < 9; ++c)
    if (st.is_null(c)) return fail("NULL in entities row");
  if (st.column_type(3) != 1 /* SQLITE_INTEGER */) return fail("entities.last_updated is not an integer");
  EntityRow r;
  r.canonical_name = st.column_text(0);
  r.entity_type = st.column_text(1);
  r.sources_count = static_cast<uint32_t>(st.column_int64(2));
  r.last_updated = st.column_int64(3);
  r.definition = st.column_text(4);
  r.key_facts_json = st.column_text(5);
  r.related_json = st.column_text(6);
  r.open_questions_json = st.column_text(7);
  r.contradictions_json = st.column_text(8);
  return r;
}


// A value bound in order to a statement built from optional conditions.
using Param = std::variant<std::string, int64_t>;

Res<sqlite::Statement> prepare_bound(sqlite::Connection& conn, const std::string& sql,
                                     const std::vector<Param>& params) {
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  int i = 0;
  for (const auto& p : params) {
    auto b = std::visit([&](const auto& v) { return st->bind(++i, v); }, p);
    if (!b) return sqlite::fail_db(std::move(b));
  }
  return std::move(*st);
}

// First column of the first row as text, or nothing.
Res<std::optional<std::string>> first_text(sqlite::Connection& conn, std::string_view sql, std::string_view arg) {
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, arg); !b) return sqlite::fail_db(std::move(b));
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  if (!*row || st->is_null(0)) return std::optional<std::string>{};
  return std::optional<std::string>(st->column_text(0));
}

// The aliases a bound statement yields, in its order; a NULL alias fails.
Res<std::vector<std::string>> alias_texts(sqlite::Statement& st) {
  return sqlite::collect_rows<std::string>(st, [](const sqlite::Statement& s) -> Res<std::string> {
    if (s.is_null(0)) return fail("NULL alias");
    return s.column_text(0);
  });
}

std::string lower(std::string_view s) { return text_util::to_lower_unicode(s); }

// The nearest key within the distance limit; ties go to the smaller canonical name.
Res<std::optional<std::string>> nearest_by_key(sqlite::Connection& conn, std::string_view name, uint32_t max_distance) {
  const std::u32string key = text_util::to_u32(name_key(name));
  const size_t n = key.size();
  if (max_distance == 0 || n < 5) return std::optional<std::string>{};
  const size_t limit = std::min<size_t>(n / 4, max_distance);

  std::optional<std::string> best;
  size_t best_d = 0;
  auto consider = [&](std::string_view candidate_name, const std::string& canonical) {
    const std::u32string k = text_util::to_u32(name_key(candidate_name));
    const size_t m = k.size();
    if ((m > n ? m - n : n - m) > limit) return;
    const size_t d = osa_distance(key, k);
    if (d > limit) return;
    if (!best || d < best_d || (d == best_d && canonical < *best)) {
      best = canonical;
      best_d = d;
    }
  };

  auto st = conn.prepare("SELECT canonical_name FROM entities");
  if (!st) return sqlite::fail_db(std::move(st));
  for (;;) {
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    const std::string c = st->column_text(0);
    consider(c, c);
  }
  auto al = conn.prepare("SELECT alias, canonical_name FROM entity_aliases");
  if (!al) return sqlite::fail_db(std::move(al));
  for (;;) {
    auto row = al->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    consider(al->column_text(0), al->column_text(1));
  }
  return best;
}

}  // namespace

bool EntityRow::has_content() const {
  auto filled = [](std::string_view json) {
    const std::string_view t = text_util::trim_unicode(json);
    return !t.empty() && t != "[]";
  };
  return !text_util::trim_unicode(definition).empty() || filled(key_facts_json) || filled(related_json);
}

Res<void> upsert_entity(sqlite::Connection& conn, const EntityRow& r) {
  auto x = sqlite::execute(
      conn,
      std::string("INSERT INTO entities (") + kPageColumns +
          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(canonical_name) DO UPDATE SET "
          "entity_type = excluded.entity_type, sources_count = excluded.sources_count, "
          "last_updated = excluded.last_updated, definition = excluded.definition, "
          "key_facts_json = excluded.key_facts_json, related_json = excluded.related_json, "
          "open_questions_json = excluded.open_questions_json, contradictions_json = excluded.contradictions_json",
      r.canonical_name, r.entity_type, int64_t{r.sources_count}, r.last_updated, r.definition, r.key_facts_json,
      r.related_json, r.open_questions_json, r.contradictions_json);
  if (!x) return sqlite::fail_db(std::move(x));
  return {};
}

Res<void> create_entity_stub(sqlite::Connection& conn, std::string_view name, std::string_view entity_type,
                             const Clock& clock) {
  auto found = find_entity_by_name_fuzzy(conn, name, 0);
  if (!found) return unexpected(std::move(found).error());
  if (*found) return {};
  // DO NOTHING: an entity written by another connection since the lookup keeps its page.
  auto x = sqlite::execute(conn,
                           std::string("INSERT INTO entities (") + kPageColumns +
                               ") VALUES (?1, ?2, 0, ?3, '', '[]', '[]', '[]', '[]') "
                               "ON CONFLICT(canonical_name) DO NOTHING",
                           name, entity_type, clock.unix_seconds());
  if (!x) return sqlite::fail_db(std::move(x));
  return {};
}

Res<void> add_entity_alias(sqlite::Connection& conn, std::string_view canonical_name, std::string_view alias) {
  if (lower(alias) == lower(canonical_name)) return {};
  auto x = sqlite::execute(conn, "INSERT OR IGNORE INTO entity_aliases (canonical_name, alias) VALUES (?1, ?2)",
                           canonical_name, alias);
  if (!x) return sqlite::fail_db(std::move(x));
  return {};
}

Res<void> rename_entity_canonical(sqlite::Connection& conn, std::string_view old_name, std::string_view new_name) {
  if (old_name == new_name) return {};
  // Whether the new name exists decides what is written: asked under the write lock.
  return sqlite::in_write_transaction(conn, "rename_entity", [&]() -> Res<void> {
    auto exists = sqlite::query_int64(conn, "SELECT 1 FROM entities WHERE canonical_name = ?1", new_name);
    if (!exists) return sqlite::fail_db(std::move(exists));
    const bool merge = exists->has_value();
    auto run = [&](std::string_view sql, auto&&... args) -> Res<void> {
      auto x = sqlite::execute(conn, sql, args...);
      if (!x) return sqlite::fail_db(std::move(x));
      return {};
    };
    if (!merge) {
      // A copy under the new name first, so no alias ever points at a missing entity.
      if (auto r = run(std::string("INSERT INTO entities (") + kPageColumns +
                           ") SELECT ?1, entity_type, sources_count, last_updated, definition, key_facts_json, "
                           "related_json, open_questions_json, contradictions_json FROM entities "
                           "WHERE canonical_name = ?2",
                       new_name, old_name);
          !r)
        return r;
    }
    // Aliases both entities carry are kept once; the old entity's copies go with its row.
    if (auto r = run("INSERT OR IGNORE INTO entity_aliases (canonical_name, alias) "
                     "SELECT ?1, alias FROM entity_aliases WHERE canonical_name = ?2",
                     new_name, old_name);
        !r)
      return r;
    if (auto r = run("INSERT OR IGNORE INTO entity_aliases (canonical_name, alias) VALUES (?1, ?2)", new_name,
                     old_name);
        !r)
      return r;
    return run("DELETE FROM entities WHERE canonical_name = ?1", old_name);
  });
}

namespace {

// The exact steps of the cascade, in order, for the name `name_expr` (a parameter or a column):
// each gives the canonical name it finds, or no row.
std::string exact_step_sql(std::size_t step, std::string_view name_expr) {
  const std::string n(name_expr);
  switch (step) {
    case 0:
      return "SELECT canonical_name FROM entities WHERE lower_unicode_or_null(canonical_name) = lower_unicode(" + n +
             ") ORDER BY sources_count DESC, last_updated DESC, canonical_name LIMIT 1";
    case 1:
      return "SELECT a.canonical_name FROM entity_aliases a JOIN entities e ON e.canonical_name = a.canonical_name "
             "WHERE lower_unicode(a.alias) = lower_unicode(" +
             n + ") ORDER BY e.sources_count DESC, e.last_updated DESC, a.canonical_name LIMIT 1";
    case 2:
      return "SELECT canonical_name FROM entities WHERE name_key_or_null(canonical_name) = name_key(" + n +
             ") ORDER BY sources_count DESC, last_updated DESC, canonical_name LIMIT 1";
    default:
      return "SELECT a.canonical_name FROM entity_aliases a JOIN entities e ON e.canonical_name = a.canonical_name "
             "WHERE name_key_or_null(a.alias) = name_key(" +
             n + ") ORDER BY e.sources_count DESC, e.last_updated DESC, a.canonical_name LIMIT 1";
  }
}
constexpr std::size_t kExactSteps = 4;

// Names per group statement of EntityFinder::find_exact; a shorter last group is padded with NULL
// names, which find nothing. In one statement a step's sort is set up once and then reused, where
// every separate run of a step sets up its own.
constexpr std::size_t kExactGroup = 256;

// The group statement: row i answers parameter i + 1 with the first step's name that is not NULL
// (COALESCE runs the steps in order and stops at the first that finds).
std::string exact_group_sql() {
  std::string sql = "WITH n(i, name) AS (VALUES ";
  for (std::size_t i = 0; i < kExactGroup; ++i)
    sql += (i ? ", (" : "(") + std::to_string(i) + ", ?" + std::to_string(i + 1) + ")";
  sql += ") SELECT i, COALESCE(";
  for (std::size_t step = 0; step < kExactSteps; ++step)
    sql += (step ? ", (" : "(") + exact_step_sql(step, "n.name") + ")";
  return sql + ") FROM n";
}

// The statements of EntityFinder: the exact steps for one name, the row, its aliases, and the
// group statement.
// Never destroyed: lookups run on background threads that may outlive static destruction.
const std::string& finder_sql(std::size_t slot) {
  static const auto* sql = new std::array<std::string, 7>{
      exact_step_sql(0, "?1"),
      exact_step_sql(1, "?1"),
      exact_step_sql(2, "?1"),
      exact_step_sql(3, "?1"),
      std::string("SELECT ") + kPageColumns + " FROM entities WHERE canonical_name = ?1",
      "SELECT alias FROM entity_aliases WHERE canonical_name = ?1 ORDER BY alias",
      exact_group_sql(),
  };
  return sql->at(slot);
}
constexpr std::size_t kFinderStatements = 7, kRowSlot = 4, kAliasSlot = 5, kGroupSlot = 6;

// Resets a kept statement however its use ends, so it holds no read and keeps no binding.
struct ResetAfter {
  sqlite::Statement& st;
  ~ResetAfter() { st.reset(); }
};

}  // namespace

Res<sqlite::Statement*> EntityFinder::statement(std::size_t slot) {
  if (statements_.empty()) statements_.resize(kFinderStatements);
  auto& kept = statements_[slot];
  if (!kept) {
    auto st = conn_.prepare(finder_sql(slot));
    if (!st) return sqlite::fail_db(std::move(st));
    kept = std::move(*st);
  }
  return &*kept;
}

Res<std::optional<EntityLookup>> EntityFinder::find(std::string_view name, uint32_t max_distance) {
  std::optional<std::string> found;
  bool approximate = false;
  for (std::size_t step = 0; step < kExactSteps && !found; ++step) {
    auto st = statement(step);
    if (!st) return unexpected(std::move(st).error());
    ResetAfter reset{**st};
    if (auto b = (*st)->bind(1, name); !b) return sqlite::fail_db(std::move(b));
    auto row = (*st)->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (*row && !(*st)->is_null(0)) found = (*st)->column_text(0);
  }
  if (!found) {
    auto r = nearest_by_key(conn_, name, max_distance);
    if (!r) return unexpected(std::move(r).error());
    found = std::move(*r);
    approximate = found.has_value();
  }
  if (!found) return std::optional<EntityLookup>{};
  auto row = load(*found);
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::optional<EntityLookup>{};
  return std::optional<EntityLookup>(EntityLookup{std::move(**row), approximate});
}

Res<std::vector<std::optional<std::string>>> EntityFinder::find_exact(const std::vector<std::string>& names) {
  std::vector<std::optional<std::string>> out(names.size());
  for (std::size_t first = 0; first < names.size(); first += kExactGroup) {
    const std::size_t count = std::min(kExactGroup, names.size() - first);
    auto st = statement(kGroupSlot);
    if (!st) return unexpected(std::move(st).error());
    ResetAfter reset{**st};
    for (std::size_t i = 0; i < count; ++i)
      if (auto b = (*st)->bind(int(i + 1), names[first + i]); !b) return sqlite::fail_db(std::move(b));
    for (;;) {
      auto row = (*st)->step();
      if (!row) return sqlite::fail_db(std::move(row));
      if (!*row) break;
      const auto i = static_cast<std::size_t>((*st)->column_int64(0));
      if (i < count && !(*st)->is_null(1)) out[first + i] = (*st)->column_text(1);
    }
  }
  return out;
}

Res<std::optional<EntityRow>> EntityFinder::load(std::string_view canonical_name) {
  auto st = statement(kRowSlot);
  if (!st) return unexpected(std::move(st).error());
  EntityRow out;
  {
    ResetAfter reset{**st};
    if (auto b = (*st)->bind(1, canonical_name); !b) return sqlite::fail_db(std::move(b));
    auto rows = sqlite::collect_rows<EntityRow>(**st, map_entity);
    if (!rows) return unexpected(std::move(rows).error());
    if (rows->empty()) return std::optional<EntityRow>{};
    out = std::move(rows->front());
  }
  auto al = statement(kAliasSlot);
  if (!al) return unexpected(std::move(al).error());
  ResetAfter reset{**al};
  if (auto b = (*al)->bind(1, canonical_name); !b) return sqlite::fail_db(std::move(b));
  auto aliases = alias_texts(**al);
  if (!aliases) return unexpected(std::move(aliases).error());
  out.aliases = std::move(*aliases);
  return std::optional<EntityRow>(std::move(out));
}

Res<std::optional<EntityLookup>> find_entity_by_name_fuzzy(sqlite::Connection& conn, std::string_view name,
                                                           uint32_t max_distance) {
  return EntityFinder(conn).find(name, max_distance);
}

Res<std::optional<EntityRow>> load_entity(sqlite::Connection& conn, std::string_view canonical_name) {
  return EntityFinder(conn).load(canonical_name);
}

Res<std::optional<std::string>> find_entity_canonical_contains(sqlite::Connection& conn, std::string_view text) {
  // Empty text would match every entity; user text is matched literally.
  if (text.empty()) return std::optional<std::string>{};
  const std::string pattern = sqlite::like_contains(lower(text));
  auto r = first_text(conn,
                      "SELECT canonical_name FROM entities WHERE lower_unicode(canonical_name) LIKE ?1 ESCAPE '\\' "
                      "ORDER BY sources_count DESC, last_updated DESC LIMIT 1",
                      pattern);
  if (!r || *r) return r;
  return first_text(
      conn,
      "SELECT a.canonical_name FROM entity_aliases a JOIN entities e ON e.canonical_name = a.canonical_name "
      "WHERE lower_unicode(a.alias) LIKE ?1 ESCAPE '\\' "
      "ORDER BY e.sources_count DESC, e.last_updated DESC LIMIT 1",
      pattern);
}

size_t osa_distance(std::u32string_view a, std::u32string_view b) {
  const size_t n = a.size(), m = b.size();
  if (n == 0) return m;
  if (m == 0) return n;
  std::vector<size_t> prev2(m + 1), prev(m + 1), cur(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      size_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, prev2[j - 2] + 1);
      cur[j] = d;
    }
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

namespace {

// Long names: a character occurring more than length/100 + 1 times never matches, so that a
// common letter does not make every long name look alike.
std::vector<uint8_t> popular_characters(std::u32string_view b) {
  if (b.size() < 200) return {};
  const size_t ntest = b.size() / 100 + 1;
  std::unordered_map<char32_t, size_t> count;
  for (char32_t c : b) ++count[c];
  std::vector<uint8_t> junk(b.size());
  for (size_t j = 0; j < b.size(); ++j) junk[j] = count[b[j]] > ntest ? 1 : 0;
  return junk;
}

// Buffers one ranking reuses for every comparison.
struct MatchScratch {
  std::vector<uint32_t> prev, cur;
  std::vector<std::array<size_t, 4>> queue;
};

// The characters in the matching blocks: the longest common block (on ties the one starting first
// in `a`, then in `b`), then the same on each side of it. Characters of `b` marked junk never match.
size_t matched_chars(std::u32string_view a, std::u32string_view b, const uint8_t* junk, MatchScratch& s) {
  if (s.prev.size() < b.size() + 1) {
    s.prev.resize(b.size() + 1);
    s.cur.resize(b.size() + 1);
  }
  size_t matched = 0;
  s.queue.clear();
  s.queue.push_back({0, a.size(), 0, b.size()});
  while (!s.queue.empty()) {
    const auto [alo, ahi, blo, bhi] = s.queue.back();
    s.queue.pop_back();
    // prev[j + 1] / cur[j + 1]: the length of the common block ending at b[j] and the previous /
    // current character of `a`; index blo stays 0.
    uint32_t* prev = s.prev.data();
    uint32_t* cur = s.cur.data();
    std::fill(prev + blo, prev + bhi + 1, 0u);
    cur[blo] = 0;
    size_t besti = alo, bestj = blo, bestk = 0;
    for (size_t i = alo; i < ahi; ++i) {
      const char32_t c = a[i];
      for (size_t j = blo; j < bhi; ++j) {
        const uint32_t k = b[j] == c && !(junk && junk[j]) ? prev[j] + 1 : 0;
        cur[j + 1] = k;
        if (k > bestk) {
          besti = i + 1 - k;
          bestj = j + 1 - k;
          bestk = k;
        }
      }
      std::swap(prev, cur);
    }
    if (bestk == 0) continue;
    matched += bestk;
    if (alo < besti && blo < bestj) s.queue.push_back({alo, besti, blo, bestj});
    if (besti + bestk < ahi && bestj + bestk < bhi) s.queue.push_back({besti + bestk, ahi, bestj + bestk, bhi});
  }
  return matched;
}

// The ratio for `matched` characters; any bound on the matched count gives a bound on the ratio
// by the same arithmetic.
float ratio_of(size_t matched, size_t total) {
  if (total == 0) return 1.0f;
  return 2.0f * static_cast<float>(matched) / static_cast<float>(total);
}

// How many characters the two sorted texts share, counting repeats.
size_t shared_chars(std::u32string_view a, std::u32string_view b) {
  size_t n = 0;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++n, ++i, ++j;
    }
  }
  return n;
}

// Per distinct character of a name of 1 to 64 characters, the set of its positions, by character.
std::vector<std::pair<char32_t, uint64_t>> character_positions(std::u32string_view b) {
  std::vector<std::pair<char32_t, uint64_t>> out;
  if (b.empty() || b.size() > 64) return out;
  for (size_t j = 0; j < b.size(); ++j) {
    auto it = std::lower_bound(out.begin(), out.end(), b[j], [](const auto& p, char32_t c) { return p.first < c; });
    if (it == out.end() || it->first != b[j]) it = out.insert(it, {b[j], 0});
    it->second |= uint64_t{1} << j;
  }
  return out;
}

// The query as the ranking compares it: its characters, and each one's slot among its distinct
// characters (sorted), whose position sets a comparison fills in.
struct Query {
  std::u32string chars;
  std::u32string sorted;
  std::u32string distinct;
  std::vector<uint32_t> slots;
  std::vector<uint64_t> slot_positions;

  explicit Query(std::u32string text) : chars(std::move(text)), sorted(chars) {
    std::sort(sorted.begin(), sorted.end());
    std::unique_copy(sorted.begin(), sorted.end(), std::back_inserter(distinct));
    for (char32_t c : chars)
      slots.push_back(static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), c) - distinct.begin()));
    slot_positions.resize(distinct.size());
  }
};

// The longest common subsequence of the query and a name of 1 to 64 characters (bit-parallel, one
// word per query character). The matching blocks are in order on both sides, so they form a common
// subsequence: this bounds their length.
size_t common_subsequence(Query& q, const std::vector<std::pair<char32_t, uint64_t>>& positions, size_t name_size) {
  std::fill(q.slot_positions.begin(), q.slot_positions.end(), 0);
  for (size_t i = 0, j = 0; i < q.distinct.size() && j < positions.size();) {
    if (q.distinct[i] < positions[j].first) {
      ++i;
    } else if (positions[j].first < q.distinct[i]) {
      ++j;
    } else {
      q.slot_positions[i++] = positions[j++].second;
    }
  }
  uint64_t v = ~uint64_t{0};
  for (uint32_t slot : q.slots) {
    const uint64_t u = v & q.slot_positions[slot];
    v = (v + u) | (v - u);
  }
  const uint64_t in_name = name_size == 64 ? ~uint64_t{0} : (uint64_t{1} << name_size) - 1;
  return static_cast<size_t>(std::popcount(~v & in_name));
}

}  // namespace

float ratcliff_obershelp_ratio(std::u32string_view a, std::u32string_view b) {
  const std::vector<uint8_t> junk = popular_characters(b);
  MatchScratch scratch;
  return ratio_of(matched_chars(a, b, junk.empty() ? nullptr : junk.data(), scratch), a.size() + b.size());
}

double best_name_ratio(std::u32string_view query, std::string_view canonical_name,
                       const std::vector<std::string>& aliases) {
  float best = ratcliff_obershelp_ratio(query, text_util::to_u32(lower(canonical_name)));
  for (const auto& a : aliases) best = std::max(best, ratcliff_obershelp_ratio(query, text_util::to_u32(lower(a))));
  return static_cast<double>(best);
}

EntityNameIndex::EntityNameIndex(std::vector<ResolverEntity> entities) : entities_(std::move(entities)) {
  names_end_.reserve(entities_.size());
  auto add = [this](std::string_view text) {
    Name n;
    n.chars = text_util::to_u32(lower(text));
    n.sorted = n.chars;
    std::sort(n.sorted.begin(), n.sorted.end());
    n.junk = popular_characters(n.chars);
    n.positions = character_positions(n.chars);
    names_.push_back(std::move(n));
  };
  for (const auto& e : entities_) {
    add(e.canonical_name);
    for (const auto& a : e.aliases) add(a);
    names_end_.push_back(names_.size());
  }
}

std::vector<EntityNameIndex::Hit> EntityNameIndex::rank(std::string_view name, std::size_t limit,
                                                        double min_ratio) const {
  std::vector<Hit> top;  // best first, ties in list order, at most `limit`
  if (limit == 0) return top;
  Query query(text_util::to_u32(lower(name)));
  const size_t query_size = query.chars.size();
  MatchScratch scratch;
  // A name is compared only if its bound could still change the outcome: reach the cut-off, beat
  // the last of a full list (an equal ratio later in the list ranks below it), and beat the
  // entity's best name so far. The bounds use the ratio's own arithmetic, so they are never below it.
  auto can_matter = [&](float bound, std::optional<float> best) {
    if (static_cast<double>(bound) < min_ratio) return false;
    if (top.size() == limit && static_cast<double>(bound) <= top.back().ratio) return false;
    return !best || bound > *best;
  };
  for (size_t e = 0, first = 0; e < entities_.size(); first = names_end_[e], ++e) {
    std::optional<float> best;
    for (size_t n = first; n < names_end_[e]; ++n) {
      const Name& cand = names_[n];
      const size_t total = query_size + cand.chars.size();
      // The shorter length, then the common subsequence (at most the shared characters, which bound
      // the names too long for it).
      if (!can_matter(ratio_of(std::min(query_size, cand.chars.size()), total), best)) continue;
      const size_t bound = cand.positions.empty() ? shared_chars(query.sorted, cand.sorted)
                                                  : common_subsequence(query, cand.positions, cand.chars.size());
      if (!can_matter(ratio_of(bound, total), best)) continue;
      const float r = ratio_of(
          matched_chars(query.chars, cand.chars, cand.junk.empty() ? nullptr : cand.junk.data(), scratch), total);
      if (!best || r > *best) best = r;
    }
    if (!best) continue;
    const double r = static_cast<double>(*best);
    if (r < min_ratio || (top.size() == limit && r <= top.back().ratio)) continue;
    const auto at = std::upper_bound(top.begin(), top.end(), r, [](double v, const Hit& h) { return v > h.ratio; });
    top.insert(at, Hit{e, r});
    if (top.size() > limit) top.pop_back();
  }
  return top;
}

Res<std::vector<EntityCandidate>> fuzzy_candidates(sqlite::Connection& conn, std::string_view name, uint32_t limit,
                                                   double min_ratio) {
  auto all = list_all_entities_for_resolver(conn);
  if (!all) return unexpected(std::move(all).error());
  const EntityNameIndex index(std::move(*all));
  std::vector<EntityCandidate> out;
  for (const auto& hit : index.rank(name, limit, min_ratio)) {
    const auto& e = index.entities()[hit.entity];
    out.push_back({e.canonical_name, e.entity_type, hit.ratio});
  }
  return out;
}

Res<std::vector<EntityListRow>> list_entities_for_ui(sqlite::Connection& conn, bool sort_by_sources,
                                                     const std::optional<std::string>& entity_type,
                                                     const std::optional<std::string>& search, int64_t limit,
                                                     int64_t offset) {
  std::vector<std::string> conds;
  std::vector<Param> params;
  if (entity_type) {
    conds.push_back("e.entity_type = ?");
    params.push_back(*entity_type);
  }
  if (search) {
    const std::string_view trimmed = text_util::trim_unicode(*search);
    if (!trimmed.empty()) {
      const std::string pattern = sqlite::like_contains(trimmed);
      conds.push_back(
          "(lower_unicode(e.canonical_name) LIKE lower_unicode(?) ESCAPE '\\' OR EXISTS (SELECT 1 FROM "
          "entity_aliases a WHERE a.canonical_name = e.canonical_name "
          "AND lower_unicode(a.alias) LIKE lower_unicode(?) ESCAPE '\\'))");
      params.push_back(pattern);
      params.push_back(pattern);
    }
  }
  std::string sql =
      "SELECT e.canonical_name, e.entity_type, e.sources_count, e.last_updated, e.definition "
      "FROM entities e ";
  for (size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : "WHERE ") + conds[i];
  sql += sort_by_sources ? " ORDER BY e.sources_count DESC, e.last_updated DESC"
                         : " ORDER BY e.last_updated DESC, e.sources_count DESC";
  sql += " LIMIT ? OFFSET ?";
  params.push_back(limit);
  params.push_back(offset);
  auto st = prepare_bound(conn, sql, params);
  if (!st) return unexpected(std::move(st).error());
  return sqlite::collect_rows<EntityListRow>(*st, [](const sqlite::Statement& s) -> Res<EntityListRow> {
    for (int c = 0; c < 5; ++c)
      if (s.is_null(c)) return fail("NULL in entities row");
    return EntityListRow{s.column_text(0), s.column_text(1), static_cast<uint32_t>(s.column_int64(2)),
                         s.column_int64(3), first_sentence_snippet(s.column_text(4))};
  });
}

Res<std::vector<std::pair<std::string, std::string>>> list_entities_related(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT canonical_name, related_json FROM entities");
  if (!st) return sqlite::fail_db(std::move(st));
  return sqlite::collect_rows<std::pair<std::string, std::string>>(
      *st, [](const sqlite::Statement& s) -> Res<std::pair<std::string, std::string>> {
        if (s.is_null(0) || s.is_null(1)) return fail("NULL in entities row");
        return std::pair{s.column_text(0), s.column_text(1)};
      });
}

Res<std::vector<EntityRow>> list_top_entities(sqlite::Connection& conn, int64_t limit, std::optional<int64_t> since,
                                              const std::optional<std::string>& entity_type) {
  std::vector<std::string> conds;
  std::vector<Param> params;
  if (since) {
    conds.push_back("last_updated >= ?");
    params.push_back(*since);
  }
  if (entity_type) {
    conds.push_back("entity_type = ?");
    params.push_back(*entity_type);
  }
  std::string sql = std::string("SELECT ") + kPageColumns + " FROM entities ";
  for (size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : "WHERE ") + conds[i];
  sql += " ORDER BY sources_count DESC, last_updated DESC LIMIT ?";
  params.push_back(limit);
  auto st = prepare_bound(conn, sql, params);
  if (!st) return unexpected(std::move(st).error());
  return sqlite::collect_rows<EntityRow>(*st, map_entity);
}

Res<std::vector<TopEntityRow>> top_entities_for_range(sqlite::Connection& conn, std::string_view date_from,
                                                      std::string_view date_to, int64_t limit) {
  auto st = conn.prepare(
      "SELECT agg.name, COALESCE(en.entity_type, ''), agg.cnt FROM ("
      "SELECT " ORVO_MENTION_NAME " AS name, COUNT(*) AS cnt "
      "FROM episode_expansions ee, " ORVO_SAFE_JSON_EACH("ee.entities_json") " AS e "
      "WHERE ee.status = 'ok' AND ee.date BETWEEN ?1 AND ?2 AND " ORVO_MENTION_NAME " IS NOT NULL "
      "GROUP BY name) agg "
      "LEFT JOIN entities en ON en.canonical_name = agg.name "
      "ORDER BY agg.cnt DESC, agg.name ASC LIMIT ?3");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(date_from, date_to, limit); !b) return sqlite::fail_db(std::move(b));
  return sqlite::collect_rows<TopEntityRow>(*st, [](const sqlite::Statement& s) -> Res<TopEntityRow> {
    return TopEntityRow{s.column_text(0), s.column_text(1), s.column_int64(2)};
  });
}

Res<std::vector<ResolverEntity>> list_all_entities_for_resolver(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT canonical_name, entity_type FROM entities ORDER BY canonical_name");
  if (!st) return sqlite::fail_db(std::move(st));
  auto entities = sqlite::collect_rows<ResolverEntity>(*st, [](const sqlite::Statement& s) -> Res<ResolverEntity> {
    if (s.is_null(0) || s.is_null(1)) return fail("NULL in entities row");
    return ResolverEntity{s.column_text(0), s.column_text(1), {}};
  });
  if (!entities) return entities;
  auto al = conn.prepare("SELECT alias FROM entity_aliases WHERE canonical_name = ?1");
  if (!al) return sqlite::fail_db(std::move(al));
  for (auto& e : *entities) {
    al->reset();
    if (auto b = al->bind(1, e.canonical_name); !b) return sqlite::fail_db(std::move(b));
    auto aliases = sqlite::collect_rows<std::string>(*al, [](const sqlite::Statement& s) -> Res<std::string> {
      if (s.is_null(0)) return fail("NULL alias");
      return s.column_text(0);
    });
    if (!aliases) return unexpected(std::move(aliases).error());
    e.aliases = std::move(*aliases);
  }
  return entities;
}

std::string first_sentence_snippet(std::string_view text) {
  if (!text_util::is_valid_utf8(text)) return {};
  std::string_view t = text_util::trim_unicode(text);
  if (t.empty()) return {};
  if (const size_t cut = t.find_first_of(".!?"); cut != std::string_view::npos) t = t.substr(0, cut);
  t = text_util::trim_unicode(t);
  const std::u32string chars = text_util::to_u32(t);
  if (chars.size() <= 160) return std::string(t);
  return text_util::from_u32(std::u32string_view(chars).substr(0, 157)) + "…";
}

}  // namespace app_lib::analytics_db
