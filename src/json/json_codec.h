#pragma once
// Codecs: how one C++ type is read from text, read from a generic value and written.
// Records and data-less enumerations are described by tables (see json.h for the usage).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json_io.h"

namespace app_lib::json {

// Primary template: specialise it for a type with its own JSON form. A codec provides
//   static bool read(Reader&, T&);                 // from text
//   static bool read(const Value&, T&, Error&);    // from an already parsed value
//   static void write(Writer&, const T&);
template <class T>
struct Codec;

// ---------------------------------------------------------------- scalars

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static bool read(const Value& v, bool& out, Error& e) {
    if (!v.is_bool()) {
      e = err::invalid_type(err::found_value(v), "a boolean");
      return false;
    }
    out = v.get_bool();
    return true;
  }
  static void write(Writer& w, bool b) { w.write_bool(b); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static bool read(const Value& v, std::string& out, Error& e) {
    if (!v.is_string()) {
      e = err::invalid_type(err::found_value(v), "a string");
      return false;
    }
    out = v.get_string();
    return true;
  }
  static void write(Writer& w, const std::string& s) { w.write_string(s); }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Narrows a read number to I, or describes why it does not fit.
template <class I>
bool number_to_int(const Number& n, I& out, Error& e) {
  constexpr std::string_view name = int_name<I>();
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return true;
      }
      e = err::invalid_value(err::found_unsigned(n.u), name);
      return false;
    case Number::Kind::I64:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          out = static_cast<I>(n.i);
          return true;
        }
      } else if (n.i >= 0) {  // "-0"
        out = 0;
        return true;
      }
      e = err::invalid_value(err::found_signed(n.i), name);
      return false;
    case Number::Kind::F64: break;
  }
  e = err::invalid_type(err::found_float(n.f), name);
  return false;
}

bool value_to_number(const Value& v, Number& n);
}  // namespace detail

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct Codec<I> {
  static bool read(Reader& r, I& out) {
    Number n;
    if (!r.read_number(n, detail::int_name<I>())) return false;
    Error e;
    if (!detail::number_to_int(n, out, e)) return r.fail_here(std::move(e));
    return true;
  }
  static bool read(const Value& v, I& out, Error& e) {
    Number n;
    if (!detail::value_to_number(v, n)) {
      e = err::invalid_type(err::found_value(v), detail::int_name<I>());
      return false;
    }
    return detail::number_to_int(n, out, e);
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.write_i64(v);
    } else {
      w.write_u64(v);
    }
  }
};

template <class F>
requires std::is_floating_point_v<F>
struct Codec<F> {
  static constexpr bool single = std::is_same_v<F, float>;
  static constexpr std::string_view name = single ? "f32" : "f64";
  static F from(const Number& n) {
    switch (n.kind) {
      case Number::Kind::U64: return static_cast<F>(n.u);
      case Number::Kind::I64: return static_cast<F>(n.i);
      case Number::Kind::F64: break;
    }
    return static_cast<F>(n.f);
  }
  static bool read(Reader& r, F& out) {
    Number n;
    if (!r.read_number(n, name, single)) return false;
    out = from(n);
    return true;
  }
  static bool read(const Value& v, F& out, Error& e) {
    Number n;
    if (!detail::value_to_number(v, n)) {
      e = err::invalid_type(err::found_value(v), name);
      return false;
    }
    out = from(n);
    // A parsed value holds a finite double; one beyond the float range is refused as the text
    // reader refuses it, never taken as infinity.
    if (std::isinf(out)) {
      e = Error("number out of range");
      return false;
    }
    return true;
  }
  static void write(Writer& w, F v) {
    if constexpr (single) {
      w.write_f32(v);
    } else {
      w.write_f64(static_cast<double>(v));
    }
  }
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return r.read_value(out); }
  static bool read(const Value& v, Value& out, Error&) {
    out = v;
    return true;
  }
  static void write(Writer& w, const Value& v) { w.write_value(v); }
};

