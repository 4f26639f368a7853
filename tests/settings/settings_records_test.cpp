// JSON forms of the records nested in the settings file.
#include <gtest/gtest.h>

#include "settings/nudge_settings.h"
#include "settings/settings_records.h"
#include "settings/surface_settings.h"

using namespace app_lib;
using nudge_engine::NudgeSensitivity;
using nudge_engine::NudgeSettings;
using nudge_engine::NudgeTone;
using surface::settings::SurfaceSettings;

namespace {

// "ok" or the reader's message without position, for tables of cases.
template <class T>
std::string text_outcome(std::string_view text, T* out = nullptr) {
  auto r = json::from_text<T>(text);
  if (!r) return r.error().message();
  if (out) *out = *r;
  return "ok";
}

template <class T>
std::string value_outcome(std::string_view text, T* out = nullptr) {
  auto v = json::parse_value(text);
  if (!v) return "bad test input: " + v.error().text();
  auto r = json::from_value<T>(*v);
  if (!r) return r.error().message();
  if (out) *out = *r;
  return "ok";
}

}  // namespace

TEST(LlmAndCaptureSettings, Readers) {
  struct Case {
    std::string input;
    std::string from_text;
    std::string from_value;
  };
  // LlmSettings
  const Case llm[] = {
      {R"({"api_url":"u","model":"m","byok_enabled":true,"x":[1,{}]})", "ok", "ok"},
      {"{}", "ok", "ok"},
      {R"({"model":"a","model":"b"})", "duplicate field `model`", "ok"},  // a parsed value keeps the last
      {R"(["u"])", "invalid length 1, expected struct LlmSettings with 3 elements",
       "invalid length 1, expected struct LlmSettings with 3 elements"},
      {"[]", "invalid length 0, expected struct LlmSettings with 3 elements",
       "invalid length 0, expected struct LlmSettings with 3 elements"},
      {R"(["u",null])", "ok", "ok"},
      {R"("u")", "invalid type: string \"u\", expected struct LlmSettings",
       "invalid type: string \"u\", expected struct LlmSettings"},
  };
  for (const auto& c : llm) {
    EXPECT_EQ(text_outcome<LlmSettings>(c.input), c.from_text) << c.input;
    EXPECT_EQ(value_outcome<LlmSettings>(c.input), c.from_value) << c.input;
  }
  LlmSettings l;
  ASSERT_EQ(text_outcome(R"({"byok_enabled":null,"api_url":""})", &l), "ok");
  EXPECT_EQ(l, (LlmSettings{std::string(), std::nullopt, std::nullopt}));

  // RecordingStartSettings and its mode
  const Case rs[] = {
      {"{}", "ok", "ok"},
      {R"({"mode":"remind","remind_after_min":0})", "ok", "ok"},
      {R"({"mode":{"auto":null}})", "ok", "ok"},
      {R"(["auto"])", "ok", "ok"},
      {R"(["auto",5,6])", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {R"("auto")", "invalid type: string \"auto\", expected struct RecordingStartSettings",
       "invalid type: string \"auto\", expected struct RecordingStartSettings"},
      {R"({"mode":"Auto"})", "unknown variant `Auto`, expected one of `manual`, `auto`, `remind`",
       "unknown variant `Auto`, expected one of `manual`, `auto`, `remind`"},
      {R"({"mode":5})", "expected value", "invalid type: integer `5`, expected string or map"},
      {R"({"mode":{}})", "expected value", "invalid value: map, expected map with a single key"},
      {R"({"mode":{"auto":1}})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit"},
      {R"({"remind_after_min":-1})", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64"},
      {R"({"remind_after_min":1.5})", "invalid type: floating point `1.5`, expected u64",
       "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : rs) {
    EXPECT_EQ(text_outcome<RecordingStartSettings>(c.input), c.from_text) << c.input;
    EXPECT_EQ(value_outcome<RecordingStartSettings>(c.input), c.from_value) << c.input;
  }
  RecordingStartSettings r;
  ASSERT_EQ(text_outcome(R"({"mode":{"auto":null}})", &r), "ok");
  EXPECT_EQ(r.mode, RecordingStartMode::Auto);
  ASSERT_EQ(text_outcome("{}", &r), "ok");
  EXPECT_EQ(r, RecordingStartSettings{});

  // The two-variant choices
  EXPECT_EQ(text_outcome<CaptureMode>(R"("FULL_SCREEN")"),
            "unknown variant `FULL_SCREEN`, expected `active_window` or `full_screen`");
  CaptureMode m{};
  ASSERT_EQ(text_outcome(R"({"full_screen":null})", &m), "ok");
  EXPECT_EQ(m, CaptureMode::FullScreen);
  EXPECT_EQ(text_outcome<PrivacyMode>(R"("Blacklist")"),
            "unknown variant `Blacklist`, expected `blacklist` or `whitelist`");
}

TEST(LlmAndCaptureSettings, CompactReplies) {
  EXPECT_EQ(json::to_text(RecordingStartSettings{}), R"({"mode":"manual","remind_after_min":null})");
  EXPECT_EQ(json::to_text(RecordingStartSettings{RecordingStartMode::Remind, 15}),
            R"({"mode":"remind","remind_after_min":15})");
  EXPECT_EQ(json::to_text(PrivacyMode::Whitelist), R"("whitelist")");
  EXPECT_EQ(json::to_text(CaptureMode::ActiveWindow), R"("active_window")");
  EXPECT_EQ(json::to_text(LlmSettings{}), R"({"api_url":null,"model":null,"byok_enabled":null})");
}

TEST(FeatureSettings, Readers) {
  struct Case {
    std::string input;
    std::string want;  // same for text and parsed value unless noted
  };
  const Case pomodoro[] = {
      {R"({"focus_minutes":25,"short_break_minutes":5,"long_break_minutes":15,"rounds_before_long_break":4,
          "sound_enabled":true,"notifications_enabled":false})",
       "ok"},
      {R"({"focus_minutes":25,"short_break_minutes":5,"long_break_minutes":15,"rounds_before_long_break":4,
          "notifications_enabled":false})",
       "missing field `sound_enabled`"},
      {"[25,5,15,4,true,true]", "ok"},
      {"[25,5,15,4,true]", "invalid length 5, expected struct PomodoroSettings with 8 elements"},
      {"[25,5,15,4,true,true,false,false]", "ok"},
      {"[4294967296,5,15,4,true,true]", "invalid value: integer `4294967296`, expected u32"},
      {"[25,null,15,4,true,true]", "invalid type: null, expected u32"},
  };
  for (const auto& c : pomodoro) {
    EXPECT_EQ(text_outcome<PomodoroSettings>(c.input), c.want) << c.input;
    EXPECT_EQ(value_outcome<PomodoroSettings>(c.input), c.want) << c.input;
  }
  PomodoroSettings p;
  ASSERT_EQ(text_outcome("[30,5,15,4,true,true]", &p), "ok");
  EXPECT_EQ(p, (PomodoroSettings{30, 5, 15, 4, true, true, false, false}));

  const Case notice[] = {
      {"{}", "ok"},
      {R"({"types_filter":null})", "invalid type: null, expected a sequence"},
      {R"({"look_refresh_secs":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"look_refresh_secs":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"known_only":null})", "invalid type: null, expected a boolean"},
  };
  for (const auto& c : notice) {
    EXPECT_EQ(text_outcome<NoticeSettings>(c.input), c.want) << c.input;
    EXPECT_EQ(value_outcome<NoticeSettings>(c.input), c.want) << c.input;
  }
  NoticeSettings n;
  ASSERT_EQ(text_outcome("{}", &n), "ok");
  EXPECT_EQ(n.look_refresh_secs, 5u);

  OnboardingState o;
  ASSERT_EQ(text_outcome(R"({"checklist":{"a":true,"b":false,"a":false}})", &o), "ok");
  EXPECT_EQ(o.checklist, (std::map<std::string, bool>{{"a", false}, {"b", false}}));

  const Case nudge[] = {
      {R"({"tone":"Neutral"})", "unknown variant `Neutral`, expected one of `supportive`, `neutral`, `direct`"},
      {R"({"sensitivity":"loud"})", "unknown variant `loud`, expected one of `relaxed`, `normal`, `strict`"},
      {R"({"tone":{"neutral":null},"sensitivity":{"strict":null}})", "ok"},
      {R"({"ignore_apps":["Slack"],"enabled":true})", "ok"},
  };
  for (const auto& c : nudge) {
    EXPECT_EQ(text_outcome<NudgeSettings>(c.input), c.want) << c.input;
    EXPECT_EQ(value_outcome<NudgeSettings>(c.input), c.want) << c.input;
  }
  NudgeSettings ns;
  ASSERT_EQ(text_outcome(R"({"tone":{"neutral":null},"sensitivity":{"strict":null}})", &ns), "ok");
  EXPECT_EQ(ns.tone, NudgeTone::Neutral);
  EXPECT_EQ(ns.sensitivity, NudgeSensitivity::Strict);
  ASSERT_EQ(text_outcome("{}", &ns), "ok");
  EXPECT_EQ(ns, NudgeSettings{});
  auto sens = nudge_engine::deserialize_sensitivity_value(json::Value(5));
  ASSERT_FALSE(sens);
  EXPECT_EQ(sens.error().message(), "invalid type: integer `5`, expected string or map");

  const Case surface[] = {
      {"{}", "ok"},
      {R"({"types_filter":null})", "invalid type: null, expected a sequence"},
      {R"({"confidence_threshold":1})", "ok"},
  };
  for (const auto& c : surface) {
    EXPECT_EQ(text_outcome<SurfaceSettings>(c.input), c.want) << c.input;
    EXPECT_EQ(value_outcome<SurfaceSettings>(c.input), c.want) << c.input;
  }
  // Beyond the float range: would be written as null and make the whole settings file unreadable.
  EXPECT_NE(text_outcome<SurfaceSettings>(R"({"confidence_threshold":1e39})"), "ok");
  EXPECT_EQ(value_outcome<SurfaceSettings>(R"({"confidence_threshold":1e39})"), "number out of range");
  SurfaceSettings s;
  ASSERT_EQ(text_outcome("{}", &s), "ok");
  EXPECT_EQ(s, SurfaceSettings{});
  EXPECT_TRUE(s.known_only);
  EXPECT_EQ(s.max_per_minute, 100u);
  EXPECT_EQ(s.dedup_window_secs, 600u);
  EXPECT_EQ(s.min_interval_secs, 1u);
  EXPECT_FLOAT_EQ(s.confidence_threshold, 0.3f);
  EXPECT_EQ(s.audio_source, "remote");
  ASSERT_EQ(value_outcome(R"({"confidence_threshold":1})", &s), "ok");
  EXPECT_EQ(s.confidence_threshold, 1.0f);
}

