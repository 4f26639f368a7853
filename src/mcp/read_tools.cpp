#include "mcp/read_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "analytics/context_memory.h"
#include "analytics/db/mentions.h"
#include "analytics/db/narrative.h"
#include "analytics/entity_wiki/wiki_export.h"
#include "base/local_time.h"
#include "base/text_util.h"
#include "settings/settings_file.h"

namespace app_lib::mcp_server {

using analytics_db::EpisodeExpansionRow;

namespace {

json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

ToolRes<std::unique_ptr<ToolDb>> open(const ToolEnv& env) { return ToolDb::open(env); }

json::Value episode_key_json(const std::string& date, std::uint32_t hour, std::int64_t rank) {
  return json::Object{{"date", date}, {"hour", hour}, {"anchor_rank", rank}};
}

}  // namespace

// ---- context memory

json::Value episode_to_json(const EpisodeExpansionRow& r) {
  json::Value source = episode_key_json(r.date, r.hour, r.anchor_rank);
  source["type"] = "episode_expansion";
  json::Value out = episode_key_json(r.date, r.hour, r.anchor_rank);
  out["status"] = r.status;
  out["title"] = opt_text(r.title);
  out["gist"] = opt_text(r.gist);
  out["what_done"] = json_array_or_empty(r.what_done_json);
  out["entities"] = json_array_or_empty(r.entities_json);
  out["open_questions"] = json_array_or_empty(r.open_questions_json);
  out["computed_at"] = r.computed_at;
  out["source"] = std::move(source);
  return out;
}

ToolRes<json::Value> search_context_memory(const ToolEnv& env, const SearchArgs& a) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  const std::string fts = analytics_db::prepare_user_fts_query(a.query);
  // One hit more than the limit tells whether there are more, without counting them all.
  auto rows = analytics_db::search_expansions_fts_scoped((*db)->conn(), fts, a.date, a.date_from, a.date_to,
                                                         a.limit + 1);
  if (!rows) return unexpected((*db)->error(rows.error()));
  const bool truncated = static_cast<std::int64_t>(rows->size()) > a.limit;
  if (truncated) rows->resize(static_cast<std::size_t>(a.limit));
  json::Array results;
  for (const auto& h : *rows) {
    json::Value hit = episode_key_json(h.date, h.hour, h.anchor_rank);
    hit["title"] = opt_text(h.title);
    hit["snippet"] = h.snippet;
    if (a.include_episode)
      hit["episode"] = json::Object{{"gist", opt_text(h.gist)},
                                    {"what_done", json_array_or_empty(h.what_done_json)},
                                    {"entities", json_array_or_empty(h.entities_json)},
                                    {"open_questions", json_array_or_empty(h.open_questions_json)}};
    results.push_back(std::move(hit));
  }
  return json::Value(json::Object{
      {"query", a.query},
      {"fts_query", fts},
      {"scope", json::Object{{"date", opt_text(a.date)},
                             {"date_from", opt_text(a.date_from)},
                             {"date_to", opt_text(a.date_to)},
                             {"limit", a.limit},
                             {"include_episode", a.include_episode}}},
      {"returned", results.size()},
      {"truncated", truncated},
      {"results", std::move(results)},
  });
}

ToolRes<json::Value> load_day_context(const ToolEnv& env, const std::string& date) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto payload = context_memory::load_day_payload((*db)->conn(), date);
  if (!payload) return unexpected((*db)->error(Error(payload.error())));
  return payload->write_json();
}

ToolRes<json::Value> load_episode(const ToolEnv& env, const std::string& date, std::uint32_t hour,
                                  std::int64_t anchor_rank) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto row = analytics_db::load_episode_expansion((*db)->conn(), date, hour, anchor_rank);
  if (!row) return unexpected((*db)->error(row.error()));
  if (!*row) return unexpected(ToolError{kEpisodeNotFound, "episode not found"});
  return episode_to_json(**row);
}

ToolRes<json::Value> get_recent_context(const ToolEnv& env, std::int64_t limit) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto rows = analytics_db::load_recent_episode_expansions((*db)->conn(), limit);
  if (!rows) return unexpected((*db)->error(rows.error()));
  json::Array episodes;
  for (const auto& r : *rows) episodes.push_back(episode_to_json(r));
  return json::Value(json::Object{{"limit", limit}, {"episodes", std::move(episodes)}});
}

