// Generic values, syntax messages with positions, depth limit, writers and float layout.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analytics/llm/collect_json.h"
#include "json/json.h"

namespace {
using namespace app_lib;

std::string parse_err(std::string_view text) {
  auto r = json::parse_value(text);
  return r ? "<ok>" : r.error().text();
}

struct Named {
  std::string name;
};
constexpr auto json_record(Named*) { return json::record<Named>("Named", json::field("name", &Named::name)); }

// Read as a record declaring only "name": every other member is skipped.
std::string record_err(std::string_view text) {
  auto r = json::from_text<Named>(text);
  return r ? "<ok>" : r.error().text();
}

TEST(JsonValue, SyntaxMessagesWithPositions) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[x]", "expected value at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1]\n  x", "trailing characters at line 2 column 3"},
      {"\n\n  [1,\n  2,]", "trailing comma at line 4 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_err(c.text), c.message) << c.text;

  // The same text as a member a record does not declare: skipped with the same grammar, so the
  // same message at the same place as when the whole document is read as a value.
  for (const auto& c : cases) {
    const std::string doc = std::string("{\"name\":\"a\",\"extra\":") + c.text + "}";
    EXPECT_EQ(record_err(doc), parse_err(doc)) << doc;
  }
  EXPECT_EQ(record_err(R"({"name":"a","extra":[1,]})"), "trailing comma at line 1 column 24");
  EXPECT_EQ(record_err(R"({"name":"a","extra":{"a":1,}})"), "trailing comma at line 1 column 28");
  EXPECT_EQ(record_err(R"({"name":"a","extra":[1 2]})"), "expected `,` or `]` at line 1 column 24");
}

TEST(JsonValue, WhitespaceAroundDocument) {
  EXPECT_EQ(parse_err(" \t{\"a\":[1, 2]}\n  \r\n"), "<ok>");
  EXPECT_EQ(parse_err("{} x"), "trailing characters at line 1 column 4");
}

TEST(JsonValue, DepthLimitIs127) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(parse_err(nested(127)), "<ok>");
  EXPECT_EQ(parse_err(nested(128)), "recursion limit exceeded at line 1 column 128");
  auto typed = json::from_text<std::vector<json::Value>>(nested(128));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message(), "recursion limit exceeded");
  // A skipped member counts its depth the same way, its record included.
  auto member = [&](int n) { return R"({"name":"a","extra":)" + nested(n) + "}"; };
  EXPECT_EQ(record_err(member(126)), "<ok>");
  EXPECT_EQ(record_err(member(127)), "recursion limit exceeded at line 1 column 147");
  EXPECT_EQ(record_err(member(127)), parse_err(member(127)));
}

