#include "mcp/graph_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "analytics/db/entities.h"
#include "base/text_util.h"
#include "mcp/graph_storage.h"
#include "mcp/read_tools.h"

namespace app_lib::mcp_graph_tools {

using analytics_db::EntityRow;
using mcp_server::ToolDb;
using mcp_server::ToolError;

namespace {

constexpr std::string_view kWriteTools[] = {"upsert_entity_fact", "delete_entity_fact", "set_entity_definition",
                                            "link_entities",      "add_entity_alias",   "unlink_entities",
                                            "delete_entity"};

// Exact lookup: canonical name or alias in any case, or the same name key.
ToolRes<std::optional<EntityRow>> exact(ToolDb& db, std::string_view name) {
  auto r = analytics_db::find_entity_by_name_fuzzy(db.conn(), name, 0);
  if (!r) return unexpected(db.error(r.error()));
  if (!*r) return std::optional<EntityRow>{};
  return std::optional<EntityRow>(std::move((*r)->row));
}

ToolRes<json::Array> candidates(ToolDb& db, std::string_view name) {
  auto r = analytics_db::fuzzy_candidates(db.conn(), name, kCandidateLimit, kCandidateMinScore);
  if (!r) return unexpected(db.error(r.error()));
  json::Array out;
  for (const auto& c : *r)
    out.push_back(
        json::Object{{"canonical_name", c.canonical_name}, {"entity_type", c.entity_type}, {"score", c.ratio}});
  return out;
}

// The not-found reply: the status as given (never a disambiguation), the name's candidates and a hint.
ToolRes<json::Value> find_candidates(ToolDb& db, std::string_view name, std::string_view status,
                                     std::string_view hint) {
  auto c = candidates(db, name);
  if (!c) return unexpected(c.error());
  return json::Value(
      json::Object{{"status", std::string(status)}, {"candidates", std::move(*c)}, {"hint", std::string(hint)}});
}

// No exact match and nothing created: "needs_disambiguation" when the best candidate is close
// enough to be the same thing, else "not_found".
ToolRes<json::Value> unresolved_reply(ToolDb& db, std::string_view name, std::string_view label) {
  auto c = candidates(db, name);
  if (!c) return unexpected(c.error());
  const bool close = !c->empty() && (*c)[0].find("score")->as_f64().value_or(0) >= kDisambiguationScore;
  return json::Value(json::Object{
      {"status", close ? "needs_disambiguation" : "not_found"},
      {"candidates", std::move(*c)},
      {"hint", fmt::format("no exact match for this {}; reuse a candidate's canonical_name, or set "
                           "create_if_missing=true to create a new one",
                           label)},
  });
}

// The entity, or the reply to return instead.
struct Resolved {
  std::optional<EntityRow> row;
  json::Value reply;
};

ToolRes<Resolved> resolve_or_create(ToolDb& db, const std::string& name, const CreateOptions& create,
                                    std::string_view label) {
  auto hit = exact(db, name);
  if (!hit) return unexpected(hit.error());
  if (*hit) return Resolved{std::move(*hit), {}};
  if (!create.create_if_missing) {
    auto reply = unresolved_reply(db, name, label);
    if (!reply) return unexpected(reply.error());
    return Resolved{std::nullopt, std::move(*reply)};
  }
  if (auto c = analytics_db::create_entity_stub(db.conn(), name, create.entity_type); !c)
    return unexpected(db.error(c.error()));
  auto again = exact(db, name);
  if (!again) return unexpected(again.error());
  if (!*again) return unexpected(ToolError{mcp_server::kServerError, "failed to load freshly created entity"});
  return Resolved{std::move(*again), {}};
}

ToolRes<std::unique_ptr<ToolDb>> open(const ToolEnv& env) { return ToolDb::open(env); }

}  // namespace

bool is_write_tool(std::string_view name) {
  return std::find(std::begin(kWriteTools), std::end(kWriteTools), name) != std::end(kWriteTools);
}

ToolRes<json::Value> resolve_entity(const ToolEnv& env, const std::string& name) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto hit = exact(**db, name);
  if (!hit) return unexpected(hit.error());
  if (*hit)
    return json::Value(
        json::Object{{"query", name},
                     {"exact_match", mcp_server::entity_profile_json(**hit, mcp_server::ProfileForm::Full)},
                     {"candidates", json::Array{}}});
  auto c = candidates(**db, name);
  if (!c) return unexpected(c.error());
  return json::Value(json::Object{{"query", name}, {"exact_match", nullptr}, {"candidates", std::move(*c)}});
}