// ---------------------------------------------------------------- containers

// Optional value: null (or an absent member) gives none. C reads the inner type.
template <class T, class C = Codec<T>>
struct OptionalCodec {
  static constexpr bool is_optional = true;
  static bool read(Reader& r, std::optional<T>& out) {
    bool was_null = false;
    if (!r.read_null(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    return C::read(r, out.emplace());
  }
  static bool read(const Value& v, std::optional<T>& out, Error& e) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return C::read(v, out.emplace(), e);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.write_null();
    }
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// List: a JSON array in list order. C reads the element type.
template <class T, class C = Codec<T>>
struct ListCodec {
  static bool read(Reader& r, std::vector<T>& out) {
    out.clear();
    return r.read_seq("a sequence", [&](Reader::Seq& s) {
      for (;;) {
        int k = s.next();
        if (k <= 0) return k == 0;
        if (!C::read(r, out.emplace_back())) return false;
      }
    });
  }
  static bool read(const Value& v, std::vector<T>& out, Error& e) {
    if (!v.is_array()) {
      e = err::invalid_type(err::found_value(v), "a sequence");
      return false;
    }
    const Array& a = v.get_array();
    out.clear();
    out.reserve(a.size());
    for (const Value& x : a)
      if (!C::read(x, out.emplace_back(), e)) return false;
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& x : v) C::write(w, x);
    w.end_array();
  }
};
template <class T, class A>
struct Codec<std::vector<T, A>> : ListCodec<T> {};

// Fixed-length array: exactly N elements.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static const std::string& expected() {
    static const std::string s = "an array of length " + std::to_string(N);
    return s;
  }
  static bool read(Reader& r, std::array<T, N>& out) {
    return r.read_seq(expected(), [&](Reader::Seq& s) {
      for (std::size_t i = 0; i < N; ++i) {
        int k = s.next();
        if (k < 0) return false;
        if (k == 0) return r.fail(err::invalid_length(i, expected()));
        if (!Codec<T>::read(r, out[i])) return false;
      }
      return true;
    });
  }
  static bool read(const Value& v, std::array<T, N>& out, Error& e) {
    if (!v.is_array()) {
      e = err::invalid_type(err::found_value(v), expected());
      return false;
    }
    const Array& a = v.get_array();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= a.size()) {
        e = err::invalid_length(i, expected());
        return false;
      }
      if (!Codec<T>::read(a[i], out[i], e)) return false;
    }
    if (a.size() > N) {
      e = err::invalid_length(a.size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& x : v) Codec<T>::write(w, x);
    w.end_array();
  }
};

// Map with text keys: a JSON object; a key given twice keeps its last value.
template <class M, class C = Codec<typename M::mapped_type>>
struct MapCodec {
  using T = typename M::mapped_type;
  static bool read(Reader& r, M& out) {
    out.clear();
    return r.read_map("a map", [&](Reader::Map& m) {
      std::string_view key;
      for (;;) {
        int k = m.next_key(key);
        if (k <= 0) return k == 0;
        std::string owned(key);
        if (!m.colon()) return false;
        T value{};
        if (!C::read(r, value)) return false;
        out.insert_or_assign(std::move(owned), std::move(value));
      }
    });
  }
  static bool read(const Value& v, M& out, Error& e) {
    if (!v.is_object()) {
      e = err::invalid_type(err::found_value(v), "a map");
      return false;
    }
    out.clear();
    for (const auto& [k, x] : v.get_object()) {
      T value{};
      if (!C::read(x, value, e)) return false;
      out.insert_or_assign(k, std::move(value));
    }
    return true;
  }
  static void write(Writer& w, const M& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      C::write(w, x);
    }
    w.end_object();
  }
};
template <class T, class Cmp, class A>
struct Codec<std::map<std::string, T, Cmp, A>> : MapCodec<std::map<std::string, T, Cmp, A>> {};
template <class T, class H, class Eq, class A>
struct Codec<std::unordered_map<std::string, T, H, Eq, A>> : MapCodec<std::unordered_map<std::string, T, H, Eq, A>> {};

