#include "commands/analytics_commands.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

#include "analytics/daily_image/daily_image.h"
#include "analytics/daily_summary/summary_records.h"
#include "analytics/period_insight/period_insight.h"
#include "analytics/phase1/auto_loop.h"
#include "analytics/phase25/coaching.h"
#include "base/base64.h"
#include "capture/image_files.h"
#include "analytics/hourly/hour_records.h"
#include "analytics/hourly/pipeline.h"
#include "analytics/profile_stats/profile_stats.h"
#include "analytics/scheduler/follow_ups.h"
#include "analytics/scheduler/hour_recompute.h"
#include "analytics/day_records.h"
#include "analytics/goal_agent/autogen.h"
#include "analytics/goal_agent/run.h"
#include "analytics/db/activity.h"
#include "analytics/db/entities.h"
#include "analytics/db/episodes.h"
#include "analytics/db/goals.h"
#include "analytics/db/hourly.h"
#include "analytics/db/mentions.h"
#include "analytics/db/narrative.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "commands/command_results.h"
#include "analytics/context_memory.h"
#include "analytics/entity_wiki/profile.h"
#include "analytics/entity_wiki/wiki_export.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "records/records_db.h"

namespace app_lib::analytics::commands {

namespace {

namespace chr = std::chrono;

using local_time::parse_day;

std::string local_today(const Clock& clock) {
  const std::time_t t = clock.unix_seconds();
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string null_or_text(const std::optional<std::string>& s) { return json::to_text(s); }

// One item of `top_entities_for_range`.
struct TopEntity {
  std::string name;
  std::string entity_type;
  int64_t count = 0;
};
constexpr auto json_record(TopEntity*) {
  using json::field;
  return json::record<TopEntity>("TopEntity", field("name", &TopEntity::name),
                                 field("entity_type", &TopEntity::entity_type), field("count", &TopEntity::count));
}

// One item of `list_entities_summary`.
struct EntitySummary {
  std::string canonical_name;
  std::string entity_type;
  uint32_t sources_count = 0;
  int64_t last_updated = 0;
  std::string brief_def;
};
constexpr auto json_record(EntitySummary*) {
  using json::field;
  using R = EntitySummary;
  return json::record<R>("EntitySummary", field("canonical_name", &R::canonical_name),
                         field("entity_type", &R::entity_type), field("sources_count", &R::sources_count),
                         field("last_updated", &R::last_updated), field("brief_def", &R::brief_def));
}

using hourly::HourlyProblem;

// One day of `get_historical_metrics`.
struct HistoricalDay {
  std::string date;
  std::optional<types::DailyMetrics> data;
};
constexpr auto json_record(HistoricalDay*) {
  using json::field;
  return json::record<HistoricalDay>("HistoricalDay", field("date", &HistoricalDay::date),
                                     field("data", &HistoricalDay::data));
}

}  // namespace

Res<std::optional<analytics::hourly::HourlySlot>> get_hourly_slot(const OpenDb& open, std::string_view date,
                                                                  uint32_t hour) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto slot = analytics_db::load_hourly_slot(*conn, date, hour);
  if (!slot) return Unexpected<Error>{std::move(slot).error()};
  return std::move(*slot);
}

Res<std::vector<std::string>> get_analyzed_dates(const OpenDb& open) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  return analytics_db::list_analyzed_dates(*conn);
}

Res<std::optional<types::DailyAnalytics>> get_daily_analytics(const OpenDb& open, std::string_view date) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto day = analytics_db::load_daily_analytics(*conn, date);
  if (!day) return Unexpected<Error>{std::move(day).error()};
  return std::move(*day);
}

Res<std::vector<analytics::hourly::HourlyAnchor>> get_hourly_anchors(const OpenDb& open, std::string_view date) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto anchors = analytics_db::load_anchors(*conn, date, std::nullopt);
  if (!anchors) return Unexpected<Error>{std::move(anchors).error()};
  return std::move(*anchors);
}

Res<std::string> get_coaching_output(const OpenDb& open, std::string_view date) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto text = analytics_db::load_coaching_output(*conn, date);
  if (!text) return Unexpected<Error>{std::move(text).error()};
  return null_or_text(*text);
}

