#pragma once
// The read side of the episode notes: one day's finished episodes with their open questions (and
// whether each is resolved) and an index of the entities they name, as the day view and the
// assistant tools read it. Also the names shared by everything that refers to episodes and their
// open questions.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/db/episode_keys.h"
#include "analytics/db/episodes.h"
#include "base/result.h"
#include "json/json.h"
#include "sqlite/key_source.h"

namespace app_lib::context_memory {

// One hit of `search_expansions`.
struct ExpansionSearchHit {
  std::string date;
  std::uint32_t hour = 0;
  std::int64_t anchor_rank = 0;
  std::optional<std::string> title;
  std::string snippet;
  bool operator==(const ExpansionSearchHit&) const = default;
};

constexpr auto json_record(ExpansionSearchHit*) {
  using json::field;
  using R = ExpansionSearchHit;
  return json::record<R>("ExpansionSearchHit", field("date", &R::date), field("hour", &R::hour),
                         field("anchor_rank", &R::anchor_rank), field("title", &R::title),
                         field("snippet", &R::snippet));
}

// The records below write compact text in declaration order (json::to_text); `write_json` gives
// the generic value, whose members come out in name order.

// An entity named by an episode (not the voice notes' type of the same name).
struct EntityRef {
  std::string name;                 // trimmed, never empty
  std::optional<std::string> note;  // trimmed; none when the stored note is not a text
  bool operator==(const EntityRef&) const = default;
  json::Value write_json() const;
};

struct OpenQuestion {
  std::string text;  // trimmed
  std::string hash;  // question_hash(text)
  bool resolved = false;
  bool operator==(const OpenQuestion&) const = default;
  json::Value write_json() const;
};

struct EpisodeView {
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  std::optional<std::string> title;
  std::optional<std::string> gist;
  std::vector<std::string> what_done;
  std::vector<EntityRef> entities;
  std::vector<OpenQuestion> open_questions;
  std::string status;
  std::optional<int64_t> first_seen_ts;  // none when the hour no longer has that anchor
  bool operator==(const EpisodeView&) const = default;
  json::Value write_json() const;
};

struct EntityIndexItem {
  std::string name;
  uint64_t count = 0;  // every mention across the day's episodes
  bool operator==(const EntityIndexItem&) const = default;
  json::Value write_json() const;
};

struct DayPayload {
  std::string date;
  std::vector<EpisodeView> episodes;          // status "ok" only, by hour then rank
  std::vector<EntityIndexItem> entity_index;  // most mentioned first, then by name bytes
  uint64_t total_open_questions = 0;
  uint64_t total_resolved_questions = 0;
  bool operator==(const DayPayload&) const = default;
  json::Value write_json() const;
};

// Opens analytics.db in the data folder and gathers the day. A database failure is the failing
// step's message and nothing partial; list columns that do not read as lists are empty.
Result<DayPayload, std::string> load_day_payload(const std::filesystem::path& data_dir, std::string_view date,
                                                 const sqlite::KeySource& keys);
// The same over an open connection.
Result<DayPayload, std::string> load_day_payload(sqlite::Connection& conn, std::string_view date);

// An open question not marked resolved, with the episode that asks it.
struct DatedOpenQuestion {
  std::string date;
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  std::optional<std::string> episode_title;
  std::string text;  // trimmed
  bool operator==(const DatedOpenQuestion&) const = default;
};
// The unresolved questions of the finished episodes dated `from`..`to` (inclusive), newest date
// first and each day as load_day_payload lists it, without loading whole days.
Result<std::vector<DatedOpenQuestion>, std::string> load_unresolved_questions(sqlite::Connection& conn,
                                                                              std::string_view from,
                                                                              std::string_view to);
// The reply of `load_day_expansions`: compact, members in declaration order.
std::string write_day_payload_json(const DayPayload& payload);

// The hits of `search_expansions`, in row order.
std::vector<ExpansionSearchHit> map_search_rows(std::vector<analytics_db::ExpansionSearchRow> rows);

constexpr auto json_record(EntityRef*) {
  using json::field;
  using R = EntityRef;
  return json::record<R>("EntityRef", field("name", &R::name), field("note", &R::note));
}

constexpr auto json_record(OpenQuestion*) {
  using json::field;
  using R = OpenQuestion;
  return json::record<R>("OpenQuestion", field("text", &R::text), field("hash", &R::hash),
                         field("resolved", &R::resolved));
}

constexpr auto json_record(EpisodeView*) {
  using json::field;
  using R = EpisodeView;
  return json::record<R>("EpisodeView", field("hour", &R::hour), field("anchor_rank", &R::anchor_rank),
                         field("title", &R::title), field("gist", &R::gist), field("what_done", &R::what_done),
                         field("entities", &R::entities), field("open_questions", &R::open_questions),
                         field("status", &R::status), field("first_seen_ts", &R::first_seen_ts));
}

constexpr auto json_record(EntityIndexItem*) {
  using json::field;
  using R = EntityIndexItem;
  return json::record<R>("EntityIndexItem", field("name", &R::name), field("count", &R::count));
}

constexpr auto json_record(DayPayload*) {
  using json::field;
  using R = DayPayload;
  return json::record<R>("DayPayload", field("date", &R::date), field("episodes", &R::episodes),
                         field("entity_index", &R::entity_index),
                         field("total_open_questions", &R::total_open_questions),
                         field("total_resolved_questions", &R::total_resolved_questions));
}

}  // namespace app_lib::context_memory
