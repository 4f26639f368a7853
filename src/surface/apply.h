#pragma once
// The one way the surface changes: its settings saved, its window shown or hidden, the capture
// worker and the tray told, the live transcriber attached or released, the pages told.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/locked.h"
#include "base/result.h"
#include "platform/windows.h"
#include "settings/surface_settings.h"
#include "surface/surface_state.h"

namespace app_lib::surface::apply {

using settings::SurfaceSettings;

// The live transcriber as the surface uses it. An empty member means the transcriber is not
// there: it counts as not spawned, and attaching fails with kNoTranscriber (tried again at the
// next apply).
struct TranscriberHooks {
  std::function<bool()> spawned;
  std::function<Result<void, std::string>()> ensure_spawned;
  std::function<void(bool)> set_mic_enabled;
  std::function<void(bool)> set_system_enabled;
  std::function<void(const std::string&)> set_language;
  std::function<Result<void, std::string>(const std::string& owner)> acquire;
  std::function<void(const std::string& owner)> release_by_label;
};
inline constexpr const char* kNoTranscriber = "live transcriber not available";
inline constexpr const char* kOwner = "surface";

struct Deps {
  std::shared_ptr<Locked<SurfaceState>> state;
  // The capture worker's surface flag.
  std::function<void(bool)> set_worker_surface;
  // The native windows; null once the shell is gone.
  std::function<std::shared_ptr<platform::WindowShell>()> windows;
  // Rebuilds the tray and returns when done.
  std::function<void()> refresh_tray;
  TranscriberHooks transcriber;
  // Applies run one at a time, so a failed save can put back exactly what it replaced: every
  // Deps of one application must share this one.
  std::shared_ptr<std::mutex> serial = std::make_shared<std::mutex>();
};

// Applies new settings and/or a new on flag (each absent: kept). A given record's own `enabled`
// is replaced by the resulting flag. On a failed save nothing changes (the state is put back)
// and the reply is the save error's text.
Result<SurfaceSettings, std::string> apply_state(const Deps& d, std::optional<SurfaceSettings> settings,
                                                 std::optional<bool> enabled);
// The tray item and the shortcut: the flag inverted.
Result<SurfaceSettings, std::string> toggle(const Deps& d);

// Saves the record as the settings file's `surface`.
Result<void, std::string> persist(const SurfaceSettings& s);
void set_window_visible(const Deps& d, bool visible);
// "remote": system audio only; "you": microphone only; anything else: both. Nothing unless spawned.
void send_source(const Deps& d, const std::string& source);
// The transcriber language of the settings file ("en" when unset). Nothing unless spawned.
void send_language(const Deps& d);

}  // namespace app_lib::surface::apply
