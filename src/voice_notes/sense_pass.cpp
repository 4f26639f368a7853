#include "voice_notes/sense_pass.h"

#include "base/text_util.h"

namespace app_lib::audio_notes::sense {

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

}  // namespace app_lib::audio_notes::sense
