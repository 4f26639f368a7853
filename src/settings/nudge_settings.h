#pragma once
// Settings of the nudge engine and their two choices.
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace app_lib::nudge_engine {

enum class NudgeSensitivity { Relaxed, Normal, Strict };
enum class NudgeTone { Supportive, Neutral, Direct };

struct NudgeSettings {
  bool enabled = false;
  NudgeSensitivity sensitivity = NudgeSensitivity::Normal;
  NudgeTone tone = NudgeTone::Supportive;
  // Application names never counted as distractions (compared case-insensitively).
  std::vector<std::string> ignore_apps;
  bool sync_with_pomodoro = false;

  // Compact form (reply of the getter command).
  std::string write_json() const;
  bool operator==(const NudgeSettings&) const = default;
};

constexpr auto json_enum(NudgeSensitivity*) {
  return json::enumeration<NudgeSensitivity>("NudgeSensitivity", {{NudgeSensitivity::Relaxed, "relaxed"},
                                                                  {NudgeSensitivity::Normal, "normal"},
                                                                  {NudgeSensitivity::Strict, "strict"}});
}

constexpr auto json_enum(NudgeTone*) {
  return json::enumeration<NudgeTone>(
      "NudgeTone",
      {{NudgeTone::Supportive, "supportive"}, {NudgeTone::Neutral, "neutral"}, {NudgeTone::Direct, "direct"}});
}

constexpr auto json_record(NudgeSettings*) {
  using json::field;
  using R = NudgeSettings;
  return json::record<R>("NudgeSettings", field("enabled", &R::enabled).or_default(),
                         field("sensitivity", &R::sensitivity).or_default(), field("tone", &R::tone).or_default(),
                         field("ignore_apps", &R::ignore_apps).or_default(),
                         field("sync_with_pomodoro", &R::sync_with_pomodoro).or_default());
}

// Pretty form, as inside the settings file.
std::string serialize_settings(const NudgeSettings& settings);

// The choices as JSON strings ("\"normal\"") and back, from text or from a parsed value.
std::string serialize_sensitivity(NudgeSensitivity s);
std::string serialize_tone(NudgeTone t);
json::Res<NudgeSensitivity> deserialize_sensitivity(std::string_view text);
json::Res<NudgeTone> deserialize_tone(std::string_view text);
json::Res<NudgeSensitivity> deserialize_sensitivity_value(const json::Value& value);
json::Res<NudgeTone> deserialize_tone_value(const json::Value& value);

}  // namespace app_lib::nudge_engine
