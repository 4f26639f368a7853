#include "analytics/entity_wiki/entity_match.h"

#include "analytics/db/entities.h"
#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::entity_match {

namespace {
constexpr std::string_view kTarget = "app_lib::entity_match";
constexpr std::size_t kDefinitionChars = 600;

// Empty lists and objects say nothing; the pages get no member for them.
std::optional<std::string> page_column(const std::string& stored) {
  const std::string_view t = text_util::trim_unicode(stored);
  if (t.empty() || t == "[]" || t == "{}") return std::nullopt;
  return stored;
}
}  // namespace

std::string EntityMatch::write_json() const { return json::to_text(*this); }

std::string clip_definition(std::string_view definition) {
  const std::string_view head = text_util::first_chars(definition, kDefinitionChars);
  if (head.size() == definition.size()) return std::string(definition);
  return std::string(head) + "\xE2\x80\xA6";
}

EntityMatch lookup(sqlite::Connection& conn, std::string_view name, uint32_t max_edits) {
  auto hit = analytics_db::find_entity_by_name_fuzzy(conn, name, max_edits);
  if (!hit) {
    log::warn(kTarget, "entity_match::lookup '{}' failed: {}", name, hit.error().to_string());
    return {};
  }
  if (!*hit) return {};
  const analytics_db::EntityRow& row = (*hit)->row;
  if (text_util::trim_unicode(row.definition).empty() || row.sources_count == 0) return {};
  EntityMatch m;
  m.found = true;
  m.canonical_name = row.canonical_name;
  m.entity_type = row.entity_type;
  m.sources_count = row.sources_count;
  m.last_updated_unix = row.last_updated;
  m.definition = clip_definition(row.definition);
  m.key_facts_json = page_column(row.key_facts_json);
  m.related_json = page_column(row.related_json);
  m.aliases = row.aliases;
  m.approximate = (*hit)->approximate;
  return m;
}

}  // namespace app_lib::entity_match
