#include <charconv>
#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>

#include "base/text_util.h"
#include "json/json_io.h"

namespace app_lib::json {

namespace detail {

// Lays out the shortest digits of v: fixed notation for decimal exponents lo..hi, exponent
// notation otherwise ("e+" only when plus_sign).
// Writes at w (at least 40 bytes free) and returns the end.
template <class F>
char* layout_float(char* w, F v, int lo, int hi, bool plus_sign) {
  if (v == 0) {
    if (std::signbit(v)) *w++ = '-';
    std::memcpy(w, "0.0", 3);
    return w + 3;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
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
    return w;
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
  return std::to_chars(w, w + 8, e).ptr;
}

template <class F>
void append_float_layout(std::string& out, F v, int lo, int hi, bool plus_sign) {
  char r[64];
  out.append(r, layout_float(r, v, lo, hi, plus_sign));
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
// Compact form of a whole value straight into the buffer's storage: the string is grown
// ahead and cut to the written length at the end, so each token costs no append call.
class Sink {
 public:
  explicit Sink(std::string& s) : s_(s), len_(s.size()) {}
  ~Sink() { s_.resize(len_); }
  char* room(std::size_t n) {
    if (len_ + n > s_.size()) s_.resize(std::max(len_ + n, s_.size() * 2));
    return s_.data() + len_;
  }
  void done(char* end) { len_ = static_cast<std::size_t>(end - s_.data()); }
  void put(char c) { *room(1) = c, ++len_; }
  void put(const char* t, std::size_t n) {
    std::memcpy(room(n), t, n);
    len_ += n;
  }

 private:
  std::string& s_;
  std::size_t len_;
};

// Bytes copied as they are: ASCII that needs no escape.
bool plain_ascii(unsigned char c) { return c < 0x80 && kEscape[c] == 0; }

// Eight bytes at a time while none needs an escape or is outside ASCII.
const char* skip_plain_words(const char* p, const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t ctrl = (w - ones * 0x20) & ~w;
    std::uint64_t q = w ^ (ones * '"');
    std::uint64_t quote = (q - ones) & ~q;
    std::uint64_t b = w ^ (ones * '\\');
    std::uint64_t bs = (b - ones) & ~b;
    if ((ctrl | quote | bs | w) & high) break;
    p += 8;
  }
  return p;
}

// The one quoting rule of the writers. Text from outside may hold invalid UTF-8; the document
// never does, or its own reader would refuse it: each byte that starts no valid sequence is
// written as U+FFFD.
void put_quoted(Sink& k, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  char* w = k.room(s.size() + 2);
  *w++ = '"';
  for (;;) {
    const char* run = p;
    for (;;) {
      p = skip_plain_words(p, end);
      if (p == end) break;
      const auto c = static_cast<unsigned char>(*p);
      if (plain_ascii(c)) {
        ++p;
        continue;
      }
      if (c < 0x80) break;
      const std::size_t len = text_util::utf8_len(s, static_cast<std::size_t>(p - s.data()));
      if (len == 0) break;
      p += len;
    }
    std::memcpy(w, run, static_cast<std::size_t>(p - run));
    w += p - run;
    if (p == end) break;
    // An escape or a replacement: up to six bytes for one input byte, plus what is left and the quote.
    k.done(w);
    w = k.room(6 + static_cast<std::size_t>(end - p) + 1);
    const auto c = static_cast<unsigned char>(*p);
    ++p;
    if (c >= 0x80) {
      std::memcpy(w, "\xEF\xBF\xBD", 3);
      w += 3;
      continue;
    }
    const char esc = kEscape[c];
    *w++ = '\\';
    *w++ = esc;
    if (esc == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      *w++ = '0';
      *w++ = '0';
      *w++ = hex[c >> 4];
      *w++ = hex[c & 15];
    }
  }
  *w++ = '"';
  k.done(w);
}

void put_compact(Sink& k, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: k.put("null", 4); return;
    case Value::Type::Bool:
      if (v.get_bool()) {
        k.put("true", 4);
      } else {
        k.put("false", 5);
      }
      return;
    case Value::Type::U64: {
      char* w = k.room(24);
      k.done(std::to_chars(w, w + 24, v.get_u64()).ptr);
      return;
    }
    case Value::Type::I64: {
      char* w = k.room(24);
      k.done(std::to_chars(w, w + 24, v.get_i64()).ptr);
      return;
    }
    case Value::Type::F64: {
      double d = v.get_f64();
      if (!std::isfinite(d)) {
        k.put("null", 4);
        return;
      }
      char* w = k.room(64);
      k.done(detail::layout_float(w, d, -5, 15, true));
      return;
    }
    case Value::Type::String: put_quoted(k, v.get_string()); return;
    case Value::Type::Array: {
      k.put('[');
      bool first = true;
      for (const Value& x : v.get_array()) {
        if (!first) k.put(',');
        first = false;
        put_compact(k, x);
      }
      k.put(']');
      return;
    }
    case Value::Type::Object: {
      k.put('{');
      bool first = true;
      for (const auto& [key, x] : v.get_object()) {
        if (!first) k.put(',');
        first = false;
        put_quoted(k, key);
        k.put(':');
        put_compact(k, x);
      }
      k.put('}');
      return;
    }
  }
}

void append_compact(std::string& out, const Value& v) {
  Sink k(out);
  put_compact(k, v);
}
}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  Sink k(out);
  put_quoted(k, s);
}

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
