#pragma once
// How the system names applications: `AppIdentifier` (a kind and a text; on Linux the kind in use
// is WmClass, the class part of WM_CLASS) and the application-category table.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"

namespace app_lib {

struct AppIdentifier {
  enum class Kind { BundleId, ExecutableName, WmClass, DesktopFileId };
  Kind kind = Kind::WmClass;
  std::string value;

  static AppIdentifier wm_class(std::string v) { return {Kind::WmClass, std::move(v)}; }

  // One identifier from a parsed command argument, in object form ({type, value}) or in array
  // form ([type, value]).
  static json::Res<AppIdentifier> read_json_from_map(const json::Value& value);
  static json::Res<AppIdentifier> read_json_from_list(const json::Value& value);

  // Same application: equal kinds and byte-equal texts (no case folding).
  bool operator==(const AppIdentifier&) const = default;
};

// One entry of a category's list: one application name, or several names of one entry.
struct AppEntry {
  using Names = std::vector<std::string>;
  std::variant<std::string, Names> names;

  static AppEntry name(std::string n) { return {std::move(n)}; }
  static AppEntry several(Names n) { return {std::move(n)}; }
  bool operator==(const AppEntry&) const = default;
};

struct AppCategoriesConfig {
  std::map<std::string, std::vector<AppEntry>> categories;
  std::vector<std::string> non_work_categories;
  bool operator==(const AppCategoriesConfig&) const = default;
};

}  // namespace app_lib

namespace app_lib::app_categories {
// "media", "system".
std::vector<std::string> default_non_work_categories();
// Pretty form for `app_categories.json`.
std::string serialize_config_pretty(const AppCategoriesConfig& config);
}  // namespace app_lib::app_categories

namespace app_lib::app_identifier {
// Compact form {"type":"WmClass","value":"firefox"}.
std::string serialize_app_identifier(const AppIdentifier& id);
}  // namespace app_lib::app_identifier

namespace app_lib::json {

// Adjacently tagged: {"type": <kind>, "value": <text>}, or [<kind>, <text>].
template <>
struct Codec<AppIdentifier> {
  static bool read(Reader& r, AppIdentifier& out);
  static bool read(const Value& v, AppIdentifier& out, Error& e);
  static void write(Writer& w, const AppIdentifier& id);
};

// Untagged: a string, or an array of strings.
template <>
struct Codec<AppEntry> : ValueReadCodec<AppEntry, Codec<AppEntry>> {
  using ValueReadCodec<AppEntry, Codec<AppEntry>>::read;
  static bool read(const Value& v, AppEntry& out, Error& e);
  static void write(Writer& w, const AppEntry& entry);
};

Res<std::vector<AppIdentifier>> read_list_app_identifier_list(std::string_view text);
Res<AppCategoriesConfig> parse_app_categories_config(std::string_view text);
// The compact reply form of the table, as a value.
Value to_value_app_categories_config(const AppCategoriesConfig& config);

}  // namespace app_lib::json

namespace app_lib {
constexpr auto json_record(AppCategoriesConfig*) {
  using json::field;
  using R = AppCategoriesConfig;
  return json::record<R>("AppCategoriesConfig", field("categories", &R::categories),
                         field("non_work_categories", &R::non_work_categories).or_default([] {
                           return app_categories::default_non_work_categories();
                         }));
}
}  // namespace app_lib