// For a custom type whose reader decides on the whole value (for example a value of several
// accepted shapes): text is first read into a generic value. Derive from it, define
// read(const Value&, T&, Error&) and write, and add `using ValueReadCodec<...>::read;`.
template <class T, class Derived>
struct ValueReadCodec {
  static bool read(Reader& r, T& out) {
    Value v;
    if (!r.read_value(v)) return false;
    Error e;
    if (!Derived::read(v, out, e)) return r.fail(std::move(e));
    return true;
  }
};

// ---------------------------------------------------------------- record tables

struct NoDefault {};
struct InitDefault {};  // the member keeps the value of a default-constructed record
template <class F>
struct FnDefault {
  F make;
};

enum Omit : std::uint8_t { kOmitNone = 1, kOmitEmpty = 2, kOmitFalse = 4 };

template <class R, class M, class C = Codec<M>, class D = NoDefault>
struct Field {
  using record_type = R;
  using member_type = M;
  using codec = C;
  using default_type = D;

  std::string_view name;
  M R::*member;
  D dflt{};
  std::uint8_t omit = 0;

  // A missing member (object form) or a missing trailing element (array form) takes the
  // member's value in a default-constructed record, or make().
  constexpr Field<R, M, C, InitDefault> or_default() const { return {name, member, {}, omit}; }
  template <class F>
  constexpr Field<R, M, C, FnDefault<F>> or_default(F make) const {
    return {name, member, {make}, omit};
  }
  // Writers leave the member out when it is an absent optional / an empty list / false.
  constexpr Field skip_if_none() const { return with_omit(kOmitNone); }
  constexpr Field skip_if_empty() const { return with_omit(kOmitEmpty); }
  constexpr Field skip_if_false() const { return with_omit(kOmitFalse); }
  // Reads and writes this member with another codec.
  template <class C2>
  constexpr Field<R, M, C2, D> with() const {
    return {name, member, dflt, omit};
  }

 private:
  constexpr Field with_omit(std::uint8_t o) const {
    Field f = *this;
    f.omit = static_cast<std::uint8_t>(f.omit | o);
    return f;
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return {name, member};
}

template <class R, class... F>
struct RecordDesc {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class R, class... F>
constexpr RecordDesc<R, F...> record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>{fields...}};
}

template <class E>
struct Variant {
  E value;
  std::string_view name;
};

template <class E, std::size_t N>
struct EnumDesc {
  std::string_view name;
  std::array<Variant<E>, N> variants;
};

template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(std::string_view name, const Variant<E> (&variants)[N]) {
  EnumDesc<E, N> d{name, {}};
  for (std::size_t i = 0; i < N; ++i) d.variants[i] = variants[i];
  return d;
}

template <class T>
concept TableRecord = requires {
  json_record(static_cast<T*>(nullptr));
};
template <class T>
concept TableEnum = requires {
  json_enum(static_cast<T*>(nullptr));
};

namespace detail {
template <class C>
concept OptionalLike = requires {
  C::is_optional;
};

template <class Fd>
bool has_default() {
  return !std::is_same_v<typename Fd::default_type, NoDefault>;
}

template <class Fd, class R>
void apply_default(const Fd& f, R& out) {
  if constexpr (std::is_same_v<typename Fd::default_type, InitDefault>) {
    (void)f;
    (void)out;  // the record was default-constructed
  } else if constexpr (!std::is_same_v<typename Fd::default_type, NoDefault>) {
    out.*(f.member) = f.dflt.make();
  }
}

template <class Fd, class M>
bool omitted(const Fd& f, const M& m) {
  if constexpr (requires { m.has_value(); }) {
    if ((f.omit & kOmitNone) && !m.has_value()) return true;
  }
  if constexpr (requires { m.empty(); }) {
    if ((f.omit & kOmitEmpty) && m.empty()) return true;
  }
  if constexpr (std::is_same_v<M, bool>) {
    if ((f.omit & kOmitFalse) && !m) return true;
  }
  return false;
}

std::string struct_name(std::string_view name);
}  // namespace detail

