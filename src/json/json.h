#pragma once
// The JSON engine: generic values, a strict reader with exact messages, table-driven records,
// compact and pretty writers.
//
// A record type costs a table, not a parser. Declare, next to the type and in its namespace,
// a constexpr function found by argument-dependent lookup:
//
//   enum class Mode { Auto, Manual };
//   constexpr auto json_enum(Mode*) {
//     return json::enumeration<Mode>("Mode", {{Mode::Auto, "auto"}, {Mode::Manual, "manual"}});
//   }
//
//   struct Entry {
//     std::string name;
//     std::optional<std::string> note;            // absent or null reads as none
//     std::vector<std::string> tags;
//     std::uint32_t count = 0;
//     Mode mode = Mode::Manual;
//     float score = 0;
//   };
//   constexpr auto json_record(Entry*) {
//     using json::field;
//     return json::record<Entry>("Entry",
//         field("name", &Entry::name),                              // required
//         field("note", &Entry::note).skip_if_none(),               // left out when absent
//         field("tags", &Entry::tags).or_default().skip_if_empty(), // default: as constructed
//         field("count", &Entry::count).or_default([] { return std::uint32_t{7}; }),
//         field("mode", &Entry::mode).or_default(),
//         field("score", &Entry::score));
//   }
//
//   Result<Entry, json::Error> e = json::from_text<Entry>(text);   // straight from text
//   Result<Entry, json::Error> f = json::from_value<Entry>(value); // from a parsed value
//   std::string compact = json::to_text(entry), pretty = json::to_text_pretty(entry);
//
// Members are written in table order under their table names. A member (or a whole type)
// with its own form uses another codec: field("x", &R::x).with<MyCodec>() or a
// specialisation of json::Codec<T> (see json_codec.h). Values of several shapes decided on the
// whole value derive from json::ValueReadCodec; kinds carrying a payload written
// {"type": kind, "value": payload} are declared with json_tagged(T*) and json::tagged(...).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_codec.h"
#include "json/json_error.h"
#include "json/json_io.h"
#include "json/json_value.h"
#include "base/result.h"

namespace app_lib::json {

template <class T>
using Res = app_lib::Result<T, Error>;

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads one T from a whole document (RFC 8259; only whitespace may follow).
template <class T>
Res<T> from_text(std::string_view text) {
  Reader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.end()) return app_lib::unexpected(r.take_error());
  return out;
}

// Same as from_text; the bytes must be UTF-8.
template <class T>
Res<T> from_bytes(std::span<const std::uint8_t> bytes) {
  return from_text<T>(as_text(bytes));
}

template <class T>
Res<T> from_bytes(std::string_view bytes) {
  return from_text<T>(bytes);
}

// Reads one T from an already parsed value (messages carry no position).
template <class T>
Res<T> from_value(const Value& v) {
  T out{};
  Error e;
  if (!Codec<T>::read(v, out, e)) return app_lib::unexpected(std::move(e));
  return out;
}

template <class T>
std::string to_text(const T& v) {
  Writer w(false);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
std::string to_text_pretty(const T& v) {
  Writer w(true);
  Codec<T>::write(w, v);
  return w.take();
}

// The generic value a record writes as (for replies assembled member by member).
Value to_value_from_text(std::string_view compact);
template <class T>
Value to_value(const T& v) {
  return to_value_from_text(to_text(v));
}

// One member of a table record by its name, from a parsed value: 1 when read into `out`, 0 when
// the record has no member of that name, -1 when the value does not fit (`e` says why).
template <TableRecord R>
int read_member(std::string_view name, const Value& v, R& out, Error& e) {
  using C = Codec<R>;
  const std::size_t idx = C::find(name);
  if (idx == C::N) return 0;
  // Read aside first: a value that fails halfway leaves the member as it was.
  const bool ok = C::dispatch(
      idx,
      [&](const auto& f) {
        using Fd = std::remove_cvref_t<decltype(f)>;
        typename Fd::member_type value{};
        if (!Fd::codec::read(v, value, e)) return false;
        out.*(f.member) = std::move(value);
        return true;
      },
      typename C::Seq{});
  return ok ? 1 : -1;
}

// The member names of a table record, in table order.
template <TableRecord R>
std::vector<std::string_view> member_names() {
  std::vector<std::string_view> out;
  std::apply([&](const auto&... f) { (out.push_back(f.name), ...); }, Codec<R>::desc.fields);
  return out;
}

// ---------------------------------------------------------------- generic entry points

Res<Value> parse_value(std::string_view text);
Res<Value> parse_value_bytes(std::span<const std::uint8_t> bytes);
Res<Value> parse_value_bytes(std::string_view bytes);
// Compact and pretty JSON array text of a list of values.
std::string write_value_array(const std::vector<Value>& values);
std::string to_text_pretty_values(const std::vector<Value>& values);
// List columns: the texts of a compact JSON array; an empty list when the text does not read
// as a list of texts.
std::vector<std::string> parse_text_list(std::string_view text);
std::string write_text_list(const std::vector<std::string>& texts);
// Any list column: an empty list when the text does not read as a list of T.
template <class T>
std::vector<T> parse_list_or_empty(std::string_view text) {
  auto r = from_text<std::vector<T>>(text);
  if (!r) return {};
  return std::move(r).value();
}

}  // namespace app_lib::json
