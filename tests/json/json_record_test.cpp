// Table-driven records: object and positional forms, defaults, optionals, enums, omission.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace fixture {
using namespace app_lib;

struct NameNote {
  std::string name;
  std::optional<std::string> note;
};
constexpr auto json_record(NameNote*) {
  return json::record<NameNote>("NameNote", json::field("name", &NameNote::name),
                                json::field("note", &NameNote::note).or_default());
}

struct Abc {
  std::string a, b, c;
};
constexpr auto json_record(Abc*) {
  return json::record<Abc>("Abc", json::field("a", &Abc::a), json::field("b", &Abc::b).or_default(),
                           json::field("c", &Abc::c));
}

enum class Mode { Auto, Manual };
constexpr auto json_enum(Mode*) {
  return json::enumeration<Mode>("Mode", {{Mode::Auto, "auto"}, {Mode::Manual, "manual"}});
}

struct Settings {
  Mode mode = Mode::Manual;
  std::optional<std::uint32_t> remind;
  std::vector<std::string> tags;
  bool flag = false;
  std::optional<std::string> label;
  double ratio = 0;
  float score = 0;
  std::map<std::string, std::int64_t> counts;
};
constexpr auto json_record(Settings*) {
  using json::field;
  return json::record<Settings>(
      "Settings", field("mode", &Settings::mode).or_default(), field("remind", &Settings::remind),
      field("tags", &Settings::tags).or_default().skip_if_empty(),
      field("flag", &Settings::flag).or_default().skip_if_false(), field("label", &Settings::label).skip_if_none(),
      field("ratio", &Settings::ratio).or_default([] { return 0.5; }), field("score", &Settings::score).or_default(),
      field("counts", &Settings::counts).or_default());
}

// Adjacently tagged: {"type": kind, "value": text}.
enum class IdKind { Bundle, Exe };
struct AppId {
  IdKind kind = IdKind::Bundle;
  std::string value;
};
constexpr auto json_tagged(AppId*) {
  return json::tagged<AppId, IdKind, std::string>(
      "AppId", "type", "value", {{IdKind::Bundle, "BundleId"}, {IdKind::Exe, "ExecutableName"}},
      [](const AppId& a) { return a.kind; }, [](const AppId& a) -> const std::string& { return a.value; },
      [](IdKind k, std::string&& v) {
        return AppId{k, std::move(v)};
      });
}

// Untagged: a string or a list of strings, decided on the whole value.
struct Entry {
  std::vector<std::string> names;
  bool single = false;
};
struct EntryCodec : json::ValueReadCodec<Entry, EntryCodec> {
  using json::ValueReadCodec<Entry, EntryCodec>::read;
  static bool read(const json::Value& v, Entry& out, json::Error& e) {
    if (v.is_string()) {
      out = {{v.get_string()}, true};
      return true;
    }
    if (auto list = json::from_value<std::vector<std::string>>(v)) {
      out = {std::move(*list), false};
      return true;
    }
    e = json::err::custom("data did not match any variant of untagged enum Entry");
    return false;
  }
  static void write(json::Writer& w, const Entry& x) {
    if (x.single) {
      w.write_string(x.names.at(0));
    } else {
      json::Codec<std::vector<std::string>>::write(w, x.names);
    }
  }
};

// A member written in its own form: seconds kept as an integer, written as text.
struct SecondsAsText {
  static bool read(json::Reader& r, std::int64_t& out) {
    std::string s;
    if (!r.read_string(s)) return false;
    out = std::stoll(s);
    return true;
  }
  static bool read(const json::Value& v, std::int64_t& out, json::Error& e) {
    if (!v.is_string()) {
      e = json::err::invalid_type(json::err::found_value(v), "a string");
      return false;
    }
    out = std::stoll(v.get_string());
    return true;
  }
  static void write(json::Writer& w, std::int64_t v) { w.write_string(std::to_string(v)); }
};

struct Catalog {
  std::map<std::string, std::vector<Entry>> categories;
  std::vector<AppId> blocked;
  std::int64_t seconds = 0;
};
constexpr auto json_record(Catalog*) {
  using json::field;
  return json::record<Catalog>(
      "Catalog",
      field("categories", &Catalog::categories)
          .with<json::MapCodec<decltype(Catalog::categories), json::ListCodec<Entry, EntryCodec>>>(),
      field("blocked", &Catalog::blocked).or_default(),
      field("seconds", &Catalog::seconds).with<SecondsAsText>().or_default());
}
}  // namespace fixture

