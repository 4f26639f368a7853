#pragma once
// The row-level edits of the memory-graph tools: one item added to or removed from an entity's
// key facts or relations, its definition replaced, the entity deleted with the edges that other
// entities hold to it. Items keep the page compiler's shapes ({"text"} facts, {"name", "note"}
// edges), re-serialised compact with their members in name order.
//
// Each step is one BEGIN IMMEDIATE transaction on the caller's connection that re-reads the row by
// its canonical name, so an edit made since the caller's lookup is never overwritten, and a row
// deleted since then is not brought back: the step writes nothing and answers none.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "json/json.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::mcp_graph_tools {

inline constexpr std::string_view kNotArray = "entity column is not a JSON array; refusing to overwrite";

// Trimmed empty text or "[]": no items; a JSON array: its items; anything else: kNotArray.
Res<json::Array> parse_json_array_column(std::string_view text);
// Equal after Unicode lower-casing, byte for byte, untrimmed.
bool eq_ignore_case(std::string_view a, std::string_view b);

// Appends {"text": fact} unless an object item's "text" equals it ignoring case. Added?
Res<std::optional<bool>> add_key_fact(sqlite::Connection& conn, std::string_view canonical_name, std::string_view fact);
// Drops the object items whose "text" equals the fact ignoring case; writes only when one went.
Res<std::optional<std::int64_t>> remove_key_facts(sqlite::Connection& conn, std::string_view canonical_name,
                                                  std::string_view fact);
// Replaces the definition. Whether the row was still there.
Res<bool> write_definition(sqlite::Connection& conn, std::string_view canonical_name, std::string_view definition);
// Appends {"name": target, "note": note} unless an edge to that name (ignoring case) exists; an
// existing edge keeps its note. Added?
Res<std::optional<bool>> add_related_edge(sqlite::Connection& conn, std::string_view canonical_name,
                                          std::string_view target, std::string_view note);
// Drops the edges whose "name" equals the target ignoring case; writes only when one went.
Res<std::optional<std::int64_t>> remove_related_edges(sqlite::Connection& conn, std::string_view canonical_name,
                                                      std::string_view target);
// Adds an alias of the entity (nothing when it is the canonical name in another case, or already
// there). Whether the row was still there.
Res<bool> add_alias(sqlite::Connection& conn, std::string_view canonical_name, std::string_view alias);

struct DeleteOutcome {
  bool deleted = false;
  std::int64_t inbound_links_removed = 0;
  bool operator==(const DeleteOutcome&) const = default;
};
// All or nothing: removes from every other entity's relations the edges naming this entity or one
// of its aliases (any case; relations that are not a JSON array are left alone), then its aliases
// and its row.
Res<std::optional<DeleteOutcome>> delete_entity_tx(sqlite::Connection& conn, std::string_view canonical_name);

}  // namespace app_lib::mcp_graph_tools
