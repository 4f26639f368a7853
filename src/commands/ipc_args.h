#pragma once
// Argument kinds of IPC commands: how each C++ parameter type reads from its JSON member and how
// the command table writes its type ("u32", "string?", "array:record:GoalItem", "channel", ...).
//
//   ArgKind<std::uint32_t>::type_text()        -> "u32"
//   ArgKind<std::optional<std::string>>::read  -> none for a missing or null member
//
// A mismatch is described the way the JSON reader describes it ("invalid type: floating point
// `1.5`, expected u32"); the dispatcher wraps that into the "invalid args" text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "json/json.h"
#include "platform/page_bridge.h"
#include "surface/surface_state.h"

namespace app_lib::ipc {

// The rectangle of `surface_set_interactive_rects`.
using Rect = surface::interactive::Rect;

// The order of `list_entities_summary`.
enum class SortOrder { Recent, Popular };
constexpr auto json_enum(SortOrder*) {
  return json::enumeration<SortOrder>("SortOrder", {{SortOrder::Recent, "recent"}, {SortOrder::Popular, "popular"}});
}

// The text form of a channel argument: this prefix, then the page's numeric channel id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The body's end of a page channel: each send delivers one JSON value, numbered from 0 in send
// order. Copies share the numbering. Safe from any thread.
class ChannelSender {
 public:
  ChannelSender() = default;
  ChannelSender(std::uint64_t id, std::shared_ptr<platform::CallResponder> responder);
  std::uint64_t id() const;
  // Delivers one message; false when the channel is not bound to a page.
  bool send_text(std::string json) const;
  template <class T>
  bool send(const T& value) const {
    return send_text(json::to_text(value));
  }

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// Parses "__CHANNEL__:<digits>"; none for anything else.
std::optional<std::uint64_t> parse_channel_ref(std::string_view text);

// What a parameter reads as: `read` is given the member (present and not null, or null for
// non-optional kinds) and answers the value or the reader's mismatch text.
// A type's table text ("array:record:Goal?"), built at compile time in a fixed buffer: the
// standard library's std::string is not usable in constant expressions with every compiler that
// reads this code (clang with libstdc++ 12 rejects it).
class TypeText {
 public:
  constexpr TypeText(std::string_view s) { append(s); }
  constexpr TypeText(const char* s) : TypeText(std::string_view(s)) {}
  constexpr TypeText& append(std::string_view s) {
    for (char c : s) {
      if (size_ == sizeof text_) throw "type text too long";  // not a constant: a compile error
      text_[size_++] = c;
    }
    return *this;
  }
  constexpr std::string_view view() const { return {text_, size_}; }
  operator std::string() const { return std::string(view()); }
  friend constexpr bool operator==(const TypeText& a, std::string_view b) { return a.view() == b; }
  friend constexpr TypeText operator+(TypeText a, std::string_view b) { return a.append(b); }
  friend constexpr TypeText operator+(std::string_view a, const TypeText& b) { return TypeText(a).append(b.view()); }

