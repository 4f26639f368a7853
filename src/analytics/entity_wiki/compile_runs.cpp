#include "analytics/entity_wiki/compile_runs.h"

#include <map>
#include <memory>

#include "account/db_key_source.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "analytics/entity_wiki/compiler.h"
#include "analytics/entity_wiki/resolver.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text_util.h"

namespace app_lib::analytics::entity_wiki {

namespace {

bool no_model(const llm::LlmError& e) {
  return e.is<llm::LlmError::MissingApiKey>() || e.is<llm::LlmError::NotAuthenticated>();
}

using Config = Result<llm::config::LlmConfig, llm::LlmError>;

}  // namespace

const sqlite::KeySource& Deps::key_source() const { return keys ? *keys : db_key::default_source(); }
Res<sqlite::Connection> Deps::open_db() const { return analytics_db::open_db(data_dir, key_source()); }
int64_t Deps::now_unix() const { return time().unix_seconds(); }

std::string ResolveCompileStats::attempt_error() const {
  return fmt::format("resolver_failed={}, compiler_failed={}", resolver_failed(), compiler_failed());
}

Res<std::vector<std::string>> collect_aliases(const Deps& deps, std::string_view canonical_name) {
  auto conn = deps.open_db();
  if (!conn) return unexpected(std::move(conn).error());
  auto found = analytics_db::find_entity_by_name_fuzzy(*conn, canonical_name, 0);
  if (!found) return unexpected(std::move(found).error());
  if (!*found) return std::vector<std::string>{};
  return std::move((*found)->row.aliases);
}

Res<ResolveCompileStats> resolve_and_compile(const Deps& deps, const llm::config::LlmConfig& config,
                                             std::string_view label, const std::vector<PendingMention>& mentions) {
  std::map<std::string, MentionGroup> by_name;
  for (const auto& m : mentions) {
    auto& g = by_name[m.name];
    g.raw_name = m.name;
    g.notes.push_back(m.note);
  }
  log::info(kLogTarget, "[entity_wiki] {}: {} mentions, {} unique raw_names", label, mentions.size(), by_name.size());
  std::vector<MentionGroup> groups;
  for (auto& [name, g] : by_name) groups.push_back(std::move(g));

  ResolveCompileStats stats;
  stats.unique_raw_names = groups.size();
  auto batch = resolver::resolve_raw_names(deps, config, groups);
  if (!batch) return unexpected(std::move(batch).error());
  stats.resolved = batch->map.size();
  stats.resolved_new = batch->resolved_new;
  stats.resolved_existing = batch->resolved_existing;

  std::map<std::string, std::string> canonicals;  // name → type; the last raw name in byte order wins
  for (const auto& [raw, r] : batch->map) canonicals[r.canonical_name] = r.entity_type;
  log::info(kLogTarget, "[entity_wiki] {}: compile {} canonicals (max {} concurrent)", label, canonicals.size(),
            kMaxConcurrentCompiles);
  auto pool = std::make_shared<PermitPool>(kMaxConcurrentCompiles);
  runtime::Runtime& rt = deps.rt ? *deps.rt : runtime::global();

  struct Started {
    std::string name;
    runtime::TaskHandle<Res<void>> task;
  };
  std::vector<Started> started;
  // Joins every started compile in start order, counting its outcome.
  auto join_all = [&] {
    for (auto& s : started) {
      auto r = s.task.join();
      if (!r) {
        log::error(kLogTarget, "[entity_wiki] join error: {}", r.error().message);
        ++stats.failed;
      } else if (!*r) {
        log::warn(kLogTarget, "[entity_wiki/compiler] '{}' failed: {}", s.name, r->error().to_string());
        ++stats.failed;
      } else {
        ++stats.compiled;
      }
    }
    started.clear();
  };
  auto schedule = [&]() -> Res<void> {
    auto conn = deps.open_db();
    if (!conn) return unexpected(std::move(conn).error());
    for (const auto& [name, type] : canonicals) {
      auto aliases = collect_aliases(deps, name);
      if (!aliases) return unexpected(std::move(aliases).error());
      auto found = analytics_db::find_entity_by_name_fuzzy(*conn, name, 0);
      if (!found) return unexpected(std::move(found).error());
      if (*found) {
        const auto& row = (*found)->row;
        if (!text_util::trim_unicode(row.definition).empty() && row.sources_count != 0) {
          auto newer = analytics_db::has_mentions_newer_than(*conn, name, *aliases, row.last_updated);
          if (!newer) return unexpected(std::move(newer).error());
          if (!*newer) {
            log::info(kLogTarget, "[entity_wiki] '{}' already up-to-date ({}), skipping compile", name, label);
            ++stats.compiled;
            continue;
          }
        }
      }
      compiler::CompileInput input{deps, config, name, type, std::move(*aliases)};
      // The permit before the thread: a compile waiting for its turn on a blocking thread would
      // keep that thread from every other job (a pass of a hundred names held most of the pool).
      PermitPool::Permit permit(pool.get());
      started.push_back(
          {name, rt.spawn_blocking(
                     [input = std::move(input), permit = std::move(permit)] { return compiler::compile_entity(input); },
                     {.name = "entity_wiki compile"})});
    }
    return {};
  };
  auto scheduled = schedule();
  // On an error the compiles already started still end before the pass returns.
  join_all();
  if (!scheduled) return unexpected(std::move(scheduled).error());
  return stats;
}

Res<HourCompileReport> compile_hour(const Deps& deps, std::string_view date, uint32_t hour) {
  HourCompileReport report{std::string(date), hour};
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) {
    if (no_model(config.error())) {
      log::warn(kLogTarget, "[entity_wiki] {} h={:02}: no BYOK key and not authenticated \u2014 skip", date, hour);
      return report;
    }
    return unexpected(Error(config.error(), config.error().to_string()));
  }
  std::vector<PendingMention> mentions;
  {
    auto conn = deps.open_db();
    if (!conn) return unexpected(std::move(conn).error());
    auto loaded = analytics_db::load_pending_entity_mentions(*conn, date, hour, kMaxCompileAttempts);
    if (!loaded) return unexpected(std::move(loaded).error());
    if (loaded->empty()) {
      if (auto m = analytics_db::mark_expansions_compiled(*conn, date, hour, deps.now_unix()); !m)
        return unexpected(std::move(m).error());
      return report;
    }
    mentions = std::move(*loaded);
  }
  auto stats = resolve_and_compile(deps, *config, fmt::format("{} h={:02}", date, hour), mentions);
  if (!stats) return unexpected(std::move(stats).error());
  report.resolved_new = stats->resolved_new;
  report.resolved_existing = stats->resolved_existing;
  report.compiled = stats->compiled;
  report.failed = stats->failed;

