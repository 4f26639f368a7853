#include "settings/nudge_settings.h"

namespace app_lib::nudge_engine {

std::string NudgeSettings::write_json() const { return json::to_text(*this); }
std::string serialize_settings(const NudgeSettings& settings) { return json::to_text_pretty(settings); }

std::string serialize_sensitivity(NudgeSensitivity s) { return json::to_text(s); }
std::string serialize_tone(NudgeTone t) { return json::to_text(t); }
json::Res<NudgeSensitivity> deserialize_sensitivity(std::string_view text) {
  return json::from_text<NudgeSensitivity>(text);
}
json::Res<NudgeTone> deserialize_tone(std::string_view text) { return json::from_text<NudgeTone>(text); }
json::Res<NudgeSensitivity> deserialize_sensitivity_value(const json::Value& value) {
  return json::from_value<NudgeSensitivity>(value);
}
json::Res<NudgeTone> deserialize_tone_value(const json::Value& value) { return json::from_value<NudgeTone>(value); }

}  // namespace app_lib::nudge_engine
