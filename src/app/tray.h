#pragma once
// The tray: icon, tooltip and menu rebuilt from the state after every change that shows there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "surface/apply.h"

namespace app_lib {

inline constexpr std::uint32_t kTrayIconSize = 44;

// The idle glyph as 44 x 44 RGBA; all zero when the embedded picture cannot be decoded.
std::vector<std::uint8_t> tray_silhouette_rgba();
std::vector<std::uint8_t> tray_silhouette_from_png(std::span<const std::uint8_t> png);
// The glyph in green with a status dot and its white halo.
std::vector<std::uint8_t> tray_recording_rgba();
std::vector<std::uint8_t> tray_recording_from(std::vector<std::uint8_t> silhouette);

// What the panel shows: the glyph (green with the status dot when recording, dark with a pause
// badge when not), outlined in the colour opposite each part's fill, so the icon reads on light
// and dark panels alike. Drawn in its own colours, never tinted as a template.
std::vector<std::uint8_t> tray_panel_icon_rgba(bool recording);
// Adds that outline (about 2 px, soft-edged) around every drawn pixel of a 44 x 44 icon.
std::vector<std::uint8_t> tray_outlined(const std::vector<std::uint8_t>& px);

// What a refresh shows.
struct TrayView {
  std::vector<platform::TrayMenuItem> items;
  std::string tooltip;
  bool recording = false;  // green icon, not a template
};
// `health`: while recording, a failing save or a sleeping display is the status row instead.
TrayView build_tray_view(bool recording, bool surface, std::optional<std::int64_t> today_min,
                         const std::optional<TrayPomodoro>& pomodoro, const capture_health::View& health = {});

// Minutes recorded today by the analytics database of `data_dir`; nothing on any failure.
std::optional<std::int64_t> today_total_min(const std::filesystem::path& data_dir, const sqlite::KeySource& keys);

// Never fails towards the caller. Also tells every window that the recording state may have
// changed ("capture-status"), so the pages read it again where they show it.
void refresh_tray(const AppHandle& app);
void on_tray_icon_event(const AppHandle& app, platform::TrayClick click);
void on_tray_menu_event(const AppHandle& app, const std::string& id);
void toggle_recording_from_tray(const AppHandle& app);

// What the surface's switches act on in this app (its state, worker flag, window and tray).
surface::apply::Deps surface_apply_deps(const AppHandle& app);

}  // namespace app_lib
