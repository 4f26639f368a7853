#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "settings/settings_file.h"
#include "support/test_support.h"

using app_lib::UserProfile;
using app_lib::storage::format_user_profile_for_llm;

TEST(DataDir, FromHomeThenUserDatabase) {
  {
    test_support::ScopedEnv home("HOME", "/some/home");
    EXPECT_EQ(app_lib::storage::data_dir(), std::filesystem::path("/some/home/.tallowen"));
  }
  const std::string pw_home = getpwuid(getuid())->pw_dir;
  for (std::optional<std::string> v : {std::optional<std::string>(""), std::optional<std::string>()}) {
    test_support::ScopedEnv home("HOME", v);
    EXPECT_EQ(app_lib::storage::data_dir(), std::filesystem::path(pw_home) / ".tallowen");
  }
}

TEST(UserProfileFormat, LinesInFixedOrder) {
  auto with = [](auto f) {
    UserProfile p;
    f(p);
    return format_user_profile_for_llm(p);
  };
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"empty", with([](UserProfile&) {}), ""},
      {"only end", with([](UserProfile& p) { p.work_hours_end = 17; }), "Working hours: 9:00\u201317:00"},
      {"only start", with([](UserProfile& p) { p.work_hours_start = 8; }), "Working hours: 8:00\u201318:00"},
      {"tasks skip empty", with([](UserProfile& p) {
         p.main_tasks = {{"", "Reviews", "Planning"}};
       }),
       "Main tasks: Reviews, Planning"},
      {"tasks all empty", with([](UserProfile& p) {
         p.main_tasks = {{"", ""}};
       }),
       ""},
      {"tasks none", with([](UserProfile& p) { p.main_tasks = std::vector<std::string>{}; }), ""},
      {"empty role", with([](UserProfile& p) { p.role = ""; }), ""},
      {"space counts", with([](UserProfile& p) { p.about = " "; }), "About:  "},
      {"role and about", with([](UserProfile& p) {
         p.role = "Engineer";
         p.about = "Likes maps";
         p.name = "Not shown";
         p.setup_dismissed = true;
         p.created_at = 5;
       }),
       "Role: Engineer\nAbout: Likes maps"},
      {"all seven", with([](UserProfile& p) {
         p.role = "R";
         p.company_type = "full_time";
         p.main_tasks = {{"A"}};
         p.work_context = "remote";
         p.work_hours_start = 10;
         p.work_hours_end = 19;
         p.focus_goal = "G";
         p.about = "X";
       }),
       "Role: R\nEmployment type: full_time\nMain tasks: A\nWork format: remote\nWorking hours: 10:00\u201319:00\n"
       "Goal: G\nAbout: X"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}
