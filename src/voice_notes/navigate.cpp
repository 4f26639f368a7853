#include "voice_notes/navigate.h"

namespace app_lib::audio_notes::commands {

Res<void> navigate_main(platform::WindowShell* windows, std::string_view event, const std::string& payload_json) {
  if (!windows || !windows->exists("main")) return unexpected(Error("main window not available"));
  (void)windows->show("main");
  (void)windows->unminimize("main");
  (void)windows->focus("main");
  windows->emit(event, payload_json);
  return {};
}

}  // namespace app_lib::audio_notes::commands
