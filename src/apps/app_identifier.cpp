#include "apps/app_identifier.h"

namespace app_lib {
namespace {

constexpr std::array<std::string_view, 4> kKinds = {"BundleId", "ExecutableName", "WmClass", "DesktopFileId"};
constexpr std::string_view kExpected = "adjacently tagged enum AppIdentifier";
constexpr std::string_view kVariant = "variant identifier";

bool pick_kind(std::string_view name, AppIdentifier::Kind& out) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == name) {
      out = static_cast<AppIdentifier::Kind>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

json::Res<AppIdentifier> AppIdentifier::read_json_from_map(const json::Value& value) {
  if (!value.is_object()) return unexpected(json::err::invalid_type(json::err::found_value(value), kExpected));
  return json::from_value<AppIdentifier>(value);
}

json::Res<AppIdentifier> AppIdentifier::read_json_from_list(const json::Value& value) {
  if (!value.is_array()) return unexpected(json::err::invalid_type(json::err::found_value(value), kExpected));
  return json::from_value<AppIdentifier>(value);
}

}  // namespace app_lib

namespace app_lib::app_categories {

std::vector<std::string> default_non_work_categories() { return {"media", "system"}; }

std::string serialize_config_pretty(const AppCategoriesConfig& config) { return json::to_text_pretty(config); }

}  // namespace app_lib::app_categories

namespace app_lib::app_identifier {

std::string serialize_app_identifier(const AppIdentifier& id) { return json::to_text(id); }

}  // namespace app_lib::app_identifier

namespace app_lib::json {

bool Codec<AppIdentifier>::read(Reader& r, AppIdentifier& out) {
  auto read_kind = [&] {
    std::string_view name;
    if (!r.read_string_view(name, kVariant)) return false;
    if (!pick_kind(name, out.kind)) return r.fail_here(err::unknown_variant(name, kKinds));
    return true;
  };
  return r.read_struct(
      kExpected,
      [&](Reader::Seq& s) {
        for (std::size_t i = 0; i < 2; ++i) {
          int k = s.next();
          if (k < 0) return false;
          if (k == 0) return r.fail(err::invalid_length(i, kExpected));
          if (!(i == 0 ? read_kind() : r.read_string(out.value))) return false;
        }
        return true;
      },
      [&](Reader::Map& m) {
        bool have_type = false, have_value = false;
        std::string_view key;
        for (;;) {
          int k = m.next_key(key);
          if (k < 0) return false;
          if (k == 0) break;
          if (key == "type") {
            if (have_type) return r.fail(err::duplicate_field("type"));
            have_type = true;
            if (!m.colon() || !read_kind()) return false;
          } else if (key == "value") {
            if (have_value) return r.fail(err::duplicate_field("value"));
            have_value = true;
            if (!m.colon() || !r.read_string(out.value)) return false;
          } else if (!m.colon() || !r.skip_value()) {
            return false;
          }
        }
        if (!have_type) return r.fail(err::missing_field("type"));
        if (!have_value) return r.fail(err::missing_field("value"));
        return true;
      });
}

bool Codec<AppIdentifier>::read(const Value& v, AppIdentifier& out, Error& e) {
  auto kind_from = [&](const Value& t) {
    if (!t.is_string()) {
      e = err::invalid_type(err::found_value(t), kVariant);
      return false;
    }
    if (!pick_kind(t.get_string(), out.kind)) {
      e = err::unknown_variant(t.get_string(), kKinds);
      return false;
    }
    return true;
  };
  if (v.is_object()) {
    const Object& o = v.get_object();
    const Value* type = o.find("type");
    const Value* value = o.find("value");
    if (type && !kind_from(*type)) return false;
    if (value && !Codec<std::string>::read(*value, out.value, e)) return false;
    if (!type)
      e = err::missing_field("type");
    else if (!value)
      e = err::missing_field("value");
    return type && value;
  }
  if (v.is_array()) {
    const Array& a = v.get_array();
    if (a.size() < 2) {
      e = err::invalid_length(a.size(), kExpected);
      return false;
    }
    if (!kind_from(a[0]) || !Codec<std::string>::read(a[1], out.value, e)) return false;
    if (a.size() > 2) {
      e = err::invalid_length(a.size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  e = err::invalid_type(err::found_value(v), kExpected);
  return false;
}

void Codec<AppIdentifier>::write(Writer& w, const AppIdentifier& id) {
  w.begin_object();
  w.key("type");
  w.write_string(kKinds[static_cast<std::size_t>(id.kind)]);
  w.key("value");
  w.write_string(id.value);
  w.end_object();
}

bool Codec<AppEntry>::read(const Value& v, AppEntry& out, Error& e) {
  if (v.is_string()) {
    out.names = v.get_string();
    return true;
  }
  if (v.is_array()) {
    AppEntry::Names names;
    bool all_text = true;
    for (const Value& x : v.get_array()) {
      if (!x.is_string()) {
        all_text = false;
        break;
      }
      names.push_back(x.get_string());
    }
    if (all_text) {
      out.names = std::move(names);
      return true;
    }
  }
  e = err::custom("data did not match any variant of untagged enum AppEntry");
  return false;
}

void Codec<AppEntry>::write(Writer& w, const AppEntry& entry) {
  if (const auto* one = std::get_if<std::string>(&entry.names)) {
    w.write_string(*one);
    return;
  }
  Codec<AppEntry::Names>::write(w, std::get<AppEntry::Names>(entry.names));
}

Res<std::vector<AppIdentifier>> read_list_app_identifier_list(std::string_view text) {
  return from_text<std::vector<AppIdentifier>>(text);
}

Res<AppCategoriesConfig> parse_app_categories_config(std::string_view text) {
  return from_text<AppCategoriesConfig>(text);
}

Value to_value_app_categories_config(const AppCategoriesConfig& config) { return to_value(config); }

}  // namespace app_lib::json
