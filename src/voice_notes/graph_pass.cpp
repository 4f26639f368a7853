#include "voice_notes/graph_pass.h"

#include <algorithm>

#include "analytics/db/analytics_db.h"
#include "analytics/llm/llm_error.h"
#include "base/logging.h"
#include "voice_notes/enrich_pass.h"
#include "voice_notes/store.h"
#include "voice_notes/transcribe.h"

namespace app_lib::audio_notes::graph {

namespace {

constexpr std::string_view kTarget = "app_lib::audio_notes";
namespace llm = analytics::llm;

// The model could not be reached (any model error but an unreadable reply).
bool llm_unavailable(const Error& e) {
  const auto* le = e.find<llm::LlmError>();
  return le && !le->is<llm::LlmError::Parse>();
}

// Counts a failed attempt; the third gives the note up.
Res<void> count_attempt(sqlite::Connection& conn, int64_t id, const std::string& error) {
  auto count = analytics_db::bump_audio_compile_attempts(conn, id, error);
  if (!count) return unexpected(std::move(count).error());
  if (*count > kAttemptBudget - 1) {
    log::error(kTarget, "[entity_wiki] audio note {}: retry budget exhausted ({}/{}), abandoning. Last error: {}", id,
               *count, kAttemptBudget, error);
    return analytics_db::mark_audio_source_compiled(conn, id, store::now_unix());
  }
  log::warn(kTarget, "[entity_wiki] audio note {}: pending for retry ({}/{}): {}", id, *count, kAttemptBudget, error);
  return {};
}

// One note. Ok(false): the model is out of reach, the task ends.
Res<bool> compile_note(const PassDeps& deps, const llm::config::LlmConfig& config, int64_t id) {
  std::vector<analytics_db::MentionContext> mentions;
  {
    auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
    if (!conn) return unexpected(std::move(conn).error());
    auto m = analytics_db::load_audio_entity_mentions_for_note(*conn, id);
    if (!m) return unexpected(std::move(m).error());
    mentions = std::move(*m);
  }
  if (mentions.empty()) {
    auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
    if (!conn) return unexpected(std::move(conn).error());
    if (auto r = analytics_db::mark_audio_source_compiled(*conn, id, store::now_unix()); !r)
      return unexpected(std::move(r).error());
    return true;
  }
  emit_phase(deps, id, "start");
  auto done = [&](Res<bool> r) {
    emit_phase(deps, id, "done");
    return r;
  };
  auto report = deps.resolve_and_compile(deps.data_dir, mentions, "audio note " + std::to_string(id), config, deps.llm);
  if (!report && llm_unavailable(report.error())) return done(unexpected(std::move(report).error()));
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
  if (!conn) return done(unexpected(std::move(conn).error()));
  std::optional<std::string> failure;
  if (!report) {
    failure = report.error().to_string();
  } else if (report->names_resolved < report->names_to_resolve || report->pages_failed > 0) {
    const uint64_t unresolved = report->names_to_resolve > report->names_resolved
                                    ? report->names_to_resolve - report->names_resolved
                                    : 0;
    failure = "resolver_failed=" + std::to_string(unresolved) +
              ", compiler_failed=" + std::to_string(report->pages_failed);
  }
  Res<void> r = failure ? count_attempt(*conn, id, *failure)
                        : analytics_db::mark_audio_source_compiled(*conn, id, store::now_unix());
  if (!r) return done(unexpected(std::move(r).error()));
  return done(true);
}

}  // namespace

void emit_phase(const PassDeps& deps, int64_t id, std::string_view phase) {
  deps.send(transcribe::kProgressEvent, json::to_text(GraphProgress{"graph", id, std::string(phase)}));
}

void spawn_graph(const PassDeps& deps) {
  spawn_pass(deps, deps.graph_running, "voice-graph", [](const PassDeps& d) { compile_pending(d); });
}

void compile_pending(const PassDeps& deps) {
  auto run = [&]() -> Res<void> {
    auto config = llm::config::LlmConfig::resolve(deps.llm);
    if (!config) {
      if (config.error().is<llm::LlmError::MissingApiKey>() || config.error().is<llm::LlmError::NotAuthenticated>()) {
        log::warn(kTarget, "[entity_wiki] audio: no BYOK key and not authenticated — skip");
        return {};
      }
      return unexpected(Error(config.error(), config.error().to_string()));
    }
    // Until the entity wiki's step is wired the notes stay candidates.
    if (!deps.resolve_and_compile) return {};
    std::vector<int64_t> ids;
    {
      auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
      if (!conn) return unexpected(std::move(conn).error());
      auto pending = analytics_db::load_pending_audio_note_ids(*conn, kAttemptBudget);
      if (!pending) return unexpected(std::move(pending).error());
      ids = std::move(*pending);
    }
    for (int64_t id : ids) {
      auto r = compile_note(deps, *config, id);
      if (!r) return unexpected(std::move(r).error());
    }
    return {};
  };
  Res<void> r = run();
  if (!r) log::warn(kTarget, "[voice-notes] graph compile failed: {}", r.error().to_string());
  deps.graph_running->store(false, std::memory_order_release);
  deps.send(transcribe::kProgressEvent, json::to_text(GraphEnd{}));
  enrich::spawn_enrich(deps);
}

}  // namespace app_lib::audio_notes::graph