ToolRes<json::Value> upsert_entity_fact(const ToolEnv& env, const std::string& canonical_name, const std::string& fact,
                                        const CreateOptions& create) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto target = resolve_or_create(**db, canonical_name, create, "entity");
  if (!target) return unexpected(target.error());
  if (!target->row) return std::move(target->reply);
  auto added = add_key_fact((*db)->conn(), target->row->canonical_name, fact);
  if (!added) return unexpected((*db)->error(added.error()));
  if (!*added) return unresolved_reply(**db, canonical_name, "entity");  // deleted meanwhile
  return json::Value(json::Object{{"status", "ok"},
                                  {"canonical_name", target->row->canonical_name},
                                  {"added", **added},
                                  {"note", **added ? json::Value() : json::Value("identical fact already present")}});
}

ToolRes<json::Value> delete_entity_fact(const ToolEnv& env, const std::string& canonical_name,
                                        const std::string& fact) {
  constexpr std::string_view kHint = "no matching entity to edit";
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto hit = exact(**db, canonical_name);
  if (!hit) return unexpected(hit.error());
  if (!*hit) return find_candidates(**db, canonical_name, "not_found", kHint);
  auto removed = remove_key_facts((*db)->conn(), (*hit)->canonical_name, fact);
  if (!removed) return unexpected((*db)->error(removed.error()));
  if (!*removed) return find_candidates(**db, canonical_name, "not_found", kHint);
  return json::Value(
      json::Object{{"status", "ok"}, {"canonical_name", (*hit)->canonical_name}, {"removed", **removed}});
}

ToolRes<json::Value> set_entity_definition(const ToolEnv& env, const std::string& canonical_name,
                                           const std::string& definition, const CreateOptions& create) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto target = resolve_or_create(**db, canonical_name, create, "entity");
  if (!target) return unexpected(target.error());
  if (!target->row) return std::move(target->reply);
  auto written = write_definition((*db)->conn(), target->row->canonical_name, definition);
  if (!written) return unexpected((*db)->error(written.error()));
  if (!*written) return unresolved_reply(**db, canonical_name, "entity");
  return json::Value(json::Object{{"status", "ok"}, {"canonical_name", target->row->canonical_name}});
}

ToolRes<json::Value> link_entities(const ToolEnv& env, const std::string& from, const std::string& to,
                                   const std::string& note, bool bidirectional, const CreateOptions& create) {
  constexpr std::string_view kHint = "the `from` entity does not exist; resolve it first";
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto source = exact(**db, from);
  if (!source) return unexpected(source.error());
  if (!*source) return find_candidates(**db, from, "from_not_found", kHint);
  auto target = resolve_or_create(**db, to, create, "target entity");
  if (!target) return unexpected(target.error());
  if (!target->row) return std::move(target->reply);
  const std::string& a = (*source)->canonical_name;
  const std::string& b = target->row->canonical_name;
  if (text_util::to_lower_unicode(a) == text_util::to_lower_unicode(b))
    return json::Value(
        json::Object{{"status", "self_link"},
                     {"canonical_name", a},
                     {"hint", "`from` and `to` resolve to the same entity; cannot link an entity to itself"}});
  // Each direction is its own row and its own transaction: a failed reverse write leaves the
  // forward edge in place.
  auto forward = add_related_edge((*db)->conn(), a, b, note);
  if (!forward) return unexpected((*db)->error(forward.error()));
  if (!*forward) return find_candidates(**db, from, "from_not_found", kHint);
  bool added_reverse = false;
  if (bidirectional) {
    auto reverse = add_related_edge((*db)->conn(), b, a, note);
    if (!reverse) return unexpected((*db)->error(reverse.error()));
    if (!*reverse) return unresolved_reply(**db, to, "target entity");
    added_reverse = **reverse;
  }
  return json::Value(json::Object{{"status", "ok"},
                                  {"from", a},
                                  {"to", b},
                                  {"added_forward", **forward},
                                  {"added_reverse", added_reverse},
                                  {"bidirectional", bidirectional}});
}

