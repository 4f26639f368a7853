#pragma once
// The sense pass: one model call per transcribed voice note gives it a title, a gist, the entities
// it names and the tasks the speaker voiced, and moves it to 'ok'. One task at a time; it starts
// itself again while transcribed notes remain, then hands on to the entity graph.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/llm/api.h"
#include "json/json_value.h"
#include "voice_notes/note_records.h"
#include "voice_notes/pass_deps.h"

namespace app_lib::audio_notes::sense {

inline constexpr std::string_view kSenseSystemPrompt =
    R"(You turn a short spoken voice note (already transcribed to text) into a compact structured summary.

Return ONLY a JSON object with exactly these fields:
{
  "title": string,        // 3-7 words naming the note. No trailing punctuation.
  "gist": string,         // 1-2 sentences: what the note is about.
  "entities": [           // concrete things explicitly mentioned
    { "name": string, "note": string }   // name = the thing (person / project / tool / company); note = a few words on its role in this note
  ],
  "tasks": [ string ]     // actionable reminders the speaker stated ("call X", "finish Y"). Empty if none.
}

Rules:
- Write title and gist in the SAME language as the note.
- entities: only things actually named. People, projects, products, tools, companies. Do NOT invent. Empty array if none.
- tasks: only real intents/reminders the speaker voiced. Do NOT turn every sentence into a task. Empty array if none.
- Output must be valid JSON. No prose, no code fences, no comments.)";
inline constexpr std::string_view kUserTemplate = "Voice note transcript:\n\n";
inline constexpr std::string_view kFeature = "audio_notes";
inline constexpr std::string_view kStalled = "sense_stalled";
inline constexpr std::size_t kMaxEntities = 24;
inline constexpr std::size_t kMaxTasks = 12;

// Timeout 120 s, retries 1 s … 16 s over 5 attempts, temperature 0.3, 2000 output tokens.
analytics::llm::LlmCallOptions call_options();

struct SenseResult {
  std::string title;
  std::string gist;
  std::vector<model::EntityRef> entities;  // at most 24
  std::vector<std::string> tasks;          // at most 12
  bool operator==(const SenseResult&) const = default;
};

// The payload of the pass's progress event: {"stage":"sense","id":…}.
struct SenseProgress {
  std::string stage = "sense";
  int64_t id = 0;
};
constexpr auto json_record(SenseProgress*) {
  using json::field;
  return json::record<SenseProgress>("SenseProgress", field("stage", &SenseProgress::stage),
                                     field("id", &SenseProgress::id));
}

// One element of the reply's `entities` array: an object whose `name` is a string with something
// left after trimming white space; `note` is kept, trimmed, when it is a non-blank string.
std::optional<model::EntityRef> entity_ref_from_json(const json::Value& element);

// The entities of the array that yield one, in array order; the rest are dropped silently.
std::vector<model::EntityRef> collect_entity_refs(const json::Array& elements);

// The trimmed transcript's first line, trimmed, at most 60 characters; "Voice note" when empty.
std::string fallback_title(std::string_view transcript);
// The trimmed transcript; from 201 characters on, its first 200 followed by "…".
std::string fallback_gist(std::string_view transcript);

// Reads the model's reply member by member; anything missing or of the wrong type falls back.
SenseResult parse_sense(const json::Value& reply, std::string_view transcript);

// Starts `run_sense_pass` on the runtime unless a sense task exists; returns at once.
void spawn_sense(const PassDeps& deps);

// The sense task. Without a model configuration it ends silently; when the model cannot be
// reached every waiting note is marked 'sense_stalled' and the chain stops.
void run_sense_pass(const PassDeps& deps);

// Whether any note is 'transcribed'; false on any error.
bool more_transcribed(const PassDeps& deps);

}  // namespace app_lib::audio_notes::sense
