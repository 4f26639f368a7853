#include <charconv>
#include <cmath>
#include <array>
#include <cstring>

#include "json_io.h"

namespace app_lib::json {

namespace detail {

// Lays out the shortest digits of v: fixed notation for decimal exponents lo..hi, exponent
// notation otherwise ("e+" only when plus_sign).
template <class F>
void append_float_layout(std::string& out, F v, int lo, int hi, bool plus_sign) {
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  // The result is built in one small buffer and appended once.
  char r[64];
  char* w = r;
  if (*p == '-') {
    *w++ = '-';
    ++p;
  }
  char digits[32];
  int nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int e = 0;
  bool neg_e = p[1] == '-';
  for (const char* q = p + 2; q < end; ++q) e = e * 10 + (*q - '0');
  if (neg_e) e = -e;
  if (e >= lo && e <= hi) {
    if (e >= 0) {
      if (nd <= e + 1) {
        std::memcpy(w, digits, nd);
        w += nd;
        std::memset(w, '0', static_cast<std::size_t>(e + 1 - nd));
        w += e + 1 - nd;
        *w++ = '.';
        *w++ = '0';
      } else {
        std::memcpy(w, digits, e + 1);
        w += e + 1;
        *w++ = '.';
        std::memcpy(w, digits + e + 1, nd - (e + 1));
        w += nd - (e + 1);
      }
    } else {
      *w++ = '0';
      *w++ = '.';
      std::memset(w, '0', static_cast<std::size_t>(-e - 1));
      w += -e - 1;
      std::memcpy(w, digits, nd);
      w += nd;
    }
    out.append(r, w);
    return;
  }
  *w++ = digits[0];
  if (nd > 1) {
    *w++ = '.';
    std::memcpy(w, digits + 1, nd - 1);
    w += nd - 1;
  }
  *w++ = 'e';
  if (e < 0) {
    *w++ = '-';
    e = -e;
  } else if (plus_sign) {
    *w++ = '+';
  }
  w = std::to_chars(w, r + sizeof r, e).ptr;
  out.append(r, w);
}

// The layout used inside messages ("floating point `1e20`").
void append_message_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    append_float_layout(out, v, -5, 15, false);
  }
}

}  // namespace detail

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  detail::append_float_layout(out, v, -5, 15, true);
}

void append_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  detail::append_float_layout(out, v, -6, 12, true);
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

std::string format_f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

namespace {
// 0: plain; otherwise the character after the backslash ('u' for \u00XX).
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();
}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    // Eight bytes at a time while none of them needs an escape.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ULL;
      constexpr std::uint64_t high = 0x8080808080808080ULL;
      std::uint64_t ctrl = (w - ones * 0x20) & ~w;
      std::uint64_t q = w ^ (ones * '"');
      std::uint64_t quote = (q - ones) & ~q;
      std::uint64_t b = w ^ (ones * '\\');
      std::uint64_t bs = (b - ones) & ~b;
      if ((ctrl | quote | bs) & high) break;
      p += 8;
    }
    if (p >= end) break;
    char esc = kEscape[static_cast<unsigned char>(*p)];
    if (esc == 0) {
      ++p;
      continue;
    }
    out.append(run, p);
    char buf[6] = {'\\', esc, 0, 0, 0, 0};
    if (esc == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      buf[2] = '0';
      buf[3] = '0';
      buf[4] = hex[c >> 4];
      buf[5] = hex[c & 15];
      out.append(buf, 6);
    } else {
      out.append(buf, 2);
    }
    ++p;
    run = p;
  }
  out.append(run, end);
  out += '"';
}

Writer::Writer(bool pretty) : pretty_(pretty) { out_.reserve(128); }

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back()) {
    open_.back() = 0;
  } else {
    out_ += ',';
  }
  if (pretty_) newline_indent(open_.size());
}

void Writer::write_null() {
  before_value();
  out_ += "null";
}

void Writer::write_bool(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::write_u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::write_i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::write_f64(double v) {
  before_value();
  append_f64(out_, v);
}

void Writer::write_f32(float v) {
  before_value();
  append_f32(out_, v);
}

void Writer::write_string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  open_.push_back(1);
}

void Writer::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += ':';
  if (pretty_) out_ += ' ';
  after_key_ = true;
}

void Writer::end_object() {
  bool empty = open_.back();
  open_.pop_back();
  if (pretty_ && !empty) newline_indent(open_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  open_.push_back(1);
}

void Writer::end_array() {
  bool empty = open_.back();
  open_.pop_back();
  if (pretty_ && !empty) newline_indent(open_.size());
  out_ += ']';
}

namespace {
// Compact form of a whole value, without the writer's per-token bookkeeping.
void append_compact(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += v.get_bool() ? "true" : "false"; return;
    case Value::Type::U64: {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get_u64()).ptr);
      return;
    }
    case Value::Type::I64: {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get_i64()).ptr);
      return;
    }
    case Value::Type::F64: append_f64(out, v.get_f64()); return;
    case Value::Type::String: append_quoted(out, v.get_string()); return;
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& x : v.get_array()) {
        if (!first) out += ',';
        first = false;
        append_compact(out, x);
      }
      out += ']';
      return;
    }
    case Value::Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, x] : v.get_object()) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, k);
        out += ':';
        append_compact(out, x);
      }
      out += '}';
      return;
    }
  }
}
}  // namespace

void Writer::write_value(const Value& v) {
  if (!pretty_) {
    before_value();
    append_compact(out_, v);
    return;
  }
  switch (v.type()) {
    case Value::Type::Null: write_null(); return;
    case Value::Type::Bool: write_bool(v.get_bool()); return;
    case Value::Type::U64: write_u64(v.get_u64()); return;
    case Value::Type::I64: write_i64(v.get_i64()); return;
    case Value::Type::F64: write_f64(v.get_f64()); return;
    case Value::Type::String: write_string(v.get_string()); return;
    case Value::Type::Array:
      begin_array();
      for (const Value& x : v.get_array()) write_value(x);
      end_array();
      return;
    case Value::Type::Object:
      begin_object();
      for (const auto& [k, x] : v.get_object()) {
        key(k);
        write_value(x);
      }
      end_object();
      return;
  }
}

}  // namespace app_lib::json
