#pragma once
// Low-level JSON text reader and writer. Record code normally goes through json.h; custom
// readers and writers of a member or a type use these directly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_error.h"
#include "json/json_value.h"

namespace app_lib::json {

// ---------------------------------------------------------------- numbers as text

// Float layout: shortest round-trip digits; fixed notation for decimal exponents -5..15 (double)
// or -6..12 (single) with ".0" on integral values, "e+"/"e-" otherwise; non-finite gives null.
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);

// ---------------------------------------------------------------- writer

// Builds one document in one growable buffer, compact or pretty (two-space indentation). Callers
// pair begin/end calls; keys only inside objects. The buffer is the document's one sink: it grows
// ahead by doubling (never zero-filled) and every token is written into its spare room, so
// writing costs linear time in the document's size whatever the mix of tokens.
class Writer {
 public:
  explicit Writer(bool pretty = false);

  void write_null();
  void write_bool(bool b);
  void write_u64(std::uint64_t v);
  void write_i64(std::int64_t v);
  void write_f64(double v);
  void write_f32(float v);
  void write_string(std::string_view s);
  void write_value(const Value& v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // The document so far.
  const std::string& text() const;
  std::string take();

  // The sink interface of the token writers: room for n more bytes at the end, then the end of
  // what was written there.
  char* room(std::size_t n) {
    if (n > cap_ - len_) grow(n);
    return buf_.get() + len_;
  }
  void done(char* end) noexcept { len_ = static_cast<std::size_t>(end - buf_.get()); }
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(std::string_view s);

 private:
  struct Free {
    void operator()(char* p) const noexcept;
  };
  void grow(std::size_t n);
  void before_value();
  void newline_indent(std::size_t depth);

  std::unique_ptr<char, Free> buf_;  // written bytes, then spare room
  std::size_t cap_ = 0;
  std::size_t len_ = 0;
  mutable std::string text_;        // what text() answers
  std::vector<std::uint8_t> open_;  // per open container: 1 while nothing was written in it
  bool pretty_;
  bool after_key_ = false;
};

// ---------------------------------------------------------------- reader

struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Strict RFC 8259 reader over UTF-8 text. Each read_* consumes one JSON value and returns
// false on failure with error() set. Syntax errors carry their position at once; errors
// raised by visitors through fail() get the position where the enclosing value ends.
class Reader {
 public:
  explicit Reader(std::string_view input) : p_(input.data()), n_(input.size()) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  struct Seq {
    Reader& r;
    bool first = true;
    // 1: an element follows (read it with any read_*), 0: the array ends, -1: error.
    int next();
  };
  struct Map {
    Reader& r;
    bool first = true;
    // 1: a key was read into key (valid until the next read), 0: the object ends, -1: error.
    int next_key(std::string_view& key);
    // The ':' between a key and its value.
    bool colon();
  };

  // Only whitespace may follow the document ("trailing characters").
  bool end();
  // Bytes consumed so far.
  std::size_t offset() const noexcept { return i_; }

  bool read_value(Value& out);
  bool skip_value();
  bool read_bool(bool& out, std::string_view expected = "a boolean");
  bool read_string(std::string& out, std::string_view expected = "a string");
  // View of the string valid until the next read.
  bool read_string_view(std::string_view& out, std::string_view expected = "a string");
  // Any number; single precision parses fractions and exponents straight to float.
  bool read_number(Number& out, std::string_view expected, bool single_precision = false);
  bool read_unit(std::string_view expected = "unit");
  // For optional values: consumes `null` and sets was_null, or leaves the value in place.
  bool read_null(bool& was_null);

  template <class F>  // bool visit(Seq&)
  bool read_seq(std::string_view expected, F&& visit);
  template <class F>  // bool visit(Map&)
  bool read_map(std::string_view expected, F&& visit);
  template <class FS, class FM>  // bool visit_seq(Seq&), bool visit_map(Map&)
  bool read_struct(std::string_view expected, FS&& visit_seq, FM&& visit_map);
  // A data-less enumeration: a string naming the variant, or {"<variant>": null}.
  // pick(std::string_view name) -> bool, failing through fail().
  template <class F>
  bool read_enum(F&& pick);

