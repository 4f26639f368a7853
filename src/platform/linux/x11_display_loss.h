#pragma once
// Xlib has one I/O error handler for the whole process; the window system's (window_system_x11.cpp)
// keeps its own connections alive across a lost server and passes other connections on.
#include <functional>

namespace app_lib::platform {

// For the toolkit's own display connection (GDK's), set once the toolkit has opened it: when that
// connection is lost, `on_lost` runs before the toolkit's own handler, which would end the process
// at once with status 1 and nothing cleaned up. `on_lost` must end the process. The connections of
// open_x11_window_system keep waiting for the display to come back.
void on_toolkit_display_lost(std::function<void()> on_lost);

}  // namespace app_lib::platform