Res<std::string> get_historical_metrics(const OpenDb& open, uint32_t days, const Clock& clock) {
  if (days == 0) return std::string("[]");
  const uint32_t n = std::min<uint32_t>(days, 90);
  auto today = parse_day(local_today(clock));
  if (!today) return fail("local date unavailable");
  const chr::sys_days last{*today};
  const std::string first = local_time::format_day(chr::year_month_day{last - chr::days(n - 1)});
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto rows = analytics_db::load_daily_metrics_range(*conn, first, local_time::format_day(*today));
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  std::vector<HistoricalDay> out;
  out.reserve(n);
  auto row = rows->begin();
  for (chr::sys_days d = last - chr::days(n - 1); d <= last; d += chr::days(1)) {
    HistoricalDay h{local_time::format_day(chr::year_month_day{d}), std::nullopt};
    while (row != rows->end() && row->date < h.date) ++row;
    if (row != rows->end() && row->date == h.date) h.data = *row;
    out.push_back(std::move(h));
  }
  return json::to_text(out);
}

Res<std::string> get_profile_data(const OpenDb& open, uint32_t days, const Clock& clock) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  const std::vector<std::string> dates = analytics_db::list_analyzed_dates(*conn);

  // The stored profile serves only the period it was computed over: the days it counts are the
  // newest `days` analysed ones.
  std::optional<types::WorkProfileSummary> cached;
  if (!dates.empty()) {
    const auto period = int32_t(std::min<size_t>({days, dates.size(), size_t(std::numeric_limits<int32_t>::max())}));
    auto stored = analytics_db::load_work_profile(*conn, period);
    if (stored && *stored && (*stored)->latest_date == dates.front()) {
      auto summary = json::from_text<types::WorkProfileSummary>((*stored)->profile_json);
      if (summary) cached = std::move(*summary);
    }
  }

  if (cached) {
    types::ProfileData out;
    out.work_profile = std::move(*cached);
    out.target_date = dates.front();
    // The heat map spans the analysed days the page covers: from the `days`-th newest (or the
    // oldest) to the newest; with `days` 0 it takes every stored hour up to the newest.
    const std::string from = days == 0 ? std::string() : dates[std::min<size_t>(days, dates.size()) - 1];
    if (auto cells = analytics_db::load_hourly_productivity_range(*conn, from, out.target_date))
      out.heatmap = std::move(*cells);
    if (auto trends = phase3::compute_trends(*conn, days)) out.trends = std::move(*trends);
    out.norm_days = std::min<uint64_t>(days, dates.size() - 1);
    if (auto baseline = phase3::compute_baseline(*conn, out.target_date, out.norm_days))
      out.baseline = std::move(*baseline);
    out.analyzed_dates = analytics_db::list_analyzed_dates(*conn);
    return json::to_text(out);
  }

  auto data = phase3::compute_profile_data(*conn, days, clock);
  if (!data) return Unexpected<Error>{std::move(data).error()};
  if (auto saved = analytics_db::save_work_profile(*conn, data->target_date, data->work_profile.days_count,
                                                   json::to_text(data->work_profile), clock);
      !saved)
    log::warn("app_lib", "work profile not stored: {}", saved.error().message());
  return json::to_text(*data);
}

