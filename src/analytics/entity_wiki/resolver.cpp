#include "analytics/entity_wiki/resolver.h"

#include <algorithm>
#include <array>

#include "analytics/db/analytics_db.h"
#include "analytics/llm/api.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "json/json.h"

namespace app_lib::analytics::entity_wiki {

namespace {

constexpr std::array<std::string_view, 9> kAllowedTypes = {"tool", "library", "project", "concept", "function",
                                                           "file", "person",  "company", "event"};

std::string lower(std::string_view s) { return text_util::to_lower_unicode(s); }

json::Value message(std::string_view role, std::string_view content) {
  json::Object o;
  o.insert_or_assign("content", json::Value(content));
  o.insert_or_assign("role", json::Value(role));
  return json::Value(std::move(o));
}

json::Value string_schema(std::string_view description) {
  return json::Value(json::Object{{"description", json::Value(description)}, {"type", json::Value("string")}});
}

llm::LlmCallOptions resolver_options() {
  llm::LlmCallOptions o = llm::options_with(0.1f, 500);
  return o;
}

Error llm_failure(const llm::LlmError& e) { return Error(e, e.to_string()); }

}  // namespace

Res<std::string> ensure_entity_stub(sqlite::Connection& conn, std::string_view canonical_name,
                                    std::string_view entity_type, int64_t now) {
  auto found = analytics_db::find_entity_by_name_fuzzy(conn, canonical_name, 0);
  if (!found) return unexpected(std::move(found).error());
  if (!*found) {
    analytics_db::EntityRow stub;
    stub.canonical_name = std::string(canonical_name);
    stub.entity_type = std::string(entity_type);
    stub.last_updated = now;
    if (auto w = analytics_db::upsert_entity(conn, stub); !w) return unexpected(std::move(w).error());
    return std::string(canonical_name);
  }
  analytics_db::EntityRow row = std::move((*found)->row);
  if (row.entity_type == "concept" && entity_type != "concept") {
    row.entity_type = std::string(entity_type);
    if (auto w = analytics_db::upsert_entity(conn, row); !w) return unexpected(std::move(w).error());
  }
  return std::move(row.canonical_name);
}

namespace resolver {

bool is_allowed_entity_type(std::string_view type) {
  return std::find(kAllowedTypes.begin(), kAllowedTypes.end(), type) != kAllowedTypes.end();
}

Res<bool> entity_exists(sqlite::Connection& conn, std::string_view name) {
  auto found = analytics_db::find_entity_by_name_fuzzy(conn, name, 0);
  if (!found) return unexpected(std::move(found).error());
  return found->has_value();
}

std::vector<ResolverEntry> top_candidates(std::string_view raw_name, const analytics_db::EntityNameIndex& list,
                                          std::size_t limit, double min_ratio) {
  std::vector<ResolverEntry> out;
  for (const auto& hit : list.rank(raw_name, limit, min_ratio)) out.push_back(list.entities()[hit.entity]);
  return out;
}

std::vector<ResolverEntry> top_candidates(std::string_view raw_name, const std::vector<ResolverEntry>& entries,
                                          std::size_t limit, double min_ratio) {
  return top_candidates(raw_name, analytics_db::EntityNameIndex(entries), limit, min_ratio);
}

const std::string& system_prompt() {
  static const std::string text =
      "You are a knowledge-base (vault) maintenance system. Your task: for a new entity name, decide "
      "whether it is an entity that already exists in the index or a new one.\n"
      "\n"
      "PRINCIPLES:\n"
      "1. A name that matches an existing canonical or alias up to letter case, a typo or a close variant "
      "(for example acme_parser and acme-parser) is THE SAME entity: same_as = that existing canonical.\n"
      "2. A different but adjacent entity (for example Milestone-2 and Milestone-2.5) is a DIFFERENT entity: "
      "same_as = null.\n"
      "3. Always return a correct canonical_name without typos. If the stored record has the typo and the new "
      "name fixes it, set same_as to the old name and canonical_name to the corrected one: the system will "
      "rename the record automatically.\n"
      "4. entity_type is one of: tool, library, project, concept, function, file, person, company, event.\n";
  return text;
}

namespace {

struct Reply {
  std::optional<std::string> same_as;
  std::string canonical_name;
  std::string entity_type;
};

Res<Reply> read_reply(const llm::ToolCallResult& result, std::string_view raw) {
  if (result.tool_calls.empty())
    return unexpected(Error(fmt::format("LLM did not return the required resolve_entity tool_call for '{}'", raw)));
  const auto& call = result.tool_calls.front();
  if (call.function.name != "resolve_entity")
    return unexpected(Error(fmt::format("LLM returned an unexpected tool '{}' instead of resolve_entity for '{}'",
                                        call.function.name, raw)));
  auto args = json::parse_value(call.function.arguments);
  if (!args)
    return unexpected(
        Error(fmt::format("resolve_entity arguments invalid JSON for '{}': {}", raw, args.error().text())));
  Reply r;
  const json::Value* same = args->find("same_as");
  if (same && same->is_string()) r.same_as = same->get_string();
  const json::Value* canon = args->find("canonical_name");
  const std::string_view canon_text = canon && canon->is_string() ? text_util::trim_unicode(canon->get_string())
                                                                  : std::string_view{};
  if (canon_text.empty()) return unexpected(Error(fmt::format("resolve_entity canonical_name empty for '{}'", raw)));
  r.canonical_name = std::string(canon_text);
  const json::Value* type = args->find("entity_type");
  if (!type || !type->is_string() || type->get_string().empty())
    return unexpected(Error(fmt::format("resolve_entity entity_type empty for '{}'", raw)));
  r.entity_type = type->get_string();
  if (!is_allowed_entity_type(r.entity_type)) {
    log::info(kLogTarget, "[entity_wiki/resolver] '{}': type '{}' not in enum \u2192 other", raw, r.entity_type);
    r.entity_type = "other";
  }
  return r;
}

json::Value candidate_object(const ResolverEntry& e) {
  json::Array aliases;
  for (const auto& a : e.aliases) aliases.push_back(json::Value(a));
  return json::Value(json::Object{{"aliases", json::Value(std::move(aliases))},
                                  {"canonical", json::Value(e.canonical_name)},
                                  {"type", json::Value(e.entity_type)}});
}

}  // namespace

Res<Resolution> resolve_one(const Deps& deps, const llm::config::LlmConfig& config, std::string_view raw_name,
                            const std::vector<std::string>& descriptions) {
  std::string user;
  {
    auto conn = deps.open_db();
    if (!conn) return unexpected(std::move(conn).error());
    auto found = analytics_db::find_entity_by_name_fuzzy(*conn, raw_name, 0);
    if (!found) return unexpected(std::move(found).error());
    if (*found) return Resolution{(*found)->row.canonical_name, (*found)->row.entity_type, std::nullopt};
  }
  {
    auto conn = deps.open_db();
    if (!conn) return unexpected(std::move(conn).error());
    auto all = analytics_db::list_all_entities_for_resolver(*conn);
    if (!all) return unexpected(std::move(all).error());
    const analytics_db::EntityNameIndex list(std::move(*all));
    std::vector<json::Value> candidates;
    for (const auto& e : top_candidates(raw_name, list, kCandidateLimit, kMinCandidateRatio))
      candidates.push_back(candidate_object(e));
    user = prompts::build_resolver_user(raw_name, descriptions, candidates);
  }
  const std::vector<json::Value> messages = {message("system", system_prompt()), message("user", user)};
  auto reply = llm::api::chat_with_tools(config, "entity_wiki_resolve", messages, tools::resolver_tools(),
                                         std::string("resolve_entity"), resolver_options(), deps.llm);
  if (!reply) return unexpected(llm_failure(reply.error()));
  auto r = read_reply(*reply, raw_name);
  if (!r) return unexpected(std::move(r).error());
  if (!r->same_as) return Resolution{r->canonical_name, r->entity_type, std::nullopt};

  auto conn = deps.open_db();
  if (!conn) return unexpected(std::move(conn).error());
  auto exists = entity_exists(*conn, *r->same_as);
  if (!exists) return unexpected(std::move(exists).error());
  if (!*exists) return Resolution{r->canonical_name, r->entity_type, std::nullopt};
  if (r->canonical_name == *r->same_as) return Resolution{*r->same_as, r->entity_type, std::nullopt};
  if (auto x = analytics_db::rename_entity_canonical(*conn, *r->same_as, r->canonical_name); !x)
    return unexpected(std::move(x).error());
  log::info(kLogTarget, "[entity_wiki/resolver] rename: '{}' \u2192 '{}' (per LLM hint same_as={})", *r->same_as,
            r->canonical_name, *r->same_as);
  return Resolution{r->canonical_name, r->entity_type, r->same_as};
}

Res<ResolvedBatch> resolve_raw_names(const Deps& deps, const llm::config::LlmConfig& config,
                                     const std::vector<MentionGroup>& groups) {
  ResolvedBatch out;
  for (const auto& g : groups) {
    bool existed = false;
    {
      auto conn = deps.open_db();
      if (!conn) return unexpected(std::move(conn).error());
      auto found = analytics_db::find_entity_by_name_fuzzy(*conn, g.raw_name, 0);
      if (!found) return unexpected(std::move(found).error());
      existed = found->has_value();
    }
    std::vector<std::string> descriptions;
    for (const auto& n : g.notes)
      if (!n.empty()) descriptions.push_back(n);
    auto res = resolve_one(deps, config, g.raw_name, descriptions);
    if (!res) {
      log::warn(kLogTarget, "[entity_wiki/resolver] '{}' failed: {}; skip", g.raw_name, res.error().to_string());
      continue;
    }
    (existed ? out.resolved_existing : out.resolved_new) += 1;
    auto conn = deps.open_db();
    if (!conn) return unexpected(std::move(conn).error());
    auto stored = ensure_entity_stub(*conn, res->canonical_name, res->entity_type, deps.now_unix());
    if (!stored) return unexpected(std::move(stored).error());
    // A name that finds a stored entity only tolerantly (case, word order) is registered under the
    // stored spelling: aliases refer to it exactly.
    if (lower(g.raw_name) != lower(*stored))
      if (auto a = analytics_db::add_entity_alias(*conn, *stored, g.raw_name); !a)
        return unexpected(std::move(a).error());
    if (res->old_canonical) {
      const std::string old_lower = lower(*res->old_canonical);
      for (auto& [raw, entry] : out.map)
        if (lower(entry.canonical_name) == old_lower) entry = {*stored, res->entity_type};
    }
    out.map[g.raw_name] = {std::move(*stored), res->entity_type};
  }
  return out;
}

}  // namespace resolver

namespace prompts {

std::string build_resolver_user(std::string_view raw_name, const std::vector<std::string>& descriptions,
                                const std::vector<json::Value>& candidates) {
  std::string out = "New name: ";
  out += raw_name;
  out += "\n\nDescriptions from mentions:\n";
  if (descriptions.empty()) {
    out += "(no descriptions)";
  } else {
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
      if (i) out += '\n';
      out += "- " + descriptions[i];
    }
  }
  out += "\n\nSimilar entries in the index:\n";
  out += candidates.empty() ? std::string("(no similar entries in the index)")
                            : json::to_text_pretty_values(candidates);
  out += "\n\nDecide: same_as an existing canonical, or a new entity.";
  return out;
}

}  // namespace prompts