  // Raises an error positioned where the value just read ends. Always returns false.
  bool fail_here(Error e) {
    err_ = std::move(e);
    fix_position();
    return false;
  }
  // Raises a visitor error (no position yet). Always returns false.
  bool fail(Error e) {
    err_ = std::move(e);
    return false;
  }
  const Error& error() const noexcept { return err_; }
  Error take_error() noexcept { return std::move(err_); }

 private:
  enum class Code : std::uint8_t;

  int skip_ws() noexcept {
    while (i_ < n_) {
      unsigned char c = static_cast<unsigned char>(p_[i_]);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i_;
        continue;
      }
      return c;
    }
    return -1;
  }
  // Before each element or member: 0 at the container's end, 1 when one follows (c holds its first
  // character), -1 on a syntax error.
  int before_item(bool& first, char close, Code missing_comma, Code eof, int& c);
  bool syntax(Code c);       // at the last consumed character
  bool peek_syntax(Code c);  // at the next character
  void fix_position();
  bool invalid_type_here(std::string_view expected);
  bool read_array(Value& out);  // read_value's containers, after their opening bracket is seen
  bool read_object(Value& out);
  bool enter();
  void leave() noexcept { ++depth_left_; }
  bool end_seq();
  bool end_map();
  bool ident(const char* rest);
  bool parse_str(std::string_view& out);
  bool parse_escape();
  bool hex4(std::uint32_t& out);
  bool number_at(int c, Number& out, bool single);
  bool parse_number_after_sign(bool positive, std::size_t start, Number& out, bool single);
  bool finish_float(std::size_t start, bool positive, Number& out, bool single, long long dec_exp);
  bool read_enum_impl(bool (*pick)(void*, std::string_view), void* ctx);
  template <class F>
  bool seq_body(F&& visit);
  template <class F>
  bool map_body(F&& visit);

  const char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_left_ = 128;
  std::string scratch_;
  Error err_;
};

template <class F>
bool Reader::seq_body(F&& visit) {
  // '[' is next; depth checked by the caller.
  ++i_;
  Seq s{*this};
  bool ok = visit(s);
  leave();
  if (!ok) {
    Error keep = std::move(err_);
    end_seq();
    err_ = std::move(keep);
    fix_position();
    return false;
  }
  return end_seq();
}

template <class F>
bool Reader::map_body(F&& visit) {
  ++i_;
  Map m{*this};
  bool ok = visit(m);
  leave();
  if (!ok) {
    Error keep = std::move(err_);
    end_map();
    err_ = std::move(keep);
    fix_position();
    return false;
  }
  return end_map();
}

template <class F>
bool Reader::read_seq(std::string_view expected, F&& visit) {
  int c = skip_ws();
  if (c == '[') {
    if (!enter()) return false;
    return seq_body(visit);
  }
  return invalid_type_here(expected);
}

template <class F>
bool Reader::read_map(std::string_view expected, F&& visit) {
  int c = skip_ws();
  if (c == '{') {
    if (!enter()) return false;
    return map_body(visit);
  }
  return invalid_type_here(expected);
}

template <class FS, class FM>
bool Reader::read_struct(std::string_view expected, FS&& visit_seq, FM&& visit_map) {
  int c = skip_ws();
  if (c == '[') {
    if (!enter()) return false;
    return seq_body(visit_seq);
  }
  if (c == '{') {
    if (!enter()) return false;
    return map_body(visit_map);
  }
  return invalid_type_here(expected);
}

template <class F>
bool Reader::read_enum(F&& pick) {
  using Fn = std::remove_reference_t<F>;
  return read_enum_impl([](void* ctx, std::string_view name) { return (*static_cast<Fn*>(ctx))(name); },
                        const_cast<void*>(static_cast<const void*>(&pick)));
}

}  // namespace app_lib::json