Res<std::string> get_hourly_problems(const OpenDb& open, const OpenDb& open_records, std::string_view date,
                                     int64_t next_run, const Clock& clock) {
  const std::time_t t = clock.unix_seconds();
  std::tm tm{};
  localtime_r(&t, &tm);
  const bool today = date == local_today(clock);
  const uint32_t cutoff = today ? uint32_t(tm.tm_hour) : 24;

  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto slots = analytics_db::load_day_slot_states(*conn, date);
  if (!slots) return Unexpected<Error>{std::move(slots).error()};
  std::vector<int> captured;
  if (auto rec = open_records()) captured = records_db::hours_with_records(*rec, date);
  auto has_records = [&](uint32_t h) { return std::find(captured.begin(), captured.end(), int(h)) != captured.end(); };

  std::vector<HourlyProblem> out;
  auto reason_of = [](const analytics_db::HourSlotState& s) {
    return s.reason.empty() ? std::nullopt : std::optional<std::string>(s.reason);
  };
  for (const auto& s : *slots) {
    if (s.hour >= cutoff || s.analysed) continue;
    const bool retry = today && s.attempts <= 2 && has_records(s.hour);
    const auto next = retry ? std::optional(next_run) : std::nullopt;
    // An "ok" hour without a usable anchor failed as surely as an error slot.
    if (s.status == "error" || s.status == "ok")
      out.push_back({s.hour, "error", s.attempts, retry, next, reason_of(s)});
    else if (s.status == "no_llm" && !s.reason.empty())  // waiting for a language model
      out.push_back({s.hour, "missing", s.attempts, retry, next, reason_of(s)});
  }
  for (int h : captured) {
    if (h < 0 || uint32_t(h) >= cutoff) continue;
    if (std::any_of(slots->begin(), slots->end(), [&](const auto& s) { return s.hour == uint32_t(h); })) continue;
    out.push_back({uint32_t(h), "missing", 0, today, today ? std::optional(next_run) : std::nullopt, std::nullopt});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const HourlyProblem& a, const HourlyProblem& b) { return a.hour < b.hour; });

  return json::to_text(out);
}

Res<std::string> get_daily_summary(const OpenDb& open, std::string_view date) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto row = analytics_db::load_daily_summary(*conn, date);
  if (!row) return Unexpected<Error>{std::move(row).error()};
  if (!*row) return std::string("null");
  const auto& r = **row;
  std::optional<std::string_view> archetype;
  if (r.archetype_json) archetype = *r.archetype_json;
  auto summary = daily_summary::stored_summary_from_row(r.bullets_json, archetype, r.computed_at, r.main_insight,
                                                        r.main_open_question);
  return json::to_text(summary);
}

Res<std::string> get_metrics_range(const OpenDb& open, std::string_view from, std::string_view to) {
  auto f = parse_day(from);
  if (!f) return fail("invalid 'from' date: " + f.error());
  auto t = parse_day(to);
  if (!t) return fail("invalid 'to' date: " + t.error());
  if (chr::sys_days(*t) < chr::sys_days(*f)) return fail("'to' must be >= 'from'");
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  // The parsed dates are canonical, so the texts bound the range as the days do; stored keys
  // that are not real days are left out.
  auto rows = analytics_db::load_daily_metrics_range(*conn, from, to);
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  std::vector<types::MetricsRangeItem> out;
  for (const auto& m : *rows) {
    if (parse_day(m.date)) out.push_back(types::metrics_range_item(m));
  }
  return json::to_text(out);
}

Res<std::string> get_period_insight(const OpenDb& open, std::string_view scope, std::string_view from,
                                    std::string_view to) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto text = analytics_db::load_period_insight(*conn, scope, from, to);
  if (!text) return Unexpected<Error>{std::move(text).error()};
  return null_or_text(*text);
}

Res<std::vector<analytics::hourly::HourlyAnchor>> get_todays_anchors(const OpenDb& open, const Clock& clock) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto anchors = analytics_db::load_anchors(*conn, local_today(clock), std::nullopt);
  if (!anchors) return Unexpected<Error>{std::move(anchors).error()};
  return std::move(*anchors);
}

Res<std::vector<std::string>> list_goal_dates(const OpenDb& open) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto dates = analytics_db::list_goal_dates(*conn);
  if (!dates) return Unexpected<Error>{std::move(dates).error()};
  return std::move(*dates);
}

Res<std::vector<goal_agent::GoalItem>> load_goals(const OpenDb& open, std::string_view date) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto goals = analytics_db::load_goals(*conn, date);
  if (!goals) return Unexpected<Error>{std::move(goals).error()};
  return std::move(*goals);
}

Res<std::string> save_goals(const OpenDb& open, std::string_view date, const std::vector<goal_agent::GoalItem>& goals) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  if (auto r = analytics_db::save_goals(*conn, date, goals); !r) return Unexpected<Error>{std::move(r).error()};
  log::info("app_lib", "Goals saved for {}", date);
  return std::string("null");
}