template <TableRecord R>
struct Codec<R> {
  static constexpr auto desc = json_record(static_cast<R*>(nullptr));
  static constexpr std::size_t N = std::tuple_size_v<decltype(desc.fields)>;
  using Seq = std::make_index_sequence<N>;

  static const std::string& expected() {
    static const std::string s = detail::struct_name(desc.name);
    return s;
  }
  static const std::string& expected_len() {
    static const std::string s = err::struct_with(desc.name, N);
    return s;
  }

  static std::size_t find(std::string_view key) { return find_impl(key, Seq{}); }
  template <std::size_t... I>
  static std::size_t find_impl(std::string_view key, std::index_sequence<I...>) {
    std::size_t idx = N;
    (void)((key == std::get<I>(desc.fields).name ? (idx = I, true) : false) || ...);
    return idx;
  }

  template <class Fn, std::size_t... I>
  static bool dispatch(std::size_t idx, Fn&& fn, std::index_sequence<I...>) {
    bool ok = true;
    (void)((idx == I ? (ok = fn(std::get<I>(desc.fields)), true) : false) || ...);
    return ok;
  }

  // Members not seen in object form: default, none, or the missing-field error.
  template <class Fail, std::size_t... I>
  static bool finish_missing(const std::array<bool, N>& seen, R& out, Fail&& fail, std::index_sequence<I...>) {
    bool ok = true;
    (void)((seen[I] ? true : finish_one(std::get<I>(desc.fields), out, fail, ok)) && ...);
    return ok;
  }
  template <class Fd, class Fail>
  static bool finish_one(const Fd& f, R& out, Fail& fail, bool& ok) {
    if (detail::has_default<Fd>()) {
      detail::apply_default(f, out);
      return true;
    }
    if constexpr (detail::OptionalLike<typename Fd::codec>) {
      return true;  // none, as constructed
    } else {
      ok = fail(err::missing_field(f.name));
      return false;
    }
  }

  // Array form: element i is member i; a missing trailing member takes its default.
  template <class Next, class ReadOne, class Fail, std::size_t... I>
  static bool positional(R& out, Next&& next, ReadOne&& read_one, Fail&& fail, std::index_sequence<I...>) {
    bool ok = true;
    bool ended = false;
    auto one = [&](const auto& f, std::size_t i) {
      using Fd = std::remove_cvref_t<decltype(f)>;
      if (!ended) {
        int k = next();
        if (k < 0) return ok = false;
        if (k > 0) return ok = read_one(f);
        ended = true;
      }
      if (detail::has_default<Fd>()) {
        detail::apply_default(f, out);
        return true;
      }
      return ok = fail(err::invalid_length(i, expected_len()));
    };
    (void)(one(std::get<I>(desc.fields), I) && ...);
    return ok;
  }

