#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/json_io.h"

namespace app_lib::json {

enum class Reader::Code : std::uint8_t {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicode,
  ControlChar,
  KeyMustBeString,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  TrailingComma,
  TrailingCharacters,
  RecursionLimit,
};

namespace {

const char* message_of(int code) {
  static const char* const kMessages[] = {
      "EOF while parsing a list",
      "EOF while parsing an object",
      "EOF while parsing a string",
      "EOF while parsing a value",
      "expected `:`",
      "expected `,` or `]`",
      "expected `,` or `}`",
      "expected ident",
      "expected value",
      "invalid escape",
      "invalid number",
      "number out of range",
      "invalid unicode code point",
      "control character (\\u0000-\\u001F) found while parsing a string",
      "key must be a string",
      "lone leading surrogate in hex escape",
      "unexpected end of hex escape",
      "trailing comma",
      "trailing characters",
      "recursion limit exceeded",
  };
  return kMessages[code];
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at p (1..4), or 0 when it is not well formed.
std::size_t utf8_len(const unsigned char* p, std::size_t avail) {
  unsigned char c = p[0];
  auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 2) return 0;
    unsigned char c1 = p[1];
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 2) return 0;
    unsigned char c1 = p[1];
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 >= 0x90) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void append_utf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes that stop the plain scan of a string: quote, backslash, controls, non-ASCII.
constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

}  // namespace

// ---------------------------------------------------------------- errors and positions

namespace {
Error positioned(const char* p, std::size_t i, const char* msg) {
  const char* nl = nullptr;
  for (std::size_t k = i; k > 0; --k) {
    if (p[k - 1] == '\n') {
      nl = p + k - 1;
      break;
    }
  }
  std::size_t start = nl ? static_cast<std::size_t>(nl - p) + 1 : 0;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(p, p + start, '\n'));
  return Error(msg, line, i - start);
}
}  // namespace

bool Reader::syntax(Code c) {
  err_ = positioned(p_, i_, message_of(static_cast<int>(c)));
  return false;
}

bool Reader::peek_syntax(Code c) {
  err_ = positioned(p_, std::min(n_, i_ + 1), message_of(static_cast<int>(c)));
  return false;
}

void Reader::fix_position() {
  if (err_.has_position()) return;
  Error at = positioned(p_, i_, "");
  err_.set_position(at.line(), at.column());
}

bool Reader::enter() {
  if (--depth_left_ == 0) {
    ++depth_left_;
    return peek_syntax(Code::RecursionLimit);
  }
  return true;
}

bool Reader::invalid_type_here(std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return peek_syntax(Code::EofValue);
  switch (c) {
    case 'n':
      ++i_;
      if (!ident("ull")) return false;
      err_ = err::invalid_type("null", expected);
      break;
    case 't':
      ++i_;
      if (!ident("rue")) return false;
      err_ = err::invalid_type(err::found_bool(true), expected);
      break;
    case 'f':
      ++i_;
      if (!ident("alse")) return false;
      err_ = err::invalid_type(err::found_bool(false), expected);
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n;
      if (!number_at(c, n, false)) return false;
      switch (n.kind) {
        case Number::Kind::U64: err_ = err::invalid_type(err::found_unsigned(n.u), expected); break;
        case Number::Kind::I64: err_ = err::invalid_type(err::found_signed(n.i), expected); break;
        case Number::Kind::F64: err_ = err::invalid_type(err::found_float(n.f), expected); break;
      }
      break;
    }
    case '"': {
      ++i_;
      std::string_view s;
      if (!parse_str(s)) return false;
      err_ = err::invalid_type(err::found_string(s), expected);
      break;
    }
    case '[': err_ = err::invalid_type("sequence", expected); break;
    case '{': err_ = err::invalid_type("map", expected); break;
    default: return peek_syntax(Code::ExpectedValue);
  }
  fix_position();
  return false;
}

// ---------------------------------------------------------------- tokens

bool Reader::ident(const char* rest) {
  for (; *rest; ++rest) {
    if (i_ >= n_) return syntax(Code::EofValue);
    if (p_[i_++] != *rest) return syntax(Code::ExpectedIdent);
  }
  return true;
}

bool Reader::hex4(std::uint32_t& out) {
  if (i_ + 4 > n_) {
    i_ = n_;
    return syntax(Code::EofString);
  }
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_val(static_cast<unsigned char>(p_[i_]));
    ++i_;
    if (h < 0) return syntax(Code::InvalidEscape);
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  out = v;
  return true;
}

