#pragma once
// The error value of every language-model call. Command bodies wrap it in their own errors; the
// command-error layer finds it in the cause chain and turns it into a typed reply for the pages.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace app_lib::analytics::llm {

class LlmError {
 public:
  struct MissingApiKey {
    bool operator==(const MissingApiKey&) const = default;
  };
  struct NotAuthenticated {
    std::string message;
    bool operator==(const NotAuthenticated&) const = default;
  };
  struct Transient {
    std::optional<std::uint16_t> status;
    std::string source;
    bool operator==(const Transient&) const = default;
  };
  struct ApiError {
    std::uint16_t status = 0;
    std::string body;
    bool operator==(const ApiError&) const = default;
  };
  struct Parse {
    std::string message;
    bool operator==(const Parse&) const = default;
  };
  using Variant = std::variant<MissingApiKey, NotAuthenticated, Transient, ApiError, Parse>;

  LlmError(Variant v) : v_(std::move(v)) {}

  static LlmError missing_api_key() { return {MissingApiKey{}}; }
  static LlmError not_authenticated(std::string message) { return {NotAuthenticated{std::move(message)}}; }
  static LlmError transient(std::optional<std::uint16_t> status, std::string source) {
    return {Transient{status, std::move(source)}};
  }
  static LlmError api_error(std::uint16_t status, std::string body) { return {ApiError{status, std::move(body)}}; }
  static LlmError parse(std::string message) { return {Parse{std::move(message)}}; }

  const Variant& variant() const { return v_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The user text (display form).
  std::string to_string() const;
  // The command-error kind the front end tells failures apart by.
  const char* command_error_kind() const;

  bool operator==(const LlmError&) const = default;

 private:
  Variant v_;
};

}  // namespace app_lib::analytics::llm