 private:
  char text_[64] = {};
  std::size_t size_ = 0;
};

template <class T>
struct ArgKind;

namespace detail {
template <class T>
Result<T, std::string> read_with_codec(const json::Value& v) {
  auto r = json::from_value<T>(v);
  if (!r) return unexpected(r.error().message());
  return std::move(*r);
}
}  // namespace detail

#define ORVO_IPC_PLAIN_KIND(T, TEXT)                                                                            \
  template <>                                                                                                   \
  struct ArgKind<T> {                                                                                           \
    static constexpr bool optional = false;                                                                     \
    static constexpr TypeText type_text() { return TEXT; }                                                      \
    static Result<T, std::string> read(const json::Value& v, const std::shared_ptr<platform::CallResponder>&) { \
      return detail::read_with_codec<T>(v);                                                                     \
    }                                                                                                           \
  };
ORVO_IPC_PLAIN_KIND(std::string, "string")
ORVO_IPC_PLAIN_KIND(bool, "bool")
ORVO_IPC_PLAIN_KIND(std::uint16_t, "u16")
ORVO_IPC_PLAIN_KIND(std::uint32_t, "u32")
ORVO_IPC_PLAIN_KIND(std::uint64_t, "u64")
ORVO_IPC_PLAIN_KIND(std::int64_t, "i64")
#undef ORVO_IPC_PLAIN_KIND

// Any JSON value, null included (as an array element too).
template <>
struct ArgKind<json::Value> {
  static constexpr bool optional = false;
  static constexpr TypeText type_text() { return "json?"; }
  static Result<json::Value, std::string> read(const json::Value& v, const std::shared_ptr<platform::CallResponder>&) {
    return v;
  }
};

template <>
struct ArgKind<ChannelSender> {
  static constexpr bool optional = false;
  static constexpr TypeText type_text() { return "channel"; }
  static Result<ChannelSender, std::string> read(const json::Value& v,
                                                 const std::shared_ptr<platform::CallResponder>& responder) {
    std::optional<std::uint64_t> id;
    if (v.is_string()) id = parse_channel_ref(v.get_string());
    if (!id) {
      auto e = v.is_string()
                   ? json::err::invalid_value(json::err::found_value(v), "a channel reference \"__CHANNEL__:<id>\"")
                   : json::err::invalid_type(json::err::found_value(v), "a channel reference \"__CHANNEL__:<id>\"");
      return unexpected(e.message());
    }
    return ChannelSender(*id, responder);
  }
};

template <json::TableRecord T>
struct ArgKind<T> {
  static constexpr bool optional = false;
  static constexpr TypeText type_text() { return TypeText("record:") + json_record(static_cast<T*>(nullptr)).name; }
  static Result<T, std::string> read(const json::Value& v, const std::shared_ptr<platform::CallResponder>&) {
    return detail::read_with_codec<T>(v);
  }
};

template <json::TableEnum T>
struct ArgKind<T> {
  static constexpr bool optional = false;
  static constexpr TypeText type_text() { return TypeText("record:") + json_enum(static_cast<T*>(nullptr)).name; }
  static Result<T, std::string> read(const json::Value& v, const std::shared_ptr<platform::CallResponder>&) {
    return detail::read_with_codec<T>(v);
  }
};

// The table name of a record with a codec of its own (no json_record table); specialise with
// `static constexpr std::string_view value = "Name";`.
template <class T>
struct RecordTypeName;

template <class T>
requires requires { RecordTypeName<T>::value; }
struct ArgKind<T> {
  static constexpr bool optional = false;
  static constexpr TypeText type_text() { return TypeText("record:") + RecordTypeName<T>::value; }
  static Result<T, std::string> read(const json::Value& v, const std::shared_ptr<platform::CallResponder>&) {
    return detail::read_with_codec<T>(v);
  }
};

template <class T>
struct ArgKind<std::optional<T>> {
  static constexpr bool optional = true;
  static constexpr TypeText type_text() { return ArgKind<T>::type_text() + "?"; }
  static Result<std::optional<T>, std::string> read(const json::Value& v,
                                                    const std::shared_ptr<platform::CallResponder>& responder) {
    if (v.is_null()) return std::optional<T>{};
    auto r = ArgKind<T>::read(v, responder);
    if (!r) return unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
};

// Any JSON value; a missing member or null gives none.
template <>
struct ArgKind<std::optional<json::Value>> {
  static constexpr bool optional = true;
  static constexpr TypeText type_text() { return "json?"; }
  static Result<std::optional<json::Value>, std::string> read(const json::Value& v,
                                                              const std::shared_ptr<platform::CallResponder>&) {
    if (v.is_null()) return std::optional<json::Value>{};
    return std::optional<json::Value>(v);
  }
};

template <class T>
struct ArgKind<std::vector<T>> {
  static constexpr bool optional = false;
  static constexpr TypeText type_text() { return "array:" + ArgKind<T>::type_text(); }
  static Result<std::vector<T>, std::string> read(const json::Value& v,
                                                  const std::shared_ptr<platform::CallResponder>& responder) {
    if (!v.is_array()) return unexpected(json::err::invalid_type(json::err::found_value(v), "a sequence").message());
    std::vector<T> out;
    out.reserve(v.get_array().size());
    for (const auto& item : v.get_array()) {
      auto r = ArgKind<T>::read(item, responder);
      if (!r) return unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// A parameter read from the call's argument object under `key`.
template <class T>
struct Param {
  std::string_view key;
};
template <class T>
constexpr Param<T> param(std::string_view key) {
  return {key};
}

}  // namespace app_lib::ipc
