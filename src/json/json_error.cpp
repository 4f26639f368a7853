#include "json/json_error.h"

#include "json/json_value.h"
#include "base/text_util.h"

namespace app_lib::json {

namespace detail {
void append_message_float(std::string& out, double v);
}

std::string Error::text() const {
  if (line_ == 0) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

namespace err {

Error missing_field(std::string_view name) { return Error("missing field `" + std::string(name) + "`"); }

Error duplicate_field(std::string_view name) { return Error("duplicate field `" + std::string(name) + "`"); }

namespace {
// "<prefix><found>, expected <expected>"
Error found_but_expected(std::string_view prefix, std::string_view found, std::string_view expected) {
  std::string m(prefix);
  m += found;
  m += ", expected ";
  m += expected;
  return Error(std::move(m));
}
}  // namespace

Error invalid_type(std::string_view found, std::string_view expected) {
  return found_but_expected("invalid type: ", found, expected);
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return found_but_expected("invalid value: ", found, expected);
}

Error invalid_length(std::size_t n, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(n) + ", expected ";
  m += expected;
  return Error(std::move(m));
}

Error unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
  std::string m = "unknown variant `";
  m += text;
  m += "`, ";
  if (variants.empty()) {
    m += "there are no variants";
    return Error(std::move(m));
  }
  m += "expected ";
  auto q = [&](std::string_view v) {
    m += '`';
    m += v;
    m += '`';
  };
  if (variants.size() == 1) {
    q(variants[0]);
  } else if (variants.size() == 2) {
    q(variants[0]);
    m += " or ";
    q(variants[1]);
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i) m += ", ";
      q(variants[i]);
    }
  }
  return Error(std::move(m));
}

Error custom(std::string message) { return Error(std::move(message)); }

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string found_float(double v) {
  std::string s = "floating point `";
  detail::append_message_float(s, v);
  s += '`';
  return s;
}

std::string found_string(std::string_view s) {
  return "string " + text_util::debug_quoted(s, text_util::DebugEscapes::controls);
}

std::string found_value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return found_bool(v.get_bool());
    case Value::Type::U64: return found_unsigned(*v.as_u64());
    case Value::Type::I64: return found_signed(*v.as_i64());
    case Value::Type::F64: return found_float(*v.as_f64());
    case Value::Type::String: return found_string(v.get_string());
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return "null";
}

std::string struct_with(std::string_view name, std::size_t n) {
  std::string s = "struct ";
  s += name;
  s += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return s;
}

}  // namespace err
}  // namespace app_lib::json