Res<std::vector<goal_agent::GoalItem>> append_goal_suggestions(
    const OpenDb& open, std::string_view date, const std::vector<goal_agent::GoalSuggestion>& suggestions,
    const Clock& clock) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto all = goal_agent::autogen::append_suggestions(*conn, date, suggestions,
                                                     [&clock] { return goal_agent::autogen::short_id(clock); });
  if (!all) return Unexpected<Error>{std::move(all).error()};
  return std::move(*all);
}

Res<std::string> list_expansion_dates(const OpenDb& open) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto rows = analytics_db::list_expansion_dates(*conn);
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  std::vector<command_results::ExpansionDateCount> out;
  for (auto& [date, n] : *rows) out.push_back({date, n});
  return json::to_text(out);
}

Res<std::string> search_expansions(const OpenDb& open, std::string_view query, const CancellationToken& cancel) {
  const std::string match = analytics_db::prepare_user_fts_query(query);
  if (match.empty() || text_util::trim_unicode(query).size() < 2) return std::string("[]");
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto rows = analytics_db::search_expansions_fts_scoped(*conn, match, std::nullopt, std::nullopt, std::nullopt, 50,
                                                         cancel);
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  return json::to_text(context_memory::map_search_rows(std::move(*rows)));
}

Res<std::string> toggle_question_resolved(const OpenDb& open, std::string_view date, uint32_t hour, int64_t anchor_rank,
                                          std::string_view question_text, bool resolved, const Clock& clock) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  const std::string hash = context_memory::question_hash(question_text);
  auto r = resolved ? analytics_db::set_question_resolved(*conn, date, hour, anchor_rank, hash, true, clock)
                    : analytics_db::clear_question_resolved_for_day(*conn, date, hash);
  if (!r) return Unexpected<Error>{std::move(r).error()};
  return std::string("null");
}

Res<std::string> list_entities_summary(const OpenDb& open, const EntitiesSummaryArgs& args) {
  const bool popular = args.sort && *args.sort == "popular";
  const uint64_t limit = std::clamp<uint64_t>(args.limit.value_or(200), 1, 500);
  constexpr uint64_t kMaxOffset = uint64_t(std::numeric_limits<int64_t>::max());
  const int64_t offset = int64_t(std::min(args.offset.value_or(0), kMaxOffset));
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto rows = analytics_db::list_entities_for_ui(*conn, popular, args.entity_type, args.search, int64_t(limit), offset);
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  std::vector<EntitySummary> out;
  out.reserve(rows->size());
  for (auto& r : *rows)
    out.push_back({std::move(r.canonical_name), std::move(r.entity_type), r.sources_count, r.last_updated,
                   std::move(r.brief_def)});
  return json::to_text(out);
}

Res<std::string> top_entities_for_range(const OpenDb& open, std::string_view start_date, std::string_view end_date,
                                        std::optional<int64_t> limit) {
  const int64_t n = std::clamp<int64_t>(limit.value_or(20), 1, 100);
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto rows = analytics_db::top_entities_for_range(*conn, start_date, end_date, n);
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  std::vector<TopEntity> out;
  for (auto& r : *rows) out.push_back({std::move(r.name), std::move(r.entity_type), r.count});
  return json::to_text(out);
}

Res<std::string> entity_mentions(const OpenDb& open, std::string_view name) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto rows = analytics_db::entity_mentions(*conn, name);
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  std::vector<command_results::EntityMentionItem> out;
  for (auto& r : *rows) {
    if (r.audio_source_id) continue;
    out.push_back({std::move(r.date), r.hour, r.anchor_rank, std::move(r.title), std::move(r.note)});
  }
  return json::to_text(out);
}

Res<std::string> daily_image_generate(const daily_image::Deps& deps) {
  auto r = daily_image::generate(deps, daily_image::today_local(deps.account.clock()));
  if (!r) return fail(r.error().display());
  return json::to_text(*r);
}

Res<std::string> daily_image_get(const daily_image::Deps& deps, std::string_view date) {
  auto r = daily_image::get_local(deps, date);
  if (!r) return unexpected(std::move(r).error());
  return *r ? json::to_text(**r) : std::string("null");
}

