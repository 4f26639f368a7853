#pragma once
// The entity wiki's compile runs: the mentions not yet compiled (an hour's episode notes or a
// voice note) are resolved to canonical entities, the pages of those entities are recompiled (two
// at a time), and the source rows are marked compiled, or a failed attempt is counted (given up
// after three).
//
//   entity_wiki::Deps deps{.data_dir = dir, .keys = &keys, .llm = ctx};
//   auto cfg = llm::config::LlmConfig::resolve(deps.llm);
//   auto stats = entity_wiki::resolve_and_compile(deps, *cfg, "audio note 7", mentions);
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/db/mentions.h"
#include "analytics/llm/config.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/task_pool.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics::entity_wiki {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::entity_wiki";
inline constexpr int64_t kMaxCompileAttempts = 3;
inline constexpr std::size_t kMaxConcurrentCompiles = 2;

// One mention waiting to be resolved and compiled: `name` is the raw name (trimmed, not empty).
using PendingMention = analytics_db::MentionContext;

struct Deps {
  std::filesystem::path data_dir;
  // analytics.db's key; null: the keyring's (db_key::default_source()).
  const sqlite::KeySource* keys = nullptr;
  // The model calls (secrets, HTTP client, clock, cancellation).
  auth::Context llm{};
  // Stored times; null: the system clock.
  const Clock* clock = nullptr;
  // Runs the page compiles on its blocking pool; null: the global runtime.
  runtime::Runtime* rt = nullptr;

  const sqlite::KeySource& key_source() const;
  // analytics.db, opened with key_source().
  Res<sqlite::Connection> open_db() const;
  const Clock& time() const { return clock ? *clock : system_clock(); }
  int64_t now_unix() const;
};

struct ResolveCompileStats {
  uint64_t unique_raw_names = 0;
  uint64_t resolved = 0;
  uint64_t resolved_new = 0;
  uint64_t resolved_existing = 0;
  uint64_t compiled = 0;  // compiles that succeeded, and pages skipped as up to date
  uint64_t failed = 0;    // compiles that failed, threw or were cancelled
  bool operator==(const ResolveCompileStats&) const = default;

  uint64_t resolver_failed() const { return unique_raw_names > resolved ? unique_raw_names - resolved : 0; }
  uint64_t compiler_failed() const { return failed; }
  // "resolver_failed={}, compiler_failed={}"
  std::string attempt_error() const;
};

struct HourCompileReport {
  std::string date;
  uint32_t hour = 0;
  uint64_t resolved_new = 0;
  uint64_t resolved_existing = 0;
  uint64_t compiled = 0;
  uint64_t failed = 0;
  bool operator==(const HourCompileReport&) const = default;
};

// One resolve-then-compile pass over a batch of mentions; `label` only names it in log lines.
// Per-name and per-page failures are counted, not returned; an error (a database failure while
// registering names or scheduling compiles) is returned after the compiles already started end.
Res<ResolveCompileStats> resolve_and_compile(const Deps& deps, const llm::config::LlmConfig& config,
                                             std::string_view label, const std::vector<PendingMention>& mentions);

// The stored aliases of the entity the name finds (edit distance 0); empty when none does.
Res<std::vector<std::string>> collect_aliases(const Deps& deps, std::string_view canonical_name);

// The hour run: the hour's pending mentions (date YYYY-MM-DD, hour 0-23). Without a reachable
// model it does nothing and returns a zero report.
Res<HourCompileReport> compile_hour(const Deps& deps, std::string_view date, uint32_t hour);

// The backfill: compile_hour for each of the first `limit` of the day's pending hours below
// `bound_hour`.
Res<void> run_pending_hours(const Deps& deps, std::string_view date, uint32_t bound_hour, std::size_t limit);

}  // namespace app_lib::analytics::entity_wiki