namespace tools {

std::vector<json::Value> resolver_tools() {
  json::Array type_enum;
  for (auto t : kAllowedTypes) type_enum.push_back(json::Value(t));
  json::Object type_schema{
      {"description", json::Value("One of: tool, library, project, concept, function, file, person, company, event.")},
      {"enum", json::Value(std::move(type_enum))},
      {"type", json::Value("string")}};
  json::Object same_as{{"description", json::Value("The canonical name of an existing entity, if the new one means the "
                                                   "same thing. null \u2014 if this is a new entity.")},
                       {"type", json::Value(json::Array{json::Value("string"), json::Value("null")})}};
  json::Object props{
      {"canonical_name", string_schema("The canonical name to use in the vault. If same_as is set \u2014 repeat it. If "
                                       "it is a new entity with a typo \u2014 pick the correct spelling.")},
      {"entity_type", json::Value(std::move(type_schema))},
      {"reason", string_schema("A short justification (1 sentence).")},
      {"same_as", json::Value(std::move(same_as))}};
  json::Object params{{"additionalProperties", json::Value(false)},
                      {"properties", json::Value(std::move(props))},
                      {"required", json::Value(json::Array{json::Value("same_as"), json::Value("canonical_name"),
                                                           json::Value("entity_type"), json::Value("reason")})},
                      {"type", json::Value("object")}};
  json::Object fn{
      {"description",
       json::Value(
           "The decision on the entity: a duplicate of an existing one, or new. Call exactly once. If the "
           "candidates include the same entity (typos, letter case, spelling variants) \u2014 put its canonical "
           "into same_as. Close but still different (e.g. Milestone-2 vs Milestone-2.5) \u2014 keep separate, "
           "same_as=null.")},
      {"name", json::Value("resolve_entity")},
      {"parameters", json::Value(std::move(params))}};
  return {json::Value(json::Object{{"function", json::Value(std::move(fn))}, {"type", json::Value("function")}})};
}

}  // namespace tools

}  // namespace app_lib::analytics::entity_wiki
