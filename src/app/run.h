#pragma once
// The application's entry: start-up in order, then the GTK main loop on this thread.
namespace app_lib {

// The status the app ends with when its X server went away (sysexits' EX_UNAVAILABLE).
inline constexpr int kExitDisplayLost = 69;

// Returns only when the main loop ends without the process exiting (the tray's quit exits).
int run();

}  // namespace app_lib
