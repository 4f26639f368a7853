#pragma once
// Where entities are mentioned (finished episode notes and processed voice notes list them in
// their entities_json), the freshest mentions with their context, and the bookkeeping of which
// hours and voice notes still wait to be compiled into the entity graph.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics_db {

struct EntityMentionRow {
  std::string date;  // a voice note's local capture date
  uint32_t hour = 0;
  int64_t anchor_rank = 0;  // 0 for a voice note
  std::optional<std::string> title;
  std::optional<std::string> note;
  std::optional<int64_t> audio_source_id;  // set for a voice note
  bool operator==(const EntityMentionRow&) const = default;
};

struct MentionContext {
  std::string episode_ref;  // episode key, or "audio_<id>"
  std::string name;
  std::string note;
  std::string title;
  std::string gist;
  std::vector<std::string> what_done;
  bool operator==(const MentionContext&) const = default;
};

struct NameVariants {
  std::vector<std::string> names;  // lower-cased
  std::string placeholders;        // "?,?" for two names
  bool operator==(const NameVariants&) const = default;
};

// Mentions are matched case-insensitively; a stored list that is not valid JSON, or an element
// that is not an object, contributes no mention instead of failing the query.
Res<std::vector<EntityMentionRow>> entity_mentions(sqlite::Connection& conn, std::string_view name);
// Names containing the text literally ("%" and "_" are not wildcards); empty text lists all.
Res<std::vector<EntityMentionRow>> entity_mentions_contains(sqlite::Connection& conn, std::string_view text);
Res<std::vector<EntityMentionRow>> entity_mentions_with_audio(sqlite::Connection& conn, std::string_view name);

// Aliases in order, then the canonical name unless an alias equals it ignoring case.
std::optional<NameVariants> entity_name_variants(std::string_view canonical_name,
                                                 const std::vector<std::string>& aliases);
Res<bool> has_mentions_newer_than(sqlite::Connection& conn, std::string_view canonical_name,
                                  const std::vector<std::string>& aliases, int64_t since);
Res<std::vector<MentionContext>> load_recent_mentions_for_canonical(sqlite::Connection& conn,
                                                                    std::string_view canonical_name,
                                                                    const std::vector<std::string>& aliases,
                                                                    std::optional<int64_t> since, uint32_t limit);
// Appends one context per named element of the entity list; malformed input appends nothing.
void parse_entity_refs(std::vector<MentionContext>& out, std::string_view entities_json, std::string_view episode_ref,
                       std::string_view title, std::string_view gist, const std::vector<std::string>& what_done);

std::string episode_ref(std::string_view date, uint32_t hour, int64_t anchor_rank);

Res<std::vector<MentionContext>> load_pending_entity_mentions(sqlite::Connection& conn, std::string_view date,
                                                              uint32_t hour, int64_t max_attempts);
Res<std::vector<uint32_t>> hours_with_pending_entity_mentions(sqlite::Connection& conn, std::string_view date,
                                                              int64_t max_attempts);
// Counts a failed compile of the hour's pending rows; returns their highest count (0 if none).
Res<int64_t> bump_entity_compile_attempts(sqlite::Connection& conn, std::string_view date, uint32_t hour,
                                          std::string_view error);
// Marks the hour's not yet done rows done (compiled or given up); done rows keep their time.
Res<void> mark_expansions_compiled(sqlite::Connection& conn, std::string_view date, uint32_t hour, int64_t time);
inline Res<void> mark_entity_compile_abandoned(sqlite::Connection& conn, std::string_view date, uint32_t hour,
                                               int64_t time) {
  return mark_expansions_compiled(conn, date, hour, time);
}
Res<std::vector<int64_t>> load_pending_audio_note_ids(sqlite::Connection& conn, int64_t max_attempts);
Res<int64_t> bump_audio_compile_attempts(sqlite::Connection& conn, int64_t id, std::string_view error);
Res<void> mark_audio_source_compiled(sqlite::Connection& conn, int64_t id, int64_t time);
Res<std::vector<MentionContext>> load_audio_entity_mentions_for_note(sqlite::Connection& conn, int64_t id);

}  // namespace app_lib::analytics_db
