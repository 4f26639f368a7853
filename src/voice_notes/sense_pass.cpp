#include "voice_notes/sense_pass.h"

#include "analytics/db/analytics_db.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "voice_notes/graph_pass.h"
#include "voice_notes/store.h"
#include "voice_notes/transcribe.h"

namespace app_lib::audio_notes::sense {

namespace {

constexpr std::string_view kTarget = "app_lib::audio_notes";
namespace llm = analytics::llm;

std::string trimmed_string(const json::Value& reply, std::string_view key) {
  const json::Value* v = reply.find(key);  // null for non-objects too
  if (!v || !v->is_string()) return {};
  return std::string(text_util::trim_unicode(v->get_string()));
}

}  // namespace

llm::LlmCallOptions call_options() {
  llm::LlmCallOptions o = llm::options_with(0.3f, 2000);
  return o;
}

std::optional<model::EntityRef> entity_ref_from_json(const json::Value& element) {
  const json::Value* name = element.find("name");  // null for non-objects too
  if (!name || !name->is_string()) return std::nullopt;
  std::string_view trimmed = text_util::trim_unicode(name->get_string());
  if (trimmed.empty()) return std::nullopt;
  model::EntityRef ref{std::string(trimmed), std::nullopt};
  if (const json::Value* note = element.find("note"); note && note->is_string()) {
    std::string_view n = text_util::trim_unicode(note->get_string());
    if (!n.empty()) ref.note = std::string(n);
  }
  return ref;
}

std::vector<model::EntityRef> collect_entity_refs(const json::Array& elements) {
  std::vector<model::EntityRef> out;
  for (const json::Value& e : elements)
    if (auto ref = entity_ref_from_json(e)) out.push_back(std::move(*ref));
  return out;
}

std::string fallback_title(std::string_view transcript) {
  std::string_view t = text_util::trim_unicode(transcript);
  std::string_view line = t.substr(0, t.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = text_util::trim_unicode(line);
  if (line.empty()) return "Voice note";
  return std::string(text_util::first_chars(line, 60));
}

std::string fallback_gist(std::string_view transcript) {
  std::string_view t = text_util::trim_unicode(transcript);
  if (text_util::to_u32(t).size() > 200) return std::string(text_util::first_chars(t, 200)) + "…";
  return std::string(t);
}

SenseResult parse_sense(const json::Value& reply, std::string_view transcript) {
  SenseResult r;
  r.title = trimmed_string(reply, "title");
  if (r.title.empty()) r.title = fallback_title(transcript);
  r.gist = trimmed_string(reply, "gist");
  if (r.gist.empty()) r.gist = fallback_gist(transcript);
  if (const json::Value* e = reply.find("entities"); e && e->is_array()) {
    for (const json::Value& el : e->get_array()) {
      if (r.entities.size() == kMaxEntities) break;
      if (auto ref = entity_ref_from_json(el)) r.entities.push_back(std::move(*ref));
    }
  }
  if (const json::Value* t = reply.find("tasks"); t && t->is_array()) {
    for (const json::Value& el : t->get_array()) {
      if (r.tasks.size() == kMaxTasks) break;
      if (!el.is_string()) continue;
      std::string_view task = text_util::trim_unicode(el.get_string());
      if (!task.empty()) r.tasks.emplace_back(task);
    }
  }
  return r;
}

void spawn_sense(const PassDeps& deps) {
  spawn_pass(deps, deps.sense_running, "voice-sense", [](const PassDeps& d) { run_sense_pass(d); });
}

bool more_transcribed(const PassDeps& deps) {
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
  if (!conn) return false;
  auto has = store::has_transcribed(*conn);
  return has && *has;
}

void run_sense_pass(const PassDeps& deps) {
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) {
    deps.sense_running->store(false, std::memory_order_release);
    return;
  }
  const auto options = call_options();
  // Ok(true): all notes done; Ok(false): the model is out of reach (stalled, no follow-up).
  auto loop = [&]() -> Res<bool> {
    for (;;) {
      std::optional<store::TranscribedNote> note;
      {
        auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
        if (!conn) return unexpected(std::move(conn).error());
        auto next = store::next_transcribed(*conn);
        if (!next) return unexpected(std::move(next).error());
        note = std::move(*next);
      }
      if (!note) return true;
      const std::string user = std::string(kUserTemplate) + note->transcript;
      auto reply = llm::api::call_json(*config, kFeature, kSenseSystemPrompt, user, options, deps.llm);
      SenseResult result;
      std::optional<std::string> error_text;
      if (reply) {
        result = parse_sense(*reply, note->transcript);
      } else if (reply.error().is<llm::LlmError::Parse>()) {
        log::warn(kTarget, "[voice-notes] sense fallback for note {}: {}", note->id, reply.error().to_string());
        result.title = fallback_title(note->transcript);
        result.gist = fallback_gist(note->transcript);
        error_text = "sense fallback: " + reply.error().to_string();
      } else {
        log::warn(kTarget, "[voice-notes] sense pass stopped: {}", reply.error().to_string());
        if (auto conn = analytics_db::open_db(deps.data_dir, deps.keys)) (void)store::mark_sense_stalled(*conn);
        deps.send(transcribe::kProgressEvent, json::to_text(SenseProgress{"sense", note->id}));
        return false;
      }
      const std::string entities = json::to_text_entity_ref_list(result.entities);
      const std::string tasks = json::to_text(result.tasks);
      {
        auto conn = analytics_db::open_db(deps.data_dir, deps.keys);
        if (!conn) return unexpected(std::move(conn).error());
        auto r = store::apply_sense(*conn, note->id, result.title, result.gist, entities, tasks, error_text);
        if (!r) return unexpected(std::move(r).error());
      }
      deps.notes_dirty->store(true, std::memory_order_release);
      deps.send(transcribe::kProgressEvent, json::to_text(SenseProgress{"sense", note->id}));
    }
  };
  Res<bool> r = loop();
  deps.sense_running->store(false, std::memory_order_release);
  if (!r) {
    log::warn(kTarget, "[voice-notes] sense pass failed: {}", r.error().to_string());
    return;
  }
  if (!*r) return;
  if (more_transcribed(deps))
    spawn_sense(deps);
  else
    graph::spawn_graph(deps);
}

}  // namespace app_lib::audio_notes::sense