  auto conn = deps.open_db();
  if (!conn) return unexpected(std::move(conn).error());
  const int64_t now = deps.now_unix();
  if (stats->resolver_failed() > 0 || stats->compiler_failed() > 0) {
    const std::string error = stats->attempt_error();
    auto count = analytics_db::bump_entity_compile_attempts(*conn, date, hour, error);
    if (!count) return unexpected(std::move(count).error());
    if (*count > 2) {
      log::error(kLogTarget,
                 "[entity_wiki] {} h={:02}: retry budget exhausted ({}/{}), marking as abandoned. Last error: {}", date,
                 hour, *count, kMaxCompileAttempts, error);
      if (auto m = analytics_db::mark_entity_compile_abandoned(*conn, date, hour, now); !m)
        return unexpected(std::move(m).error());
    } else {
      log::warn(kLogTarget, "[entity_wiki] {} h={:02}: pending for retry ({}/{}): {}", date, hour, *count,
                kMaxCompileAttempts, error);
    }
  } else if (auto m = analytics_db::mark_expansions_compiled(*conn, date, hour, now); !m) {
    return unexpected(std::move(m).error());
  }
  return report;
}

Res<void> run_pending_hours(const Deps& deps, std::string_view date, uint32_t bound_hour, std::size_t limit) {
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) {
    if (no_model(config.error())) return {};
    return unexpected(Error(config.error(), config.error().to_string()));
  }
  std::vector<uint32_t> hours;
  {
    auto conn = deps.open_db();
    if (!conn) return unexpected(std::move(conn).error());
    auto listed = analytics_db::hours_with_pending_entity_mentions(*conn, date, kMaxCompileAttempts);
    if (!listed) return unexpected(std::move(listed).error());
    hours = std::move(*listed);
  }
  std::size_t taken = 0;
  for (uint32_t h : hours) {
    if (h >= bound_hour || taken == limit) continue;
    ++taken;
    log::info(kLogTarget, "[entity_wiki] backfill {} h={:02}: re-driving compile", date, h);
    if (auto r = compile_hour(deps, date, h); !r)
      log::warn(kLogTarget, "[entity_wiki] backfill {} h={:02} error: {}", date, h, r.error().to_string());
  }
  return {};
}

}  // namespace app_lib::analytics::entity_wiki
