#include "base/error.h"

namespace app_lib {

const Error& Error::root_cause() const noexcept {
  const Error* e = this;
  while (e->cause()) e = e->cause();
  return *e;
}

std::string Error::to_string() const {
  std::string out;
  for (const Error& e : chain()) {
    if (e.message().empty()) continue;
    if (!out.empty()) out += ": ";
    out += e.message();
  }
  return out;
}

std::string Panic::location() const {
  return std::string(where_.file_name()) + ":" + std::to_string(where_.line()) + ":" + std::to_string(where_.column());
}

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

}  // namespace app_lib
