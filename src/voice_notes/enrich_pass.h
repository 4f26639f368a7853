#pragma once
// The enrichment pass: for each finished note, what the entity wiki already knows about the
// entities it names (a memory brief) and a short plan from the model. One task at a time, oldest
// note first; `enrich_note` does the same for one note on request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/llm/api.h"
#include "sqlite/sqlite_db.h"
#include "voice_notes/note_records.h"
#include "voice_notes/pass_deps.h"

namespace app_lib::audio_notes::enrich {

inline constexpr std::string_view kEnrichSystemPrompt =
    R"(You help someone act on a short voice note. You are given the note and a "memory brief" — facts we already know about the people/projects/tools it mentions.

Suggest a SHORT, concrete plan: next steps to take or points to discuss, informed by what we already know (especially any open questions).

Return ONLY a JSON object:
{ "plan": [ string ] }   // 2-5 short, actionable items. Empty if nothing useful to add.

Rules:
- Write in the SAME language as the note.
- Ground suggestions in the memory brief where relevant; don't invent facts.
- This is advice, not fact. Be concrete, not generic ("Ask X about the Y deadline", not "Follow up").
- Output valid JSON only. No prose, no code fences.)";
inline constexpr std::size_t kMaxBriefs = 8;
inline constexpr std::size_t kMaxFacts = 6;
inline constexpr std::size_t kMaxQuestions = 4;
inline constexpr std::size_t kMaxPlan = 8;
inline constexpr uint32_t kFuzzyTolerance = 1;
inline constexpr std::string_view kUnavailable = "LLM unavailable — try again later";

// Timeout 120 s, retries 1 s … 16 s over 5 attempts, temperature 0.3, 1500 output tokens.
analytics::llm::LlmCallOptions call_options();

// The payload of the pass's progress events: {"stage":"enrich","id":…,"phase":"start"|"done"}.
struct EnrichProgress {
  std::string stage = "enrich";
  int64_t id = 0;
  std::string phase;
};
constexpr auto json_record(EnrichProgress*) {
  using json::field;
  using R = EnrichProgress;
  return json::record<R>("EnrichProgress", field("stage", &R::stage), field("id", &R::id), field("phase", &R::phase));
}

// The names of an entities_json array (trimmed `name` strings, in order, duplicates kept).
std::vector<std::string> entity_names(const std::optional<std::string>& entities_json);

// The briefs of the wiki entities the names find (fuzzy, tolerance 1): a definition and at least
// one source, with `need_mentions` also an episode mention; one brief per entity, at most 8.
// Lookup errors skip the name.
std::vector<model::EntityBrief> build_known_briefs(sqlite::Connection& conn,
                                                   const std::optional<std::string>& entities_json, bool need_mentions);

// "- name: definition\n" then "    fact: …\n" and "    open question: …\n" lines per brief.
std::string format_briefs(const std::vector<model::EntityBrief>& briefs);

std::string user_message(const std::optional<std::string>& gist, const std::optional<std::string>& transcript,
                         const std::vector<model::EntityBrief>& briefs);

// The reply's `plan`: its non-blank strings, trimmed, at most 8; empty for any other reply.
std::vector<std::string> parse_plan(const json::Value& reply);

// Writes the enrichment as compact JSON into the note's enrichment_json.
Res<void> store_enrichment(const PassDeps& deps, int64_t id, const model::Enrichment& enrichment);

void emit(const PassDeps& deps, int64_t id, std::string_view phase);

// Starts `run_enrich_pass` on the runtime unless an enrichment task exists; returns at once.
void spawn_enrich(const PassDeps& deps);
void run_enrich_pass(const PassDeps& deps);

// The command's body: enriches the note `id` whatever its state (replacing an earlier
// enrichment). False when there is no such note; errors are the reply's text.
Res<bool> enrich_note(const PassDeps& deps, int64_t id);

}  // namespace app_lib::audio_notes::enrich
