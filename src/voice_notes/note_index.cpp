#include "voice_notes/note_index.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "analytics/db/entities.h"
#include "base/text_util.h"
#include "sqlite/savepoint.h"
#include "voice_notes/enrich_pass.h"
#include "voice_notes/store.h"

namespace app_lib::audio_notes::resurrect {

std::string serialize_note_hit(const NoteHit& hit) { return json::to_text(hit); }

}  // namespace app_lib::audio_notes::resurrect

namespace app_lib::audio_notes::resurrect {

namespace {

// The wiki's key for a looked-up name: its lower-cased canonical name when the entity has a
// definition and a source, else nothing (the name files under itself).
std::optional<std::string> known_key(analytics_db::EntityFinder& finder, const std::string& canonical) {
  auto row = finder.load(canonical);
  if (!row || !*row) return std::nullopt;
  const auto& e = **row;
  if (text_util::trim_unicode(e.definition).empty() || e.sources_count == 0) return std::nullopt;
  return text_util::to_lower_unicode(e.canonical_name);
}

// One key per distinct lower-cased name, each looked up under its first spelling.
std::vector<std::string> keys_of(sqlite::Connection& conn, const std::vector<std::string>& spellings,
                                 const std::vector<std::string>& lowers) {
  std::vector<std::string> keys = lowers;  // a name the wiki does not know, or a failed lookup
  analytics_db::EntityFinder finder(conn);
  // One read transaction for all the lookups: each statement would otherwise take and drop the
  // database's read lock (system calls) on its own.
  (void)sqlite::in_savepoint(conn, "note_index", [&]() -> Res<void> {
    // Names come from parsed JSON, so they are valid UTF-8: only the database can fail the lookups.
    auto found = finder.find_exact(spellings);
    if (!found) return unexpected(std::move(found).error());
    std::unordered_map<std::string, std::optional<std::string>> by_canonical;
    for (std::size_t i = 0; i < spellings.size(); ++i) {
      const auto& canonical = (*found)[i];
      if (!canonical) continue;
      auto it = by_canonical.find(*canonical);
      if (it == by_canonical.end()) it = by_canonical.emplace(*canonical, known_key(finder, *canonical)).first;
      if (it->second) keys[i] = *it->second;
    }
    return {};
  });
  return keys;
}

}  // namespace

EntityNoteIndex build_entity_note_index(sqlite::Connection& conn) {
  EntityNoteIndex index;
  auto notes = store::load_entity_notes(conn);
  if (!notes) return index;
  // Each spelling is lower-cased once; each lower-cased name gets a slot, looked up under the
  // first spelling met.
  std::unordered_map<std::string, std::size_t> slot_of_spelling, slot_of_lower;
  std::vector<std::string> spellings, lowers;
  std::vector<std::vector<std::size_t>> slots(notes->size());
  for (std::size_t n = 0; n < notes->size(); ++n) {
    for (std::string& name : enrich::entity_names((*notes)[n].entities_json)) {
      auto spelt = slot_of_spelling.find(name);
      if (spelt == slot_of_spelling.end()) {
        std::string lower = text_util::to_lower_unicode(name);
        auto [it, fresh] = slot_of_lower.try_emplace(lower, lowers.size());
        if (fresh) {
          lowers.push_back(std::move(lower));
          spellings.push_back(name);
        }
        spelt = slot_of_spelling.emplace(std::move(name), it->second).first;
      }
      slots[n].push_back(spelt->second);
    }
  }
  const std::vector<std::string> keys = keys_of(conn, spellings, lowers);
  for (std::size_t n = 0; n < notes->size(); ++n) {
    const auto& note = (*notes)[n];
    std::string title(text_util::trim_unicode(note.title));
    if (title.empty()) title = "Voice note";
    for (std::size_t slot : slots[n]) {
      auto& hits = index[keys[slot]];
      if (std::none_of(hits.begin(), hits.end(), [&](const NoteHit& h) { return h.id == note.id; }))
        hits.push_back({note.id, title, note.captured_at});
    }
  }
  return index;
}

}  // namespace app_lib::audio_notes::resurrect
