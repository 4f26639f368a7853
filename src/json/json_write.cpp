#include <charconv>
#include <cmath>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/text_util.h"
#include "json/json_io.h"

namespace app_lib::json {

namespace detail {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Eight digits of v < 10^8, leading zeros included, in 32-bit steps.
inline void put_8_digits(char* w, std::uint32_t v) {
  const std::uint32_t hi = v / 10000, lo = v % 10000;
  std::memcpy(w, kDigitPairs + 2 * (hi / 100), 2);
  std::memcpy(w + 2, kDigitPairs + 2 * (hi % 100), 2);
  std::memcpy(w + 4, kDigitPairs + 2 * (lo / 100), 2);
  std::memcpy(w + 6, kDigitPairs + 2 * (lo % 100), 2);
}

inline int count_digits(std::uint64_t v) {
  static constexpr std::uint64_t kPow10[] = {1ull,
                                             10ull,
                                             100ull,
                                             1000ull,
                                             10000ull,
                                             100000ull,
                                             1000000ull,
                                             10000000ull,
                                             100000000ull,
                                             1000000000ull,
                                             10000000000ull,
                                             100000000000ull,
                                             1000000000000ull,
                                             10000000000000ull,
                                             100000000000000ull,
                                             1000000000000000ull,
                                             10000000000000000ull,
                                             100000000000000000ull,
                                             1000000000000000000ull,
                                             10000000000000000000ull};
  const int approx = (64 - __builtin_clzll(v | 1)) * 1233 >> 12;  // floor(log10) or one more
  return approx + 1 - (v < kPow10[approx]);
}

// The shortest digits of a double that is a short decimal (coordinates, scores, amounts: at most
// twelve digits after the point, fewer than 14 digits in all), found without Dragonbox. At the
// largest k that keeps v * 10^k below 10^14, at most one decimal of k places reads back as v, and
// it is the integer r nearest v * 10^k when r / 10^k == v (exactly what reading "r e-k" does); any
// shorter decimal that reads back as v is r without some of its trailing zeros.
// False leaves it to Dragonbox.
inline bool short_decimal(double v, std::uint64_t& significand, int& exponent) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
  constexpr double kRound = 0x1p52;  // adding and taking it away rounds to an integer below 2^52
  int k = 12;
  while (k >= 0 && !(v * kPow10[k] < 1e14)) --k;
  if (k < 0) return false;
  const double r = (v * kPow10[k] + kRound) - kRound;
  if (r == 0 || r / kPow10[k] != v) return false;
  // Fewer than 15 trailing zeros: taken off 8, 4, 2 and 1 at a time.
  auto n = static_cast<std::uint64_t>(r);
  int zeros = 0;
  if (n % 100000000 == 0) n /= 100000000, zeros += 8;
  if (n % 10000 == 0) n /= 10000, zeros += 4;
  if (n % 100 == 0) n /= 100, zeros += 2;
  if (n % 10 == 0) n /= 10, zeros += 1;
  significand = n;
  exponent = zeros - k;
  return true;
}

// Lays out the shortest digits of v: fixed notation for decimal exponents lo..hi, exponent
// notation otherwise ("e+" only when plus_sign).
// Writes at w (at least 64 bytes free) and returns the end. Pieces are copied in fixed 16- and
// 24-byte moves past what they need (the room and the digit buffer allow it) rather than by
// copies of variable length.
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
  std::uint64_t sig = 0;
  int exp10 = 0;
  bool found = false;
  if constexpr (std::is_same_v<F, double>) found = short_decimal(v, sig, exp10);
  if (!found) {
    const auto dec = fmt::detail::dragonbox::to_decimal(v);
    sig = dec.significand;
    exp10 = dec.exponent;
  }
  // The significand (at most 17 digits) right-aligned at buf + 24, 24 readable bytes after any
  // start.
  char buf[64];
  std::memset(buf + 24, '0', 40);
  put_8_digits(buf + 16, static_cast<std::uint32_t>(sig % 100000000));
  if (sig >= 100000000) {
    put_8_digits(buf + 8, static_cast<std::uint32_t>(sig / 100000000 % 100000000));
    put_8_digits(buf, static_cast<std::uint32_t>(sig / 10000000000000000ull));
  }
  const int nd0 = count_digits(sig);
  const char* digits = buf + 24 - nd0;
  int nd = nd0;
  int e = exp10 + nd0 - 1;
  while (nd > 1 && digits[nd - 1] == '0') --nd;  // "100" is the digit 1 two places up
  if (e >= lo && e <= hi) {
    if (e >= 0) {
      // Integer part (e + 1 <= 16 digits: those past nd read as zeros), then the rest or ".0".
      std::memcpy(w, digits, 16);
      if (nd <= e + 1) {
        w += e + 1;
        std::memcpy(w, ".0", 2);
        return w + 2;
      }
      w += e + 1;
      *w++ = '.';
      std::memcpy(w, digits + e + 1, 16);
      return w + (nd - (e + 1));
    }
    // 0.000ddd: at most eight zeros after the point (lo >= -9).
    std::memcpy(w, "0.00000000", 10);
    w += 1 - e;
    std::memcpy(w, digits, 24);
    return w + nd;
  }
  *w++ = digits[0];
  if (nd > 1) {
    *w++ = '.';
    std::memcpy(w, digits + 1, 16);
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

#if defined(__SSE2__)
// Bytes that need more than a copy: controls, the quote, the backslash, and (as negative signed
// bytes) everything from 0x80 up.
inline int special_bytes(__m128i v) {
  const __m128i hit = _mm_or_si128(
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return _mm_movemask_epi8(hit);
}

// Fewer than 16 bytes from p to end, at least four: the two overlapping words at p and at the end
// are stored whole when neither holds a byte to treat.
inline bool copy_plain_tail(const char* p, const char* end, char* w) {
  const std::size_t n = static_cast<std::size_t>(end - p);
  if (n >= 8) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 8));
    if (special_bytes(_mm_unpacklo_epi64(a, b))) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w), a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w + n - 8), b);
    return true;
  }
  std::int32_t a, b;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, end - 4, 4);
  if (special_bytes(_mm_setr_epi32(a, b, 0x20202020, 0x20202020))) return false;
  std::memcpy(w, &a, 4);
  std::memcpy(w + n - 4, &b, 4);
  return true;
}
#endif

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
  for (;;) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      if (const int bits = special_bytes(v)) {
        const int n = __builtin_ctz(static_cast<unsigned>(bits));
        p += n;
        w += n;
        break;
      }
      p += 16;
      w += 16;
    }
    // A short string or the tail of a long one.
    if (const std::size_t left = static_cast<std::size_t>(end - p);
        left >= 4 && left < 16 && copy_plain_tail(p, end, w)) {
      w += left;
      break;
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