ToolRes<json::Value> unlink_entities(const ToolEnv& env, const std::string& from, const std::string& to,
                                     bool bidirectional) {
  constexpr std::string_view kHint = "the `from` entity does not exist";
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto source = exact(**db, from);
  if (!source) return unexpected(source.error());
  if (!*source) return find_candidates(**db, from, "from_not_found", kHint);
  auto target = exact(**db, to);
  if (!target) return unexpected(target.error());
  const std::string& a = (*source)->canonical_name;
  const std::string b = *target ? (*target)->canonical_name : to;
  auto forward = remove_related_edges((*db)->conn(), a, b);
  if (!forward) return unexpected((*db)->error(forward.error()));
  if (!*forward) return find_candidates(**db, from, "from_not_found", kHint);
  std::int64_t removed_reverse = 0;
  if (bidirectional && *target) {
    auto reverse = remove_related_edges((*db)->conn(), b, a);
    if (!reverse) return unexpected((*db)->error(reverse.error()));
    removed_reverse = reverse->value_or(0);  // a target deleted meanwhile holds no edge
  }
  const bool none = **forward == 0 && removed_reverse == 0;
  return json::Value(json::Object{
      {"status", none ? "no_matching_edge" : "ok"},
      {"from", a},
      {"to", b},
      {"removed_forward", **forward},
      {"removed_reverse", removed_reverse},
      {"hint",
       none ? json::Value("no edge from `from` to `to` existed (check direction / exact target)") : json::Value()},
  });
}

ToolRes<json::Value> add_entity_alias_tool(const ToolEnv& env, const std::string& canonical_name,
                                           const std::string& alias) {
  constexpr std::string_view kHint = "no matching entity to attach the alias to";
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto hit = exact(**db, canonical_name);
  if (!hit) return unexpected(hit.error());
  if (!*hit) return find_candidates(**db, canonical_name, "not_found", kHint);
  const std::string& c = (*hit)->canonical_name;
  auto owner = exact(**db, alias);
  if (!owner) return unexpected(owner.error());
  if (*owner && (*owner)->canonical_name != c)
    return json::Value(json::Object{
        {"status", "alias_conflict"},
        {"canonical_name", c},
        {"conflicting_entity", (*owner)->canonical_name},
        {"hint",
         "this alias already resolves to a different entity; choose another alias or merge the entities first"}});
  auto added = add_alias((*db)->conn(), c, alias);
  if (!added) return unexpected((*db)->error(added.error()));
  if (!*added) return find_candidates(**db, canonical_name, "not_found", kHint);
  return json::Value(json::Object{{"status", "ok"}, {"canonical_name", c}, {"alias", alias}});
}

ToolRes<json::Value> delete_entity(const ToolEnv& env, const std::string& canonical_name) {
  constexpr std::string_view kHint = "no matching entity to delete";
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto hit = exact(**db, canonical_name);
  if (!hit) return unexpected(hit.error());
  if (!*hit) return find_candidates(**db, canonical_name, "not_found", kHint);
  auto done = delete_entity_tx((*db)->conn(), (*hit)->canonical_name);
  if (!done) return unexpected((*db)->error(done.error()));
  if (!*done) return find_candidates(**db, canonical_name, "not_found", kHint);
  return json::Value(json::Object{{"status", "ok"},
                                  {"canonical_name", (*hit)->canonical_name},
                                  {"deleted", (*done)->deleted},
                                  {"inbound_links_removed", (*done)->inbound_links_removed}});
}

