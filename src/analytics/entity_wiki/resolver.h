#pragma once
// Maps every raw entity name of a batch to one canonical entity: a stored one (found by the
// tolerant name lookup, or judged the same by the model), or a new empty stub. Records the raw
// spelling as an alias, renames a stored entity whose name the model corrects, and keeps entity
// types within a closed set.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/db/entities.h"
#include "analytics/entity_wiki/compile_runs.h"
#include "analytics/llm/config.h"
#include "base/error.h"
#include "json/json_value.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics::entity_wiki {

using ResolverEntry = analytics_db::ResolverEntity;

// The mentions of a batch sharing one raw name, reduced to what the resolver reads.
struct MentionGroup {
  std::string raw_name;
  std::vector<std::string> notes;  // every mention's note, empty ones included, in mention order
};

struct Resolution {
  std::string canonical_name;
  std::string entity_type;
  std::optional<std::string> old_canonical;  // set when this resolution renamed a stored entity
  bool operator==(const Resolution&) const = default;
};

struct ResolvedName {
  std::string canonical_name;
  std::string entity_type;
  bool operator==(const ResolvedName&) const = default;
};

struct ResolvedBatch {
  std::map<std::string, ResolvedName> map;  // raw name → entity; failed names are absent
  uint64_t resolved_new = 0;
  uint64_t resolved_existing = 0;
};

// Creates the stub of a new entity, or upgrades a stored "concept" to `entity_type`. Returns the
// stored entity's canonical name, which may differ from `canonical_name` in letter case or word
// order: aliases must refer to that spelling.
Res<std::string> ensure_entity_stub(sqlite::Connection& conn, std::string_view canonical_name,
                                    std::string_view entity_type, int64_t now);

namespace resolver {

inline constexpr std::size_t kCandidateLimit = 5;
inline constexpr double kMinCandidateRatio = 0.55;

// Errors of the registration steps end the batch; per-name failures are logged and skipped.
Res<ResolvedBatch> resolve_raw_names(const Deps& deps, const llm::config::LlmConfig& config,
                                     const std::vector<MentionGroup>& groups);
Res<Resolution> resolve_one(const Deps& deps, const llm::config::LlmConfig& config, std::string_view raw_name,
                            const std::vector<std::string>& descriptions);
// At most `limit` entries scoring at least `min_ratio`, best first; ties keep list order.
std::vector<ResolverEntry> top_candidates(std::string_view raw_name, const analytics_db::EntityNameIndex& list,
                                          std::size_t limit, double min_ratio);
std::vector<ResolverEntry> top_candidates(std::string_view raw_name, const std::vector<ResolverEntry>& entries,
                                          std::size_t limit, double min_ratio);
Res<bool> entity_exists(sqlite::Connection& conn, std::string_view name);
bool is_allowed_entity_type(std::string_view type);
const std::string& system_prompt();

}  // namespace resolver

namespace prompts {
std::string build_resolver_user(std::string_view raw_name, const std::vector<std::string>& descriptions,
                                const std::vector<json::Value>& candidates);
}  // namespace prompts

namespace tools {
std::vector<json::Value> resolver_tools();
}  // namespace tools

}  // namespace app_lib::analytics::entity_wiki
