#include "analytics/entity_wiki/profile.h"

#include <utility>

#include "analytics/db/analytics_db.h"
#include "base/text_util.h"

namespace app_lib::analytics::entity_wiki::ui {

namespace {

// The elements of a page column; empty when it is not a JSON array.
json::Array elements(std::string_view column) {
  auto v = json::parse_value(column);
  if (!v || !v->is_array()) return {};
  return std::move(v->get_array());
}

// The trimmed text of a string value; nothing for another kind or blank text.
std::optional<std::string> text_of(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text_util::trim_unicode(v->get_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

EntitySourceRef EntitySourceRef::from_mention(analytics_db::EntityMentionRow m) {
  const bool audio = m.audio_source_id.has_value();
  return {std::move(m.date),          m.hour,           m.anchor_rank, std::move(m.title), std::move(m.note),
          audio ? "audio" : "screen", m.audio_source_id};
}

EntityProfile profile_from_row(analytics_db::EntityRow row, std::vector<analytics_db::EntityMentionRow> mentions) {
  EntityProfile p;
  p.canonical_name = std::move(row.canonical_name);
  p.entity_type = std::move(row.entity_type);
  p.sources_count = row.sources_count;
  p.last_updated = row.last_updated;
  p.aliases = std::move(row.aliases);
  p.definition = std::move(row.definition);

  for (const json::Value& e : elements(row.key_facts_json)) {
    auto text = text_of(e.find("text"));
    if (!text) continue;
    std::optional<EpisodeRef> source;
    if (const json::Value* ref = e.find("episode_ref"); ref && ref->is_string())
      source = parse_episode_ref(ref->get_string());
    p.key_facts.push_back({std::move(*text), std::move(source)});
  }
  for (const json::Value& e : elements(row.related_json)) {
    auto name = text_of(e.find("name"));
    if (!name) continue;
    const json::Value* note = e.find("note");
    std::string note_text = note && note->is_string() ? std::string(text_util::trim_unicode(note->get_string()))
                                                      : std::string();
    p.related.push_back({std::move(*name), std::move(note_text)});
  }
  for (const json::Value& e : elements(row.open_questions_json)) {
    if (e.is_string()) {
      if (auto text = text_of(&e)) p.open_questions.push_back({std::move(*text), false});
    } else if (auto text = text_of(e.find("text"))) {
      const json::Value* resolved = e.find("resolved");
      p.open_questions.push_back({std::move(*text), resolved && resolved->is_bool() && resolved->get_bool()});
    }
  }
  std::string contradictions;
  for (const json::Value& e : elements(row.contradictions_json)) {
    auto text = e.is_string() ? text_of(&e) : std::nullopt;
    if (!text || *text == "-" || *text == "\u2014") continue;
    if (!contradictions.empty()) contradictions += "\n\n";
    contradictions += *text;
  }
  if (!contradictions.empty()) p.contradictions = std::move(contradictions);

  p.sources.reserve(mentions.size());
  for (auto& m : mentions) p.sources.push_back(EntitySourceRef::from_mention(std::move(m)));
  return p;
}

Res<std::optional<EntityProfile>> get_entity_profile(sqlite::Connection& conn, std::string_view name) {
  auto found = analytics_db::find_entity_by_name_fuzzy(conn, name, 0);
  if (!found) return unexpected(std::move(found).error());
  if (!*found) return std::optional<EntityProfile>();
  analytics_db::EntityRow row = std::move((*found)->row);
  auto mentions = analytics_db::entity_mentions_with_audio(conn, row.canonical_name);
  std::vector<analytics_db::EntityMentionRow> sources;
  if (mentions) sources = std::move(*mentions);  // a failing mention query only costs the sources
  return std::optional<EntityProfile>(profile_from_row(std::move(row), std::move(sources)));
}

Res<std::optional<EntityProfile>> get_entity_profile(const std::filesystem::path& data_dir, std::string_view name,
                                                     const sqlite::KeySource& keys) {
  auto conn = analytics_db::open_db(data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error());
  return get_entity_profile(*conn, name);
}

}  // namespace app_lib::analytics::entity_wiki::ui
