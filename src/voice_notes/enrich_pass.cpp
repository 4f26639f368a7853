#include "voice_notes/enrich_pass.h"

#include <set>

#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "voice_notes/store.h"
#include "voice_notes/transcribe.h"

namespace app_lib::audio_notes::enrich {

namespace {

constexpr std::string_view kTarget = "app_lib::audio_notes";
constexpr std::string_view kNextNoteSql =
    "SELECT id, gist, transcript, entities_json FROM audio_sources WHERE process_status = ?1 AND enrichment_json IS "
    "NULL ORDER BY captured_at ASC, id ASC LIMIT 1";
constexpr std::string_view kNoteByIdSql = "SELECT id, gist, transcript, entities_json FROM audio_sources WHERE id = ?1";
namespace llm = analytics::llm;

bool no_rows(const Error& e) {
  const auto* db = e.find<sqlite::DbError>();
  return db && db->code == 101;
}

// Strings, or objects with a string `text`; trimmed, blanks skipped, at most `limit`.
std::vector<std::string> brief_items(std::string_view column, std::size_t limit) {
  std::vector<std::string> out;
  auto v = json::parse_value(column);
  if (!v || !v->is_array()) return out;
  for (const json::Value& el : v->get_array()) {
    if (out.size() == limit) break;
    const json::Value* s = el.is_string() ? &el : el.find("text");
    if (!s || !s->is_string()) continue;
    std::string_view t = text_util::trim_unicode(s->get_string());
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Ok(none): the model could not be reached (logged).
Res<std::optional<std::vector<std::string>>> ask_plan(const PassDeps& deps, const llm::config::LlmConfig& config,
                                                      const store::EnrichInput& note,
                                                      const std::vector<model::EntityBrief>& briefs) {
  auto reply = llm::api::call_json(config, "audio_notes", kEnrichSystemPrompt,
                                   user_message(note.gist, note.transcript, briefs), call_options(), deps.llm);
  if (reply) return std::optional(parse_plan(*reply));
  if (reply.error().is<llm::LlmError::Parse>()) return std::optional(std::vector<std::string>{});
  log::warn(kTarget, "[voice-notes] enrich plan stopped: {}", reply.error().to_string());
  return std::optional<std::vector<std::string>>{};
}

}  // namespace

llm::LlmCallOptions call_options() {
  llm::LlmCallOptions o = llm::options_with(0.3f, 1500);
  return o;
}

std::vector<std::string> entity_names(const std::optional<std::string>& entities_json) {
  std::vector<std::string> names;
  if (!entities_json) return names;
  auto v = json::parse_value(*entities_json);
  if (!v || !v->is_array()) return names;
  for (const json::Value& el : v->get_array()) {
    const json::Value* n = el.find("name");
    if (!n || !n->is_string()) continue;
    std::string_view t = text_util::trim_unicode(n->get_string());
    if (!t.empty()) names.emplace_back(t);
  }
  return names;
}

std::vector<model::EntityBrief> build_known_briefs(sqlite::Connection& conn,
                                                   const std::optional<std::string>& entities_json,
                                                   bool need_mentions) {
  std::vector<model::EntityBrief> briefs;
  std::set<std::string> taken;  // lower-cased canonical names
  analytics_db::EntityFinder finder(conn);
  for (const std::string& name : entity_names(entities_json)) {
    if (briefs.size() == kMaxBriefs) break;
    auto found = finder.find(name, kFuzzyTolerance);
    if (!found || !*found) continue;
    const analytics_db::EntityRow& e = (*found)->row;
    std::string_view definition = text_util::trim_unicode(e.definition);
    if (definition.empty() || e.sources_count == 0) continue;
    if (need_mentions) {
      auto mentions = analytics_db::entity_mentions(conn, e.canonical_name);
      if (!mentions || mentions->empty()) continue;
    }
    if (!taken.insert(text_util::to_lower_unicode(e.canonical_name)).second) continue;
    briefs.push_back({e.canonical_name, std::string(definition), brief_items(e.key_facts_json, kMaxFacts),
                      brief_items(e.open_questions_json, kMaxQuestions)});
  }
  return briefs;
}

std::string format_briefs(const std::vector<model::EntityBrief>& briefs) {
  std::string out;
  for (const auto& b : briefs) {
    out += "- " + b.name;
    if (!b.definition.empty()) out += ": " + b.definition;
    out += '\n';
    for (const auto& f : b.key_facts) out += "    fact: " + f + "\n";
    for (const auto& q : b.open_questions) out += "    open question: " + q + "\n";
  }
  return out;
}

std::string user_message(const std::optional<std::string>& gist, const std::optional<std::string>& transcript,
                         const std::vector<model::EntityBrief>& briefs) {
  return "Voice note (gist): " + gist.value_or("") + "\n\nTranscript:\n" + transcript.value_or("") +
         "\n\nWhat we already know (memory brief):\n" + format_briefs(briefs);
}

std::vector<std::string> parse_plan(const json::Value& reply) {
  std::vector<std::string> plan;
  const json::Value* p = reply.find("plan");
  if (!p || !p->is_array()) return plan;
  for (const json::Value& el : p->get_array()) {
    if (plan.size() == kMaxPlan) break;
    if (!el.is_string()) continue;
    std::string_view t = text_util::trim_unicode(el.get_string());
    if (!t.empty()) plan.emplace_back(t);
  }
  return plan;
}

Res<void> store_enrichment(const PassDeps& deps, int64_t id, const model::Enrichment& enrichment) {
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
  if (!conn) return unexpected(std::move(conn).error());
  auto r = store::set_enrichment_json(*conn, id, json::to_text(enrichment));
  if (!r) return unexpected(std::move(r).error());
  return {};
}

void emit(const PassDeps& deps, int64_t id, std::string_view phase) {
  deps.send(transcribe::kProgressEvent, json::to_text(EnrichProgress{"enrich", id, std::string(phase)}));
}

void spawn_enrich(const PassDeps& deps) {
  spawn_pass(deps, deps.enrich_running, "voice-enrich", [](const PassDeps& d) { run_enrich_pass(d); });
}

void run_enrich_pass(const PassDeps& deps) {
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) {
    deps.enrich_running->store(false, std::memory_order_release);
    return;
  }
  // Ok(true): no note left; Ok(false): the model is out of reach, no follow-up.
  auto loop = [&]() -> Res<bool> {
    for (;;) {
      store::EnrichInput note;
      {
        auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
        if (!conn) return unexpected(std::move(conn).error());
        auto in = store::load_enrich_input(*conn, kNextNoteSql,
                                           std::string(store::status_text(store::ProcessStatus::Ok)));
        if (!in && no_rows(in.error())) return true;
        if (!in) return unexpected(std::move(in).error());
        note = std::move(*in);
      }
      model::Enrichment e;
      {
        auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
        if (!conn) return unexpected(std::move(conn).error());
        e.briefs = build_known_briefs(*conn, note.entities_json, true);
      }
      if (e.briefs.empty()) {
        e.status = "skipped";
      } else {
        emit(deps, note.id, "start");
        auto plan = ask_plan(deps, *config, note, e.briefs);
        if (!plan || !*plan) {
          emit(deps, note.id, "done");
          if (!plan) return unexpected(std::move(plan).error());
          return false;
        }
        e.status = "ok";
        e.plan = std::move(**plan);
      }
      e.generated_at = store::now_unix();
      if (auto r = store_enrichment(deps, note.id, e); !r) return unexpected(std::move(r).error());
      emit(deps, note.id, "done");
    }
  };
  Res<bool> r = loop();
  deps.enrich_running->store(false, std::memory_order_release);
  if (!r) {
    log::warn(kTarget, "[voice-notes] enrich pass failed: {}", r.error().to_string());
    return;
  }
  if (!*r) return;
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
  if (!conn) return;
  auto more = store::has_unenriched(*conn);
  if (more && *more) spawn_enrich(deps);
}

Res<bool> enrich_note(const PassDeps& deps, int64_t id) {
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) return unexpected(Error(config.error(), config.error().to_string()));
  store::EnrichInput note;
  {
    auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
    if (!conn) return unexpected(std::move(conn).error());
    auto in = store::load_enrich_input(*conn, kNoteByIdSql, id);
    if (!in && no_rows(in.error())) return false;
    if (!in) return unexpected(std::move(in).error());
    note = std::move(*in);
  }
  model::Enrichment e;
  {
    auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
    if (!conn) return unexpected(std::move(conn).error());
    e.briefs = build_known_briefs(*conn, note.entities_json, false);
  }
  auto plan = ask_plan(deps, *config, note, e.briefs);
  if (!plan) return unexpected(std::move(plan).error());
  if (!*plan) return unexpected(Error(std::string(kUnavailable)));
  e.status = "ok";
  e.plan = std::move(**plan);
  e.generated_at = store::now_unix();
  if (auto r = store_enrichment(deps, id, e); !r) return unexpected(std::move(r).error());
  emit(deps, id, "done");
  return true;
}

}  // namespace app_lib::audio_notes::enrich