  static bool read(Reader& r, R& out) {
    out = R{};  // members without a value in the input keep the constructed defaults
    auto fail = [&](Error e) { return r.fail(std::move(e)); };
    return r.read_struct(
        expected(),
        [&](Reader::Seq& s) {
          return positional(
              out, [&] { return s.next(); },
              [&](const auto& f) { return std::remove_cvref_t<decltype(f)>::codec::read(r, out.*(f.member)); }, fail,
              Seq{});
        },
        [&](Reader::Map& m) {
          std::array<bool, N> seen{};
          std::string_view key;
          for (;;) {
            int k = m.next_key(key);
            if (k < 0) return false;
            if (k == 0) break;
            std::size_t idx = find(key);
            if (idx == N) {
              if (!m.colon() || !r.skip_value()) return false;
              continue;
            }
            if (seen[idx]) {
              return dispatch(
                  idx, [&](const auto& f) { return r.fail(err::duplicate_field(f.name)); }, Seq{});
            }
            seen[idx] = true;
            if (!m.colon()) return false;
            if (!dispatch(
                    idx,
                    [&](const auto& f) { return std::remove_cvref_t<decltype(f)>::codec::read(r, out.*(f.member)); },
                    Seq{}))
              return false;
          }
          return finish_missing(seen, out, fail, Seq{});
        });
  }

  static bool read(const Value& v, R& out, Error& e) {
    out = R{};
    auto fail = [&](Error x) {
      e = std::move(x);
      return false;
    };
    if (v.is_object()) {
      std::array<bool, N> seen{};
      for (const auto& [key, x] : v.get_object()) {
        std::size_t idx = find(key);
        if (idx == N) continue;
        seen[idx] = true;
        if (!dispatch(
                idx,
                [&](const auto& f) { return std::remove_cvref_t<decltype(f)>::codec::read(x, out.*(f.member), e); },
                Seq{}))
          return false;
      }
      return finish_missing(seen, out, fail, Seq{});
    }
    if (v.is_array()) {
      const Array& a = v.get_array();
      std::size_t pos = 0;
      if (!positional(
              out, [&] { return pos < a.size() ? 1 : 0; },
              [&](const auto& f) {
                return std::remove_cvref_t<decltype(f)>::codec::read(a[pos++], out.*(f.member), e);
              },
              fail, Seq{}))
        return false;
      if (a.size() > N) return fail(err::invalid_length(a.size(), "fewer elements in array"));
      return true;
    }
    return fail(err::invalid_type(err::found_value(v), expected()));
  }

  static void write(Writer& w, const R& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            const auto& m = v.*(fd.member);
            if (detail::omitted(fd, m)) return;
            w.key(fd.name);
            std::remove_cvref_t<decltype(fd)>::codec::write(w, m);
          };
          (one(f), ...);
        },
        desc.fields);
    w.end_object();
  }
};

template <TableEnum E>
struct Codec<E> {
  static constexpr auto desc = json_enum(static_cast<E*>(nullptr));
  static constexpr std::size_t N = std::tuple_size_v<decltype(desc.variants)>;
  static constexpr std::array<std::string_view, N> names = [] {
    std::array<std::string_view, N> n{};
    for (std::size_t i = 0; i < N; ++i) n[i] = desc.variants[i].name;
    return n;
  }();

  static bool pick(std::string_view name, E& out) {
    for (const auto& v : desc.variants) {
      if (v.name == name) {
        out = v.value;
        return true;
      }
    }
    return false;
  }
  static bool read(Reader& r, E& out) {
    return r.read_enum(
        [&](std::string_view name) { return pick(name, out) || r.fail(err::unknown_variant(name, names)); });
  }
  static bool read(const Value& v, E& out, Error& e) {
    std::string_view name;
    const Value* inner = nullptr;
    if (v.is_string()) {
      name = v.get_string();
    } else if (v.is_object()) {
      const Object& o = v.get_object();
      if (o.size() != 1) {
        e = err::invalid_value("map", "map with a single key");
        return false;
      }
      name = o.begin()->first;
      inner = &o.begin()->second;
    } else {
      e = err::invalid_type(err::found_value(v), "string or map");
      return false;
    }
    if (!pick(name, out)) {
      e = err::unknown_variant(name, names);
      return false;
    }
    if (inner && !inner->is_null()) {
      e = err::invalid_type(err::found_value(*inner), "unit");
      return false;
    }
    return true;
  }
  static std::string_view name_of(E value) {
    for (const auto& v : desc.variants)
      if (v.value == value) return v.name;
    throw std::logic_error("json: enumeration value without a name");
  }
  static void write(Writer& w, E value) { w.write_string(name_of(value)); }
};


