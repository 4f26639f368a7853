#include "voice_notes/note_index.h"

#include <algorithm>

#include "analytics/db/entities.h"
#include "base/text_util.h"
#include "voice_notes/enrich_pass.h"
#include "voice_notes/store.h"

namespace app_lib::audio_notes::resurrect {

std::string serialize_note_hit(const NoteHit& hit) { return json::to_text(hit); }

}  // namespace app_lib::audio_notes::resurrect

namespace app_lib::audio_notes::resurrect {

namespace {

std::string key_of(analytics_db::EntityFinder& finder, const std::string& name, const std::string& lower) {
  auto found = finder.find(name, 0);
  if (!found || !*found) return lower;
  const auto& e = (*found)->row;
  if (text_util::trim_unicode(e.definition).empty() || e.sources_count == 0) return lower;
  return text_util::to_lower_unicode(e.canonical_name);
}

}  // namespace

EntityNoteIndex build_entity_note_index(sqlite::Connection& conn) {
  EntityNoteIndex index;
  auto notes = store::load_entity_notes(conn);
  if (!notes) return index;
  std::unordered_map<std::string, std::string> memo;  // lower-cased name -> key
  analytics_db::EntityFinder finder(conn);
  for (const auto& n : *notes) {
    std::string title(text_util::trim_unicode(n.title));
    if (title.empty()) title = "Voice note";
    for (const std::string& name : enrich::entity_names(n.entities_json)) {
      std::string lower = text_util::to_lower_unicode(name);
      auto it = memo.find(lower);
      if (it == memo.end()) it = memo.emplace(lower, key_of(finder, name, lower)).first;
      auto& hits = index[it->second];
      if (std::none_of(hits.begin(), hits.end(), [&](const NoteHit& h) { return h.id == n.id; }))
        hits.push_back({n.id, title, n.captured_at});
    }
  }
  return index;
}

}  // namespace app_lib::audio_notes::resurrect
