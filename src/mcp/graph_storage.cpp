#include "mcp/graph_storage.h"

#include <set>
#include <string>
#include <utility>

#include "analytics/db/entities.h"
#include "base/text_util.h"
#include "sqlite/savepoint.h"

namespace app_lib::mcp_graph_tools {

using analytics_db::EntityRow;
using sqlite::Connection;

Res<json::Array> parse_json_array_column(std::string_view text) {
  const std::string_view t = text_util::trim_unicode(text);
  if (t.empty() || t == "[]") return json::Array{};
  auto v = json::parse_value(t);
  if (!v || !v->is_array()) return fail(std::string(kNotArray));
  return std::move(v->get_array());
}

bool eq_ignore_case(std::string_view a, std::string_view b) {
  return text_util::to_lower_unicode(a) == text_util::to_lower_unicode(b);
}

namespace {

// An object item whose `key` member is a string equal to `text` ignoring case.
bool item_matches(const json::Value& item, std::string_view key, std::string_view text) {
  const json::Value* v = item.find(key);
  return v && v->is_string() && eq_ignore_case(v->get_string(), text);
}

std::string compact(const json::Array& items) { return json::to_text(json::Value(items)); }

// Re-reads the row inside an immediate transaction and hands it to `edit`, which changes it and
// answers whether to write it back (and what the step answers). None when the row is gone.
template <class T, class Edit>
Res<std::optional<T>> edit_row(Connection& conn, std::string_view canonical_name, Edit edit) {
  return sqlite::in_write_transaction(conn, "mcp_graph_edit", [&]() -> Res<std::optional<T>> {
    auto row = analytics_db::load_entity(conn, canonical_name);
    if (!row) return unexpected(std::move(row).error());
    if (!*row) return std::optional<T>{};
    EntityRow r = std::move(**row);
    auto outcome = edit(r);
    if (!outcome) return unexpected(std::move(outcome).error());
    auto& [write, value] = *outcome;
    if (write)
      if (auto w = analytics_db::upsert_entity(conn, r); !w) return unexpected(std::move(w).error());
    return std::optional<T>(std::move(value));
  });
}

template <class T>
using Edited = Res<std::pair<bool, T>>;

// Appends `item` to the column unless an item's `key` matches `text`.
Edited<bool> append_unless_present(std::string& column, std::string_view key, std::string_view text, json::Value item) {
  auto items = parse_json_array_column(column);
  if (!items) return unexpected(std::move(items).error());
  for (const json::Value& it : *items)
    if (item_matches(it, key, text)) return std::pair{false, false};
  items->push_back(std::move(item));
  column = compact(*items);
  return std::pair{true, true};
}

// Drops the items whose `key` matches `text`; the column keeps its bytes when none went.
Edited<std::int64_t> remove_matching(std::string& column, std::string_view key, std::string_view text) {
  auto items = parse_json_array_column(column);
  if (!items) return unexpected(std::move(items).error());
  json::Array kept;
  std::int64_t removed = 0;
  for (json::Value& it : *items) {
    if (item_matches(it, key, text))
      ++removed;
    else
      kept.push_back(std::move(it));
  }
  if (removed == 0) return std::pair{false, std::int64_t{0}};
  column = compact(kept);
  return std::pair{true, removed};
}

}  // namespace

Res<std::optional<bool>> add_key_fact(Connection& conn, std::string_view canonical_name, std::string_view fact) {
  return edit_row<bool>(conn, canonical_name, [&](EntityRow& r) {
    return append_unless_present(r.key_facts_json, "text", fact, json::Object{{"text", std::string(fact)}});
  });
}

Res<std::optional<std::int64_t>> remove_key_facts(Connection& conn, std::string_view canonical_name,
                                                  std::string_view fact) {
  return edit_row<std::int64_t>(conn, canonical_name,
                                [&](EntityRow& r) { return remove_matching(r.key_facts_json, "text", fact); });
}

Res<bool> write_definition(Connection& conn, std::string_view canonical_name, std::string_view definition) {
  auto r = edit_row<bool>(conn, canonical_name, [&](EntityRow& row) -> Edited<bool> {
    row.definition = std::string(definition);
    return std::pair{true, true};
  });
  if (!r) return unexpected(std::move(r).error());
  return r->has_value();
}

Res<std::optional<bool>> add_related_edge(Connection& conn, std::string_view canonical_name, std::string_view target,
                                          std::string_view note) {
  return edit_row<bool>(conn, canonical_name, [&](EntityRow& r) {
    return append_unless_present(r.related_json, "name", target,
                                 json::Object{{"name", std::string(target)}, {"note", std::string(note)}});
  });
}

Res<std::optional<std::int64_t>> remove_related_edges(Connection& conn, std::string_view canonical_name,
                                                      std::string_view target) {
  return edit_row<std::int64_t>(conn, canonical_name,
                                [&](EntityRow& r) { return remove_matching(r.related_json, "name", target); });
}

Res<bool> add_alias(Connection& conn, std::string_view canonical_name, std::string_view alias) {
  auto r = edit_row<bool>(conn, canonical_name, [&](EntityRow& row) -> Edited<bool> {
    if (auto a = analytics_db::add_entity_alias(conn, row.canonical_name, alias); !a)
      return unexpected(std::move(a).error());
    return std::pair{false, true};
  });
  if (!r) return unexpected(std::move(r).error());
  return r->has_value();
}

Res<std::optional<DeleteOutcome>> delete_entity_tx(Connection& conn, std::string_view canonical_name) {
  return sqlite::in_write_transaction(conn, "mcp_graph_delete", [&]() -> Res<std::optional<DeleteOutcome>> {
    auto row = analytics_db::load_entity(conn, canonical_name);
    if (!row) return unexpected(std::move(row).error());
    if (!*row) return std::optional<DeleteOutcome>{};
    std::set<std::string> removed_names{text_util::to_lower_unicode((*row)->canonical_name)};
    for (const std::string& a : (*row)->aliases) removed_names.insert(text_util::to_lower_unicode(a));

    auto related = analytics_db::list_entities_related(conn);
    if (!related) return unexpected(std::move(related).error());
    DeleteOutcome out;
    for (const auto& [name, column] : *related) {
      if (eq_ignore_case(name, (*row)->canonical_name)) continue;
      // Other entities' relations are read leniently: a broken column is simply not edited.
      auto items = json::parse_value(column);
      if (!items || !items->is_array()) continue;
      json::Array kept;
      std::int64_t dropped = 0;
      for (json::Value& it : items->get_array()) {
        const json::Value* n = it.find("name");
        if (n && n->is_string() && removed_names.contains(text_util::to_lower_unicode(n->get_string())))
          ++dropped;
        else
          kept.push_back(std::move(it));
      }
      if (dropped == 0) continue;
      if (auto u = sqlite::execute(conn, "UPDATE entities SET related_json = ?1 WHERE canonical_name = ?2",
                                   compact(kept), name);
          !u)
        return sqlite::fail_db(std::move(u));
      out.inbound_links_removed += dropped;
    }
    if (auto d = sqlite::execute(conn, "DELETE FROM entity_aliases WHERE canonical_name = ?1", (*row)->canonical_name);
        !d)
      return sqlite::fail_db(std::move(d));
    if (auto d = sqlite::execute(conn, "DELETE FROM entities WHERE canonical_name = ?1", (*row)->canonical_name); !d)
      return sqlite::fail_db(std::move(d));
    out.deleted = conn.changes() > 0;
    return std::optional<DeleteOutcome>(out);
  });
}

}  // namespace app_lib::mcp_graph_tools
