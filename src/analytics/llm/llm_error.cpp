#include "analytics/llm/llm_error.h"


namespace app_lib::analytics::llm {
namespace {

// The first n characters (code points, not bytes) of a UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string LlmError::to_string() const {
  return std::visit(
      Overload{
          [](const MissingApiKey&) {
            return std::string(
                "BYOK is not fully configured (API key, URL and model are all required). Set them under "
                "Settings \u2192 LLM.");
          },
          [](const NotAuthenticated& e) { return "Not authenticated: " + e.message; },
          [](const Transient& e) {
            if (e.status) return "LLM transient error (" + std::to_string(*e.status) + "): " + e.source;
            return "LLM transient error: " + e.source;
          },
          [](const ApiError& e) { return "LLM API " + std::to_string(e.status) + ": " + first_chars(e.body, 300); },
          [](const Parse& e) { return "LLM parse error: " + e.message; },
      },
      v_);
}

const char* LlmError::command_error_kind() const { return is<NotAuthenticated>() ? "not_authenticated" : "other"; }

}  // namespace app_lib::analytics::llm