namespace {
using namespace app_lib;
using fixture::Abc;
using fixture::Mode;
using fixture::NameNote;
using fixture::Settings;

template <class T>
std::string err_text(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (r) return "<ok>";
  return r.error().text();
}
template <class T>
std::string value_err(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return "<bad json: " + v.error().text() + ">";
  auto r = json::from_value<T>(*v);
  if (r) return "<ok>";
  return r.error().text();
}

TEST(JsonRecord, ObjectFormSkipsUndeclaredMembers) {
  auto r = json::from_text<NameNote>(R"({"note":null,"name":"a","extra":[1,{"x":[true]}]})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "a");
  EXPECT_FALSE(r->note);
}

TEST(JsonRecord, ObjectFormErrors) {
  EXPECT_EQ(err_text<NameNote>(R"({"name":"a","name":"b"})"), "duplicate field `name` at line 1 column 18");
  EXPECT_EQ(err_text<NameNote>(R"({"note":null,"extra":[1]})"), "missing field `name` at line 1 column 25");
  EXPECT_EQ(value_err<NameNote>(R"({"note":null})"), "missing field `name`");
  EXPECT_EQ(err_text<NameNote>(R"("x")"), "invalid type: string \"x\", expected struct NameNote at line 1 column 3");
  EXPECT_EQ(err_text<NameNote>(R"({"name":null})"), "invalid type: null, expected a string at line 1 column 12");
}

TEST(JsonRecord, PositionalForm) {
  auto one = json::from_text<NameNote>(R"(["a"])");
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(one->name, "a");
  EXPECT_FALSE(one->note);

  struct Case {
    const char* text;
    const char* from_text;
    const char* from_value;
  };
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct NameNote with 2 elements at line 1 column 2",
       "invalid length 0, expected struct NameNote with 2 elements"},
      {R"(["a",null,"c"])", "trailing characters at line 1 column 11",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err_text<NameNote>(c.text), c.from_text) << c.text;
    EXPECT_EQ(value_err<NameNote>(c.text), c.from_value) << c.text;
  }
  // The position named is the first member without a default, not the count present.
  EXPECT_EQ(err_text<Abc>(R"(["x"])"), "invalid length 2, expected struct Abc with 3 elements at line 1 column 5");
  EXPECT_EQ(err_text<Abc>(R"(["x","y"])"), "invalid length 2, expected struct Abc with 3 elements at line 1 column 9");
  EXPECT_EQ(err_text<Abc>("[]"), "invalid length 0, expected struct Abc with 3 elements at line 1 column 2");
}