// ---------------------------------------------------------------- adjacently tagged values

// A value of one of several kinds, each carrying a payload of type P, written as
// {"<tag>": "<kind name>", "<content>": payload} and also read from [kind name, payload].
// Declared through a constexpr `json_tagged(T*)` found by argument-dependent lookup.
template <class T, class K, class P, std::size_t N>
struct TaggedDesc {
  std::string_view name;
  std::string_view tag;
  std::string_view content;
  std::array<Variant<K>, N> kinds;
  K (*kind_of)(const T&);
  const P& (*payload_of)(const T&);
  T (*make)(K, P&&);
};

template <class T, class K, class P, std::size_t N>
constexpr TaggedDesc<T, K, P, N> tagged(std::string_view name, std::string_view tag, std::string_view content,
                                        const Variant<K> (&kinds)[N], K (*kind_of)(const T&),
                                        const P& (*payload_of)(const T&), T (*make)(K, P&&)) {
  TaggedDesc<T, K, P, N> d{name, tag, content, {}, kind_of, payload_of, make};
  for (std::size_t i = 0; i < N; ++i) d.kinds[i] = kinds[i];
  return d;
}

template <class T>
concept TableTagged = requires {
  json_tagged(static_cast<T*>(nullptr));
};

template <TableTagged T>
struct Codec<T> {
  static constexpr auto desc = json_tagged(static_cast<T*>(nullptr));
  static constexpr std::size_t N = std::tuple_size_v<decltype(desc.kinds)>;
  using K = decltype(desc.kinds[0].value);
  using P = std::remove_cvref_t<decltype(desc.payload_of(std::declval<const T&>()))>;
  static constexpr std::array<std::string_view, N> names = [] {
    std::array<std::string_view, N> n{};
    for (std::size_t i = 0; i < N; ++i) n[i] = desc.kinds[i].name;
    return n;
  }();

  static const std::string& expected() {
    static const std::string s = "adjacently tagged enum " + std::string(desc.name);
    return s;
  }
  static bool pick(std::string_view name, K& out) {
    for (const auto& k : desc.kinds) {
      if (k.name == name) {
        out = k.value;
        return true;
      }
    }
    return false;
  }
  static bool read_kind(Reader& r, K& kind) {
    std::string_view name;
    if (!r.read_string_view(name, "variant identifier")) return false;
    if (!pick(name, kind)) return r.fail_here(err::unknown_variant(name, names));
    return true;
  }
  static bool read_kind(const Value& v, K& kind, Error& e) {
    if (!v.is_string()) {
      e = err::invalid_type(err::found_value(v), "variant identifier");
      return false;
    }
    if (!pick(v.get_string(), kind)) {
      e = err::unknown_variant(v.get_string(), names);
      return false;
    }
    return true;
  }

  enum class Key { Tag, Content, End, Error };
  static Key next_relevant(Reader& r, Reader::Map& m) {
    std::string_view key;
    for (;;) {
      int k = m.next_key(key);
      if (k < 0) return Key::Error;
      if (k == 0) return Key::End;
      if (key == desc.tag) return Key::Tag;
      if (key == desc.content) return Key::Content;
      if (!m.colon() || !r.skip_value()) return Key::Error;
    }
  }
  // After the tag and the content: only other members may follow.
  static bool no_more(Reader& r, Reader::Map& m) {
    switch (next_relevant(r, m)) {
      case Key::Tag: return r.fail(err::duplicate_field(desc.tag));
      case Key::Content: return r.fail(err::duplicate_field(desc.content));
      case Key::End: return true;
      case Key::Error: return false;
    }
    return false;
  }

