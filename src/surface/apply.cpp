#include "surface/apply.h"

#include "base/logging.h"
#include "settings/settings_file.h"
#include "surface/window.h"

namespace app_lib::surface::apply {

namespace {
constexpr const char* kLog = "app_lib::surface::apply";

bool spawned(const Deps& d) { return d.transcriber.spawned && d.transcriber.spawned(); }

// Attaches the surface as a transcriber owner; true once it holds one.
bool attach_audio(const Deps& d, const SurfaceSettings& n) {
  const auto& t = d.transcriber;
  auto up = t.ensure_spawned ? t.ensure_spawned() : Result<void, std::string>(unexpected(std::string(kNoTranscriber)));
  if (!up) {
    log::warn(kLog, "[surface] audio ensure_spawned failed: {}", up.error());
    return false;
  }
  send_source(d, n.audio_source);
  send_language(d);
  auto got = t.acquire ? t.acquire(kOwner) : Result<void, std::string>(unexpected(std::string(kNoTranscriber)));
  if (!got) {
    log::warn(kLog, "[surface] audio acquire failed: {}", got.error());
    return false;
  }
  return true;
}
}  // namespace

Result<void, std::string> persist(const SurfaceSettings& s) {
  auto r = storage::update_settings([&](AppSettings& a) { a.surface = s; });
  if (!r) return unexpected(r.error().message());
  return {};
}

void set_window_visible(const Deps& d, bool visible) {
  auto w = d.windows ? d.windows() : nullptr;
  if (!w || !w->exists(window::kLabel)) return;
  if (visible) {
    window::configure(*w);
    window::show_only(*w, d.state->get().interactive_rects);
    (void)w->show(window::kLabel);
  } else {
    (void)w->hide(window::kLabel);
    window::show_only(*w, {});
  }
}

void send_source(const Deps& d, const std::string& source) {
  if (!spawned(d)) return;
  const bool mic = source != "remote", system = source != "you";
  if (d.transcriber.set_mic_enabled) d.transcriber.set_mic_enabled(mic);
  if (d.transcriber.set_system_enabled) d.transcriber.set_system_enabled(system);
}

void send_language(const Deps& d) {
  if (!spawned(d) || !d.transcriber.set_language) return;
  d.transcriber.set_language(storage::load_settings().transcriber_language.value_or("en"));
}

namespace {

// The apply, with `d.serial` held by the caller.
Result<SurfaceSettings, std::string> apply_serialised(const Deps& d, std::optional<SurfaceSettings> settings,
                                                      std::optional<bool> enabled) {
  // 1.-3. The new record in memory; the old state kept to put back when the save fails.
  const SurfaceState old = d.state->get();
  SurfaceSettings n = settings ? std::move(*settings) : old.settings;
  n.enabled = enabled.value_or(old.settings.enabled);
  d.state->with([&](SurfaceState& s) {
    s.settings = n;
    if (!n.enabled) s.interactive_rects.clear();
  });
  // 4.
  if (auto saved = persist(n); !saved) {
    d.state->with([&](SurfaceState& s) {
      s.settings = old.settings;
      s.interactive_rects = old.interactive_rects;
    });
    return unexpected(saved.error());
  }
  // 5.-7.
  if (d.set_worker_surface) d.set_worker_surface(n.enabled);
  if (n.enabled != old.settings.enabled) {
    set_window_visible(d, n.enabled);
    if (d.refresh_tray) d.refresh_tray();
  }
  if (auto w = d.windows ? d.windows() : nullptr)
    w->emit("surface-state-changed", settings::serialize_surface_settings(n));
  // 8. Audio: whether it was active is whether the surface holds an owner.
  const bool held = old.audio_owner_held;
  if (n.enabled && n.audio_enabled) {
    if (!held) {
      if (attach_audio(d, n)) d.state->with([](SurfaceState& s) { s.audio_owner_held = true; });
    } else if (n.audio_source != old.settings.audio_source) {
      send_source(d, n.audio_source);
    }
  } else if (held) {
    if (d.transcriber.release_by_label) d.transcriber.release_by_label(kOwner);
    d.state->with([](SurfaceState& s) { s.audio_owner_held = false; });
  }
  return n;
}

}  // namespace

Result<SurfaceSettings, std::string> apply_state(const Deps& d, std::optional<SurfaceSettings> settings,
                                                 std::optional<bool> enabled) {
  std::lock_guard serial(*d.serial);
  return apply_serialised(d, std::move(settings), enabled);
}

// The flag is read inside the apply's turn: two toggles in a row turn the surface on and off again.
Result<SurfaceSettings, std::string> toggle(const Deps& d) {
  std::lock_guard serial(*d.serial);
  const bool on = d.state->get().settings.enabled;
  return apply_serialised(d, std::nullopt, !on);
}

}  // namespace app_lib::surface::apply