bool Reader::parse_escape() {
  if (i_ >= n_) return syntax(Code::EofString);
  char c = p_[i_++];
  switch (c) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': {
      std::uint32_t n = 0;
      if (!hex4(n)) return false;
      if (n >= 0xDC00 && n <= 0xDFFF) return syntax(Code::LoneLeadingSurrogate);
      if (n >= 0xD800 && n <= 0xDBFF) {
        if (i_ >= n_) return syntax(Code::EofString);
        if (p_[i_++] != '\\') return syntax(Code::UnexpectedEndOfHexEscape);
        if (i_ >= n_) return syntax(Code::EofString);
        if (p_[i_++] != 'u') return syntax(Code::UnexpectedEndOfHexEscape);
        std::uint32_t n2 = 0;
        if (!hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax(Code::LoneLeadingSurrogate);
        n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
      }
      append_utf8(scratch_, n);
      return true;
    }
    default: return syntax(Code::InvalidEscape);
  }
}

// After the opening quote. The view points into the input when the string has no escape.
bool Reader::parse_str(std::string_view& out) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p_);
  std::size_t start = i_;
  bool copied = false;
  bool bad_utf8 = false;
  for (;;) {
    while (i_ < n_) {
      unsigned char c = u[i_];
      if (!kStringStop[c]) {
        ++i_;
        continue;
      }
      if (c < 0x80) break;
      std::size_t len = utf8_len(u + i_, n_ - i_);
      if (len == 0) {
        bad_utf8 = true;
        len = 1;
      }
      i_ += len;
    }
    if (i_ >= n_) return syntax(Code::EofString);
    char c = p_[i_];
    if (c == '"') {
      if (copied) {
        scratch_.append(p_ + start, i_ - start);
        out = scratch_;
      } else {
        out = std::string_view(p_ + start, i_ - start);
      }
      ++i_;
      if (bad_utf8) return syntax(Code::InvalidUnicode);
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(p_ + start, i_ - start);
      ++i_;
      if (!parse_escape()) return false;
      start = i_;
      continue;
    }
    ++i_;
    return syntax(Code::ControlChar);
  }
}

// The number whose first character c, '-' or a digit, is next.
bool Reader::number_at(int c, Number& out, bool single) {
  std::size_t start = i_;
  if (c != '-') return parse_number_after_sign(true, start, out, single);
  ++i_;
  return parse_number_after_sign(false, start, out, single);
}

// i_ is just after the optional '-'; start is where the literal begins.
bool Reader::parse_number_after_sign(bool positive, std::size_t start, Number& out, bool single) {
  if (i_ >= n_) return syntax(Code::EofValue);
  char c = p_[i_++];
  std::uint64_t sig = 0;
  bool overflow = false;
  // Decimal exponent of the first significant digit, for telling overflow from underflow.
  long long int_digits = 0;
  if (c == '0') {
    if (i_ < n_ && is_digit(p_[i_])) return peek_syntax(Code::InvalidNumber);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    int_digits = 1;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (i_ < n_ && is_digit(p_[i_])) {
      std::uint64_t d = static_cast<std::uint64_t>(p_[i_] - '0');
      if (!overflow && (sig > kMax / 10 || (sig == kMax / 10 && d > kMax % 10))) overflow = true;
      if (!overflow) sig = sig * 10 + d;
      ++int_digits;
      ++i_;
    }
  } else {
    return syntax(Code::InvalidNumber);
  }
  bool is_float = overflow;
  long long lead_zeros = 0;  // zeros after the point before the first significant digit
  if (i_ < n_ && p_[i_] == '.') {
    ++i_;
    std::size_t k = 0;
    bool seen_nonzero = int_digits > 0;
    while (i_ < n_ && is_digit(p_[i_])) {
      if (!seen_nonzero) {
        if (p_[i_] == '0') {
          ++lead_zeros;
        } else {
          seen_nonzero = true;
        }
      }
      ++i_;
      ++k;
    }
    if (k == 0) return peek_syntax(i_ < n_ ? Code::InvalidNumber : Code::EofValue);
    is_float = true;
  }
  long long exp = 0;
  if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
    ++i_;
    bool neg = false;
    if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) neg = p_[i_++] == '-';
    if (i_ >= n_) return syntax(Code::EofValue);
    char d = p_[i_++];
    if (!is_digit(d)) return syntax(Code::InvalidNumber);
    exp = d - '0';
    while (i_ < n_ && is_digit(p_[i_])) {
      if (exp < 1000000000LL) exp = exp * 10 + (p_[i_] - '0');
      ++i_;
    }
    if (neg) exp = -exp;
    is_float = true;
  }
  if (!is_float) {
    if (positive) {
      out.kind = Number::Kind::U64;
      out.u = sig;
    } else if (sig <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out.kind = Number::Kind::I64;
      out.i = static_cast<std::int64_t>(0 - sig);
    } else {
      out.kind = Number::Kind::F64;
      out.f = -static_cast<double>(sig);
    }
    return true;
  }
  long long dec_exp = int_digits > 0 ? int_digits - 1 + exp : -(lead_zeros + 1) + exp;
  return finish_float(start, positive, out, single, dec_exp);
}

