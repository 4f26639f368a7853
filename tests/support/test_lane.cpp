// The unit lane's tests (ctest label "unit", ORVO_TEST_LANE=unit) run without the desktop session
// even when ctest itself runs inside one: no display, session bus or sound server reaches them, so
// a test that needs one fails there instead of passing on the session it happened to find.
#include <cstdlib>
#include <string_view>

namespace {

const bool kUnitLaneHasNoDesktop = [] {
  const char* lane = std::getenv("ORVO_TEST_LANE");
  if (!lane || std::string_view(lane) != "unit") return false;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "ORVO_TEST_PULSE"})
    unsetenv(name);
  return true;
}();

}  // namespace
