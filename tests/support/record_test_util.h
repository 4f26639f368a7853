#pragma once
// Helpers of the record tests: read a record and show what it reads as (its compact form) or the
// reader's message, so a table of cases states input and outcome side by side.
#include <string>
#include <string_view>

#include "json/json.h"

namespace record_test {

// The compact form of T read from text, or "ERR " and the message (without position).
template <class T>
std::string via_text(std::string_view text) {
  auto r = app_lib::json::from_text<T>(text);
  if (!r) return "ERR " + r.error().message();
  return app_lib::json::to_text(*r);
}

// The same, read from an already parsed value.
template <class T>
std::string via_value(std::string_view text) {
  auto v = app_lib::json::parse_value(text);
  if (!v) return "BAD JSON " + v.error().text();
  auto r = app_lib::json::from_value<T>(*v);
  if (!r) return "ERR " + r.error().message();
  return app_lib::json::to_text(*r);
}

struct Case {
  std::string_view input;
  std::string_view expected;  // compact form read, or "ERR <message>"
};

}  // namespace record_test
