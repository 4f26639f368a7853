#pragma once
// The application's seven windows, in creation order.
#include <vector>

#include "platform/windows.h"

namespace app_lib {
const std::vector<platform::WindowDef>& window_definitions();
}