TEST(JsonValue, NumbersKeepTheirKind) {
  auto v = json::parse_value(
      "[0, -0, 18446744073709551615, -9223372036854775808, 18446744073709551616, "
      "-9223372036854775809, 1.5, 2e3]");
  ASSERT_TRUE(v);
  const auto& a = v->get_array();
  EXPECT_TRUE(a[0].is_u64());
  EXPECT_TRUE(a[1].is_u64());
  EXPECT_EQ(a[2].as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(a[3].as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[4].is_f64());
  EXPECT_TRUE(a[5].is_f64());
  EXPECT_EQ(a[6].as_f64(), 1.5);
  EXPECT_TRUE(a[7].is_f64());
  EXPECT_EQ(json::to_text(*v),
            "[0,0,18446744073709551615,-9223372036854775808,1.8446744073709552e+19,"
            "-9.223372036854776e+18,1.5,2000.0]");
}

TEST(JsonValue, ObjectsAreSortedAndLastDuplicateWins) {
  json::Value o;
  o["b"] = 1;
  o["a"] = 2;
  EXPECT_EQ(json::to_text(o), R"({"a":2,"b":1})");
  auto v = json::parse_value(R"({"k":1,"j":0,"k":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_text(*v), R"({"j":0,"k":2})");
  // Byte order, not locale order: upper case and non-ASCII keys.
  auto w = json::parse_value(R"({"é":1,"b":2,"B":3})");
  ASSERT_TRUE(w);
  EXPECT_EQ(json::to_text(*w), R"({"B":3,"b":2,"é":1})");
}

TEST(JsonValue, StringsEscapesAndUtf8) {
  auto v = json::parse_value(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  // Written back: only quote, backslash and controls are escaped.
  EXPECT_EQ(json::to_text(json::Value(std::string("\t\"\xC3\xA9\x01/\x7f"))), "\"\\t\\\"\xC3\xA9\\u0001/\x7f\"");
  EXPECT_EQ(json::to_text(json::Value(std::string("\x1f\b\f\r\n\\"))), R"("\u001f\b\f\r\n\\")");

  // Invalid UTF-8 handed to the writer comes out as U+FFFD, one per byte that starts no valid
  // sequence, so the reader always takes back what the writer wrote.
  struct Bad {
    std::string in, out;
  };
  const Bad bads[] = {
      {"a\xC3", "a\xEF\xBF\xBD"},                                  // truncated sequence at the end
      {"\xFF\xFEok", "\xEF\xBF\xBD\xEF\xBF\xBDok"},                // bytes that never start one
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong form of '/'
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // a surrogate
      {"12345678\x80"
       "abcdefgh\xC3\xA9",
       "12345678\xEF\xBF\xBD"
       "abcdefgh\xC3\xA9"},  // past a fast run
  };
  for (const auto& b : bads) {
    json::Value o;
    o[b.in] = b.in;
    const std::string text = json::to_text(o);
    EXPECT_EQ(text, "{\"" + b.out + "\":\"" + b.out + "\"}");
    auto back = json::parse_value(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->get_object().find(b.out)->get_string(), b.out);
  }

  const std::uint8_t bad[] = {'"', 'a', 0xC3, '"'};
  auto r = json::parse_value_bytes(std::span<const std::uint8_t>(bad));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid unicode code point at line 1 column 4");
  const std::uint8_t good[] = {'[', '"', 0xE2, 0x82, 0xAC, '"', ']'};
  EXPECT_TRUE(json::parse_value_bytes(std::span<const std::uint8_t>(good)));
}

TEST(JsonValue, PrettyLayout) {
  auto v = json::parse_value(R"({"a":[1,{"b":null,"c":[]}],"d":{}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_text_pretty(*v),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null,\n      \"c\": []\n    }\n  ],\n  \"d\": {}\n}");
  EXPECT_EQ(json::to_text_pretty_values({}), "[]");
  EXPECT_EQ(json::to_text_pretty_values({json::Value(1), json::Value("x")}), "[\n  1,\n  \"x\"\n]");
  EXPECT_EQ(json::write_value_array({json::Value(1), json::Value(nullptr), json::Value(true)}), "[1,null,true]");
}

TEST(JsonValue, FloatLayout) {
  struct D {
    double v;
    const char* text;
  };
  const D doubles[] = {
      {1, "1.0"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {250, "250.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {1.5e-7, "1.5e-7"},
      {2.5e20, "2.5e+20"},
      {5e-324, "5e-324"},
      {123.456, "123.456"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
  };
  for (const auto& d : doubles) EXPECT_EQ(json::to_text(d.v), d.text) << d.text;
  struct F {
    float v;
    const char* text;
  };
  const F floats[] = {
      {0.6f, "0.6"},
      {1.0f, "1.0"},
      {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {3.4028235e38f, "3.4028235e+38"},
      {-0.0f, "-0.0"},
  };
  for (const auto& f : floats) EXPECT_EQ(json::to_text(f.v), f.text) << f.text;
}

// The writer copies plain runs 16, 8 and 4 bytes at a time: every piece that needs treatment, at
// every place in texts of every length up to three such runs, comes out as the piece alone does.
TEST(JsonValue, QuotingAtEveryPlaceOfShortAndLongTexts) {
  const std::pair<std::string, std::string> pieces[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x01", "\\u0001"},
      {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
  };
  for (const auto& [raw, written] : pieces)
    for (std::size_t before = 0; before < 40; ++before)
      for (std::size_t after : {0, 1, 3, 4, 7, 8, 15, 16, 17}) {
        const std::string a(before, 'a'), b(after, 'b');
        ASSERT_EQ(json::to_text(json::Value(a + raw + b)), "\"" + a + written + b + "\"") << before << " " << after;
      }
  for (std::size_t n = 0; n < 40; ++n) {
    const std::string plain(n, 'p');
    ASSERT_EQ(json::to_text(json::Value(plain)), "\"" + plain + "\"");
  }
}

// The shortest digits as the standard library finds them, laid out by the rule of the table above:
// fixed notation for decimal exponents lo..hi, else d.ddde±x.
template <class F>
std::string expected_layout(F v, int lo, int hi) {
  char sci[64];
  const std::string s(sci, std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr);
  const bool neg = s[0] == '-';
  const std::size_t epos = s.find('e');
  std::string digits;
  for (char c : s.substr(neg, epos - neg))
    if (c != '.') digits += c;
  const int e = std::stoi(s.substr(epos + 1));
  const int nd = static_cast<int>(digits.size());
  std::string out = neg ? "-" : "";
  if (e >= lo && e <= hi) {
    if (e < 0) return out + "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + digits;
    if (nd <= e + 1) return out + digits + std::string(static_cast<std::size_t>(e + 1 - nd), '0') + ".0";
    return out + digits.substr(0, static_cast<std::size_t>(e + 1)) + "." +
           digits.substr(static_cast<std::size_t>(e + 1));
  }
  out += digits.substr(0, 1);
  if (nd > 1) out += "." + digits.substr(1);
  return out + "e" + (e < 0 ? "-" : "+") + std::to_string(std::abs(e));
}

TEST(JsonValue, FloatLayoutMatchesShortestDigitsOnRandomBits) {
  std::mt19937_64 rng(7);
  double kPow10[17];
  std::uint64_t kTen[17];
  for (int k = 0; k < 17; ++k) {
    kPow10[k] = std::pow(10.0, k);
    kTen[k] = static_cast<std::uint64_t>(kPow10[k]);
  }
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Every magnitude, and as many values of the lengths a reply mostly holds (coordinates, scores).
    if (i % 3 == 1)
      d = std::ldexp(static_cast<double>(bits >> 11), -53) * std::pow(10.0, static_cast<int>(bits % 12) - 4);
    // Short decimals, as most replies hold them (r / 10^k, up to 16 digits and 14 places).
    if (i % 3 == 2)
      d = static_cast<double>((bits >> 8) % kTen[1 + (bits & 15)]) / kPow10[(bits >> 4) & 15] * ((bits >> 62) ? 1 : -1);
    // Either side of a power of ten, and sums that are no short decimal.
    if (i < 44) d = std::nextafter(kPow10[i / 4 % 11] * (i % 2 ? 1e-6 : 1e5), i % 4 < 2 ? 0.0 : INFINITY);
    if (i == 44) d = 0.1 + 0.2;
    if (std::isfinite(d) && d != 0) {
      ASSERT_EQ(json::to_text(d), expected_layout(d, -5, 15)) << bits;
    }
    float f;
    const auto fbits = static_cast<std::uint32_t>(bits);
    std::memcpy(&f, &fbits, sizeof f);
    if (std::isfinite(f) && f != 0) {
      ASSERT_EQ(json::to_text(f), expected_layout(f, -6, 12)) << fbits;
    }
  }
}

TEST(JsonValue, FloatsRoundTrip) {
  const double ds[] = {0.1, 1.0 / 3, 2.0 / 3 * 1e-300, 6.02214076e23, 1e-5, 123456789012345680.0, 5e-324};
  for (double d : ds) {
    auto back = json::from_text<double>(json::to_text(d));
    ASSERT_TRUE(back) << d;
    EXPECT_EQ(*back, d);
  }
  const float fs[] = {0.6f, 1.0f / 3, 1e-38f, 3.4e38f, 16777217.0f, 1e-45f};
  for (float f : fs) {
    auto back = json::from_text<float>(json::to_text(f));
    ASSERT_TRUE(back) << f;
    EXPECT_EQ(*back, f);
  }
}

TEST(JsonValue, ScalarMemberErrors) {
  struct Case {
    std::string got;
    const char* want;
  };
  auto t = [](auto r) { return r ? std::string("<ok>") : r.error().text(); };
  const Case cases[] = {
      {t(json::from_text<std::uint32_t>("-1")), "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {t(json::from_text<std::uint32_t>("4294967296")),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {t(json::from_text<std::int32_t>("1.0")), "invalid type: floating point `1.0`, expected i32 at line 1 column 3"},
      {t(json::from_text<std::uint64_t>("1e2")),
       "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {t(json::from_text<std::uint8_t>("256")), "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {t(json::from_text<double>("null")), "invalid type: null, expected f64 at line 1 column 4"},
      {t(json::from_text<float>("\"x\"")), "invalid type: string \"x\", expected f32 at line 1 column 3"},
      {t(json::from_text<bool>("1")), "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {t(json::from_text<std::string>("[]")), "invalid type: sequence, expected a string at line 1 column 0"},
      {t(json::from_text<std::vector<int>>("{}")), "invalid type: map, expected a sequence at line 1 column 0"},
      {t(json::from_text<float>("1e39")), "number out of range at line 1 column 4"},
      {t(json::from_value<float>(json::Value(1e39))), "number out of range"},
      {t(json::from_value<float>(json::Value(-3.5e38))), "number out of range"},
      {t(json::from_value<float>(*json::parse_value("1e39"))), "number out of range"},
      {t(json::from_value<std::uint32_t>(json::Value(-1))), "invalid value: integer `-1`, expected u32"},
      {t(json::from_value<std::int64_t>(json::Value(1.0))), "invalid type: floating point `1.0`, expected i64"},
      {t(json::from_value<std::string>(json::Value())), "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(*json::from_text<std::uint32_t>("-0"), 0u);
  auto seven = json::from_text<double>("7");
  ASSERT_TRUE(seven);
  EXPECT_EQ(*seven, 7.0);
  // NaN is written null, which a non-optional double refuses.
  EXPECT_FALSE(json::from_text<double>(json::to_text(std::nan(""))));
  EXPECT_EQ(*json::from_text<float>("1e-50"), 0.0f);
  EXPECT_EQ(*json::from_value<float>(json::Value(1e-50)), 0.0f);
  EXPECT_EQ(*json::from_value<float>(json::Value(3.4028234e38)), 3.4028234e38f);
}

TEST(JsonValue, ListColumns) {
  EXPECT_EQ(json::write_text_list({"a", "b\"c"}), R"(["a","b\"c"])");
  EXPECT_EQ(json::write_text_list({}), "[]");
  EXPECT_EQ(json::parse_text_list(R"(["a", "b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(json::parse_text_list("not json").empty());
  EXPECT_TRUE(json::parse_text_list(R"(["a", 1])").empty());
}

TEST(JsonValue, CollectI64s) {
  auto v = json::parse_value(R"([1, -2, 3.0, "4", 18446744073709551615, 5, null, [6], {"a":7}])");
  ASSERT_TRUE(v);
  EXPECT_EQ(analytics::collect_json_i64s(*v), (std::vector<std::int64_t>{1, -2, 5}));
  EXPECT_TRUE(analytics::collect_json_i64s(json::Value("x")).empty());
}

}  // namespace