ToolRes<json::Value> list_dates(const ToolEnv& env, std::optional<std::int64_t> limit) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto dates = limit ? analytics_db::list_expansion_dates((*db)->conn(), *limit)
                     : analytics_db::list_expansion_dates((*db)->conn());
  if (!dates) return unexpected((*db)->error(dates.error()));
  json::Array out;
  for (const auto& [date, count] : *dates) out.push_back(json::Object{{"date", date}, {"episode_count", count}});
  return json::Value(json::Object{{"limit", limit ? json::Value(*limit) : json::Value()}, {"dates", std::move(out)}});
}

ToolRes<json::Value> list_open_questions(const ToolEnv& env, const std::optional<std::string>& date_from,
                                         const std::optional<std::string>& date_to) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto bounds = analytics_db::expansion_date_bounds((*db)->conn());
  if (!bounds) return unexpected((*db)->error(bounds.error()));
  if (!*bounds) return unexpected(ToolError{kServerError, "no Context Memory dates found"});
  const std::string& earliest = (*bounds)->first;
  const std::string& latest = (*bounds)->second;
  std::string lower = date_from.value_or(date_to ? earliest : latest);
  std::string upper = date_to.value_or(latest);
  if (lower > upper) std::swap(lower, upper);

  auto dates = analytics_db::list_expansion_dates_between((*db)->conn(), lower, upper);
  if (!dates) return unexpected((*db)->error(dates.error()));
  json::Array covered, questions;
  for (const auto& [date, count] : *dates) covered.push_back(date);
  auto unresolved = context_memory::load_unresolved_questions((*db)->conn(), lower, upper);
  if (!unresolved) return unexpected((*db)->error(Error(unresolved.error())));
  for (auto& q : *unresolved)
    questions.push_back(json::Object{{"date", std::move(q.date)},
                                     {"hour", q.hour},
                                     {"anchor_rank", q.anchor_rank},
                                     {"episode_title", opt_text(q.episode_title)},
                                     {"question", std::move(q.text)}});
  return json::Value(json::Object{{"date_from", lower},
                                  {"date_to", upper},
                                  {"covered_dates", std::move(covered)},
                                  {"open_questions", std::move(questions)}});
}

ToolRes<json::Value> build_user_dossier(const ToolEnv& env) {
  const UserProfile p = storage::load_user_profile();
  json::Object profile;
  auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (!v) return;
    std::string_view t = text_util::trim_unicode(*v);
    if (!t.empty()) profile.insert_or_assign(key, std::string(t));
  };
  text("name", p.name);
  text("role", p.role);
  text("company_type", p.company_type);
  text("work_context", p.work_context);
  text("focus_goal", p.focus_goal);
  text("about", p.about);
  if (p.main_tasks && !p.main_tasks->empty()) {
    json::Array tasks;
    for (const auto& t : *p.main_tasks) tasks.push_back(t);
    profile.insert_or_assign("main_tasks", std::move(tasks));
  }
  if (p.work_hours_start && p.work_hours_end)
    profile.insert_or_assign("work_hours", json::Object{{"start", *p.work_hours_start}, {"end", *p.work_hours_end}});

  auto db = open(env);
  if (!db) return unexpected(db.error());
  auto dates = analytics_db::list_recent_summary_dates((*db)->conn(), 3);
  if (!dates) return unexpected((*db)->error(dates.error()));
  json::Array days;
  for (const auto& date : *dates) {
    auto s = analytics_db::load_daily_summary((*db)->conn(), date);
    if (!s) return unexpected((*db)->error(s.error()));
    if (!*s) continue;  // gone since the date list was read
    json::Array bullets;
    for (auto& b : json::parse_text_list((*s)->bullets_json)) bullets.push_back(std::move(b));
    json::Value archetype;
    if ((*s)->archetype_json)
      if (auto v = json::parse_value(*(*s)->archetype_json)) archetype = std::move(*v);
    days.push_back(json::Object{{"date", date},
                                {"bullets", std::move(bullets)},
                                {"archetype", std::move(archetype)},
                                {"computed_at", (*s)->computed_at}});
  }
  return json::Value(json::Object{{"profile", std::move(profile)}, {"recent_days", std::move(days)}});
}

// ---- entities

