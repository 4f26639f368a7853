#include "analytics/phase1/auto_loop.h"

#include <chrono>
#include <optional>
#include <limits>

#include "account/db_key_source.h"
#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/phase1/day_analysis.h"
#include "apps/app_categories.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "records/records_db.h"

namespace app_lib::analytics {

namespace {

constexpr std::string_view kTarget = kAnalyticsLogTarget;
constexpr std::chrono::seconds kFirstWait{60};
constexpr std::chrono::seconds kPeriod{1800};

enum class Staleness { fresh, stale, no_result };

// Whether a date has keyframes and a stored result older than its last record. Each database is
// opened once for the tick's dates (and analytics.db only once some date has keyframes).
class StalenessProbe {
 public:
  StalenessProbe(const Phase1LoopDeps& deps, std::filesystem::path dir)
      : keys_(deps.keys ? *deps.keys : db_key::default_source()), dir_(std::move(dir)) {}

  std::optional<Staleness> operator()(const std::string& date) {
    if (!open(records_, records_db::open_db)) return std::nullopt;
    if (!records_db::has_keyframes(*records_, date)) return Staleness::fresh;
    const int64_t last = records_db::last_timestamp_for_date(*records_, date).value_or(0);
    if (!open(analytics_, analytics_db::open_db)) return std::nullopt;
    if (analytics_db::is_cache_valid(*analytics_, date, last)) return Staleness::fresh;
    return analytics_db::is_cache_valid(*analytics_, date, std::numeric_limits<int64_t>::min()) ? Staleness::stale
                                                                                                : Staleness::no_result;
  }

 private:
  template <class Open>
  bool open(std::optional<sqlite::Connection>& slot, Open opener) {
    if (slot) return true;
    auto conn = opener(dir_, keys_);
    if (!conn) {
      log::warn(kTarget, "Phase 1 auto-run error: {}", conn.error().to_string());
      return false;
    }
    slot.emplace(std::move(*conn));
    return true;
  }

  const sqlite::KeySource& keys_;
  std::filesystem::path dir_;
  std::optional<sqlite::Connection> records_, analytics_;
};

Res<void> run_day(const Phase1LoopDeps& deps, const std::filesystem::path& dir, const std::string& date,
                  const CancellationToken& cancel) {
  log::info(kTarget, "Phase 1 auto-run: new data detected, running for {}", date);
  const auto categories = app_categories::load_categories_config(dir);
  phase1::Deps pd;
  pd.data_dir = dir;
  pd.keys = deps.keys;
  pd.embedder = deps.embedder;
  pd.clock = deps.clock;
  pd.cancel = cancel;
  // Nobody watches a background run's progress: with its receiver gone the channel is closed and
  // each step is dropped at once.
  const phase1::ProgressSender discard = runtime::make_channel<types::AnalyticsProgress>(1).first;
  const Res<types::DailyAnalytics> result = phase1::run_phase1(pd, date, categories, discard);
  if (!result) {
    log::warn(kTarget, "Phase 1 auto-run error: {}", result.error().to_string());
    return unexpected(result.error());
  }
  log::info(kTarget, "Phase 1 auto-run: completed for {}", date);
  return {};
}

std::string days_before(const std::string& today, int n) {
  auto d = local_time::parse_day(today);
  if (!d) return {};
  return local_time::format_day(std::chrono::year_month_day{std::chrono::sys_days(*d) - std::chrono::days(n)});
}

std::optional<runtime::Guard::Permit> take(const Phase1LoopDeps& deps, const CancellationToken& cancel) {
  if (!deps.lock) return std::nullopt;
  auto permit = deps.lock->acquire(cancel);
  if (!permit) throw TaskCancelled();
  return permit;
}

}  // namespace

Res<bool> ensure_day_analysis(const Phase1LoopDeps& deps, const std::string& date, bool refresh_stale,
                              const CancellationToken& cancel) {
  // Under the permit, so a second asker finds the first one's result.
  const auto permit = take(deps, cancel);
  const std::filesystem::path dir = deps.data_dir();
  StalenessProbe staleness(deps, dir);
  const auto s = staleness(date);
  if (!s) return fail("the databases could not be opened");
  if (*s == Staleness::fresh) {
    auto conn = analytics_db::open_db(dir, deps.keys ? *deps.keys : db_key::default_source());
    return conn && analytics_db::is_cache_valid(*conn, date, std::numeric_limits<int64_t>::min());
  }
  if (*s == Staleness::stale && !refresh_stale) return true;
  if (auto r = run_day(deps, dir, date, cancel); !r) return unexpected(std::move(r).error());
  return true;
}

void phase1_tick(const Phase1LoopDeps& deps, const CancellationToken& cancel) {
  const Clock& clock = deps.clock ? *deps.clock : system_clock();
  const std::string today = local_time::day(clock.unix_seconds());
  // Today first (the day on screen), then the week before: a day whose result is missing would
  // otherwise never get its numbers, and yesterday's may have missed its last half hour.
  for (int n = 0; n <= kRecentDays; ++n) {
    cancel.throw_if_cancelled();
    const std::string date = n == 0 ? today : days_before(today, n);
    if (date.empty()) continue;
    (void)ensure_day_analysis(deps, date, true, cancel);
  }
}

void run_phase1_auto_loop(const Phase1LoopDeps& deps, const CancellationToken& cancel) try {
  Clock& clock = deps.clock ? *deps.clock : system_clock();
  if (!clock.sleep_for(kFirstWait, cancel)) return;
  const Clock::Instant start = clock.now();
  Clock::Instant next = start;
  for (;;) {
    if (!clock.sleep_until(next, cancel)) return;
    phase1_tick(deps, cancel);
    // The next grid point after now; points passed while the run went on are skipped.
    const Clock::Instant now = clock.now();
    const auto periods = (now - start) / kPeriod + 1;
    next = start + periods * std::chrono::duration_cast<Clock::Duration>(kPeriod);
  }
} catch (const TaskCancelled&) {
  // quitting: a cancelled run has stored nothing
}

}  // namespace app_lib::analytics
