#pragma once
// The entity graph in analytics.db: one entities row per canonical entity with its compiled page,
// and the other names it is known by (entity_aliases). Writes, renames and merges, the name
// lookup cascade, similarity ranking and the lists of the user interface and the assistant tools.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics_db {

struct EntityRow {
  std::string canonical_name;  // primary key, compared byte for byte
  std::string entity_type;
  uint32_t sources_count = 0;
  int64_t last_updated = 0;
  std::string definition;
  std::string key_facts_json = "[]";
  std::string related_json = "[]";
  std::string open_questions_json = "[]";
  std::string contradictions_json = "[]";
  std::vector<std::string> aliases;  // filled by find_entity_by_name_fuzzy and load_entity; ignored by writes
  bool operator==(const EntityRow&) const = default;

  // A definition, key facts or relations; open questions and contradictions alone do not count.
  bool has_content() const;
};

struct EntityLookup {
  EntityRow row;
  bool approximate = false;  // found by edit distance
  bool operator==(const EntityLookup&) const = default;
};

struct ResolverEntity {
  std::string canonical_name;
  std::string entity_type;
  std::vector<std::string> aliases;
  bool operator==(const ResolverEntity&) const = default;
};

struct EntityCandidate {
  std::string canonical_name;
  std::string entity_type;
  double ratio = 0.0;
  bool operator==(const EntityCandidate&) const = default;
};

struct EntityListRow {
  std::string canonical_name;
  std::string entity_type;
  uint32_t sources_count = 0;
  int64_t last_updated = 0;
  std::string brief_def;
  bool operator==(const EntityListRow&) const = default;
};

struct TopEntityRow {
  std::string name;         // as written in the episode notes
  std::string entity_type;  // empty when no entity has exactly that name
  int64_t count = 0;
  bool operator==(const TopEntityRow&) const = default;
};

// Inserts or overwrites every page column; the entity's aliases stay.
Res<void> upsert_entity(sqlite::Connection& conn, const EntityRow& row);
// An empty page under `name`, unless the name already finds an entity; never overwrites one.
Res<void> create_entity_stub(sqlite::Connection& conn, std::string_view name, std::string_view entity_type,
                             const Clock& clock = system_clock());
// Nothing when the alias is the canonical name in another case; fails when there is no entity.
Res<void> add_entity_alias(sqlite::Connection& conn, std::string_view canonical_name, std::string_view alias);
// Renames, or merges into an existing entity (which keeps its page); the old name becomes an
// alias. All or nothing.
Res<void> rename_entity_canonical(sqlite::Connection& conn, std::string_view old_name, std::string_view new_name);

// Canonical name, alias, key of either, then (max_distance > 0, key of 5+ characters) the nearest
// key by optimal-string-alignment distance.
Res<std::optional<EntityLookup>> find_entity_by_name_fuzzy(sqlite::Connection& conn, std::string_view name,
                                                           uint32_t max_distance);
// The row whose canonical name is exactly this text, with its aliases; none when there is none.
Res<std::optional<EntityRow>> load_entity(sqlite::Connection& conn, std::string_view canonical_name);

// find_entity_by_name_fuzzy for many names on one connection: each statement of the cascade is
// prepared once, on first use, and reset after every lookup (no read stays open between calls).
// Lives no longer than the connection.
class EntityFinder {
 public:
  explicit EntityFinder(sqlite::Connection& conn) : conn_(conn) {}
  Res<std::optional<EntityLookup>> find(std::string_view name, uint32_t max_distance);
  // The canonical name find(name, 0) reaches for each name, in order (nothing where it finds none),
  // without loading rows; a few hundred names per statement, so that the steps' sorts are set up
  // once per statement rather than once per name. Fails as a whole where a lookup of one name
  // would fail (text that is not valid UTF-8).
  Res<std::vector<std::optional<std::string>>> find_exact(const std::vector<std::string>& names);
  Res<std::optional<EntityRow>> load(std::string_view canonical_name);

 private:
  Res<sqlite::Statement*> statement(std::size_t slot);
  sqlite::Connection& conn_;
  std::vector<std::optional<sqlite::Statement>> statements_;
};
// The best-ranked entity whose name or alias contains the text literally; nothing for empty text.
Res<std::optional<std::string>> find_entity_canonical_contains(sqlite::Connection& conn, std::string_view text);
Res<std::vector<EntityCandidate>> fuzzy_candidates(sqlite::Connection& conn, std::string_view name, uint32_t limit,
                                                   double min_ratio);
// The best Ratcliff/Obershelp ratio of the query against the lower-cased canonical name and aliases.
double best_name_ratio(std::u32string_view query, std::string_view canonical_name,
                       const std::vector<std::string>& aliases);

// A list of entities with every canonical name and alias lower-cased into scalar values once, for
// ranking many names against the whole list: a comparison converts and allocates nothing, and a
// name whose length or characters cannot reach the cut-off or the best `limit` is not compared.
class EntityNameIndex {
 public:
  struct Hit {
    std::size_t entity = 0;  // index into entities()
    double ratio = 0.0;
    bool operator==(const Hit&) const = default;
  };

  explicit EntityNameIndex(std::vector<ResolverEntity> entities);
  const std::vector<ResolverEntity>& entities() const { return entities_; }
  // The entities whose best_name_ratio reaches `min_ratio`, best first, ties in list order, at
  // most `limit`.
  std::vector<Hit> rank(std::string_view name, std::size_t limit, double min_ratio) const;

 private:
  struct Name {
    std::u32string chars;       // lower-cased
    std::u32string sorted;      // the same characters in order, for the shared-character bound
    std::vector<uint8_t> junk;  // per character, for names of 200+ characters: never matches
    std::vector<std::pair<char32_t, uint64_t>> positions;  // names of 1-64 characters: bounds the blocks
  };
  std::vector<ResolverEntity> entities_;
  std::vector<Name> names_;
  std::vector<std::size_t> names_end_;  // entity i's names are [names_end_[i - 1], names_end_[i])
};

Res<std::vector<EntityListRow>> list_entities_for_ui(sqlite::Connection& conn, bool sort_by_sources,
                                                     const std::optional<std::string>& entity_type,
                                                     const std::optional<std::string>& search, int64_t limit,
                                                     int64_t offset);
Res<std::vector<std::pair<std::string, std::string>>> list_entities_related(sqlite::Connection& conn);
Res<std::vector<EntityRow>> list_top_entities(sqlite::Connection& conn, int64_t limit, std::optional<int64_t> since,
                                              const std::optional<std::string>& entity_type);
Res<std::vector<TopEntityRow>> top_entities_for_range(sqlite::Connection& conn, std::string_view date_from,
                                                      std::string_view date_to, int64_t limit);
Res<std::vector<ResolverEntity>> list_all_entities_for_resolver(sqlite::Connection& conn);

// The first sentence, trimmed, cut to 157 characters and "…" when longer than 160.
std::string first_sentence_snippet(std::string_view text);

// Exposed for tests and the matcher: the distance and the ratio over Unicode scalar values.
size_t osa_distance(std::u32string_view a, std::u32string_view b);
float ratcliff_obershelp_ratio(std::u32string_view query, std::u32string_view name);

}  // namespace app_lib::analytics_db