TEST(FeatureSettings, Writers) {
  EXPECT_EQ(surface::settings::serialize_surface_settings(SurfaceSettings{}),
            R"({"enabled":false,"min_interval_secs":1,"dedup_window_secs":600,"max_per_minute":100,)"
            R"("confidence_threshold":0.3,"types_filter":[],"audio_enabled":false,"audio_source":"remote",)"
            R"("known_only":true})");
  EXPECT_EQ(
      NudgeSettings{}.write_json(),
      R"({"enabled":false,"sensitivity":"normal","tone":"supportive","ignore_apps":[],"sync_with_pomodoro":false})");
  EXPECT_EQ(nudge_engine::serialize_settings(NudgeSettings{}),
            "{\n  \"enabled\": false,\n  \"sensitivity\": \"normal\",\n  \"tone\": \"supportive\",\n"
            "  \"ignore_apps\": [],\n  \"sync_with_pomodoro\": false\n}");
  EXPECT_EQ(nudge_engine::serialize_tone(NudgeTone::Direct), R"("direct")");
  EXPECT_EQ(json::to_text(PomodoroSettings{}),
            R"({"focus_minutes":25,"short_break_minutes":5,"long_break_minutes":15,"rounds_before_long_break":4,)"
            R"("sound_enabled":true,"notifications_enabled":true,"dnd_focus_enabled":false,"sync_with_ocr":false})");
  EXPECT_EQ(json::to_text(NoticeSettings{}),
            R"({"known_only":false,"types_filter":[],"look_auto_refresh":false,"look_refresh_secs":5})");
  EXPECT_EQ(json::to_text(OnboardingState{}), R"({"tour_completed":false,"dismissed":false,"checklist":{}})");
}
