#include "analytics/context_memory.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "base/text_util.h"

namespace app_lib::context_memory {

json::Value EntityRef::write_json() const { return json::to_value(*this); }
json::Value OpenQuestion::write_json() const { return json::to_value(*this); }
json::Value EpisodeView::write_json() const { return json::to_value(*this); }
json::Value EntityIndexItem::write_json() const { return json::to_value(*this); }
json::Value DayPayload::write_json() const { return json::to_value(*this); }

std::string write_day_payload_json(const DayPayload& payload) { return json::to_text(payload); }

namespace {

std::string trimmed(std::string_view s) { return std::string(text_util::trim_unicode(s)); }

// The named elements of an entity list; anything else in it is dropped.
std::vector<EntityRef> entity_refs(std::string_view entities_json) {
  std::vector<EntityRef> out;
  auto v = json::parse_value(entities_json);
  if (!v || !v->is_array()) return out;
  for (const json::Value& e : v->get_array()) {
    const json::Value* name = e.find("name");
    if (!name || !name->is_string()) continue;
    EntityRef ref{trimmed(name->get_string()), std::nullopt};
    if (ref.name.empty()) continue;
    if (const json::Value* note = e.find("note"); note && note->is_string()) ref.note = trimmed(note->get_string());
    out.push_back(std::move(ref));
  }
  return out;
}

// One stored question list: trimmed, empty ones dropped, each hashed and marked by `is_resolved`.
std::vector<OpenQuestion> open_questions_of(std::string_view list_json, auto is_resolved) {
  std::vector<OpenQuestion> out;
  for (const std::string& q : json::parse_text_list(list_json)) {
    std::string text = trimmed(q);
    if (text.empty()) continue;
    std::string hash = question_hash(text);
    const bool done = is_resolved(hash);
    out.push_back({std::move(text), std::move(hash), done});
  }
  return out;
}

}  // namespace

Result<DayPayload, std::string> load_day_payload(sqlite::Connection& conn, std::string_view date) {
  auto rows = analytics_db::load_episode_expansions_for_date(conn, date);
  if (!rows) return unexpected(rows.error().message());
  auto anchors = analytics_db::load_anchors(conn, date, std::nullopt);
  if (!anchors) return unexpected(anchors.error().message());
  std::map<std::pair<uint32_t, int64_t>, int64_t> first_seen;
  for (const auto& a : *anchors) first_seen.emplace(std::pair{a.hour, int64_t{a.rank}}, a.first_seen_ts);
  auto resolved_list = analytics_db::load_resolved_question_hashes_for_date(conn, date);
  if (!resolved_list) return unexpected(resolved_list.error().message());
  const std::set<std::string> resolved(resolved_list->begin(), resolved_list->end());

  DayPayload out;
  out.date = std::string(date);
  std::map<std::string, uint64_t> counts;
  for (auto& row : *rows) {
    if (row.status != "ok") continue;
    EpisodeView ep;
    ep.hour = row.hour;
    ep.anchor_rank = row.anchor_rank;
    ep.title = std::move(row.title);
    ep.gist = std::move(row.gist);
    ep.what_done = json::parse_text_list(row.what_done_json);
    ep.entities = entity_refs(row.entities_json);
    for (const auto& e : ep.entities) ++counts[e.name];
    ep.open_questions = open_questions_of(row.open_questions_json,
                                          [&](const std::string& h) { return resolved.contains(h); });
    for (const auto& q : ep.open_questions) ++(q.resolved ? out.total_resolved_questions : out.total_open_questions);
    if (auto it = first_seen.find({row.hour, row.anchor_rank}); it != first_seen.end()) ep.first_seen_ts = it->second;
    ep.status = std::move(row.status);
    out.episodes.push_back(std::move(ep));
  }
  // The map is already in name byte order; a stable sort by count keeps it for equal counts.
  for (auto& [name, n] : counts) out.entity_index.push_back({name, n});
  std::stable_sort(out.entity_index.begin(), out.entity_index.end(),
                   [](const EntityIndexItem& a, const EntityIndexItem& b) { return a.count > b.count; });
  return out;
}

Result<std::vector<DatedOpenQuestion>, std::string> load_unresolved_questions(sqlite::Connection& conn,
                                                                              std::string_view from,
                                                                              std::string_view to) {
  auto lists = analytics_db::load_question_lists_between(conn, from, to);
  if (!lists) return unexpected(lists.error().message());
  auto resolved = analytics_db::load_resolved_question_hashes_between(conn, from, to);
  if (!resolved) return unexpected(resolved.error().message());
  std::vector<DatedOpenQuestion> out;
  for (auto& row : *lists) {
    auto questions = open_questions_of(row.open_questions_json, [&](const std::string& h) {
      return resolved->contains(std::pair{row.date, h});
    });
    for (auto& q : questions)
      if (!q.resolved) out.push_back({row.date, row.hour, row.anchor_rank, row.title, std::move(q.text)});
  }
  return out;
}

Result<DayPayload, std::string> load_day_payload(const std::filesystem::path& data_dir, std::string_view date,
                                                 const sqlite::KeySource& keys) {
  auto conn = analytics_db::open_db(data_dir, keys);
  if (!conn) return unexpected(conn.error().message());
  return load_day_payload(*conn, date);
}

std::vector<ExpansionSearchHit> map_search_rows(std::vector<analytics_db::ExpansionSearchRow> rows) {
  std::vector<ExpansionSearchHit> out;
  out.reserve(rows.size());
  for (auto& r : rows)
    out.push_back({std::move(r.date), r.hour, r.anchor_rank, std::move(r.title), std::move(r.snippet)});
  return out;
}

}  // namespace app_lib::context_memory
