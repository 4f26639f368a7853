#include "base/version.h"

namespace app_lib {
std::string_view version() { return kAppVersion; }
}  // namespace app_lib