Res<std::string> daily_image_read_png(const daily_image::Deps& deps, std::string_view date) {
  const std::string kNone = "no image for date";
  auto row = daily_image::get_local(deps, date);
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return fail(kNone);
  if (!(*row)->image_path.empty()) {
    auto bytes = image_files::read_below(deps.data_dir / "daily_images", (*row)->image_path,
                                         image_files::kMaxDailyImageBytes);
    if (bytes) return "\"" + base64_encode(std::string_view(*bytes)) + "\"";
    if (bytes.error().kind == image_files::ReadFailure::Kind::ReadFailed) return fail(bytes.error().message);
    const std::string why = bytes.error().message.empty() ? "not a file of the daily images folder"
                                                          : bytes.error().message;
    log::warn("app_lib", "[daily_image] {}: file read failed ({}), falling back to blob", date, why);
  }
  auto blob = daily_image::read_blob(deps, date);
  if (!blob) return unexpected(std::move(blob).error());
  if (!*blob) return fail(kNone);
  return "\"" + base64_encode(std::span<const uint8_t>(**blob)) + "\"";
}

}  // namespace app_lib::analytics::commands

// ---- the rows: each command of this wing and its body ----

namespace app_lib {

namespace {

namespace ac = analytics::commands;
using analytics::goal_agent::GoalItem;
using analytics::goal_agent::GoalSuggestion;
using ipc::json_reply;
using ipc::JsonText;
using ipc::module_reply;

Res<std::vector<std::string>> get_analyzed_dates(const CommandContext& c) {
  return module_reply(ac::get_analyzed_dates(analytics_opener(c)));
}
// A view that needs a day's numbers gets them now rather than at the loop's next tick: a day
// with records and no result is analysed first, and so is a past day whose result missed records.
// Today's result, stale as soon as a record comes, is the loop's to refresh.
void analyse_day_if_needed(const CommandContext& c, const std::string& date) {
  analytics::Phase1LoopDeps d;
  d.data_dir = [dir = data_folder(c)] { return dir; };
  d.keys = &db_keys(c);
  d.lock = c.state.day_analysis_lock;
  const bool past = date < local_time::day(system_clock().unix_seconds());
  if (auto r = analytics::ensure_day_analysis(d, date, past, runtime::global().token()); !r)
    log::warn("app_lib", "[phase1] {} on request: {}", date, r.error().to_string());
}

Res<std::optional<analytics::types::DailyAnalytics>> get_daily_analytics(const CommandContext& c, std::string date) {
  if (local_time::parse_day(date)) analyse_day_if_needed(c, date);
  return module_reply(ac::get_daily_analytics(analytics_opener(c), date));
}
Res<JsonText> get_daily_summary(const CommandContext& c, std::string date) {
  return json_reply(ac::get_daily_summary(analytics_opener(c), date));
}
Res<JsonText> get_coaching_output(const CommandContext& c, std::string date) {
  return json_reply(ac::get_coaching_output(analytics_opener(c), date));
}
Res<JsonText> get_historical_metrics(const CommandContext& c, std::uint32_t days) {
  return json_reply(ac::get_historical_metrics(analytics_opener(c), days));
}
Res<JsonText> get_profile_data(const CommandContext& c, std::uint32_t days) {
  return json_reply(ac::get_profile_data(analytics_opener(c), days));
}
Res<std::vector<analytics::hourly::HourlyAnchor>> get_hourly_anchors(const CommandContext& c, std::string date) {
  return module_reply(ac::get_hourly_anchors(analytics_opener(c), date));
}

// Unix time of the next hourly analysis run: the context's, else the next full hour.
std::int64_t next_hourly_run(const CommandContext& c) {
  if (c.state.next_hourly_run) return c.state.next_hourly_run();
  const std::int64_t now = system_clock().unix_seconds();
  return now - now % 3600 + 3600;
}

Res<JsonText> get_hourly_problems(const CommandContext& c, std::string date) {
  return json_reply(ac::get_hourly_problems(analytics_opener(c), records_opener(c), date, next_hourly_run(c)));
}
Res<std::optional<analytics::hourly::HourlySlot>> get_hourly_slot(const CommandContext& c, std::string date,
                                                                  std::uint32_t hour) {
  return module_reply(ac::get_hourly_slot(analytics_opener(c), date, hour));
}

// One hour analysed on demand, its steps streamed to the page. Quitting (the runtime's shutdown)
// ends the run at its next step.
Res<JsonText> analyze_hour(const CommandContext& c, std::string date, std::uint32_t hour, ipc::ChannelSender channel) {
  analytics::hourly::pipeline::Deps deps;
  deps.data_dir = data_folder(c);
  deps.keys = &db_keys(c);
  deps.llm.secrets = &secret_deps(c);
  deps.cancel = runtime::global().token();
  deps.llm.net.cancel = deps.cancel;
  auto r = analytics::hourly::pipeline::analyze_hour(
      deps, date, hour, [&channel](const std::string& step) { (void)channel.send_text(step); });
  if (!r) return fail(std::move(r.error()));
  return JsonText{std::move(*r)};
}
// One unanalysed hour analysed now, after any recomputation already running.
Res<void> hourly_recompute(const CommandContext& c, std::string date, std::uint32_t hour) {
  if (!c.state.hour_analysis_lock) return fail(ipc::not_available(c.command));
  analytics::RecomputeDeps deps;
  deps.pipeline.data_dir = data_folder(c);
  deps.pipeline.keys = &db_keys(c);
  deps.pipeline.llm.secrets = &secret_deps(c);
  deps.pipeline.cancel = runtime::global().token();
  deps.pipeline.llm.net.cancel = deps.pipeline.cancel;
  deps.guard = c.state.hour_analysis_lock;
  deps.follow_ups = analytics::hour_follow_ups(deps.pipeline);
  deps.goal_check = analytics::hour_goal_check(deps.pipeline);
  auto r = analytics::hourly_recompute(deps, date, hour);
  if (!r) return fail(std::move(r.error()));
  return {};
}
Res<JsonText> get_metrics_range(const CommandContext& c, std::string from, std::string to) {
  return json_reply(ac::get_metrics_range(analytics_opener(c), from, to));
}
Res<JsonText> get_period_insight(const CommandContext& c, std::string scope, std::string from, std::string to) {
  return json_reply(ac::get_period_insight(analytics_opener(c), scope, from, to));
}
// The coaching agent and the period insight ask the model; quitting ends them at their next step.
Res<JsonText> run_coaching_agent(const CommandContext& c, std::string date) {
  if (local_time::parse_day(date)) analyse_day_if_needed(c, date);
  analytics::phase25::Deps d;
  d.data_dir = data_folder(c);
  d.keys = &db_keys(c);
  d.llm.secrets = &secret_deps(c);
  d.llm.net.cancel = runtime::global().token();
  auto r = analytics::phase25::run(d, date);
  if (!r) return unexpected(std::move(r).error());
  return JsonText{json::to_text(*r)};
}
Res<JsonText> generate_period_insight(const CommandContext& c, std::string scope, std::string from, std::string to) {
  analytics::period_insight::Deps d;
  d.data_dir = data_folder(c);
  d.keys = &db_keys(c);
  d.llm.secrets = &secret_deps(c);
  d.llm.net.cancel = runtime::global().token();
  auto r = analytics::period_insight::generate(d, scope, from, to);
  if (!r) return unexpected(std::move(r).error());
  return JsonText{json::to_text(*r)};
}

// The day's picture. Generation may poll for up to 30 minutes in the command's task, on the
// runtime's clock; quitting ends it at once without writing a row.
daily_image::Deps image_deps(const CommandContext& c) {
  daily_image::Deps d;
  d.data_dir = data_folder(c);
  d.keys = &db_keys(c);
  d.account.secrets = &secret_deps(c);
  d.account.net.clock = current_task_clock();
  d.account.net.cancel = runtime::global().token();
  return d;
}
Res<JsonText> daily_image_generate(const CommandContext& c) {
  return json_reply(ac::daily_image_generate(image_deps(c)));
}
Res<JsonText> daily_image_get(const CommandContext& c, std::string date) {
  return json_reply(ac::daily_image_get(image_deps(c), date));
}
Res<JsonText> daily_image_read_png(const CommandContext& c, std::string date) {
  return json_reply(ac::daily_image_read_png(image_deps(c), date));
}
Res<std::vector<analytics::hourly::HourlyAnchor>> get_todays_anchors(const CommandContext& c) {
  return module_reply(ac::get_todays_anchors(analytics_opener(c)));
}

Res<std::vector<std::string>> list_goal_dates(const CommandContext& c) {
  return module_reply(ac::list_goal_dates(analytics_opener(c)));
}
Res<std::vector<analytics::goal_agent::GoalItem>> load_goals(const CommandContext& c, std::string date) {
  return module_reply(ac::load_goals(analytics_opener(c), date));
}
Res<JsonText> save_goals(const CommandContext& c, std::string date, std::vector<GoalItem> goals) {
  return json_reply(ac::save_goals(analytics_opener(c), date, goals));
}
// One goal agent per open goal of the date; the page follows goal-agent-progress. A second ask
// for a day whose run is going gets that run's answer.
Res<JsonText> run_goal_agent(const CommandContext& c, analytics::goal_agent::OneRunPerDay& runs, std::string date) {
  analytics::goal_agent::RunDeps deps;
  deps.data_dir = data_folder(c);
  deps.keys = &db_keys(c);
  deps.llm.secrets = &secret_deps(c);
  if (auto emit = page_emit(c))
    deps.app = [emit](std::string_view event, const std::string& payload) { emit("", std::string(event), payload); };
  auto goals = runs.run(deps, date, runtime::global().token());
  if (!goals) return unexpected(std::move(goals).error());
  return JsonText{json::to_text(*goals)};
}
Res<JsonText> autogenerate_goal_suggestions(const CommandContext& c, std::string date) {
  analytics::goal_agent::autogen::Deps deps;
  deps.data_dir = data_folder(c);
  deps.keys = &db_keys(c);
  deps.llm.secrets = &secret_deps(c);
  auto suggestions = analytics::goal_agent::autogen::autogenerate(deps, date);
  if (!suggestions) return unexpected(std::move(suggestions).error());
  return JsonText{json::to_text(*suggestions)};
}
Res<std::vector<analytics::goal_agent::GoalItem>> append_goal_suggestions(const CommandContext& c, std::string date,
                                                                          std::vector<GoalSuggestion> s) {
  return module_reply(ac::append_goal_suggestions(analytics_opener(c), date, s));
}

Res<JsonText> list_expansion_dates(const CommandContext& c) {
  return json_reply(ac::list_expansion_dates(analytics_opener(c)));
}
Res<JsonText> toggle_question_resolved(const CommandContext& c, std::string date, std::uint32_t hour, std::int64_t rank,
                                       std::string question, bool resolved) {
  return json_reply(ac::toggle_question_resolved(analytics_opener(c), date, hour, rank, question, resolved));
}
Res<JsonText> load_day_expansions(const CommandContext& c, std::string date) {
  auto p = context_memory::load_day_payload(data_folder(c), date, db_keys(c));
  if (!p) return unexpected(Error(std::move(p).error()));
  return JsonText{context_memory::write_day_payload_json(*p)};
}

// The entity reads below scan many rows: they run on the blocking pool.
Res<JsonText> list_entities_summary(const CommandContext& c, std::optional<ipc::SortOrder> sort,
                                    std::optional<std::string> type, std::optional<std::string> search,
                                    std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset) {
  ac::EntitiesSummaryArgs a{.entity_type = std::move(type),
                            .search = std::move(search),
                            .limit = limit,
                            .offset = offset};
  if (sort) a.sort = *sort == ipc::SortOrder::Popular ? "popular" : "recent";
  return json_reply(
      on_blocking_pool([open = analytics_opener(c), a] { return ac::list_entities_summary(open, a); }, c.command));
}
Res<JsonText> top_entities_for_range(const CommandContext& c, std::string from, std::string to,
                                     std::optional<std::uint64_t> limit) {
  std::optional<std::int64_t> n;
  if (limit) n = static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, INT64_MAX));
  return json_reply(on_blocking_pool(
      [open = analytics_opener(c), from, to, n] { return ac::top_entities_for_range(open, from, to, n); }, c.command));
}
Res<JsonText> entity_mentions(const CommandContext& c, std::string name) {
  return json_reply(ac::entity_mentions(analytics_opener(c), name));
}
Res<JsonText> get_entity_profile(const CommandContext& c, std::string name) {
  return json_reply(on_blocking_pool(
      [dir = data_folder(c), keys = db_keys(c), name = std::move(name)]() -> Res<std::string> {
        auto p = analytics::entity_wiki::ui::get_entity_profile(dir, name, keys);
        if (!p) return unexpected(std::move(p).error());
        return json::to_text(*p);
      },
      c.command));
}
Res<JsonText> export_entity_wiki(const CommandContext& c, std::string target) {
  return json_reply(on_blocking_pool(
      [dir = data_folder(c), keys = db_keys(c), target = std::move(target)]() -> Res<std::string> {
        auto r = analytics::entity_wiki::wiki_export::export_all(dir, target, keys);
        if (!r) return unexpected(std::move(r).error());
        return json::to_text(*r);
      },
      c.command));
}

}  // namespace

