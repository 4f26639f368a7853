#include "analytics/episode_expander/expander.h"

#include <memory>
#include <utility>

#include "account/db_key_source.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "analytics/embedding/engine.h"
#include "analytics/episode_expander/single_pass.h"
#include "analytics/hourly/hour_data.h"
#include "analytics/llm/config.h"
#include "analytics/llm/reply_text.h"
#include "base/logging.h"
#include "base/task_pool.h"
#include "json/json.h"
#include "settings/settings_file.h"

namespace app_lib::analytics::episode_expander {

namespace {

Res<sqlite::Connection> open(const Deps& deps) { return analytics_db::open_db(deps.data_dir, deps.key_source()); }

int64_t now_unix(const Deps& deps) { return (deps.clock ? *deps.clock : system_clock()).unix_seconds(); }

bool no_model(const llm::LlmError& e) {
  return e.is<llm::LlmError::MissingApiKey>() || e.is<llm::LlmError::NotAuthenticated>();
}

phase1::embeddings::EmbedderFactory embedder_of(const Deps& deps) {
  if (deps.embedder) return deps.embedder;
  return phase1::embeddings::model_embedder(deps.data_dir, storage::load_settings().embedding_threads.value_or(0));
}

Res<void> write(const Deps& deps, const EpisodeExpansionRow& row) {
  auto conn = open(deps);
  if (!conn) return unexpected(std::move(conn).error());
  return analytics_db::save_episode_expansion(*conn, row);
}

// The hour without OCR text: every anchor not yet "ok" is final.
Res<void> mark_without_text(const Deps& deps, std::string_view date, uint32_t hour, const HourExpansionInput& input) {
  auto conn = open(deps);
  if (!conn) return unexpected(std::move(conn).error());
  const int64_t now = now_unix(deps);
  for (const auto& a : input.anchors) {
    auto row = analytics_db::load_episode_expansion(*conn, date, hour, a.rank);
    if (!row) return unexpected(std::move(row).error());
    if (*row && (*row)->status == "ok") continue;
    if (auto w = analytics_db::save_episode_expansion(*conn,
                                                      terminal_row(date, hour, a.rank, "no_llm", kMaxAttempts, now));
        !w)
      return w;
  }
  return {};
}

AnchorBrief brief_of(const hourly::HourlyAnchor& a, std::string_view date, uint32_t hour) {
  return {a.activity_label, a.activity_summary, std::string(date), a.top_apps, a.duration_min, hour};
}

// Opens the embedder on the blocking pool, embeds every anchor's search query in one batch and lets
// it go before any model call (an engine kept by the hour's chain stays with the chain).
Res<void> embed_queries(const Deps& deps, index::OcrIndex& ocr, std::string_view date, uint32_t hour,
                        const HourExpansionInput& input) {
  std::vector<std::string> queries;
  for (const auto& a : input.anchors) queries.push_back(single_pass::search_query(brief_of(a, date, hour)));
  auto factory = embedder_of(deps);
  auto task = runtime::spawn_blocking(
      [&factory, &ocr, &queries](const CancellationToken& token) -> Res<void> {
        auto engine = factory(token);
        if (!engine) return unexpected(std::move(engine).error());
        ocr.embed_queries(**engine, queries);
        return {};
      },
      {.name = "episode_expander embed", .parent = deps.cancel});
  auto joined = task.join();
  if (!joined) {
    if (joined.error().cancelled()) throw TaskCancelled();
    return fail(fmt::format("spawn_blocking for EmbeddingEngine init: {}", joined.error().message));
  }
  return std::move(*joined);
}

// The note's lists as stored, their texts bounded like every model-written text.
std::string list_text(const json::Value& note, std::string_view key) {
  const json::Value* v = note.find(key);
  if (!v) return "[]";
  json::Value bounded = *v;
  llm::bound_reply_value(bounded, llm::kMaxSummaryChars);
  return json::to_text(bounded);
}

}  // namespace

const sqlite::KeySource& Deps::key_source() const { return keys ? *keys : db_key::default_source(); }

HourExpansionInput HourExpansionInput::of(const hourly::pipeline::HourResult& result) {
  return {result.slot.anchors, result.ocr.records, result.ocr.embeddings};
}

EpisodeExpansionRow terminal_row(std::string_view date, uint32_t hour, int64_t anchor_rank, std::string_view status,
                                 int64_t attempts, int64_t computed_at) {
  EpisodeExpansionRow r;
  r.date = std::string(date);
  r.hour = hour;
  r.anchor_rank = anchor_rank;
  r.status = std::string(status);
  r.attempts = attempts;
  r.computed_at = computed_at;
  return r;
}

Res<void> expand_hour(const Deps& deps, std::string_view date, uint32_t hour, const HourExpansionInput& input) {
  if (input.anchors.empty()) return {};
  if (input.ocr_entries.empty() || input.ocr_vectors.empty()) return mark_without_text(deps, date, hour, input);

  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) {
    if (no_model(config.error())) {
      log::warn(kLogTarget, "[episode_expander] {} h={:02}: no BYOK key and not authenticated \u2014 skip", date, hour);
      return {};
    }
    return unexpected(Error(config.error(), config.error().to_string()));
  }