TEST(JsonRecord, EnumForms) {
  struct Case {
    const char* text;
    const char* result;  // "auto"/"manual" or the error text
  };
  const Case text_cases[] = {
      {R"("auto")", "auto"},
      {R"({"auto":null})", "auto"},
      {R"( { "manual" : null } )", "manual"},
      {R"({"auto":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"("Auto")", "unknown variant `Auto`, expected `auto` or `manual` at line 1 column 6"},
      {R"({"Auto":null})", "unknown variant `Auto`, expected `auto` or `manual` at line 1 column 7"},
      {"5", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"auto":null,"manual":null})", "expected value at line 1 column 12"},
  };
  for (const auto& c : text_cases) {
    auto r = json::from_text<Mode>(c.text);
    std::string got = r ? (*r == Mode::Auto ? "auto" : "manual") : r.error().text();
    EXPECT_EQ(got, c.result) << c.text;
  }
  const Case value_cases[] = {
      {R"("manual")", "manual"},
      {R"({"auto":null})", "auto"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"auto":null,"manual":null})", "invalid value: map, expected map with a single key"},
      {R"({"auto":true})", "invalid type: boolean `true`, expected unit"},
      {R"("Auto")", "unknown variant `Auto`, expected `auto` or `manual`"},
  };
  for (const auto& c : value_cases) {
    auto v = json::parse_value(c.text);
    ASSERT_TRUE(v);
    auto r = json::from_value<Mode>(*v);
    std::string got = r ? (*r == Mode::Auto ? "auto" : "manual") : r.error().text();
    EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST(JsonRecord, DefaultsAndOmission) {
  auto r = json::from_text<Settings>(R"({"remind":null})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->mode, Mode::Manual);
  EXPECT_EQ(r->ratio, 0.5);
  // Absent optional without default in object form: none.
  EXPECT_EQ(json::to_text(*r), R"({"mode":"manual","remind":null,"ratio":0.5,"score":0.0,"counts":{}})");

  Settings s;
  s.mode = Mode::Auto;
  s.remind = 0;
  s.tags = {"x"};
  s.flag = true;
  s.label = "l";
  s.score = 0.6f;
  s.counts = {{"b", -2}, {"a", 1}};
  std::string text = json::to_text(s);
  EXPECT_EQ(
      text,
      R"({"mode":"auto","remind":0,"tags":["x"],"flag":true,"label":"l","ratio":0.0,"score":0.6,"counts":{"a":1,"b":-2}})");
  auto back = json::from_text<Settings>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(json::to_text(*back), text);
  auto via_value = json::from_value<Settings>(json::to_value(s));
  ASSERT_TRUE(via_value) << via_value.error().text();
  EXPECT_EQ(json::to_text(*via_value), text);

  EXPECT_EQ(json::to_text_pretty(s),
            "{\n  \"mode\": \"auto\",\n  \"remind\": 0,\n  \"tags\": [\n    \"x\"\n  ],\n  \"flag\": true,\n"
            "  \"label\": \"l\",\n  \"ratio\": 0.0,\n  \"score\": 0.6,\n  \"counts\": {\n    \"a\": 1,\n"
            "    \"b\": -2\n  }\n}");
}

TEST(JsonRecord, CustomCodecsForMembersAndTypes) {
  using fixture::AppId;
  using fixture::Catalog;
  auto c = json::from_text<Catalog>(
      R"({"categories":{"dev":["code",["vim","nvim"]]},"blocked":[{"value":"x","type":"BundleId"},["ExecutableName","y"]],"seconds":"90"})");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->seconds, 90);
  ASSERT_EQ(c->categories["dev"].size(), 2u);
  EXPECT_TRUE(c->categories["dev"][0].single);
  EXPECT_EQ(c->categories["dev"][1].names, (std::vector<std::string>{"vim", "nvim"}));
  ASSERT_EQ(c->blocked.size(), 2u);
  EXPECT_EQ(c->blocked[1].kind, fixture::IdKind::Exe);
  const std::string written = json::to_text(*c);
  EXPECT_EQ(
      written,
      R"({"categories":{"dev":["code",["vim","nvim"]]},"blocked":[{"type":"BundleId","value":"x"},{"type":"ExecutableName","value":"y"}],"seconds":"90"})");
  auto again = json::from_value<Catalog>(json::to_value(*c));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(json::to_text(*again), written);

  // The untagged error has no position of its own: it takes the end of the enclosing list.
  EXPECT_EQ(err_text<Catalog>(R"({"categories":{"dev":[42]}})"),
            "data did not match any variant of untagged enum Entry at line 1 column 25");
  EXPECT_EQ(value_err<Catalog>(R"({"categories":{"dev":[["a",1]]}})"),
            "data did not match any variant of untagged enum Entry");
}

TEST(JsonRecord, TaggedForms) {
  using fixture::AppId;
  struct Case {
    const char* text;
    const char* from_text;
    const char* from_value;
  };
  const Case cases[] = {
      {R"({"value":"a","type":"BundleId","label":1})", "<ok>", "<ok>"},
      {R"({"type":"bundleid","value":"a"})",
       "unknown variant `bundleid`, expected `BundleId` or `ExecutableName` at line 1 column 18",
       "unknown variant `bundleid`, expected `BundleId` or `ExecutableName`"},
      {R"({"type":"BundleId"})", "missing field `value` at line 1 column 19", "missing field `value`"},
      {R"({"value":"a"})", "missing field `type` at line 1 column 13", "missing field `type`"},
      {R"({"type":"BundleId","value":"a","type":"Exe"})", "duplicate field `type` at line 1 column 37", "<ok>"},
      {R"({"type":"BundleId","value":5})", "invalid type: integer `5`, expected a string at line 1 column 28",
       "invalid type: integer `5`, expected a string"},
      {R"(["BundleId"])", "invalid length 1, expected adjacently tagged enum AppId at line 1 column 12",
       "invalid length 1, expected adjacently tagged enum AppId"},
      {R"(["BundleId","a","b"])", "trailing characters at line 1 column 17",
       "invalid length 3, expected fewer elements in array"},
      {R"([1,"a"])", "invalid type: integer `1`, expected variant identifier at line 1 column 2",
       "invalid type: integer `1`, expected variant identifier"},
      {R"("BundleId")", "invalid type: string \"BundleId\", expected adjacently tagged enum AppId at line 1 column 10",
       "invalid type: string \"BundleId\", expected adjacently tagged enum AppId"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err_text<AppId>(c.text), c.from_text) << c.text;
    if (std::string_view(c.text).find("\"type\":\"Exe\"") == std::string_view::npos) {
      EXPECT_EQ(value_err<AppId>(c.text), c.from_value) << c.text;
    }
  }
}

}  // namespace
