#pragma once
// Pieces of SQL text built from counts and user text. Values never enter the SQL text: only
// placeholders do, and LIKE patterns are bound as parameters with their wildcards escaped.
#include <cstddef>
#include <string>
#include <string_view>

namespace app_lib::sqlite {

// "?,?,?" for n = 3; empty for 0.
inline std::string placeholders(std::size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += '?';
  }
  return s;
}

// The text with `\`, `%` and `_` preceded by a backslash, for "LIKE ? ESCAPE '\'".
inline std::string like_escape(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') s += '\\';
    s += c;
  }
  return s;
}

// A name read from a database (a table), as an SQL identifier: in double quotes, each one inside
// doubled. Names cannot be bound as parameters.
inline std::string quote_identifier(std::string_view name) {
  std::string s = "\"";
  for (char c : name) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + '"';
}

// "%" + escaped text + "%": matches the text anywhere, literally.
inline std::string like_contains(std::string_view text) { return "%" + like_escape(text) + "%"; }

}  // namespace app_lib::sqlite
