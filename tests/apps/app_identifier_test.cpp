// JSON forms of application identifiers and the category table.
#include <gtest/gtest.h>

#include "apps/app_identifier.h"

using namespace app_lib;
using Kind = AppIdentifier::Kind;

namespace {

std::string text_outcome(std::string_view text, AppIdentifier* out = nullptr) {
  auto r = json::from_text<AppIdentifier>(text);
  if (!r) return r.error().message();
  if (out) *out = *r;
  return "ok";
}

// As a command argument: a parsed value in either form.
std::string arg_outcome(std::string_view text, AppIdentifier* out = nullptr) {
  auto v = json::parse_value(text);
  if (!v) return "bad test input";
  auto r = v->is_array() ? AppIdentifier::read_json_from_list(*v) : AppIdentifier::read_json_from_map(*v);
  if (!r) return r.error().message();
  if (out) *out = *r;
  return "ok";
}

const std::string kUnknown = "expected one of `BundleId`, `ExecutableName`, `WmClass`, `DesktopFileId`";

}  // namespace

TEST(AppIdentifierJson, Readers) {
  struct Case {
    std::string input;
    std::string from_text;
    std::string from_arg;
  };
  const Case cases[] = {
      {R"({"value":"com.x","type":"BundleId"})", "ok", "ok"},
      {R"({"type":"WmClass","value":"firefox","label":"Firefox"})", "ok", "ok"},
      {R"({"type":"bundleid","value":"com.x"})", "unknown variant `bundleid`, " + kUnknown,
       "unknown variant `bundleid`, " + kUnknown},
      {R"({"type":"BundleId"})", "missing field `value`", "missing field `value`"},
      {R"({"value":"com.x"})", "missing field `type`", "missing field `type`"},
      {R"({"type":"BundleId","value":5})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"BundleId","type":"WmClass","value":"x"})", "duplicate field `type`", "ok"},
      {R"(["BundleId","com.x"])", "ok", "ok"},
      {R"(["BundleId"])", "invalid length 1, expected adjacently tagged enum AppIdentifier",
       "invalid length 1, expected adjacently tagged enum AppIdentifier"},
      {R"([])", "invalid length 0, expected adjacently tagged enum AppIdentifier",
       "invalid length 0, expected adjacently tagged enum AppIdentifier"},
      {R"(["BundleId","a","b"])", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {R"([1,"a"])", "invalid type: integer `1`, expected variant identifier",
       "invalid type: integer `1`, expected variant identifier"},
      {R"("BundleId")", "invalid type: string \"BundleId\", expected adjacently tagged enum AppIdentifier",
       "invalid type: string \"BundleId\", expected adjacently tagged enum AppIdentifier"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_outcome(c.input), c.from_text) << c.input;
    EXPECT_EQ(arg_outcome(c.input), c.from_arg) << c.input;
  }

  AppIdentifier a, b;
  ASSERT_EQ(text_outcome(R"({"value":"com.x","type":"BundleId"})", &a), "ok");
  ASSERT_EQ(arg_outcome(R"(["BundleId","com.x"])", &b), "ok");
  EXPECT_EQ(a, (AppIdentifier{Kind::BundleId, "com.x"}));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, (AppIdentifier{Kind::BundleId, "com.X"}));  // no case folding
  EXPECT_NE(a, (AppIdentifier{Kind::ExecutableName, "com.x"}));

  auto list = json::read_list_app_identifier_list(
      R"([{"type":"WmClass","value":"code"},["DesktopFileId","a.desktop"]])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<AppIdentifier>{AppIdentifier::wm_class("code"), {Kind::DesktopFileId, "a.desktop"}}));
}

TEST(AppIdentifierJson, Writers) {
  EXPECT_EQ(app_identifier::serialize_app_identifier(AppIdentifier::wm_class("firefox")),
            R"({"type":"WmClass","value":"firefox"})");
  EXPECT_EQ(json::to_text(std::vector<AppIdentifier>{{Kind::BundleId, "a"}, {Kind::ExecutableName, "b"}}),
            R"([{"type":"BundleId","value":"a"},{"type":"ExecutableName","value":"b"}])");
  EXPECT_EQ(json::to_text_pretty(AppIdentifier{Kind::DesktopFileId, "x"}),
            "{\n  \"type\": \"DesktopFileId\",\n  \"value\": \"x\"\n}");
}

TEST(AppCategoriesJson, ReadersAndWriters) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {R"({"categories":{"dev":["code",["google-chrome","chrome"]]}})", "ok"},
      {R"({"categories":{"dev":[42]}})", "data did not match any variant of untagged enum AppEntry"},
      {R"({"categories":{"dev":[["a",1]]}})", "data did not match any variant of untagged enum AppEntry"},
      {R"({"non_work_categories":[]})", "missing field `categories`"},
      {R"([])", "invalid length 0, expected struct AppCategoriesConfig with 2 elements"},
      {R"([{"dev":[]}])", "ok"},
      {R"({"categories":{},"categories":{}})", "duplicate field `categories`"},
      {R"(5)", "invalid type: integer `5`, expected struct AppCategoriesConfig"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_app_categories_config(c.input);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.want) << c.input;
  }

  auto cfg = json::parse_app_categories_config(R"({"categories":{"dev":["code",["google-chrome","chrome"],[]]}})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->categories.at("dev"),
            (std::vector<AppEntry>{AppEntry::name("code"), AppEntry::several({"google-chrome", "chrome"}),
                                   AppEntry::several({})}));
  EXPECT_EQ(cfg->non_work_categories, (std::vector<std::string>{"media", "system"}));
  auto positional = json::parse_app_categories_config(R"([{"dev":[]}])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->non_work_categories, (std::vector<std::string>{"media", "system"}));
  auto later_wins = json::parse_app_categories_config(R"({"categories":{"a":["x"],"a":["y"]}})");
  ASSERT_TRUE(later_wins);
  EXPECT_EQ(later_wins->categories.at("a"), std::vector<AppEntry>{AppEntry::name("y")});

  auto from_value = json::from_value<AppCategoriesConfig>(*json::parse_value(R"([{},["m"],3])"));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().message(), "invalid length 3, expected fewer elements in array");

  EXPECT_EQ(app_categories::serialize_config_pretty(AppCategoriesConfig{{}, {}}),
            "{\n  \"categories\": {},\n  \"non_work_categories\": []\n}");
  EXPECT_EQ(
      json::write_value_array({json::to_value_app_categories_config(*cfg)}),
      R"([{"categories":{"dev":["code",["google-chrome","chrome"],[]]},"non_work_categories":["media","system"]}])");
}