  index::OcrIndex ocr(input.ocr_entries, input.ocr_vectors);
  if (auto e = embed_queries(deps, ocr, date, hour, input); !e) return e;
  log::info(kLogTarget, "[episode_expander] {} h={:02}: expanding {} episode(s)", date, hour, input.anchors.size());

  for (const auto& a : input.anchors) {
    int64_t previous = 0;
    {
      auto conn = open(deps);
      if (!conn) return unexpected(std::move(conn).error());
      auto row = analytics_db::load_episode_expansion(*conn, date, hour, a.rank);
      if (!row) return unexpected(std::move(row).error());
      if (*row) {
        if ((*row)->status == "ok") continue;
        if ((*row)->attempts >= kMaxAttempts) {
          log::info(kLogTarget, "[episode_expander] {} h={:02} rank={} reached {} attempts \u2014 skip", date, hour,
                    a.rank, (*row)->attempts);
          continue;
        }
        previous = (*row)->attempts;
      }
    }
    const AnchorBrief brief = brief_of(a, date, hour);
    log::info(kLogTarget, "[episode_expander] {} h={:02} rank={} \u00ab{}\u00bb ({:.1f} min)", date, hour, a.rank,
              brief.label, brief.duration_min);
    const int64_t computed_at = now_unix(deps);
    auto note = single_pass::run(*config, brief, ocr, deps.llm);
    if (!note) {
      log::warn(kLogTarget, "[episode_expander] {} h={:02} rank={}: LLM error: {}", date, hour, a.rank,
                note.error().to_string());
      if (auto w = write(deps, terminal_row(date, hour, a.rank, "error", previous + 1, computed_at)); !w) return w;
      continue;
    }
    if (note->get_object().empty()) {
      if (auto w = write(deps, terminal_row(date, hour, a.rank, "no_llm", previous + 1, computed_at)); !w) return w;
      log::warn(kLogTarget, "[episode_expander] {} h={:02} rank={}: agent without final_note", date, hour, a.rank);
      continue;
    }
    EpisodeExpansionRow row = terminal_row(date, hour, a.rank, "ok", previous + 1, computed_at);
    row.title = llm::reply_text(note->find("title")->get_string(), llm::kMaxLabelChars);
    row.gist = llm::reply_text(note->find("gist")->get_string(), llm::kMaxSummaryChars);
    row.what_done_json = list_text(*note, "what_done");
    row.entities_json = list_text(*note, "entities");
    row.open_questions_json = list_text(*note, "open_questions");
    if (auto w = write(deps, row); !w) return w;
    log::info(kLogTarget, "[episode_expander] {} h={:02} rank={}: ok", date, hour, a.rank);
  }
  return {};
}

Res<void> run_pending_hours(const Deps& pass_deps, std::string_view date, uint32_t before_hour, std::size_t limit) {
  Deps deps = pass_deps;
  deps.embedder = phase1::embeddings::kept_embedder(embedder_of(pass_deps));
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) {
    if (no_model(config.error())) return {};
    return unexpected(Error(config.error(), config.error().to_string()));
  }
  std::vector<uint32_t> hours;
  {
    auto conn = open(deps);
    if (!conn) return unexpected(std::move(conn).error());
    auto listed = analytics_db::hours_with_pending_episode_expansions(*conn, date, kMaxAttempts);
    if (!listed) return unexpected(std::move(listed).error());
    hours = std::move(*listed);
  }
  std::size_t taken = 0;
  for (uint32_t h : hours) {
    if (h >= before_hour || taken == limit) continue;
    ++taken;
    std::optional<hourly::HourlySlot> slot;
    hourly::pipeline::OcrIndexInputs ocr;
    auto rebuilt = [&]() -> Res<bool> {
      auto conn = open(deps);
      if (!conn) return unexpected(std::move(conn).error());
      auto loaded = analytics_db::load_hourly_slot(*conn, date, h);
      if (!loaded) return unexpected(std::move(loaded).error());
      if (!*loaded || (*loaded)->status != hourly::SlotStatus::ok || (*loaded)->anchors.empty()) return false;
      slot = std::move(*loaded);
      auto records = hourly::pipeline::load_hour_records(deps.data_dir, deps.key_source(), date, h);
      if (!records) return unexpected(std::move(records).error());
      if (records->empty()) return false;
      auto vectors = hourly::pipeline::embed_hour_records(embedder_of(deps), *records, deps.cancel);
      if (!vectors) return unexpected(std::move(vectors).error());
      ocr = hourly::pipeline::ocr_index_inputs(*records, *vectors);
      return true;
    }();
    if (!rebuilt) {
      log::warn(kLogTarget, "[episode_expander] backfill {} h={:02} rebuild error: {}", date, h,
                rebuilt.error().to_string());
      continue;
    }
    if (!*rebuilt) continue;
    log::info(kLogTarget, "[episode_expander] backfill {} h={:02}: re-driving expand", date, h);
    const HourExpansionInput input{slot->anchors, ocr.records, ocr.embeddings};
    if (auto r = expand_hour(deps, date, h, input); !r)
      log::warn(kLogTarget, "[episode_expander] backfill {} h={:02} error: {}", date, h, r.error().to_string());
  }
  return {};
}

}  // namespace app_lib::analytics::episode_expander
