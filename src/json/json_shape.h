#pragma once
// The JSON form of a C++ type as its codec writes it, for the pages' side of the format to be
// checked against (records.ts): "string", "number", "boolean", "null", "unknown" (any JSON, or a
// type whose codec is written by hand), {"array": S}, {"nullable": S}, {"map": S},
// {"record": "Name"} and {"enum": "Name"}. A record's members, in the order it writes them, and an
// enumeration's variants go into `Shapes::types` under the name, once:
//   {"members": [{"name": "id", "shape": "number", "optional": false}, ...]}
//   {"variants": ["active_window", "full_screen"]}
// "optional" is a member the writer may leave out (skip_if_none, skip_if_empty, skip_if_false); one
// left out when absent is described by its value's shape, not as nullable.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "json/json_codec.h"

namespace app_lib::json {

struct Shapes {
  std::map<std::string, Value, std::less<>> types;
};

template <class T>
Value shape_of(Shapes& out);

namespace detail {

template <class T>
struct ShapeOf {
  static Value get(Shapes&) { return Value("unknown"); }
};

inline Value tagged_shape(std::string_view key, Value inner) {
  return Value(Object{{std::string(key), std::move(inner)}});
}

template <>
struct ShapeOf<std::string> {
  static Value get(Shapes&) { return Value("string"); }
};
template <>
struct ShapeOf<bool> {
  static Value get(Shapes&) { return Value("boolean"); }
};
template <class N>
requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>) struct ShapeOf<N> {
  static Value get(Shapes&) { return Value("number"); }
};
template <class T>
struct ShapeOf<std::optional<T>> {
  static Value get(Shapes& s) { return tagged_shape("nullable", shape_of<T>(s)); }
};
template <class T, class A>
struct ShapeOf<std::vector<T, A>> {
  static Value get(Shapes& s) { return tagged_shape("array", shape_of<T>(s)); }
};
template <class T, std::size_t N>
struct ShapeOf<std::array<T, N>> {
  static Value get(Shapes& s) { return tagged_shape("array", shape_of<T>(s)); }
};
template <class T, class C, class A>
struct ShapeOf<std::map<std::string, T, C, A>> {
  static Value get(Shapes& s) { return tagged_shape("map", shape_of<T>(s)); }
};
template <class T, class H, class E, class A>
struct ShapeOf<std::unordered_map<std::string, T, H, E, A>> {
  static Value get(Shapes& s) { return tagged_shape("map", shape_of<T>(s)); }
};

template <class T>
inline constexpr bool kOptionalMember = false;
template <class T>
inline constexpr bool kOptionalMember<std::optional<T>> = true;

template <class Fd>
Value member_shape(const Fd& f, Shapes& s) {
  using M = typename Fd::member_type;
  Value shape;
  if constexpr (!std::is_same_v<typename Fd::codec, Codec<M>>) {
    shape = Value("unknown");  // read and written by a codec of its own
  } else if constexpr (kOptionalMember<M>) {
    // Left out when absent rather than written as null.
    shape = (f.omit & kOmitNone) ? shape_of<typename M::value_type>(s) : shape_of<M>(s);
  } else {
    shape = shape_of<M>(s);
  }
  return Value(Object{{"name", Value(f.name)}, {"optional", Value(f.omit != 0)}, {"shape", std::move(shape)}});
}

template <TableRecord R>
struct ShapeOf<R> {
  static Value get(Shapes& s) {
    static constexpr auto desc = json_record(static_cast<R*>(nullptr));
    const std::string name(desc.name);
    if (!s.types.contains(name)) {
      s.types[name] = Value();  // taken before the members, so a record that holds itself ends
      Array members;
      std::apply([&](const auto&... f) { (members.push_back(member_shape(f, s)), ...); }, desc.fields);
      s.types[name] = Value(Object{{"members", Value(std::move(members))}});
    }
    return tagged_shape("record", Value(name));
  }
};

template <TableEnum E>
struct ShapeOf<E> {
  static Value get(Shapes& s) {
    static constexpr auto desc = json_enum(static_cast<E*>(nullptr));
    const std::string name(desc.name);
    if (!s.types.contains(name)) {
      Array variants;
      for (const auto& v : desc.variants) variants.push_back(Value(v.name));
      s.types[name] = Value(Object{{"variants", Value(std::move(variants))}});
    }
    return tagged_shape("enum", Value(name));
  }
};

}  // namespace detail

template <class T>
Value shape_of(Shapes& out) {
  if constexpr (std::is_void_v<T>) {
    return Value("null");
  } else {
    return detail::ShapeOf<std::remove_cvref_t<T>>::get(out);
  }
}

}  // namespace app_lib::json
