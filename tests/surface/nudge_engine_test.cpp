// The nudge engine over scripted ticks: each step is an instant (seconds from the start), the
// application in front with its title, and the nudge expected at that tick.
#include "surface/nudge_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "apps/app_categories.h"
#include "json/json.h"

using namespace app_lib;
using namespace app_lib::nudge_engine;

namespace {

struct Step {
  double at;  // seconds
  std::string app;
  std::string title;
  std::optional<Nudge> want;
};

NudgeSettings on(NudgeSensitivity s, std::vector<std::string> ignore = {}) {
  NudgeSettings n;
  n.enabled = true;
  n.sensitivity = s;
  n.ignore_apps = std::move(ignore);
  return n;
}

Clock::Instant at(double secs) {
  return Clock::Instant{} + std::chrono::hours(1) +
         std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(secs));
}

std::string show(const std::optional<Nudge>& n) {
  if (!n) return "none";
  if (auto* s = std::get_if<AppSwitches>(&*n)) return "AppSwitches(" + std::to_string(s->count) + ")";
  const auto& d = std::get<LongDistraction>(*n);
  return "LongDistraction(" + d.app + ", " + std::to_string(d.minutes) + ")";
}

void run(NudgeEngine& engine, const std::vector<Step>& steps) {
  const AppCategoriesConfig categories = app_categories::builtin_config();
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.at) + " s " + s.app + " \"" + s.title + "\"");
    EXPECT_EQ(show(engine.on_tick(s.app, s.title, categories, at(s.at))), show(s.want));
  }
}

