#include <gtest/gtest.h>

#include "apps/app_categories.h"
#include "json/json.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::app_categories;
namespace fs = std::filesystem;

namespace {

size_t count_name(const std::vector<AppEntry>& list, const std::string& name) {
  size_t n = 0;
  for (auto& e : list) {
    if (auto* s = std::get_if<std::string>(&e.names))
      n += *s == name;
    else
      for (auto& x : std::get<AppEntry::Names>(e.names)) n += x == name;
  }
  return n;
}

class CategoriesTest : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path file() const { return tmp / "app_categories.json"; }
  void write(const std::string& text) { test_support::write_file(file(), text); }
  std::string read() const { return test_support::read_file(file()); }
};

}  // namespace

TEST_F(CategoriesTest, FirstLoadWritesTheBuiltInTableOnce) {
  auto cfg = load_categories_config(tmp.path());
  EXPECT_EQ(cfg.categories.size(), 14u);
  EXPECT_EQ(cfg.non_work_categories, (std::vector<std::string>{"media", "system"}));
  EXPECT_EQ(count_name(cfg.categories["writing"], "Typora"), 2u);
  EXPECT_EQ(cfg.categories["coding"].size(), build_builtin_table()["coding"].size());
  auto parsed = json::parse_app_categories_config(read());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, cfg);
  EXPECT_NE(read().back(), '\n');

  // A complete file is not rewritten: its own formatting survives the next load.
  std::string compact = json::to_text(cfg);
  write(compact);
  EXPECT_EQ(load_categories_config(tmp.path()), cfg);
  EXPECT_EQ(read(), compact);
}

TEST_F(CategoriesTest, MergeKeepsTheUsersEntriesAndAddsWhatIsMissing) {
  write(R"({"categories":{"coding":[["VS Code","Visual Studio Code"]],"research":["Zotero"],"design":[]}})");
  auto cfg = load_categories_config(tmp.path());
  auto& coding = cfg.categories["coding"];
  EXPECT_EQ(coding.front(), (AppEntry{AppEntry::Names{"VS Code", "Visual Studio Code"}}));
  EXPECT_EQ(count_name(coding, "Visual Studio Code"), 1u);
  EXPECT_EQ(coding.size(), build_builtin_table()["coding"].size());  // 1 + all others
  EXPECT_EQ(cfg.categories.size(), 15u);
  EXPECT_EQ(cfg.categories["research"].size(), 1u);
  EXPECT_EQ(cfg.non_work_categories, (std::vector<std::string>{"media", "system"}));
  EXPECT_EQ(*json::parse_app_categories_config(read()), cfg);
}

TEST_F(CategoriesTest, UnreadableFileIsSetAsideNotOverwritten) {
  write("{\"categories\": {\"coding\": [42]}}");
  auto cfg = load_categories_config(tmp.path());
  EXPECT_EQ(cfg, builtin_config());
  bool quarantined = false;
  for (auto& e : fs::directory_iterator(tmp.path()))
    if (e.path().filename().string().starts_with("app_categories.json.corrupted-")) {
      quarantined = true;
      EXPECT_EQ(test_support::read_file(e.path()), "{\"categories\": {\"coding\": [42]}}");
    }
  EXPECT_TRUE(quarantined);
  EXPECT_EQ(*json::parse_app_categories_config(read()), builtin_config());
}

// The table kept for the capture loop: the user's edit, a damaged file and another folder are each
// seen at the next call.
TEST_F(CategoriesTest, KeptTableFollowsTheFile) {
  CategoriesFile kept;
  EXPECT_EQ(kept.get(tmp.path()), builtin_config());
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(get_category(kept.get(tmp.path()), "Quillwright"), "other");

  write(R"({"categories":{"research":["Quillwright"]}})");
  EXPECT_EQ(get_category(kept.get(tmp.path()), "Quillwright"), "research");

  write("{not json");
  EXPECT_EQ(kept.get(tmp.path()), builtin_config());

  test_support::TempDir other;
  test_support::write_file(other / "app_categories.json", R"({"categories":{"reading":["Quillwright"]}})");
  EXPECT_EQ(get_category(kept.get(other.path()), "Quillwright"), "reading");
}

TEST(GetCategory, CaseInsensitiveExactAndDeterministic) {
  AppCategoriesConfig cfg = builtin_config();
  cfg.categories["research"] = {AppEntry{std::string("Quillwright")}, AppEntry{std::string("ÉDITEUR")}};
  cfg.categories["coding"].push_back(AppEntry{std::string("Figma")});
  std::pair<const char*, const char*> cases[] = {
      {"SAFARI", "browser"},
      {" Safari", "other"},
      {"Safar", "other"},
      {"firefox-esr", "browser"},
      {"Firefox ESR", "browser"},
      {"org.gnome.Nautilus", "system"},
      {"gnome-terminal-server", "coding"},
      {"Telegram Desktop", "communication"},
      {"Alfred", "productivity"},  // built-in in two categories: built-in order decides
      {"Photos", "design"},
      {"Quillwright", "research"},  // the user's placement wins over the built-in one
      {"Figma", "coding"},
      {"éditeur", "research"},  // full Unicode lower-casing
      {"", "other"},
  };
  for (auto& [name, want] : cases) EXPECT_EQ(get_category(cfg, name), want) << name;
  EXPECT_EQ(get_category(AppCategoriesConfig{}, "Safari"), "other");
}
