#pragma once
// The read tools of the MCP server over the context memory (episodes, days, open questions, the
// user's dossier) and over the entity wiki (mentions, profiles, the most-sourced entities). Each
// handler takes the arguments the dispatcher read, opens analytics.db for the call and answers a
// JSON value or the error of the call. Nothing is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/db/entities.h"
#include "analytics/db/episodes.h"
#include "json/json.h"
#include "mcp/tools.h"

namespace app_lib::mcp_server {

struct SearchArgs {
  std::string query;  // trimmed, not empty
  std::optional<std::string> date, date_from, date_to;
  std::int64_t limit = 20;  // 1..50
  bool include_episode = true;
};
ToolRes<json::Value> search_context_memory(const ToolEnv& env, const SearchArgs& a);
ToolRes<json::Value> load_day_context(const ToolEnv& env, const std::string& date);
ToolRes<json::Value> load_episode(const ToolEnv& env, const std::string& date, std::uint32_t hour,
                                  std::int64_t anchor_rank);
ToolRes<json::Value> get_recent_context(const ToolEnv& env, std::int64_t limit);
ToolRes<json::Value> list_open_questions(const ToolEnv& env, const std::optional<std::string>& date_from,
                                         const std::optional<std::string>& date_to);
ToolRes<json::Value> list_dates(const ToolEnv& env, std::optional<std::int64_t> limit);
ToolRes<json::Value> build_user_dossier(const ToolEnv& env);

ToolRes<json::Value> find_entity_mentions(const ToolEnv& env, const std::string& name, const std::string& mode,
                                          std::int64_t limit);
ToolRes<json::Value> get_entity_profile(const ToolEnv& env, const std::string& name, const std::string& mode);
ToolRes<json::Value> list_top_entities_handler(const ToolEnv& env, std::int64_t limit,
                                               const std::optional<std::string>& since,
                                               const std::optional<std::string>& type);

// The episode object of "get_episode" and "get_recent_context".
json::Value episode_to_json(const analytics_db::EpisodeExpansionRow& row);

// An entity as the tools show it: the full form (with "found": true, aliases and the page) or the
// light form of the lists.
enum class ProfileForm { Full, Light };
json::Value entity_profile_json(const analytics_db::EntityRow& row, ProfileForm form);

// An instant as the tools write it: RFC 3339 in UTC with whole seconds ("1970-01-01T00:00:00Z"),
// "" outside the years 0000-9999.
std::string rfc3339_or_empty(std::int64_t unix_seconds);

// "since" of list_top_entities: signed decimal seconds, else a YYYY-MM-DD day's UTC midnight.
std::optional<std::int64_t> parse_since(std::string_view text);

}  // namespace app_lib::mcp_server