TEST(NudgeEngine, Scripts) {
  const LongDistraction ff5{"Firefox", 5};
  struct Case {
    const char* name;
    NudgeSettings settings;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a 2.9 s dwell is no visit",
       on(NudgeSensitivity::Strict),
       {{0, "Alpha", "", {}},
        {3, "Beta", "", {}},
        {5.9, "Gamma", "", {}},
        {8.9, "Gamma", "", {}},
        {20, "Gamma", "", {}}}},
      {"strict: three applications of 3 s each, then the cooldown, then its end",
       on(NudgeSensitivity::Strict),
       {{0, "Alpha", "", {}},
        {3, "Beta", "", {}},
        {6, "Gamma", "", {}},
        {8.9, "Gamma", "", {}},
        {9, "Gamma", "", AppSwitches{3}},
        {12, "Delta", "", {}},
        {15, "Epsilon", "", {}},
        {18, "Zeta", "", {}},
        {608, "Zeta", "", {}},
        {609, "Zeta", "", AppSwitches{4}}}},
      {"visits older than ten minutes fall out",
       on(NudgeSensitivity::Strict),
       {{0, "Alpha", "", {}}, {3, "Beta", "", {}}, {604, "Gamma", "", {}}, {607, "Gamma", "", {}}}},
      {"a browser on YouTube is distracting; a neutral title clears the timer",
       on(NudgeSensitivity::Strict),
       {{0, "Firefox", "Cats - YouTube", {}},
        {200, "Firefox", "Docs", {}},
        {250, "Firefox", "YouTube", {}},
        {549, "Firefox", "YouTube", {}},
        {550, "Firefox", "YouTube", ff5}}},
      {"x.com counts; dropbox.com and box.com do not",
       on(NudgeSensitivity::Strict),
       {{0, "Firefox", "Home / X.com", {}},
        {300, "Firefox", "Home / X.com", ff5},
        {310, "Firefox", "Files - dropbox.com", {}},
        {1000, "Firefox", "Files - box.com", {}}}},
      {"normal: 15 minutes at 900 s, the next 900 s later",
       on(NudgeSensitivity::Normal),
       {{0, "Firefox", "netflix", {}},
        {899, "Firefox", "netflix", {}},
        {900, "Firefox", "netflix", LongDistraction{"Firefox", 15}},
        {1799, "Firefox", "netflix", {}},
        {1800, "Firefox", "netflix", LongDistraction{"Firefox", 15}}}},
      {"a second distraction keeps the first one's name and start",
       on(NudgeSensitivity::Strict),
       {{0, "Firefox", "twitch", {}}, {100, "Spotify", "", {}}, {300, "Spotify", "", ff5}}},
      {"an ignored application (other case) is no distraction but still a visit",
       on(NudgeSensitivity::Strict, {"FIREFOX"}),
       {{0, "Firefox", "YouTube", {}},
        {400, "Firefox", "YouTube", {}},
        {403, "Beta", "", {}},
        {406, "Gamma", "", {}},
        {409, "Gamma", "", AppSwitches{3}}}},
      {"a non-work category is distracting; a work one is not",
       on(NudgeSensitivity::Strict),
       {{0, "VLC", "", {}},
        {300, "VLC", "", LongDistraction{"VLC", 5}},
        {305, "xterm", "", {}},
        {2000, "xterm", "", {}}}},
      {"disabled: nothing at all",
       NudgeSettings{},
       {{0, "Firefox", "YouTube", {}}, {3, "Beta", "", {}}, {6, "Gamma", "", {}}, {5000, "Gamma", "", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NudgeEngine engine(c.settings);
    run(engine, c.steps);
  }
}

TEST(NudgeEngine, SettingsChanges) {
  // Read from the settings form: {"strict":null} is strict.
  auto parsed = json::from_text<NudgeSettings>(R"({"enabled":true,"sensitivity":{"strict":null}})");
  ASSERT_TRUE(parsed);
  NudgeEngine engine(*parsed);
  run(engine, {{0, "Alpha", "", {}}, {3, "Beta", "", {}}, {6, "Gamma", "", {}}});

  // Another tone keeps what was watched.
  NudgeSettings toned = *parsed;
  toned.tone = NudgeTone::Direct;
  engine.update_settings(toned);
  run(engine, {{9, "Gamma", "", AppSwitches{3}}, {12, "Delta", "", {}}, {15, "Epsilon", "", {}}});

  // Disabling forgets it all: no cooldown left, no visits, no application in front.
  NudgeSettings off = toned;
  off.enabled = false;
  engine.update_settings(off);
  engine.update_settings(toned);
  run(engine, {{18, "Epsilon", "", {}}, {21, "Zeta", "", {}}, {24, "Eta", "", {}}, {27, "Eta", "", AppSwitches{3}}});
}

TEST(NudgeEngine, NotificationTexts) {
  struct Case {
    Nudge nudge;
    NudgeTone tone;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {AppSwitches{6}, NudgeTone::Supportive, "Too many app switches",
       "You've moved through 6 apps in the last few minutes. Try staying with one task — going deeper often helps."},
      {AppSwitches{6}, NudgeTone::Neutral, "Too many app switches",
       "6 unique apps in the last few minutes. You may want to narrow your focus."},
      {AppSwitches{6}, NudgeTone::Direct, "Too many app switches", "6 apps — context is breaking. Close the extras."},
      {LongDistraction{"Firefox", 1500}, NudgeTone::Supportive, "Long distraction",
       "1500 min in Firefox already — taking a break, or ready to refocus?"},
      {LongDistraction{"Firefox", 15}, NudgeTone::Neutral, "Long distraction", "Firefox: 15 min off-task."},
      {LongDistraction{"Firefox", 15}, NudgeTone::Direct, "Long distraction", "Firefox — 15 min. Time to refocus."},
  };
  for (const auto& c : cases) {
    auto [title, body] = notification_text(c.nudge, c.tone);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(body, c.body);
  }
}

TEST(NudgeEngine, DomainKeywordsMatchWholeDomains) {
  struct Case {
    const char* title;
    bool want;
  };
  const Case cases[] = {
      {"x.com", true},          {"Home / X", false}, {"mobile.x.com/home", true},
      {"dropbox.com", false},   {"box.com", false},  {"x.company.com", false},
      {"VK.com — news", true},  {"avk.com", false},  {"VK — Messenger", true},
      {"Reddit - r/cpp", true}, {"Docs", false},     {"(3) YOUTUBE", true},
  };
  for (const auto& c : cases) EXPECT_EQ(title_is_distracting(c.title), c.want) << c.title;
}

}  // namespace