bool Reader::finish_float(std::size_t start, bool positive, Number& out, bool single, long long dec_exp) {
  const char* first = p_ + start;
  const char* last = p_ + i_;
  out.kind = Number::Kind::F64;
  if (single) {
    float f = 0;
    auto r = std::from_chars(first, last, f);
    if (r.ec == std::errc::result_out_of_range) {
      if (dec_exp > 0) return syntax(Code::NumberOutOfRange);
      f = positive ? 0.0f : -0.0f;
    } else if (std::isinf(f)) {
      return syntax(Code::NumberOutOfRange);
    }
    out.f = f;
    return true;
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    if (dec_exp > 0) return syntax(Code::NumberOutOfRange);
    d = positive ? 0.0 : -0.0;
  } else if (std::isinf(d)) {
    return syntax(Code::NumberOutOfRange);
  }
  out.f = d;
  return true;
}

// ---------------------------------------------------------------- containers

bool Reader::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    ++i_;
    return true;
  }
  if (c == ',') {
    ++i_;
    int c2 = skip_ws();
    return peek_syntax(c2 == ']' ? Code::TrailingComma : Code::TrailingCharacters);
  }
  if (c >= 0) return peek_syntax(Code::TrailingCharacters);
  return peek_syntax(Code::EofList);
}

bool Reader::end_map() {
  int c = skip_ws();
  if (c == '}') {
    ++i_;
    return true;
  }
  if (c == ',') return peek_syntax(Code::TrailingComma);
  if (c >= 0) return peek_syntax(Code::TrailingCharacters);
  return peek_syntax(Code::EofObject);
}

int Reader::before_item(bool& first, char close, Code missing_comma, Code eof, int& c) {
  c = skip_ws();
  if (c == close) return 0;
  if (c == ',' && !first) {
    ++i_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) {
      peek_syntax(missing_comma);
      return -1;
    }
    first = false;
  } else {
    peek_syntax(eof);
    return -1;
  }
  return 1;
}

int Reader::Seq::next() {
  int c = 0;
  if (int k = r.before_item(first, ']', Code::ExpectedListCommaOrEnd, Code::EofList, c); k <= 0) return k;
  if (c == ']') {
    r.peek_syntax(Code::TrailingComma);
    return -1;
  }
  if (c >= 0) return 1;
  r.peek_syntax(Code::EofValue);
  return -1;
}

int Reader::Map::next_key(std::string_view& key) {
  int c = 0;
  if (int k = r.before_item(first, '}', Code::ExpectedObjectCommaOrEnd, Code::EofObject, c); k <= 0) return k;
  if (c == '"') {
    ++r.i_;
    return r.parse_str(key) ? 1 : -1;
  }
  if (c == '}') {
    r.peek_syntax(Code::TrailingComma);
  } else if (c >= 0) {
    r.peek_syntax(Code::KeyMustBeString);
  } else {
    r.peek_syntax(Code::EofValue);
  }
  return -1;
}

bool Reader::Map::colon() {
  int c = r.skip_ws();
  if (c == ':') {
    ++r.i_;
    return true;
  }
  return r.peek_syntax(c >= 0 ? Code::ExpectedColon : Code::EofObject);
}

// ---------------------------------------------------------------- values

bool Reader::end() {
  if (skip_ws() >= 0) return peek_syntax(Code::TrailingCharacters);
  return true;
}