json::Value entity_profile_json(const analytics_db::EntityRow& row, ProfileForm form) {
  json::Object out{{"canonical_name", row.canonical_name},
                   {"entity_type", row.entity_type},
                   {"sources_count", row.sources_count},
                   {"last_updated", rfc3339_or_empty(row.last_updated)},
                   {"last_updated_unix", row.last_updated}};
  if (form == ProfileForm::Light) return out;
  json::Array aliases;
  for (const auto& a : row.aliases) aliases.push_back(a);
  out.insert_or_assign("found", true);
  out.insert_or_assign("aliases", std::move(aliases));
  out.insert_or_assign("definition", row.definition);
  out.insert_or_assign("key_facts", json_array_or_empty(row.key_facts_json));
  out.insert_or_assign("related_entities", json_array_or_empty(row.related_json));
  out.insert_or_assign("open_questions", json_array_or_empty(row.open_questions_json));
  out.insert_or_assign("contradictions", json_array_or_empty(row.contradictions_json));
  return out;
}

std::string rfc3339_or_empty(std::int64_t unix_seconds) {
  return analytics::entity_wiki::wiki_export::rfc3339_utc_in_range(unix_seconds).value_or("");
}

namespace {

ToolError unknown_mode(const std::string& mode) {
  return ToolError{kInvalidParams, fmt::format("unknown mode: {}", mode)};
}

}  // namespace

ToolRes<json::Value> find_entity_mentions(const ToolEnv& env, const std::string& name, const std::string& mode,
                                          std::int64_t limit) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  Res<std::vector<analytics_db::EntityMentionRow>> rows = std::vector<analytics_db::EntityMentionRow>{};
  if (mode == "exact")
    rows = analytics_db::entity_mentions((*db)->conn(), name);
  else if (mode == "contains")
    rows = analytics_db::entity_mentions_contains((*db)->conn(), name);
  else
    return unexpected(unknown_mode(mode));
  if (!rows) return unexpected((*db)->error(rows.error()));
  const bool truncated = static_cast<std::int64_t>(rows->size()) > limit;
  if (truncated) rows->resize(static_cast<std::size_t>(limit));
  json::Array mentions;
  for (const auto& m : *rows) {
    json::Value v = episode_key_json(m.date, m.hour, m.anchor_rank);
    v["title"] = opt_text(m.title);
    v["note"] = opt_text(m.note);
    mentions.push_back(std::move(v));
  }
  return json::Value(json::Object{{"name", name},
                                  {"mode", mode},
                                  {"limit", limit},
                                  {"returned", mentions.size()},
                                  {"truncated", truncated},
                                  {"mentions", std::move(mentions)}});
}

ToolRes<json::Value> get_entity_profile(const ToolEnv& env, const std::string& name, const std::string& mode) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  std::string lookup = name;
  if (mode == "contains") {
    auto found = analytics_db::find_entity_canonical_contains((*db)->conn(), name);
    if (!found) return unexpected((*db)->error(found.error()));
    if (*found) lookup = std::move(**found);
  } else if (mode != "exact") {
    return unexpected(unknown_mode(mode));
  }
  auto hit = analytics_db::find_entity_by_name_fuzzy((*db)->conn(), lookup, 0);
  if (!hit) return unexpected((*db)->error(hit.error()));
  if (!*hit) return json::Value(json::Object{{"found", false}, {"name", name}, {"mode", mode}});
  return entity_profile_json((*hit)->row, ProfileForm::Full);
}

std::optional<std::int64_t> parse_since(std::string_view t) {
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t v = 0;
    std::string_view num = t[0] == '+' ? t.substr(1) : t;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    if (ec == std::errc() && p == num.data() + num.size()) return v;
    return std::nullopt;
  }
  // YYYY-MM-DD: that day's midnight in UTC.
  auto day = local_time::parse_day(t);
  if (!day) return std::nullopt;
  return std::chrono::sys_seconds{std::chrono::sys_days{*day}}.time_since_epoch().count();
}

ToolRes<json::Value> list_top_entities_handler(const ToolEnv& env, std::int64_t limit,
                                               const std::optional<std::string>& since,
                                               const std::optional<std::string>& type) {
  auto db = open(env);
  if (!db) return unexpected(db.error());
  const std::optional<std::int64_t> since_unix = since ? parse_since(*since) : std::nullopt;
  auto rows = analytics_db::list_top_entities((*db)->conn(), limit, since_unix, type);
  if (!rows) return unexpected((*db)->error(rows.error()));
  json::Array entities;
  for (const auto& r : *rows) entities.push_back(entity_profile_json(r, ProfileForm::Light));
  return json::Value(json::Object{{"limit", limit},
                                  {"since", opt_text(since)},
                                  {"since_unix", since_unix ? json::Value(*since_unix) : json::Value()},
                                  {"type", opt_text(type)},
                                  {"returned", entities.size()},
                                  {"entities", std::move(entities)}});
}

}  // namespace app_lib::mcp_server
