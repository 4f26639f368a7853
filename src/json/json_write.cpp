#include <charconv>
#include <cmath>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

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
  // The shortest digits that read back as v and the decimal exponent of the first one: {fmt}'s
  // Dragonbox, several times quicker than the standard library's to_chars for this, and the one
  // cost of writing a record full of coordinates.
  static_assert(FMT_VERSION >= 90000 && FMT_VERSION < 120000, "fmt::detail::dragonbox::to_decimal as of fmt 9");
  if (std::signbit(v)) {
    *w++ = '-';
    v = -v;
  }
  const auto dec = fmt::detail::dragonbox::to_decimal(v);
  char digits[32];
  const int nd0 = static_cast<int>(std::to_chars(digits, digits + sizeof digits, dec.significand).ptr - digits);
  int nd = nd0;
  int e = dec.exponent + nd0 - 1;
  while (nd > 1 && digits[nd - 1] == '0') --nd;  // "100" is the digit 1 two places up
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

Writer::Writer(bool pretty) : pretty_(pretty) {}

void Writer::Free::operator()(char* p) const noexcept { std::free(p); }

void Writer::grow(std::size_t n) {
  // realloc: no zero fill, and the last block of the heap grows in place.
  const std::size_t cap = std::max({len_ + n, cap_ * 2, std::size_t(256)});
  char* p = static_cast<char*>(std::realloc(buf_.get(), cap));
  if (!p) throw std::bad_alloc();
  (void)buf_.release();
  buf_.reset(p);
  cap_ = cap;
}

const std::string& Writer::text() const {
  text_.assign(buf_.get() ? buf_.get() : "", len_);
  return text_;
}

std::string Writer::take() {
  std::string out(buf_.get() ? buf_.get() : "", len_);
  buf_.reset();
  cap_ = len_ = 0;
  return out;
}

void Writer::put(std::string_view s) {
  std::memcpy(room(s.size()), s.data(), s.size());
  len_ += s.size();
}

void Writer::newline_indent(std::size_t depth) {
  char* w = room(1 + depth * 2);
  *w++ = '\n';
  std::memset(w, ' ', depth * 2);
  done(w + depth * 2);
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
    put(',');
  }
  if (pretty_) newline_indent(open_.size());
}

void Writer::write_null() {
  before_value();
  put("null");
}

void Writer::write_bool(bool b) {
  before_value();
  put(b ? std::string_view("true") : std::string_view("false"));
}

void Writer::write_u64(std::uint64_t v) {
  before_value();
  char* w = room(24);
  done(std::to_chars(w, w + 24, v).ptr);
}

void Writer::write_i64(std::int64_t v) {
  before_value();
  char* w = room(24);
  done(std::to_chars(w, w + 24, v).ptr);
}

void Writer::write_f64(double v) {
  before_value();
  if (!std::isfinite(v)) return put("null");
  char* w = room(64);
  done(detail::layout_float(w, v, -5, 15, true));
}

void Writer::write_f32(float v) {
  before_value();
  if (!std::isfinite(v)) return put("null");
  char* w = room(64);
  done(detail::layout_float(w, v, -6, 12, true));
}

void Writer::begin_object() {
  before_value();
  put('{');
  open_.push_back(1);
}

void Writer::end_object() {
  bool empty = open_.back();
  open_.pop_back();
  if (pretty_ && !empty) newline_indent(open_.size());
  put('}');
}

void Writer::begin_array() {
  before_value();
  put('[');
  open_.push_back(1);
}

void Writer::end_array() {
  bool empty = open_.back();
  open_.pop_back();
  if (pretty_ && !empty) newline_indent(open_.size());
  put(']');
}

namespace {
// Bytes copied as they are: ASCII that needs no escape.
bool plain_ascii(unsigned char c) { return c < 0x80 && kEscape[c] == 0; }

// The length of the valid UTF-8 sequence at p, 0 when none starts there; the two-byte sequences
// of Latin and Cyrillic text without a call.
std::size_t utf8_sequence(std::string_view s, const char* p) {
  const auto c = static_cast<unsigned char>(p[0]);
  if (c >= 0xC2 && c <= 0xDF && p + 1 < s.data() + s.size() && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80)
    return 2;
  return text_util::utf8_len(s, static_cast<std::size_t>(p - s.data()));
}

// The one quoting rule of the writers. Text from outside may hold invalid UTF-8; the document
// never does, or its own reader would refuse it: each byte that starts no valid sequence is
// written as U+FFFD.
//
// Plain bytes are scanned and copied in one pass, sixteen at a time where SSE2 is there: each block
// is stored whole and the write position moves only past its plain bytes, so the room asked for
// keeps sixteen bytes of slack.
template <class Sink>
void put_quoted(Sink& k, std::string_view s) {
  constexpr std::size_t kSlack = 16;
  const char* p = s.data();
  const char* end = p + s.size();
  char* w = k.room(s.size() + 2 + kSlack);
  *w++ = '"';
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
#endif
  for (;;) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      // A signed compare: bytes from 0x80 up are negative, so one test finds controls and non-ASCII.
      const __m128i hit =
          _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (const int bits = _mm_movemask_epi8(hit)) {
        const int n = __builtin_ctz(static_cast<unsigned>(bits));
        p += n;
        w += n;
        break;
      }
      p += 16;
      w += 16;
    }
#endif
    while (p < end && plain_ascii(static_cast<unsigned char>(*p))) *w++ = *p++;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      if (const std::size_t len = utf8_sequence(s, p)) {
        for (std::size_t i = 0; i < len; ++i) *w++ = *p++;
        continue;
      }
    }
    // An escape or a replacement: up to six bytes for one input byte, plus what is left, the
    // quote and the slack.
    k.done(w);
    w = k.room(6 + static_cast<std::size_t>(end - p) + 1 + kSlack);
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

template <class Sink>
void put_compact(Sink& k, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: k.put("null"); return;
    case Value::Type::Bool:
      if (v.get_bool()) {
        k.put("true");
      } else {
        k.put("false");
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
        k.put("null");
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

}  // namespace

void Writer::write_string(std::string_view s) {
  before_value();
  put_quoted(*this, s);
}

void Writer::key(std::string_view k) {
  before_value();
  put_quoted(*this, k);
  if (pretty_) {
    put(": ");
  } else {
    put(':');
  }
  after_key_ = true;
}

void Writer::write_value(const Value& v) {
  if (!pretty_) {
    before_value();
    put_compact(*this, v);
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