  static bool read(Reader& r, T& out) {
    return r.read_struct(
        expected(),
        [&](Reader::Seq& s) {
          int k = s.next();
          if (k < 0) return false;
          if (k == 0) return r.fail(err::invalid_length(0, expected()));
          K kind{};
          if (!read_kind(r, kind)) return false;
          k = s.next();
          if (k < 0) return false;
          if (k == 0) return r.fail(err::invalid_length(1, expected()));
          P payload{};
          if (!Codec<P>::read(r, payload)) return false;
          out = desc.make(kind, std::move(payload));
          return true;
        },
        [&](Reader::Map& m) {
          K kind{};
          P payload{};
          switch (next_relevant(r, m)) {
            case Key::Error: return false;
            case Key::End: return r.fail(err::missing_field(desc.tag));
            case Key::Tag:
              if (!m.colon() || !read_kind(r, kind)) return false;
              switch (next_relevant(r, m)) {
                case Key::Error: return false;
                case Key::End: return r.fail(err::missing_field(desc.content));
                case Key::Tag: return r.fail(err::duplicate_field(desc.tag));
                case Key::Content:
                  if (!m.colon() || !Codec<P>::read(r, payload)) return false;
                  break;
              }
              break;
            case Key::Content: {
              // The content came first: keep it until the kind is known.
              Value held;
              if (!m.colon() || !r.read_value(held)) return false;
              switch (next_relevant(r, m)) {
                case Key::Error: return false;
                case Key::End: return r.fail(err::missing_field(desc.tag));
                case Key::Content: return r.fail(err::duplicate_field(desc.content));
                case Key::Tag: break;
              }
              if (!m.colon() || !read_kind(r, kind)) return false;
              Error e;
              if (!Codec<P>::read(held, payload, e)) return r.fail(std::move(e));
              break;
            }
          }
          if (!no_more(r, m)) return false;
          out = desc.make(kind, std::move(payload));
          return true;
        });
  }

  static bool read(const Value& v, T& out, Error& e) {
    K kind{};
    P payload{};
    if (v.is_object()) {
      const Value* tag = nullptr;
      const Value* content = nullptr;
      for (const auto& [k, x] : v.get_object()) {
        if (k == desc.tag) tag = &x;
        if (k == desc.content) content = &x;
        // Members come sorted: whichever of the two sorts first is read first.
        if (tag && k == desc.tag && !read_kind(*tag, kind, e)) return false;
        if (tag && content && k == desc.content && !Codec<P>::read(*content, payload, e)) return false;
      }
      if (!tag) {
        e = err::missing_field(desc.tag);
        return false;
      }
      if (!content) {
        e = err::missing_field(desc.content);
        return false;
      }
      if (desc.content < desc.tag && !Codec<P>::read(*content, payload, e)) return false;
      out = desc.make(kind, std::move(payload));
      return true;
    }
    if (v.is_array()) {
      const Array& a = v.get_array();
      if (a.empty()) {
        e = err::invalid_length(0, expected());
        return false;
      }
      if (!read_kind(a[0], kind, e)) return false;
      if (a.size() < 2) {
        e = err::invalid_length(1, expected());
        return false;
      }
      if (!Codec<P>::read(a[1], payload, e)) return false;
      if (a.size() > 2) {
        e = err::invalid_length(a.size(), "fewer elements in array");
        return false;
      }
      out = desc.make(kind, std::move(payload));
      return true;
    }
    e = err::invalid_type(err::found_value(v), expected());
    return false;
  }

  static void write(Writer& w, const T& v) {
    K kind = desc.kind_of(v);
    std::string_view name;
    for (const auto& k : desc.kinds)
      if (k.value == kind) name = k.name;
    if (name.empty()) throw std::logic_error("json: tagged kind without a name");
    w.begin_object();
    w.key(desc.tag);
    w.write_string(name);
    w.key(desc.content);
    Codec<P>::write(w, desc.payload_of(v));
    w.end_object();
  }
};

}  // namespace app_lib::json
