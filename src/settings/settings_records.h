#pragma once
// Records nested in the settings file: LLM endpoint, capture scope, application filter mode,
// recording start, pomodoro, notice window, onboarding tour and the model host.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace app_lib {

struct LlmSettings {
  std::optional<std::string> api_url;
  std::optional<std::string> model;
  std::optional<bool> byok_enabled;
  bool operator==(const LlmSettings&) const = default;
};

enum class CaptureMode { ActiveWindow, FullScreen };
enum class PrivacyMode { Blacklist, Whitelist };
enum class RecordingStartMode { Manual, Auto, Remind };

struct RecordingStartSettings {
  RecordingStartMode mode = RecordingStartMode::Manual;
  std::optional<std::uint64_t> remind_after_min;
  bool operator==(const RecordingStartSettings&) const = default;
};

struct PomodoroSettings {
  std::uint32_t focus_minutes = 25;
  std::uint32_t short_break_minutes = 5;
  std::uint32_t long_break_minutes = 15;
  std::uint32_t rounds_before_long_break = 4;
  bool sound_enabled = true;
  bool notifications_enabled = true;
  bool dnd_focus_enabled = false;
  bool sync_with_ocr = false;
  bool operator==(const PomodoroSettings&) const = default;
};

struct NoticeSettings {
  bool known_only = false;
  std::vector<std::string> types_filter;
  bool look_auto_refresh = false;
  std::uint32_t look_refresh_secs = 5;
  bool operator==(const NoticeSettings&) const = default;
};

struct OnboardingState {
  bool tour_completed = false;
  bool dismissed = false;
  std::map<std::string, bool> checklist;
  bool operator==(const OnboardingState&) const = default;
};

// Where the local models' archives come from: the model host's base address and the expected
// SHA-256 of each archive (64 lower-case hexadecimal digits) by archive file name, such as
// "multilingual-e5-small-v1.tgz". Empty until the archives are published; a model placed in its
// cache folder by hand needs neither.
struct ModelHostSettings {
  std::optional<std::string> base_url;
  std::map<std::string, std::string> sha256;
  // The largest archive accepted, by archive name; a built-in limit where absent.
  std::map<std::string, std::uint64_t> max_bytes;
  bool operator==(const ModelHostSettings&) const = default;
};

// JSON forms. Every member is always written; readers take objects (any order, unknown members
// skipped) or the positional array form.

constexpr auto json_record(LlmSettings*) {
  using json::field;
  return json::record<LlmSettings>("LlmSettings", field("api_url", &LlmSettings::api_url),
                                   field("model", &LlmSettings::model),
                                   field("byok_enabled", &LlmSettings::byok_enabled).or_default());
}

constexpr auto json_enum(CaptureMode*) {
  return json::enumeration<CaptureMode>(
      "CaptureMode", {{CaptureMode::ActiveWindow, "active_window"}, {CaptureMode::FullScreen, "full_screen"}});
}

constexpr auto json_enum(PrivacyMode*) {
  return json::enumeration<PrivacyMode>("PrivacyMode",
                                        {{PrivacyMode::Blacklist, "blacklist"}, {PrivacyMode::Whitelist, "whitelist"}});
}

constexpr auto json_enum(RecordingStartMode*) {
  return json::enumeration<RecordingStartMode>("RecordingStartMode", {{RecordingStartMode::Manual, "manual"},
                                                                      {RecordingStartMode::Auto, "auto"},
                                                                      {RecordingStartMode::Remind, "remind"}});
}

constexpr auto json_record(RecordingStartSettings*) {
  using json::field;
  using R = RecordingStartSettings;
  return json::record<R>("RecordingStartSettings", field("mode", &R::mode).or_default(),
                         field("remind_after_min", &R::remind_after_min).or_default());
}

constexpr auto json_record(PomodoroSettings*) {
  using json::field;
  using R = PomodoroSettings;
  return json::record<R>(
      "PomodoroSettings", field("focus_minutes", &R::focus_minutes),
      field("short_break_minutes", &R::short_break_minutes), field("long_break_minutes", &R::long_break_minutes),
      field("rounds_before_long_break", &R::rounds_before_long_break), field("sound_enabled", &R::sound_enabled),
      field("notifications_enabled", &R::notifications_enabled),
      field("dnd_focus_enabled", &R::dnd_focus_enabled).or_default(),
      field("sync_with_ocr", &R::sync_with_ocr).or_default());
}

constexpr auto json_record(NoticeSettings*) {
  using json::field;
  using R = NoticeSettings;
  return json::record<R>("NoticeSettings", field("known_only", &R::known_only).or_default(),
                         field("types_filter", &R::types_filter).or_default(),
                         field("look_auto_refresh", &R::look_auto_refresh).or_default(),
                         field("look_refresh_secs", &R::look_refresh_secs).or_default());
}

constexpr auto json_record(OnboardingState*) {
  using json::field;
  using R = OnboardingState;
  return json::record<R>("OnboardingState", field("tour_completed", &R::tour_completed).or_default(),
                         field("dismissed", &R::dismissed).or_default(),
                         field("checklist", &R::checklist).or_default());
}

constexpr auto json_record(ModelHostSettings*) {
  using json::field;
  using R = ModelHostSettings;
  return json::record<R>("ModelHostSettings", field("base_url", &R::base_url).or_default(),
                         field("sha256", &R::sha256).or_default(),
                         field("max_bytes", &R::max_bytes).or_default().skip_if_empty());
}

}  // namespace app_lib
