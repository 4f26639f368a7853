#pragma once
// The profile page of one entity: its compiled page read leniently (hand-edited or broken page
// JSON never fails it) and every place it was mentioned.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/entity_wiki/episode_ref.h"
#include "analytics/db/entities.h"
#include "analytics/db/mentions.h"
#include "base/error.h"
#include "json/json.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::entity_wiki::ui {

struct KeyFactView {
  std::string text;
  std::optional<EpisodeRef> source;  // none when the stored reference does not parse
  bool operator==(const KeyFactView&) const = default;
};

struct RelatedEntityView {
  std::string name;
  std::string note;  // empty when none is stored
  bool operator==(const RelatedEntityView&) const = default;
};

struct OpenQuestionView {
  std::string text;
  bool resolved = false;
  bool operator==(const OpenQuestionView&) const = default;
};

// One mention: of an episode ("screen"), or of a voice note ("audio", its hour the local hour of
// the recording and rank 0).
struct EntitySourceRef {
  std::string date;
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  std::optional<std::string> title;
  std::optional<std::string> note;
  std::string kind;
  std::optional<int64_t> audio_source_id;
  bool operator==(const EntitySourceRef&) const = default;

  static EntitySourceRef from_mention(analytics_db::EntityMentionRow m);
};

struct EntityProfile {
  std::string canonical_name;
  std::string entity_type;
  uint32_t sources_count = 0;
  int64_t last_updated = 0;
  std::vector<std::string> aliases;
  std::string definition;
  std::vector<KeyFactView> key_facts;
  std::vector<RelatedEntityView> related;
  std::vector<OpenQuestionView> open_questions;
  std::optional<std::string> contradictions;  // the kept ones, a blank line between each; none when none
  std::vector<EntitySourceRef> sources;
  bool operator==(const EntityProfile&) const = default;
};

// Never fails: a page column that is not a JSON array reads as empty, items without their text
// are skipped, texts are trimmed.
EntityProfile profile_from_row(analytics_db::EntityRow row, std::vector<analytics_db::EntityMentionRow> mentions);

// The entity the name finds exactly (canonical name or alias, any letter case, then their name
// keys), with its mentions; none when nothing matches. A failing mention query leaves the
// profile without sources.
Res<std::optional<EntityProfile>> get_entity_profile(sqlite::Connection& conn, std::string_view name);
Res<std::optional<EntityProfile>> get_entity_profile(const std::filesystem::path& data_dir, std::string_view name,
                                                     const sqlite::KeySource& keys);

constexpr auto json_record(KeyFactView*) {
  using json::field;
  using R = KeyFactView;
  return json::record<R>("KeyFactView", field("text", &R::text), field("source", &R::source));
}

constexpr auto json_record(RelatedEntityView*) {
  using json::field;
  using R = RelatedEntityView;
  return json::record<R>("RelatedEntityView", field("name", &R::name), field("note", &R::note));
}

constexpr auto json_record(OpenQuestionView*) {
  using json::field;
  using R = OpenQuestionView;
  return json::record<R>("OpenQuestionView", field("text", &R::text), field("resolved", &R::resolved));
}

constexpr auto json_record(EntitySourceRef*) {
  using json::field;
  using R = EntitySourceRef;
  return json::record<R>("EntitySourceRef", field("date", &R::date), field("hour", &R::hour),
                         field("anchor_rank", &R::anchor_rank), field("title", &R::title), field("note", &R::note),
                         field("kind", &R::kind), field("audio_source_id", &R::audio_source_id));
}

constexpr auto json_record(EntityProfile*) {
  using json::field;
  using R = EntityProfile;
  return json::record<R>("EntityProfile", field("canonical_name", &R::canonical_name),
                         field("entity_type", &R::entity_type), field("sources_count", &R::sources_count),
                         field("last_updated", &R::last_updated), field("aliases", &R::aliases),
                         field("definition", &R::definition), field("key_facts", &R::key_facts),
                         field("related", &R::related), field("open_questions", &R::open_questions),
                         field("contradictions", &R::contradictions), field("sources", &R::sources));
}

}  // namespace app_lib::analytics::entity_wiki::ui