void add_analytics_commands(CommandRegistry& reg) {
  reg.add<cmd::get_analyzed_dates>(get_analyzed_dates);
  reg.add<cmd::get_daily_analytics>(get_daily_analytics);
  reg.add<cmd::get_daily_summary>(get_daily_summary);
  reg.add<cmd::get_coaching_output>(get_coaching_output);
  reg.add<cmd::get_historical_metrics>(get_historical_metrics);
  reg.add<cmd::get_profile_data>(get_profile_data);
  reg.add<cmd::get_hourly_anchors>(get_hourly_anchors);
  reg.add<cmd::get_hourly_problems>(get_hourly_problems);
  reg.add<cmd::get_hourly_slot>(get_hourly_slot);
  reg.add<cmd::analyze_hour>(analyze_hour);
  reg.add<cmd::hourly_recompute>(hourly_recompute);
  reg.add<cmd::get_metrics_range>(get_metrics_range);
  reg.add<cmd::get_period_insight>(get_period_insight);
  reg.add<cmd::get_todays_anchors>(get_todays_anchors);
  reg.add<cmd::run_coaching_agent>(run_coaching_agent);
  reg.add<cmd::generate_period_insight>(generate_period_insight);
  reg.add<cmd::daily_image_generate>(daily_image_generate);
  reg.add<cmd::daily_image_get>(daily_image_get);
  reg.add<cmd::daily_image_read_png>(daily_image_read_png);
  reg.add<cmd::list_goal_dates>(list_goal_dates);
  reg.add<cmd::load_goals>(load_goals);
  reg.add<cmd::save_goals>(save_goals);
  reg.add<cmd::append_goal_suggestions>(append_goal_suggestions);
  reg.add<cmd::run_goal_agent>(
      [runs = std::make_shared<analytics::goal_agent::OneRunPerDay>()](const CommandContext& c, std::string date) {
        return run_goal_agent(c, *runs, std::move(date));
      });
  reg.add<cmd::autogenerate_goal_suggestions>(autogenerate_goal_suggestions);
  reg.add<cmd::list_expansion_dates>(list_expansion_dates);
  // A search typed further makes the one still running stale: it is stopped.
  reg.add<cmd::search_expansions>(
      [searches = std::make_shared<SupersedingTokens>()](const CommandContext& c, std::string query) -> Res<JsonText> {
        return json_reply(ac::search_expansions(analytics_opener(c), query, searches->next()));
      });
  reg.add<cmd::toggle_question_resolved>(toggle_question_resolved);
  reg.add<cmd::load_day_expansions>(load_day_expansions);
  reg.add<cmd::list_entities_summary>(list_entities_summary);
  reg.add<cmd::top_entities_for_range>(top_entities_for_range);
  reg.add<cmd::entity_mentions>(entity_mentions);
  reg.add<cmd::get_entity_profile>(get_entity_profile);
  reg.add<cmd::export_entity_wiki>(export_entity_wiki);
}

}  // namespace app_lib