bool Reader::read_value(Value& out) {
  int c = skip_ws();
  switch (c) {
    case -1: return peek_syntax(Code::EofValue);
    case 'n':
      ++i_;
      if (!ident("ull")) return false;
      out = Value();
      return true;
    case 't':
      ++i_;
      if (!ident("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      ++i_;
      if (!ident("alse")) return false;
      out = Value(false);
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n;
      if (!number_at(c, n, false)) return false;
      switch (n.kind) {
        case Number::Kind::U64: out = Value(n.u); break;
        case Number::Kind::I64: out = Value(n.i); break;
        case Number::Kind::F64: out = Value(n.f); break;
      }
      return true;
    }
    case '"': {
      ++i_;
      std::string_view s;
      if (!parse_str(s)) return false;
      out = Value(std::string(s));
      return true;
    }
    case '[': return read_array(out);
    case '{': return read_object(out);
    default: return peek_syntax(Code::ExpectedValue);
  }
}

bool Reader::read_array(Value& out) {
  if (!enter()) return false;
  Array arr;
  if (!seq_body([&](Seq& s) {
        for (;;) {
          int k = s.next();
          if (k <= 0) return k == 0;
          if (!read_value(arr.emplace_back())) return false;
        }
      }))
    return false;
  out = Value(std::move(arr));
  return true;
}

bool Reader::read_object(Value& out) {
  if (!enter()) return false;
  std::vector<Object::Member> members;
  if (!map_body([&](Map& m) {
        std::string_view key;
        for (;;) {
          int k = m.next_key(key);
          if (k <= 0) return k == 0;
          auto& mem = members.emplace_back(std::string(key), Value());
          if (!m.colon()) return false;
          if (!read_value(mem.second)) return false;
        }
      }))
    return false;
  out = Value(Object::from_unsorted(std::move(members)));
  return true;
}

// A skipped member goes through the same grammar, messages and depth limit as a read one.
bool Reader::skip_value() {
  Value ignored;
  return read_value(ignored);
}

bool Reader::read_bool(bool& out, std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return peek_syntax(Code::EofValue);
  if (c == 't') {
    ++i_;
    if (!ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    ++i_;
    if (!ident("alse")) return false;
    out = false;
    return true;
  }
  return invalid_type_here(expected);
}

bool Reader::read_string_view(std::string_view& out, std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return peek_syntax(Code::EofValue);
  if (c == '"') {
    ++i_;
    return parse_str(out);
  }
  return invalid_type_here(expected);
}

bool Reader::read_string(std::string& out, std::string_view expected) {
  std::string_view v;
  if (!read_string_view(v, expected)) return false;
  out.assign(v.data(), v.size());
  return true;
}

bool Reader::read_number(Number& out, std::string_view expected, bool single_precision) {
  int c = skip_ws();
  if (c < 0) return peek_syntax(Code::EofValue);
  if (c == '-') {
    std::size_t start = i_++;
    return parse_number_after_sign(false, start, out, single_precision);
  }
  if (is_digit(c)) return parse_number_after_sign(true, i_, out, single_precision);
  return invalid_type_here(expected);
}

bool Reader::read_unit(std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return peek_syntax(Code::EofValue);
  if (c == 'n') {
    ++i_;
    return ident("ull");
  }
  return invalid_type_here(expected);
}

bool Reader::read_null(bool& was_null) {
  was_null = false;
  if (skip_ws() == 'n') {
    ++i_;
    if (!ident("ull")) return false;
    was_null = true;
  }
  return true;
}

bool Reader::read_enum_impl(bool (*pick)(void*, std::string_view), void* ctx) {
  int c = skip_ws();
  if (c == '{') {
    if (!enter()) return false;
    ++i_;
    std::string_view name;
    if (!read_string_view(name, "variant identifier")) return false;
    if (!pick(ctx, name)) {
      fix_position();
      return false;
    }
    Map m{*this};
    if (!m.colon()) return false;
    if (!read_unit("unit")) return false;
    leave();
    c = skip_ws();
    if (c == '}') {
      ++i_;
      return true;
    }
    return syntax(c >= 0 ? Code::ExpectedValue : Code::EofObject);
  }
  if (c == '"') {
    std::string_view name;
    if (!read_string_view(name, "variant identifier")) return false;
    if (!pick(ctx, name)) {
      fix_position();
      return false;
    }
    return true;
  }
  return peek_syntax(c >= 0 ? Code::ExpectedValue : Code::EofValue);
}

}  // namespace app_lib::json
