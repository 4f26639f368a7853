#include "mcp/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>

#include "analytics/db/analytics_db.h"
#include "base/local_time.h"
#include "base/text_util.h"
#include "mcp/graph_tools.h"
#include "mcp/read_tools.h"
#include "settings/settings_file.h"

namespace app_lib::mcp_server {

namespace {

const json::Value* arg(const json::Value& args, std::string_view name) {
  return args.is_object() ? args.find(name) : nullptr;
}

ToolError invalid(std::string message) { return ToolError{kInvalidParams, std::move(message)}; }

}  // namespace

// ---- argument readers

ToolRes<std::string> required_arg(const json::Value& args, std::string_view name) {
  if (auto s = optional_string_arg(args, name)) return std::move(*s);
  return unexpected(invalid(fmt::format("missing argument: {}", name)));
}

ToolRes<std::int64_t> required_i64_arg(const json::Value& args, std::string_view name) {
  const json::Value* v = arg(args, name);
  if (v && (v->is_i64() || v->is_u64()))
    if (auto i = v->as_i64()) return *i;
  return unexpected(invalid(fmt::format("missing integer argument: {}", name)));
}

ToolRes<std::uint32_t> required_u32_arg(const json::Value& args, std::string_view name) {
  const json::Value* v = arg(args, name);
  if (v && v->is_u64() && v->get_u64() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v->get_u64());
  return unexpected(invalid(fmt::format("missing integer argument: {}", name)));
}

std::int64_t optional_limit_arg(const json::Value& args, std::int64_t fallback, std::int64_t max) {
  const json::Value* v = arg(args, "limit");
  if (!v || !v->is_u64()) return fallback;
  const std::uint64_t n = v->get_u64();
  if (n == 0) return 1;
  return n > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(n);
}

std::optional<std::string> optional_string_arg(const json::Value& args, std::string_view name) {
  const json::Value* v = arg(args, name);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text_util::trim_unicode(v->get_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool optional_bool_arg(const json::Value& args, std::string_view name, bool fallback) {
  const json::Value* v = arg(args, name);
  return v && v->is_bool() ? v->get_bool() : fallback;
}

namespace {

// What a model sent, short and quoted, for an argument error.
std::string given(const json::Value& v) {
  if (!v.is_string())
    return "a " + std::string(v.is_number() ? "number" : v.is_bool() ? "boolean" : "non-string value");
  return text_util::debug_quoted(text_util::first_chars(v.get_string(), 40));
}

// An optional string argument checked by `valid`: none when absent, null or blank.
ToolRes<std::optional<std::string>> checked_string_arg(const json::Value& args, std::string_view name,
                                                       std::string_view expected,
                                                       const std::function<bool(std::string_view)>& valid) {
  const json::Value* v = arg(args, name);
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto s = optional_string_arg(args, name);
  if (v->is_string() && !s) return std::optional<std::string>{};
  if (s && valid(*s)) return s;
  return unexpected(invalid(fmt::format("invalid argument: {}: expected {}, got {}", name, expected, given(*v))));
}

bool is_day(std::string_view s) { return local_time::parse_day(s).has_value(); }

}  // namespace

ToolRes<std::optional<std::string>> optional_date_arg(const json::Value& args, std::string_view name) {
  return checked_string_arg(args, name, "a date as YYYY-MM-DD", is_day);
}

ToolRes<std::string> required_date_arg(const json::Value& args, std::string_view name) {
  auto d = optional_date_arg(args, name);
  if (!d) return unexpected(d.error());
  if (!*d) return unexpected(invalid(fmt::format("missing argument: {}", name)));
  return std::move(**d);
}

// ---- shared helpers

ToolDb::ToolDb(ToolConnections::Taken taken, std::shared_ptr<ToolConnections> pool,
               std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit)
    : taken_(std::move(taken)), pool_(std::move(pool)), deadline_(deadline), limit_(limit) {}

ToolDb::~ToolDb() {
  guard_.reset();
  if (pool_) pool_->give_back(std::move(taken_));
}

ToolRes<std::unique_ptr<ToolDb>> ToolDb::open(const ToolEnv& env) {
  const auto deadline = std::chrono::steady_clock::now() + env.deadline;
  Res<ToolConnections::Taken> taken = env.connections ? env.connections->take(env.data_dir, env.keys) : [&] {
    auto conn = analytics_db::open_db(env.data_dir, env.keys);
    if (!conn) return Res<ToolConnections::Taken>(unexpected(std::move(conn).error()));
    return Res<ToolConnections::Taken>(ToolConnections::Taken{std::move(*conn), env.data_dir, {}});
  }();
  if (!taken) return unexpected(ToolError{kServerError, taken.error().to_string()});
  std::unique_ptr<ToolDb> db(new ToolDb(std::move(*taken), env.connections, deadline, env.deadline));
  // Opening (the key derivation) may itself use up the time: then no statement runs at all.
  if (std::chrono::steady_clock::now() >= deadline) return unexpected(db->error(Error("deadline passed")));
  db->guard_ = std::make_unique<sqlite::InterruptWhen>(
      db->conn(), [deadline] { return std::chrono::steady_clock::now() >= deadline; });
  return db;
}

ToolError ToolDb::error(const Error& e) const {
  if (std::chrono::steady_clock::now() >= deadline_)
    return ToolError{kServerError, fmt::format("the database work of this call took longer than {} ms and was stopped",
                                               limit_.count())};
  return ToolError{kServerError, e.to_string()};
}

json::Array json_array_or_empty(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v || !v->is_array()) return {};
  return std::move(v->get_array());
}

json::Value tool_spec(std::string_view name, std::string_view description, const std::vector<PropertySpec>& props) {
  json::Object properties;
  json::Array required;
  for (const PropertySpec& p : props) {
    json::Object prop{{"type", std::string(p.type)}, {"description", std::string(p.description)}};
    if (p.match_mode) prop.insert_or_assign("enum", json::Array{"exact", "contains"});
    properties.insert_or_assign(std::string(p.name), std::move(prop));
    if (p.required) required.push_back(std::string(p.name));
  }
  json::Object schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema.insert_or_assign("required", std::move(required));
  return json::Object{{"name", std::string(name)},
                      {"description", std::string(description)},
                      {"inputSchema", std::move(schema)}};
}

// ---- the read catalogue

std::vector<json::Value> read_tool_specs() {
  return {
      tool_spec(
          "search_context_memory",
          "Full-text search (SQLite FTS5) across the user's ORVO.AI Context Memory: the titles, gists, what_done, "
          "entities and open questions of expanded episodes. The query is normalised by the server: punctuation "
          "splits it into tokens, every token gets a prefix star, Cyrillic/Latin domain twins are aliased (ru / ру), "
          "and a dotted name becomes its parts joined by AND, each with a prefix star. By default each hit carries a "
          "highlighted FTS snippet plus the full structured episode (gist, what_done, entities, open_questions), so "
          "a follow-up `get_episode` is usually not needed. With include_episode=false each hit is only {date, hour, "
          "anchor_rank, title, snippet}, about ten times smaller: use it for wide scans. truncated=true means that "
          "more episodes matched than `limit`.",
          {{"query", "string",
            "Free-form search string. Punctuation, case and language variants are handled by the server.", true},
           {"date", "string",
            "Optional exact local date filter in YYYY-MM-DD format. When set, date_from/date_to are ignored."},
           {"date_from", "string",
            "Optional inclusive local start date in YYYY-MM-DD format. Ignored when `date` is set."},
           {"date_to", "string", "Optional inclusive local end date in YYYY-MM-DD format. Ignored when `date` is set."},
           {"limit", "integer", "Optional result limit, clamped to 1..50. Defaults to 20."},
           {"include_episode", "boolean",
            "Include full episode body (gist, what_done, entities, open_questions) per hit. Defaults to true. Set to "
            "false to get a lightweight scan-friendly response."}}),
      tool_spec("get_day_context",
                "Load the full structured Context Memory payload for one local day: every expanded episode of that "
                "date with title, gist, what_done, entities and open_questions. Use after `list_dates` or "
                "`search_context_memory` when you need the whole day at once. For a single episode prefer "
                "`get_episode`.",
                {{"date", "string", "Local date in YYYY-MM-DD format.", true}}),
      tool_spec("get_episode",
                "Load one expanded Context Memory episode by its stable key (date, hour, anchor_rank). Typically used "
                "after `search_context_memory` to fetch a specific hit without re-loading the whole day. When no "
                "episode has that key the result is an error result (isError) saying \"episode not found\".",
                {{"date", "string", "Local date of the episode in YYYY-MM-DD format.", true},
                 {"hour", "integer", "Local hour 0..23 of the episode.", true},
                 {"anchor_rank", "integer",
                  "Episode rank within the hour, from `search_context_memory` or `get_day_context` output.", true}}),
      tool_spec("get_recent_context",
                "Load the most recent successful (status='ok') Context Memory episodes across all dates, newest "
                "first. Cheap way to seed the conversation with what the user was working on lately, without "
                "guessing dates.",
                {{"limit", "integer", "Optional episode limit, clamped to 1..50. Defaults to 10."}}),
      tool_spec(
          "find_entity_mentions",
          "Find every Context Memory episode that mentions an entity (project, person, app, domain, ...) by its "
          "exact name. Matching ignores case but is otherwise strict: a name with an extra word does not match the "
          "shorter name. mode=\"contains\" gives case-insensitive substring matching instead. For fuzzy or "
          "multilingual lookups use `search_context_memory`. truncated=true means more mentions than `limit`. For a "
          "cross-episode summary of one entity prefer `get_entity_profile`.",
          {{"name", "string", "Entity name to look up (case-insensitive).", true},
           {"mode", "string",
            "Match mode. `exact` (default) — full case-insensitive equality. `contains` — case-insensitive substring.",
            false, true},
           {"limit", "integer", "Optional result limit, clamped to 1..200. Defaults to 50."}}),
      tool_spec("list_open_questions",
                "List the unresolved open questions across a local date range. With neither bound it falls back to "
                "the most recent date that has expanded episodes; with one bound the other defaults to the "
                "corresponding edge of the available data (date_from alone runs up to the latest expansion date, "
                "date_to alone down to the earliest). A range answers questions like \"open questions for last week "
                "/ this month\" in one call. Each entry carries its episode coordinates (date, hour, anchor_rank, "
                "title) for a follow-up `get_episode`.",
                {{"date_from", "string", "Optional inclusive lower bound, YYYY-MM-DD."},
                 {"date_to", "string", "Optional inclusive upper bound, YYYY-MM-DD."}}),
      tool_spec(
          "get_entity_profile",
          "Load the cross-episode profile of one entity from the entity_wiki layer: canonical name, type, aliases, "
          "definition, key facts with episode refs, related entities, open questions and contradictions. It is a "
          "summary of who or what something is rather than raw mentions; pair it with `find_entity_mentions` for "
          "every episode. mode=\"exact\" (the default) matches canonical_name or any alias case-insensitively; "
          "mode=\"contains\" does a case-insensitive substring lookup and returns the most-sourced match. When "
          "nothing matches it returns an object with found=false and the name.",
          {{"name", "string", "Entity name or substring to look up.", true},
           {"mode", "string",
            "Match mode. `exact` (default) — full case-insensitive equality on canonical or alias. `contains` — "
            "case-insensitive substring match.",
            false, true}}),
      tool_spec("list_top_entities",
                "List the most frequently sourced entities of the entity_wiki layer, ordered by sources_count "
                "descending, then last_updated descending. Optional `since` (YYYY-MM-DD or unix seconds) keeps "
                "entities updated on or after that moment; optional `type` keeps one entity type (e.g. \"tool\", "
                "\"project\", \"person\"). Returns lightweight rows (canonical_name, entity_type, sources_count, "
                "last_updated); use `get_entity_profile` for detail.",
                {{"limit", "integer", "Optional result limit, clamped to 1..200. Defaults to 30."},
                 {"since", "string",
                  "Optional inclusive lower bound for `last_updated`. Accepts `YYYY-MM-DD` (treated as start of day "
                  "UTC) or a unix timestamp in seconds."},
                 {"type", "string", "Optional exact entity_type filter (e.g. `tool`, `project`, `person`)."}}),
      tool_spec("get_user_dossier",
                "A compact dossier of who the user is and what they have been doing, in two sections. \"profile\": "
                "the populated fields of the user's self-described profile (filled out at first launch and editable "
                "in Settings → User profile): name, role, company_type, main_tasks, work_context, work_hours, "
                "focus_goal, about; empty fields are omitted. \"recent_days\": the last 3 dates that have a computed "
                "daily summary, newest first, each with date, bullets (verb-led one-liners of what was done) and "
                "archetype (an object with title, description and tags: the day's shape); days without a summary "
                "are skipped, so fewer than 3 or none can come back. Meant as the first call of a conversation that "
                "needs the user's role, focus or recent work.",
                {}),
      tool_spec("list_dates",
                "List every local date that has at least one successfully expanded Context Memory episode, newest "
                "first, with the episode count per date. Use this before `get_day_context` or "
                "`search_context_memory` with a date range to know what dates actually exist.",
                {{"limit", "integer",
                  "Optional max number of dates to return, clamped to 1..365. When omitted, returns all dates."}}),
      tool_spec(
          "resolve_entity",
          "Resolve a free-form name to an existing memory-graph entity before writing to it, so that edits land on "
          "the right node instead of creating duplicates. Returns exact_match (the full entity profile) when the "
          "name equals a canonical name or alias ignoring case; otherwise exact_match is null and `candidates` "
          "lists close matches with their similarity score. When the user asks to add or change knowledge, reuse "
          "the canonical_name of an exact match, or decide among weak candidates whether one is the same thing. "
          "This tool is read-only: pass the chosen canonical_name to `upsert_entity_fact` to write.",
          {{"name", "string", "Free-form entity name to resolve (case/spacing/spelling tolerant).", true}}),
  };
}

// ---- dispatch

namespace {

constexpr std::string_view kReadTools[] = {
    "search_context_memory", "get_day_context",     "get_episode",        "get_recent_context",
    "find_entity_mentions",  "list_open_questions", "get_entity_profile", "list_top_entities",
    "get_user_dossier",      "list_dates",          "resolve_entity",
};

bool writes_enabled() { return storage::load_settings().mcp_writes_enabled.value_or(false); }

// Reads the tool's arguments in the table's order and calls its handler.
ToolRes<json::Value> run_tool(std::string_view name, const json::Value& a, const ToolEnv& env) {
  namespace g = mcp_graph_tools;
  if (name == "search_context_memory") {
    SearchArgs s;
    auto q = required_arg(a, "query");
    if (!q) return unexpected(q.error());
    s.query = std::move(*q);
    s.include_episode = optional_bool_arg(a, "include_episode", true);
    for (auto [key, out] : {std::pair{"date", &s.date}, {"date_from", &s.date_from}, {"date_to", &s.date_to}}) {
      auto d = optional_date_arg(a, key);
      if (!d) return unexpected(d.error());
      *out = std::move(*d);
    }
    s.limit = optional_limit_arg(a, 20, 50);
    return search_context_memory(env, s);
  }
  if (name == "get_day_context") {
    auto d = required_date_arg(a, "date");
    if (!d) return unexpected(d.error());
    return load_day_context(env, *d);
  }
  if (name == "get_episode") {
    auto d = required_date_arg(a, "date");
    if (!d) return unexpected(d.error());
    auto h = required_u32_arg(a, "hour");
    if (!h) return unexpected(h.error());
    auto r = required_i64_arg(a, "anchor_rank");
    if (!r) return unexpected(r.error());
    return load_episode(env, *d, *h, *r);
  }
  if (name == "get_recent_context") return get_recent_context(env, optional_limit_arg(a, 10, 50));
  if (name == "list_open_questions") {
    auto from = optional_date_arg(a, "date_from");
    if (!from) return unexpected(from.error());
    auto to = optional_date_arg(a, "date_to");
    if (!to) return unexpected(to.error());
    return list_open_questions(env, *from, *to);
  }
  if (name == "get_user_dossier") return build_user_dossier(env);
  if (name == "list_dates") {
    const json::Value* v = arg(a, "limit");
    std::optional<std::int64_t> limit;
    if (v && v->is_u64()) limit = std::clamp<std::uint64_t>(v->get_u64(), 1, 365);
    return list_dates(env, limit);
  }
  if (name == "find_entity_mentions" || name == "get_entity_profile") {
    auto n = required_arg(a, "name");
    if (!n) return unexpected(n.error());
    const std::string mode = optional_string_arg(a, "mode").value_or(std::string(kDefaultMatchMode));
    if (name == "get_entity_profile") return get_entity_profile(env, *n, mode);
    return find_entity_mentions(env, *n, mode, optional_limit_arg(a, 50, 200));
  }
  if (name == "list_top_entities") {
    const std::int64_t limit = optional_limit_arg(a, 30, 200);
    auto since = checked_string_arg(a, "since", "YYYY-MM-DD or Unix seconds as a string",
                                    [](std::string_view t) { return parse_since(t).has_value(); });
    if (!since) return unexpected(since.error());
    return list_top_entities_handler(env, limit, *since, optional_string_arg(a, "type"));
  }
  if (name == "resolve_entity") {
    auto n = required_arg(a, "name");
    if (!n) return unexpected(n.error());
    return g::resolve_entity(env, *n);
  }
  return g::run_write_tool(name, a, env);
}

}  // namespace

ToolRes<json::Value> dispatch_tool_call(const json::Value& params, const ToolEnv& env) {
  const json::Value* n = params.find("name");
  if (!n || !n->is_string()) return unexpected(invalid("unknown tool"));
  const std::string& name = n->get_string();
  static const json::Object kNoArguments;
  const json::Value* given = params.find("arguments");
  const json::Value args = given ? *given : json::Value(kNoArguments);

  bool known = mcp_graph_tools::is_write_tool(name);
  if (known) {
    if (!writes_enabled()) return unexpected(ToolError{kMethodNotFound, std::string(kWritesDisabled)});
  } else {
    known = std::find(std::begin(kReadTools), std::end(kReadTools), name) != std::end(kReadTools);
  }
  if (!known) return unexpected(invalid("unknown tool"));

  auto value = run_tool(name, args, env);
  if (!value) return unexpected(std::move(value).error());
  std::string text = json::to_text_pretty(*value);
  return json::Value(json::Object{
      {"content", json::Array{json::Object{{"type", "text"}, {"text", std::move(text)}}}},
      {"structuredContent", std::move(*value)},
  });
}

}  // namespace app_lib::mcp_server