ToolRes<json::Value> run_write_tool(std::string_view name, const json::Value& a, const ToolEnv& env) {
  using mcp_server::optional_bool_arg;
  using mcp_server::optional_string_arg;
  using mcp_server::required_arg;
  CreateOptions create;
  if (auto t = optional_string_arg(a, "entity_type")) create.entity_type = std::move(*t);
  create.create_if_missing = optional_bool_arg(a, "create_if_missing", false);
  // The required texts in the tool's reading order; the first missing one answers.
  auto read = [&](std::initializer_list<std::string_view> names) -> ToolRes<std::vector<std::string>> {
    std::vector<std::string> out;
    for (std::string_view n : names) {
      auto v = required_arg(a, n);
      if (!v) return unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  };
  if (name == "upsert_entity_fact" || name == "delete_entity_fact" || name == "set_entity_definition") {
    const std::string_view second = name == "set_entity_definition" ? "definition" : "fact";
    auto v = read({"canonical_name", second});
    if (!v) return unexpected(v.error());
    if (name == "upsert_entity_fact") return upsert_entity_fact(env, (*v)[0], (*v)[1], create);
    if (name == "delete_entity_fact") return delete_entity_fact(env, (*v)[0], (*v)[1]);
    return set_entity_definition(env, (*v)[0], (*v)[1], create);
  }
  if (name == "link_entities" || name == "unlink_entities") {
    auto v = read({"from", "to"});
    if (!v) return unexpected(v.error());
    if (name == "unlink_entities")
      return unlink_entities(env, (*v)[0], (*v)[1], optional_bool_arg(a, "bidirectional", false));
    const std::string note = optional_string_arg(a, "note").value_or("");
    return link_entities(env, (*v)[0], (*v)[1], note, optional_bool_arg(a, "bidirectional", false), create);
  }
  if (name == "add_entity_alias") {
    auto v = read({"canonical_name", "alias"});
    if (!v) return unexpected(v.error());
    return add_entity_alias_tool(env, (*v)[0], (*v)[1]);
  }
  if (name == "delete_entity") {
    auto v = read({"canonical_name"});
    if (!v) return unexpected(v.error());
    return delete_entity(env, (*v)[0]);
  }
  return unexpected(ToolError{mcp_server::kInvalidParams, "unknown tool"});
}

std::vector<json::Value> write_tool_specs() {
  using mcp_server::tool_spec;
  return {
      tool_spec(
          "upsert_entity_fact",
          "Add a fact to an entity in the user's memory graph (the local entity wiki). The fact is written into the "
          "entity's page; the hourly compiler reconciles it with screen-derived facts on its next pass. "
          "`canonical_name` is matched case-insensitively against canonical names and aliases, and an existing match "
          "receives the fact. If nothing matches and create_if_missing=true, a new entity is created and the fact "
          "attached. SAFETY: with no exact match but a close one, the tool does not guess: it returns status "
          "\"needs_disambiguation\" with `candidates`; call `resolve_entity` or call again with the exact name. Best "
          "practice: call `resolve_entity` first. Example: {\"canonical_name\": \"Brisco Gorven\", \"fact\": \"Prefers "
          "async updates over meetings\", \"create_if_missing\": true, \"entity_type\": \"person\"}",
          {{"canonical_name", "string",
            "Target entity name. Prefer a value from resolve_entity.exact_match.canonical_name.", true},
           {"fact", "string", "A short, self-contained fact about the entity.", true},
           {"create_if_missing", "boolean",
            "Create a new entity when no entity matches. Defaults to false. Ignored when an exact match exists."},
           {"entity_type", "string",
            "Entity type when creating: person, tool, project, company, concept, library, file, event. Defaults to "
            "concept. Only used with create_if_missing."}}),
      tool_spec("delete_entity_fact",
                "Remove a fact from an entity by its exact text, to correct or retract a previously added fact. "
                "Returns `removed`: how many facts matched and were deleted (0 if none). Example: "
                "{\"canonical_name\": \"Brisco Gorven\", \"fact\": \"Prefers async updates over meetings\"}",
                {{"canonical_name", "string", "Entity to edit (exact canonical or alias).", true},
                 {"fact", "string", "Exact text of the fact to remove.", true}}),
      tool_spec("set_entity_definition",
                "Set or overwrite the one-to-three sentence definition (the 'About') of an entity. The same "
                "resolution and safety rules as upsert_entity_fact apply: an exact match is written; a close match "
                "returns needs_disambiguation; with no match an entity is created only with create_if_missing. "
                "Example: {\"canonical_name\": \"Fennlow\", \"definition\": \"A framework for building small desktop "
                "applications with a web front end and a native core.\"}",
                {{"canonical_name", "string", "Target entity name.", true},
                 {"definition", "string", "New definition text (1-3 sentences).", true},
                 {"create_if_missing", "boolean", "Create a new entity when no entity matches. Defaults to false."},
                 {"entity_type", "string",
                  "Entity type when creating. Defaults to concept. Only used with create_if_missing."}}),
      tool_spec("link_entities",
                "Create a relationship (graph edge) from one entity to another, with a short note describing the "
                "relation. The `from` entity must already exist; the `to` entity is resolved and, with "
                "create_if_missing=true, created if absent. bidirectional=true also adds the reverse edge. An "
                "ambiguous `to` returns needs_disambiguation instead of guessing. Example: {\"from\": \"Vadrel "
                "Drubin\", \"to\": \"Project Phoenix\", \"note\": \"leads the project\", \"bidirectional\": true}",
                {{"from", "string", "Source entity (must already exist).", true},
                 {"to", "string", "Target entity to link to.", true},
                 {"note", "string", "Short description of the relationship."},
                 {"bidirectional", "boolean", "Also add the reverse edge (to -> from). Defaults to false."},
                 {"create_if_missing", "boolean", "Create the `to` entity if it does not exist. Defaults to false."},
                 {"entity_type", "string", "Entity type for a newly created `to` entity. Defaults to concept."}}),
      tool_spec("add_entity_alias",
                "Register an alternate spelling or name for an existing entity, so that future lookups and screen "
                "mentions resolve to the same node. The entity must already exist. Refuses with status "
                "\"alias_conflict\" if the alias already belongs to a different entity. Example: "
                "{\"canonical_name\": \"Brisco Gorven\", \"alias\": \"Sir Brisco\"}",
                {{"canonical_name", "string", "Existing entity to attach the alias to.", true},
                 {"alias", "string", "Alternate name/spelling.", true}}),
      tool_spec("unlink_entities",
                "Remove a relationship between two entities: the inverse of link_entities. Removes the from->to "
                "edge, and with bidirectional=true the reverse edge too. The `from` entity must exist; `to` is "
                "matched by name. Returns how many edges were removed in each direction. Example: {\"from\": "
                "\"Vadrel Drubin\", \"to\": \"Project Phoenix\", \"bidirectional\": true}",
                {{"from", "string", "Source entity holding the edge (must exist).", true},
                 {"to", "string", "Target entity the edge points to.", true},
                 {"bidirectional", "boolean", "Also remove the reverse edge (to -> from). Defaults to false."}}),
      tool_spec("delete_entity",
                "Delete an entity entirely (its page, its aliases and the inbound edges from other entities), to "
                "remove a mistaken or duplicate entity. CAVEAT: if the entity is later captured on screen, the "
                "hourly compiler will recreate it from OCR, so permanent removal only applies to entities OCR never "
                "surfaces. Returns deleted=true and how many inbound links were cleaned. Example: "
                "{\"canonical_name\": \"Project Phoenix\"}",
                {{"canonical_name", "string", "Exact entity to delete (canonical or alias).", true}}),
  };
}

}  // namespace app_lib::mcp_graph_tools
