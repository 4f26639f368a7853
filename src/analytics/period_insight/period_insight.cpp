#include "analytics/period_insight/period_insight.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "account/db_key_source.h"
#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/narrative.h"
#include "analytics/llm/api.h"
#include "apps/app_categories.h"
#include "base/local_time.h"
#include "json/json.h"

namespace app_lib::analytics::period_insight {

const std::string_view kMetricsPrompt =
    R"PROMPT(You are a personal productivity analyst. The user is looking at the Metrics chart for a period (a week or a month).

The chart shows three per-day metrics:
- Engagement % — the share of work time not spent in idle/system categories.
- Focus score (0-100) — composite: deep work + switches + fragmentation.
- Switches/hr — application switches per hour.

You are given the raw data: an array of {date, engagement, focus, switches} for the period's days + the list of valid days.

Task: write an insight the user wants to **read to the end and forward to a friend**. Not a description of the chart (they can see it), but an explanation of what their data says about their **work style**.

Good insights:
- Name the pattern vividly: "You have two modes: monk-mode (0 switches) and scattered days (13+/hr)".
- Find a contradiction: "Engagement 100%, but focus 9 — you work a lot, but in tab-chaos mode".
- Note rarity / persistence: "Monk-mode happens once every 12 days — hard to hold for more than a day".
- Tie it to time: "The worst days come in a row — weekends; the best ones sit isolated on weekdays".
- Speculate about the mechanics: "You may be switching between documents inside one application — the switches counter misses it, but focus drops".

Bad insights (do not do this):
- "On days with focus 9 the switches are 13.8/hr" — a number retold, not an insight.
- "Engagement is stable at 100%" — banal.
- "You should improve focus on weekends" — advice, not an insight.

Answer structure (Markdown):

## What stood out
2-3 bullets. Each one is an **observation + interpretation** in a single phrase. Numbers are mandatory, but the interpretation is the point.

## Hypothesis
One sentence about the work style or the hidden mechanics that explains the pattern.

Rules:
- Only real numbers from the data, invent nothing.
- Address the user as "you", in English.
- ≤180 words total.
- If there are few valid days (≤5), still find something non-boring in what's there — do not apologize for the sample size.
- No "how to fix it" advice.
- Markdown only in the answer, no JSON.)PROMPT";

const std::string_view kHeatmapPrompt =
    R"PROMPT(You are a personal productivity analyst. The user is looking at a heatmap for a period: an hour × weekday matrix.

Each cell has two metrics:
- engaged_pct — the share of work time within the hour.
- deep_pct — the share of time in Deep Work sessions (≥20 min of focus in one cluster) within the hour.

Data: a list of {date, hour, weekday, engaged_pct, deep_pct, total_min} for the period.

Task: write an insight about the user's **work rhythm**. Not a description of the heatmap (they can see it), but help them understand **what kind of worker they are**.

Good insights:
- Name the rhythm vividly: "You are a late-morning person: the peak is at 10-11, before 9 am there is no data at all".
- Deep vs engaged contrast: "After 16:00 engagement is 80%, but deep_pct drops to 0 — activity is there, concentration is not".
- Weekday comparison: "Monday is a slow start (peak at 14:00), Thursday is the high point (deep from 9:00)".
- Stability vs chaos: "There is no 'your' hour — activity is spread evenly from 9 to 22, which is unusual".
- Skip pattern: "Lunch lands exactly at 13-14, but you also dip at 19:00 — two rest modes".

Bad insights (do not do this):
- "Engagement peaks at 11:00" — just a number.
- "Productivity drops in the evening" — banal, true for everyone.
- "You should shift your schedule" — advice, not an insight.

Answer structure (Markdown):

## When you are in form
1-2 bullets: the peak window + what makes it special (deep, engaged, duration). Give this mode a name.

## When you lose yourself
1-2 bullets: dips or oddities (hours with high engaged but zero deep, early rises with no work, late-night spikes).

## What this says about you
One sentence: what type of worker you are, judging by these patterns.

Rules:
- Only real numbers from the data.
- Address the user as "you", in English.
- Hours in the "10:00" format, not "10 utc".
- ≤180 words total.
- No advice.
- Markdown only.)PROMPT";


namespace {

using json::Object;
using json::Value;

constexpr std::string_view kDash = " \u2014 ";

std::string weekday(std::string_view date) {
  static constexpr std::array<const char*, 7> kNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  auto d = local_time::parse_day(date);
  if (!d) return "?";
  return kNames[std::chrono::weekday(std::chrono::sys_days(*d)).c_encoding()];
}

double pct(std::int64_t part, std::int64_t whole) { return double(part) / double(whole) * 100.0; }

std::string pretty(const std::vector<Value>& items) { return json::to_text_pretty(Value(json::Array(items))); }

llm::LlmCallOptions options() {
  llm::LlmCallOptions o = llm::options_with(0.4f, 1500);
  return o;
}

}  // namespace

