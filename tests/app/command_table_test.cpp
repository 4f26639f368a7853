#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/command_table_file.h"

namespace {

using orvo_test::load_command_table;

TEST(CommandTableFile, RunModesAndErrorForms) {
  auto rows = load_command_table();
  ASSERT_FALSE(rows.empty());
  const std::set<std::string> runs{"sync", "async", "stream"};
  for (const auto& r : rows) EXPECT_TRUE(runs.count(r.runs)) << r.name << ": " << r.runs;

  std::set<std::string> command_error;
  for (const auto& r : rows) {
    if (r.errors == "command_error") {
      command_error.insert(r.name);
    } else {
      EXPECT_EQ(r.errors, "text") << r.name;
    }
  }
  EXPECT_EQ(command_error, (std::set<std::string>{"autogenerate_goal_suggestions", "append_goal_suggestions",
                                                  "run_goal_agent", "generate_period_insight", "run_coaching_agent"}));
}

TEST(CommandTableFile, NamesKeysAndTypesAreWellFormed) {
  auto rows = load_command_table();
  std::set<std::string> names;
  const std::regex name_re("[a-z][a-z0-9_]{9,29}");
  const std::regex key_re("[a-z][A-Za-z0-9]*");
  const std::regex type_re(
      R"re((array:)?(string\??|bool|u16|u32|u64\??|i64|json\?|channel|record:[A-Z][A-Za-z]+\??))re");
  const std::set<std::string> receives{"-", "state", "app", "state,app"};
  for (const auto& r : rows) {
    EXPECT_TRUE(names.insert(r.name).second) << "duplicate " << r.name;
    EXPECT_TRUE(std::regex_match(r.name, name_re)) << r.name;
    EXPECT_TRUE(receives.count(r.receives)) << r.name;
    bool has_channel = false;
    for (const auto& a : r.args) {
      EXPECT_TRUE(std::regex_match(a.key, key_re)) << r.name << " " << a.key;
      EXPECT_TRUE(std::regex_match(a.type, type_re)) << r.name << " " << a.type;
      has_channel |= a.type == "channel";
    }
    EXPECT_EQ(has_channel, r.runs == "stream") << r.name;
  }
  // Only set_onboarding_state reads a member keyed `state`.
  for (const auto& r : rows) {
    for (const auto& a : r.args) {
      if (a.key == "state") {
        EXPECT_EQ(r.name, "set_onboarding_state");
      }
    }
  }
}

}  // namespace
