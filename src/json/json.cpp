#include "json/json.h"

namespace app_lib::json {

namespace detail {

bool value_to_number(const Value& v, Number& n) {
  switch (v.type()) {
    case Value::Type::U64:
      n.kind = Number::Kind::U64;
      n.u = *v.as_u64();
      return true;
    case Value::Type::I64:
      n.kind = Number::Kind::I64;
      n.i = *v.as_i64();
      return true;
    case Value::Type::F64:
      n.kind = Number::Kind::F64;
      n.f = *v.as_f64();
      return true;
    default: return false;
  }
}

std::string struct_name(std::string_view name) {
  std::string s = "struct ";
  s += name;
  return s;
}

}  // namespace detail

Value to_value_from_text(std::string_view compact) {
  auto v = parse_value(compact);
  if (!v) throw std::logic_error("json: writer produced unreadable text: " + v.error().text());
  return std::move(v).value();
}

Res<Value> parse_value(std::string_view text) { return from_text<Value>(text); }

Res<Value> parse_value_bytes(std::span<const std::uint8_t> bytes) { return from_bytes<Value>(bytes); }

Res<Value> parse_value_bytes(std::string_view bytes) { return from_text<Value>(bytes); }

std::string write_value_array(const std::vector<Value>& values) { return to_text(values); }

std::string to_text_pretty_values(const std::vector<Value>& values) { return to_text_pretty(values); }

std::vector<std::string> parse_text_list(std::string_view text) {
  auto r = from_text<std::vector<std::string>>(text);
  if (!r) return {};
  return std::move(r).value();
}

std::string write_text_list(const std::vector<std::string>& texts) { return to_text(texts); }

}  // namespace app_lib::json