double round1(double x) { return std::round(x * 10.0) / 10.0; }

std::int64_t focus_score(const types::DailyMetrics& m) {
  const double deep = std::clamp(m.deep_work_total_min * 100.0 / 240.0, 0.0, 100.0);
  const double calm = std::clamp((1.0 - m.switches_per_hour / 20.0) * 100.0, 0.0, 100.0);
  const double whole = std::clamp((1.0 - m.fragmentation_pct / 60.0) * 100.0, 0.0, 100.0);
  return static_cast<std::int64_t>(std::round(0.5 * deep + 0.3 * calm + 0.2 * whole));
}

std::string metrics_user_text(std::string_view from, std::string_view to, const std::vector<types::DailyMetrics>& rows,
                              const std::set<std::string>& non_work) {
  std::vector<Value> days;
  for (const auto& m : rows) {
    if (m.total_sec < 1) continue;
    std::int64_t non_work_sec = 0;
    for (const auto& [category, sec] : m.cat_time)
      if (non_work.count(category)) non_work_sec += sec;
    days.push_back(Value(Object{{"date", Value(m.date)},
                                {"deep_work_min", Value(round1(m.deep_work_total_min))},
                                {"engagement_pct", Value(round1(pct(m.total_sec - non_work_sec, m.total_sec)))},
                                {"focus_score", Value(focus_score(m))},
                                {"fragmentation_pct", Value(round1(m.fragmentation_pct))},
                                {"switches_per_hour", Value(round1(m.switches_per_hour))}}));
  }
  if (days.empty()) return {};
  return fmt::format("Period: {}{}{}\nValid days: {}\n\nData (per-day):\n{}", from, kDash, to, days.size(),
                     pretty(days));
}

std::string heatmap_user_text(std::string_view from, std::string_view to, const std::vector<types::HeatmapCell>& rows) {
  std::vector<Value> cells;
  for (const auto& c : rows) {
    if (c.total_sec < 1) continue;
    cells.push_back(Value(Object{{"date", Value(c.date)},
                                 {"deep_pct", Value(round1(pct(c.deep_sec, c.total_sec)))},
                                 {"engaged_pct", Value(round1(pct(c.engaged_sec, c.total_sec)))},
                                 {"hour", Value(c.hour)},
                                 {"total_min", Value(c.total_sec / 60)},
                                 {"weekday", Value(weekday(c.date))}}));
  }
  return fmt::format("Period: {}{}{}\nCells with activity: {}\n\nData (hour \u00d7 day):\n{}", from, kDash, to,
                     cells.size(), pretty(cells));
}

Res<std::string> generate(const Deps& deps, std::string_view scope, std::string_view from, std::string_view to) {
  if (scope != "metrics" && scope != "heatmap") return fail(fmt::format("unknown insight scope: {}", scope));
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) return unexpected(Error(config.error(), config.error().to_string()));
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys ? *deps.keys : db_key::default_source());
  if (!conn) return unexpected(std::move(conn).error());

  std::string user;
  std::string_view label, system;
  if (scope == "metrics") {
    const auto categories = app_categories::load_categories_config(deps.data_dir);
    const std::set<std::string> non_work(categories.non_work_categories.begin(), categories.non_work_categories.end());
    auto rows = analytics_db::load_daily_metrics_range(*conn, from, to);
    if (!rows) return unexpected(std::move(rows).error());
    user = metrics_user_text(from, to, *rows, non_work);
    if (user.empty()) return fail(fmt::format("No data for the period {}{}{}", from, kDash, to));
    label = "period_insight_metrics", system = kMetricsPrompt;
  } else {
    auto rows = analytics_db::load_hourly_productivity_range(*conn, from, to);
    if (!rows) return unexpected(std::move(rows).error());
    if (rows->empty()) return fail(fmt::format("No hourly data for the period {}{}{}", from, kDash, to));
    user = heatmap_user_text(from, to, *rows);
    label = "period_insight_heatmap", system = kHeatmapPrompt;
  }
  auto text = llm::api::call_text(*config, label, system, user, options(), deps.llm);
  if (!text) return unexpected(Error(text.error(), text.error().to_string()));
  const Clock& clock = deps.clock ? *deps.clock : system_clock();
  if (auto saved = analytics_db::save_period_insight(*conn, scope, from, to, *text, clock); !saved)
    return unexpected(std::move(saved).error());
  return std::move(*text);
}

}  // namespace app_lib::analytics::period_insight
