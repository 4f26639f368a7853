#pragma once
// Reading errors. The message texts reach users through command errors, so their wording is fixed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::json {

class Value;

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::size_t line = 0, std::size_t column = 0)
      : message_(std::move(message)), line_(line), column_(column) {}

  // The message without position.
  const std::string& message() const noexcept { return message_; }
  // 1-based line of the offending character; 0 when the error has no position
  // (reads from an already parsed value).
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  bool has_position() const noexcept { return line_ != 0; }
  // The full text: the message, then " at line L column C" when positioned.
  std::string text() const;

  void set_position(std::size_t line, std::size_t column) {
    line_ = line;
    column_ = column;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// Builders of the record readers' messages, for custom readers that must speak the same way.
// <found> texts: "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
namespace err {
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
Error unknown_variant(std::string_view text, std::span<const std::string_view> variants);
Error custom(std::string message);

std::string found_bool(bool b);
std::string found_unsigned(std::uint64_t v);
std::string found_signed(std::int64_t v);
std::string found_float(double v);
std::string found_string(std::string_view s);
// Describes a generic value as <found>.
std::string found_value(const Value& v);
// "struct <Name> with <N> elements" ("1 element" for one).
std::string struct_with(std::string_view name, std::size_t n);
}  // namespace err

}  // namespace app_lib::json
