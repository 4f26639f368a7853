#include "error.h"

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

}  // namespace app_lib
