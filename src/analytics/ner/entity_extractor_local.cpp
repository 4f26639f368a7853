#include "analytics/ner/entity_extractor_local.h"

#include <algorithm>
#include <set>

#include "base/text_util.h"

namespace app_lib::entity_extractor_local {

std::vector<LocalEntity> resolve(const std::vector<ner::runner::NerSpan>& spans, sqlite::Connection* conn,
                                 bool known_only, const std::vector<std::string>& types) {
  std::vector<LocalEntity> out;
  for (const auto& span : spans) {
    if (!types.empty() && std::find(types.begin(), types.end(), span.class_) == types.end()) continue;
    entity_match::EntityMatch match = conn ? entity_match::lookup(*conn, span.text, 0) : entity_match::EntityMatch{};
    if (known_only && !match.found) continue;
    std::string key = match.canonical_name ? *match.canonical_name : text_util::to_lower_unicode(span.text);
    out.push_back({span.text, span.class_, std::move(match), span.score, std::move(key)});
  }
  return out;
}

std::vector<LocalEntity> pick(std::vector<LocalEntity> items) {
  std::stable_sort(items.begin(), items.end(), [](const LocalEntity& a, const LocalEntity& b) {
    if (a.match.found != b.match.found) return a.match.found;
    return std::strong_order(a.score, b.score) > 0;
  });
  std::vector<LocalEntity> kept;
  std::set<std::string> keys;
  for (auto& item : items) {
    if (kept.size() == kMaxEntities) break;
    if (keys.insert(item.key).second) kept.push_back(std::move(item));
  }
  return kept;
}

}  // namespace app_lib::entity_extractor_local
