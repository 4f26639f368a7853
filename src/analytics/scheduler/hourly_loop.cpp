#include "analytics/scheduler/hourly_loop.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "account/db_key_source.h"
#include "analytics/daily_summary/daily_summary.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "analytics/hourly/hour_records.h"
#include "analytics/scheduler/hourly_schedule.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "http/http_client.h"
#include "json/json.h"
#include "records/records_db.h"
#include "settings/settings_file.h"

namespace app_lib::analytics {

namespace {

constexpr std::string_view kLoopTarget = "app_lib::analytics";
constexpr std::chrono::seconds kFirstWait{90};
constexpr std::chrono::seconds kPastTickWait{60};
constexpr int kInTickAttempts = 3;
constexpr std::chrono::seconds kRetryWaits[] = {std::chrono::seconds(30), std::chrono::seconds(60)};
constexpr std::chrono::seconds kActivationTimeout{15};

Clock& time_of(const HourlyLoopDeps& deps) { return deps.clock ? *deps.clock : system_clock(); }
const sqlite::KeySource& keys_of(const HourlyLoopDeps& deps) {
  return deps.keys ? *deps.keys : db_key::default_source();
}

// The model calls of this loop wait on its clock and end with it.
auth::Context llm_of(const HourlyLoopDeps& deps, const CancellationToken& cancel) {
  auth::Context c = deps.llm;
  if (!c.net.clock) c.net.clock = deps.clock;
  c.net.cancel = cancel;
  return c;
}

hourly::pipeline::Deps pipeline_of(const HourlyLoopDeps& deps, const std::filesystem::path& dir,
                                   const CancellationToken& cancel) {
  hourly::pipeline::Deps p;
  p.data_dir = dir;
  p.keys = deps.keys;
  p.embedder = deps.embedder;
  p.llm = llm_of(deps, cancel);
  p.clock = deps.clock;
  p.cancel = cancel;
  return p;
}

// A backlog job under a panic catch; neither its error nor its panic stops the pass.
void run_backlog(std::string_view name, const HourlyHooks::Backlog& job, const std::filesystem::path& dir,
                 std::string_view date, std::uint32_t bound_hour) {
  if (!job) return;
  try {
    if (auto r = job(dir, date, kBacklogHourLimit, bound_hour); !r)
      log::warn(kLoopTarget, "[{}] backfill {} error: {}", name, date, r.error().to_string());
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    log::error(kLoopTarget, "[{}] backfill {} PANICKED: {}", name, date,
               runtime::panic_message(std::current_exception()));
  }
}

// The hour's analysis within one tick: the result, or nothing once the attempts of this tick or
// the stored budget are used up. Only the tick's first failure counts against the budget, so the
// hour's attempts spread over later ticks; a missing service ends the tick's attempts at once and
// counts none.
Res<std::optional<hourly::pipeline::HourResult>> analyse_with_retries(const HourlyLoopDeps& deps,
                                                                      hourly::pipeline::Deps p, std::string_view date,
                                                                      std::uint32_t hour,
                                                                      const CancellationToken& cancel) {
  using Out = std::optional<hourly::pipeline::HourResult>;
  for (int in_tick = 0;;) {
    auto conn = analytics_db::open_db(p.data_dir, p.key_source());
    if (!conn) return unexpected(std::move(conn.error()));
    const std::int64_t n = analytics_db::hour_attempt_count(*conn, date, hour);
    if (n > kMaxStoredAttempts) {
      log::info(kLoopTarget, "Hourly {} h={:02}: budget exhausted ({} DB attempts), giving up until next :05", date,
                hour, n);
      return Out{};
    }
    ++in_tick;
    p.count_failure = in_tick == 1;
    log::info(kLoopTarget, "Hourly auto-run: {} h={:02} (DB attempt {}, in-tick #{})", date, hour, n + 1, in_tick);
    std::string error;
    try {
      auto r = hourly::pipeline::run_hour(p, date, hour);
      if (r) return Out{std::move(*r)};
      if (const auto* f = r.error().find<hourly::pipeline::HourFailure>(); f && f->service_missing) {
        log::info(kLoopTarget, "Hourly {} h={:02}: {}; not counted, tried again at the next pass", date, hour,
                  f->reason);
        return Out{};
      }
      error = r.error().to_string();
    } catch (const TaskCancelled&) {
      throw;
    } catch (...) {
      const std::string text = runtime::panic_message(std::current_exception());
      log::error(kLoopTarget, "Hourly {} h={:02} PANICKED in analyze_hour (in-tick #{}): {}", date, hour, in_tick,
                 text);
      if (auto rec = hourly::pipeline::record_panic_failure(p, date, hour); !rec)
        log::warn(kLoopTarget, "Hourly {} h={:02}: failed to record panic attempt: {}", date, hour,
                  rec.error().to_string());
      error = fmt::format("analyze_hour panicked: {}", text);
    }
    log::warn(kLoopTarget, "Hourly {} h={:02} in-tick attempt #{} failed: {}", date, hour, in_tick, error);
    if (in_tick >= kInTickAttempts) {
      log::info(kLoopTarget, "Hourly {} h={:02}: in-tick retries exhausted after {} attempts, waiting for next :05",
                date, hour, in_tick);
      return Out{};
    }
    const auto wait = kRetryWaits[in_tick - 1];
    log::info(kLoopTarget, "Hourly {} h={:02}: retry in {}s", date, hour, wait.count());
    if (!time_of(deps).sleep_for(wait, cancel)) throw TaskCancelled();
  }
}

// No hour of the date after this one has records: the day's last analysable hour so far.
bool last_hour_with_records(const HourlyLoopDeps& deps, const std::filesystem::path& dir, std::string_view date,
                            std::uint32_t hour) {
  auto conn = records_db::open_db(dir, keys_of(deps));
  if (!conn) return false;
  const std::vector<int> hours = records_db::hours_with_records(*conn, date);
  return std::none_of(hours.begin(), hours.end(), [&](int h) { return h > static_cast<int>(hour); });
}

void spawn_activation_report(const HourlyLoopDeps& deps, const CancellationToken& cancel) {
  runtime::Runtime& rt = deps.rt ? *deps.rt : runtime::global();
  rt.spawn(
        [ctx = llm_of(deps, cancel)](const CancellationToken& token) mutable {
          ctx.net.cancel = token;
          try {
            (void)report_activation(ctx);
          } catch (const TaskCancelled&) {
            // quitting
          }
        },
        runtime::TaskOptions{.name = "report_activation", .parent = cancel})
      .detach();
}

}  // namespace

void notify_goal_updates(const HourlyLoopDeps& deps, const std::vector<goal_agent::hourly_check::GoalUpdate>& changes) {
  std::vector<std::string> achieved, touched;
  for (const auto& c : changes) {
    if (deps.emit) deps.emit("goal-updated", json::to_text(c));
    if (c.status == "worked_on") achieved.push_back(c.label);
    if (c.status == "briefly_touched") touched.push_back(c.label);
  }
  if (achieved.empty() && touched.empty()) return;
  std::vector<std::string> lines;
  for (const auto& l : achieved) lines.push_back("\u2705 " + l);
  for (const auto& l : touched) lines.push_back("\u23f3 " + l);
  const std::string title = achieved.empty() ? "ORVO.AI \u2014 Making progress" : "ORVO.AI \u2014 Goal achieved";
  const std::string body = fmt::format("{}", fmt::join(lines, ", "));
  if (deps.notify) deps.notify(title, body);
  std::string logged = body;
  for (std::size_t at = 0; (at = logged.find('\n', at)) != std::string::npos; at += 3) logged.replace(at, 1, " | ");
  log::info(kLoopTarget, "[hourly_goal_check] Notification sent: {}", logged);
}

void notify_first_results_if_needed(const HourlyLoopDeps& deps) {
  if (storage::load_settings().first_results_notified.value_or(false)) return;
  if (deps.notify)
    deps.notify("Your first results are ready",
                "Open Memory graph for entities, Journal for your hour-by-hour timeline.");
  if (auto r = storage::update_settings([](AppSettings& s) { s.first_results_notified = true; }); !r)
    log::warn(kLoopTarget, "[first_results_notified] save_settings failed: {}", r.error().to_string());
}

Result<void, std::string> report_activation(const auth::Context& ctx) {
  auto outcome = [&]() -> Result<void, std::string> {
    auto token = auth::require_access_token(ctx);
    if (!token) return unexpected(token.error());
    std::string url = auth::backend_url();
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/events/activation";
    // The token goes only where a credential may travel.
    if (!http::is_safe_credential_url(url)) return unexpected(http::check_credential_url(url).error().message);
    http::Request req;
    req.method = "POST";
    req.url = url;
    req.headers.push_back({"Authorization", "Bearer " + *token});
    req.timeout = kActivationTimeout;
    auto reply = ctx.net.client().send(req, ctx.net.cancel);
    if (!reply) {
      if (reply.error().kind == http::ErrorKind::Cancelled) throw TaskCancelled();
      return unexpected(reply.error().message);
    }
    if (!reply->success()) return unexpected(fmt::format("backend returned status {}", reply->status));
    return {};
  }();
  if (!outcome) {
    log::warn(kLoopTarget, "[activation] report failed (will retry next tick): {}", outcome.error());
    return outcome;
  }
  if (auto r = storage::update_settings([](AppSettings& s) { s.activation_reported = true; }); !r)
    log::warn(kLoopTarget, "[activation_reported] save_settings failed: {}", r.error().to_string());
  return {};
}

namespace {

// A recovered hour (one a catch-up pass analysed) and the day's last analysable hour bring the
// daily summary up to date; other hours recompose it when it is due.
Res<void> process_one_hour(const HourlyLoopDeps& deps, const std::filesystem::path& dir, std::string_view date,
                           std::uint32_t hour, bool recovered, const CancellationToken& cancel) {
  {
    auto conn = analytics_db::open_db(dir, keys_of(deps));
    if (!conn) return unexpected(std::move(conn.error()));
    if (analytics_db::is_hour_analyzed(*conn, date, hour)) return {};
  }
  const hourly::pipeline::Deps p = pipeline_of(deps, dir, cancel);
  auto analysed = analyse_with_retries(deps, p, date, hour, cancel);
  if (!analysed) return unexpected(std::move(analysed.error()));
  if (!*analysed) return {};
  const hourly::pipeline::HourResult& result = **analysed;
  log::info(kLoopTarget, "Hourly {} h={:02} \u2192 status={} anchors={}", date, hour,
            hourly::slot_status_text(result.slot.status), result.slot.anchors.size());
  const auto summary_rule = recovered || last_hour_with_records(deps, dir, date, hour)
                                ? daily_summary::Recompose::if_behind
                                : daily_summary::Recompose::when_due;
  auto run_summary = [&] {
    run_hour_step(
        "daily_summary", date, hour,
        [&]() -> Res<void> {
          daily_summary::Deps d;
          d.data_dir = dir;
          d.keys = deps.keys;
          d.llm = p.llm;
          d.clock = deps.clock;
          return daily_summary::run(d, date, summary_rule);
        },
        [&](const Error& e) { log::warn(kLoopTarget, "[daily_summary] {} compute error: {}", date, e.to_string()); });
  };
  // The follow-ups build on anchors; a day that ends with an hour without them still gets the
  // summary of the hours before.
  if (result.slot.anchors.empty()) {
    if (summary_rule == daily_summary::Recompose::if_behind) run_summary();
    return {};
  }

  const HourFollowUps& f = deps.hooks.follow_ups;
  run_hour_step(
      "episode_expander", date, hour,
      [&]() -> Res<void> { return f.expand_hour ? f.expand_hour(dir, date, hour, result) : Res<void>{}; },
      [&](const Error& e) {
        log::warn(kLoopTarget, "[episode_expander] {} h={:02} error: {}", date, hour, e.to_string());
      });
  run_hour_step(
      "entity_wiki", date, hour,
      [&]() -> Res<void> {
        if (!f.compile_hour) return {};
        auto r = f.compile_hour(dir, date, hour);
        if (!r) return unexpected(std::move(r).error());
        if (r->compiled != 0 || r->failed != 0)
          log::info(kLoopTarget, "[entity_wiki] {} h={:02} done: {} compiled, {} failed (resolved new={}, existing={})",
                    date, hour, r->compiled, r->failed, r->resolved_new, r->resolved_existing);
        return {};
      },
      [&](const Error& e) { log::warn(kLoopTarget, "[entity_wiki] {} h={:02} error: {}", date, hour, e.to_string()); });
  cancel.throw_if_cancelled();

  notify_first_results_if_needed(deps);
  if (!storage::load_settings().activation_reported.value_or(false)) spawn_activation_report(deps, cancel);

  run_summary();
  cancel.throw_if_cancelled();

  if (!storage::load_settings().auto_goal_check || !deps.hooks.goal_check) return {};
  log::info(kLoopTarget, "[hourly] {} h={:02} \u2192 launching automatic goal check ({} anchors, {} OCR entries)", date,
            hour, result.slot.anchors.size(), result.ocr.records.size());
  std::vector<goal_agent::hourly_check::GoalUpdate> changes;
  run_hour_step(
      "goal_check", date, hour,
      [&]() -> Res<void> {
        auto r = deps.hooks.goal_check(dir, date, hour, result);
        if (!r) return unexpected(std::move(r.error()));
        changes = std::move(*r);
        return {};
      },
      [&](const Error& e) {
        log::warn(kLoopTarget, "Hourly goal check {} h={:02} error: {}", date, hour, e.to_string());
      });
  if (!changes.empty()) notify_goal_updates(deps, changes);
  return {};
}

}  // namespace

Res<void> process_hour(const HourlyLoopDeps& deps, const std::filesystem::path& dir, std::string_view date,
                       std::uint32_t hour, const CancellationToken& cancel) {
  return process_one_hour(deps, dir, date, hour, false, cancel);
}

void run_backfills(const HourlyLoopDeps& deps, const std::filesystem::path& dir, std::string_view date,
                   std::uint32_t bound_hour, const CancellationToken& cancel) {
  if (bound_hour == 0) return;
  std::vector<int> with_records;
  {
    auto conn = records_db::open_db(dir, keys_of(deps));
    if (!conn) return;
    with_records = records_db::hours_with_records(*conn, date);
  }
  std::vector<std::uint32_t> due;
  {
    auto conn = analytics_db::open_db(dir, keys_of(deps));
    if (!conn) return;
    for (int h : with_records) {
      const auto hour = static_cast<std::uint32_t>(h);
      if (hour < bound_hour && !analytics_db::is_hour_analyzed(*conn, date, hour) &&
          analytics_db::hour_attempt_count(*conn, date, hour) <= kMaxStoredAttempts)
        due.push_back(hour);
    }
  }
  std::sort(due.begin(), due.end());
  if (due.size() > kCatchUpHours) due.resize(kCatchUpHours);
  for (std::uint32_t h : due) {
    cancel.throw_if_cancelled();
    log::info(kLoopTarget, "[hourly] catch-up: {} h={:02}", date, h);
    if (auto r = process_one_hour(deps, dir, date, h, true, cancel); !r)
      log::warn(kLoopTarget, "[hourly] catch-up {} h={:02} error: {}", date, h, r.error().to_string());
  }
  cancel.throw_if_cancelled();
  run_backlog("episode_expander", deps.hooks.expand_pending, dir, date, bound_hour);
  cancel.throw_if_cancelled();
  run_backlog("entity_wiki", deps.hooks.compile_pending, dir, date, bound_hour);
}

void run_hourly_loop(const HourlyLoopDeps& deps, const CancellationToken& cancel) try {
  Clock& clock = time_of(deps);
  if (!clock.sleep_for(kFirstWait, cancel)) return;
  const std::uint32_t jitter = load_or_create_hourly_jitter_secs();
  log::info(kLoopTarget, "[hourly] scheduler jitter={:02}:{:02} (range={:02}:{:02}..{:02}:{:02})", jitter / 60,
            jitter % 60, 5, 0, 20, 59);
  const std::int64_t start = clock.unix_seconds();
  run_backfills(deps, deps.data_dir(), local_time::day(start),
                static_cast<std::uint32_t>(local_time::wall_time(start).hour), cancel);
  for (;;) {
    const std::int64_t target = compute_next_hourly_target(clock.unix_seconds(), jitter);
    const std::int64_t wait = target - clock.unix_seconds();
    const auto sleep = wait < 0 ? kPastTickWait : std::chrono::seconds(wait);
    if (!clock.sleep_for(sleep, cancel)) return;
    // The hour that has just ended; after midnight that is hour 23 of the day before.
    const std::int64_t t = clock.unix_seconds() - 3600;
    const std::string date = local_time::day(t);
    const auto hour = static_cast<std::uint32_t>(local_time::wall_time(t).hour);
    const std::filesystem::path dir = deps.data_dir();
    if (auto r = process_hour(deps, dir, date, hour, cancel); !r)
      log::warn(kLoopTarget, "Hourly auto-run error {} h={:02}: {}", date, hour, r.error().to_string());
    run_backfills(deps, dir, date, hour, cancel);
  }
} catch (const TaskCancelled&) {
  // quitting: an hour cut short keeps whatever its last completed step stored
}

}  // namespace app_lib::analytics
