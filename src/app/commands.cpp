#include "app/commands.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "analytics/goal_agent/types.h"
#include "app_identifier.h"
#include "nudge_engine.h"
#include "privacy_filter.h"
#include "settings_records.h"
#include "storage.h"
#include "base/text_util.h"
#include "surface/settings.h"

namespace app_lib {

namespace ipc {
template <>
struct RecordTypeName<AppIdentifier> {
  static constexpr std::string_view value = "AppIdentifier";
};
}  // namespace ipc

namespace commands {

command_results::PermissionStatus check_permissions() { return {true, true}; }
bool request_screen_recording() { return true; }
bool request_accessibility() { return true; }

Res<void> open_permission_settings(const std::string& kind) {
  // Nothing to open on X11: both permissions are always granted.
  if (kind == "accessibility" || kind == "screen_recording") return {};
  return unexpected(Error("unknown permission kind: " + kind));
}

bool transcriber_is_activated() { return storage::load_settings().tovra_activated; }
bool get_first_run_setup_done() { return storage::load_settings().first_run_setup_done.value_or(false); }

Res<void> mark_first_run_setup_done() {
  if (get_first_run_setup_done()) return {};
  auto r = storage::update_settings([](AppSettings& s) { s.first_run_setup_done = true; });
  if (!r) return unexpected(std::move(r.error()));
  return {};
}

json::Value get_status(const SharedState& state) {
  WorkerConfig cfg = state.worker_config ? state.worker_config->snapshot() : WorkerConfig{};
  json::Object o;
  o.insert_or_assign("capture_mode", cfg.capture_mode == CaptureMode::FullScreen ? "full_screen" : "active_window");
  o.insert_or_assign("data_dir", text_util::utf8_lossy(cfg.data_dir.string()));
  o.insert_or_assign("interval_secs", cfg.interval_secs);
  o.insert_or_assign("max_storage_gb", cfg.max_storage_bytes >> 30);
  o.insert_or_assign("ocr_binary", text_util::utf8_lossy(cfg.ocrdemo_path.string()));
  o.insert_or_assign("running", cfg.recording);
  return json::Value(std::move(o));
}

void hide_overlay_window(const SharedState& state, const AppHandle& app, const std::string& label) {
  if (state.remembered_frontmost && state.activate_app) {
    if (auto name = state.remembered_frontmost()) state.activate_app(*name);
  }
  if (!app.has_window || !app.has_window(label)) return;
  if (app.emit) app.emit(label, label + "-window-hiding", "null");
  if (state.release_transcriber_owner) {
    if (label == "transcriber") state.release_transcriber_owner("tovra");
    if (label == "notice") state.release_transcriber_owner("notice");
  }
  if (app.hide_window) app.hide_window(label);
}

void tray_update_pomodoro(const SharedState& state, const AppHandle& app, std::optional<std::uint64_t> remaining_secs,
                          std::optional<std::string> phase) {
  std::optional<TrayPomodoro> next;
  if (remaining_secs) next = TrayPomodoro{*remaining_secs, phase.value_or("focus")};
  if (state.tray_pomodoro) state.tray_pomodoro->set(std::move(next));
  if (app.refresh_tray) app.refresh_tray();
}

}  // namespace commands

namespace {

using ipc::ErrorForm;
using ipc::kReceivesApp;
using ipc::kReceivesNothing;
using ipc::kReceivesState;
using ipc::param;
using ipc::Runs;

// The body of every command whose part of the system is not built yet.
constexpr auto not_available = [](const CommandContext& ctx, auto&&...) -> Res<void> {
  return unexpected(Error("not available yet: " + std::string(ctx.command)));
};

Res<void> unwired(const CommandContext& ctx) { return not_available(ctx); }

Res<void> open_external_url(const CommandContext& ctx, std::string url) {
  if (!ctx.app.open_url) return unwired(ctx);
  return ctx.app.open_url(url);
}

Res<void> restart_app(const CommandContext& ctx) {
  if (!ctx.app.restart) return unwired(ctx);
  ctx.app.restart();
  return {};
}

Res<json::Value> privacy_get(const CommandContext& ctx, json::Value (*get)(const SharedWorkerConfig&)) {
  if (!ctx.state.worker_config) return unexpected(Error("not available yet: " + std::string(ctx.command)));
  return get(*ctx.state.worker_config);
}

template <class A>
Res<json::Value> privacy_set(const CommandContext& ctx,
                             Result<json::Value, std::string> (*set)(SharedWorkerConfig&, A), A value) {
  if (!ctx.state.worker_config) return unexpected(Error("not available yet: " + std::string(ctx.command)));
  auto r = set(*ctx.state.worker_config, std::move(value));
  if (!r) return unexpected(Error(std::move(r.error())));
  return std::move(*r);
}

}  // namespace

CommandRegistry make_command_registry() {
  CommandRegistry reg;
  reg.add({"copy_png_to_clipboard", Runs::Sync, kReceivesNothing}, not_available,
          param<std::string>("dataUrl"));
  reg.add({"install_update", Runs::Async, kReceivesApp}, not_available);
  reg.add({"mark_first_run_setup_done", Runs::Sync, kReceivesNothing}, [](const CommandContext&) { return commands::mark_first_run_setup_done(); });
  reg.add({"open_external_url", Runs::Sync, kReceivesNothing}, open_external_url,
          param<std::string>("url"));
  reg.add({"open_permission_settings", Runs::Sync, kReceivesNothing}, [](const CommandContext&, std::string kind) { return commands::open_permission_settings(kind); },
          param<std::string>("kind"));
  reg.add({"request_accessibility", Runs::Sync, kReceivesNothing}, [](const CommandContext&) -> Res<bool> { return commands::request_accessibility(); });
  reg.add({"auth_get_backend_url", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"auth_get_user", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"auth_is_logged_in", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"auth_login", Runs::Async, kReceivesApp}, not_available);
  reg.add({"auth_logout", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"auth_set_backend_url", Runs::Async, kReceivesNothing}, not_available,
          param<std::string>("url"));
  reg.add({"auth_set_google_client_id", Runs::Async, kReceivesNothing}, not_available,
          param<std::string>("clientId"));
  reg.add({"get_allowed_apps", Runs::Async, kReceivesState}, [](const CommandContext& c) { return privacy_get(c, privacy_filter::get_allowed_apps); });
  reg.add({"get_blocked_apps", Runs::Async, kReceivesState}, [](const CommandContext& c) { return privacy_get(c, privacy_filter::get_blocked_apps); });
  reg.add({"get_privacy_mode", Runs::Async, kReceivesState}, [](const CommandContext& c) { return privacy_get(c, privacy_filter::get_privacy_mode); });
  reg.add({"set_allowed_apps", Runs::Async, kReceivesState}, [](const CommandContext& c, std::vector<AppIdentifier> a) { return privacy_set(c, privacy_filter::set_allowed_apps, std::move(a)); },
          param<std::vector<AppIdentifier>>("apps"));
  reg.add({"set_blocked_apps", Runs::Async, kReceivesState}, [](const CommandContext& c, std::vector<AppIdentifier> a) { return privacy_set(c, privacy_filter::set_blocked_apps, std::move(a)); },
          param<std::vector<AppIdentifier>>("apps"));
  reg.add({"set_privacy_mode", Runs::Async, kReceivesState}, [](const CommandContext& c, PrivacyMode m) { return privacy_set(c, privacy_filter::set_privacy_mode, m); },
          param<PrivacyMode>("mode"));
  reg.add({"analyze_hour", Runs::Stream, kReceivesState}, not_available,
          param<std::string>("date"),
          param<std::uint32_t>("hour"),
          param<ipc::ChannelSender>("channel"));
  reg.add({"generate_period_insight", Runs::Async, kReceivesState, ErrorForm::CommandError}, not_available,
          param<std::string>("scope"),
          param<std::string>("from"),
          param<std::string>("to"));
  reg.add({"hourly_recompute", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"),
          param<std::uint32_t>("hour"));
  reg.add({"run_coaching_agent", Runs::Async, kReceivesState, ErrorForm::CommandError}, not_available,
          param<std::string>("date"));
  reg.add({"autogenerate_goal_suggestions", Runs::Async, kReceivesState, ErrorForm::CommandError}, not_available,
          param<std::string>("targetDate"));
  reg.add({"run_goal_agent", Runs::Async, kReceivesState | kReceivesApp, ErrorForm::CommandError}, not_available,
          param<std::string>("date"));
  reg.add({"ask_entity_agent", Runs::Stream, kReceivesState}, not_available,
          param<ipc::ChannelSender>("channel"),
          param<std::optional<json::Value>>("selectedEntity"),
          param<std::vector<json::Value>>("detectedEntities"),
          param<std::string>("userQuestion"),
          param<std::string>("ocrText"));
  reg.add({"extract_entities", Runs::Stream, kReceivesState}, not_available,
          param<ipc::ChannelSender>("channel"),
          param<std::string>("ocrText"));
  reg.add({"extract_entities_local", Runs::Async, kReceivesApp}, not_available,
          param<std::string>("ocrText"),
          param<bool>("knownOnly"),
          param<std::vector<std::string>>("typesFilter"));
  reg.add({"get_mcp_status", Runs::Async, kReceivesState}, not_available);
  reg.add({"mark_mcp_token_copied", Runs::Sync, kReceivesNothing}, not_available);
  reg.add({"regenerate_mcp_token", Runs::Async, kReceivesState}, not_available);
  reg.add({"set_mcp_port", Runs::Async, kReceivesState}, not_available,
          param<std::uint16_t>("port"));
  reg.add({"set_mcp_writes_enabled", Runs::Async, kReceivesState}, not_available,
          param<bool>("enabled"));
  reg.add({"start_mcp_server", Runs::Async, kReceivesState}, not_available);
  reg.add({"stop_mcp_server", Runs::Async, kReceivesState}, not_available);
  reg.add({"open_entity_profile", Runs::Sync, kReceivesApp}, not_available,
          param<std::string>("canonicalName"));
  reg.add({"voice_inbox_create_folder", Runs::Sync, kReceivesNothing}, not_available);
  reg.add({"voice_inbox_dismiss_notice", Runs::Async, kReceivesState}, not_available);
  reg.add({"voice_inbox_get_settings", Runs::Sync, kReceivesNothing}, not_available);
  reg.add({"voice_inbox_get_status", Runs::Async, kReceivesState}, not_available);
  reg.add({"voice_inbox_reveal", Runs::Sync, kReceivesNothing}, not_available);
  reg.add({"voice_inbox_set_settings", Runs::Sync, kReceivesNothing}, not_available,
          param<bool>("enabled"),
          param<std::uint64_t>("intervalSecs"));
  reg.add({"voice_inbox_sync_now", Runs::Async, kReceivesState | kReceivesApp}, not_available);
  reg.add({"voice_note_delete", Runs::Async, kReceivesState}, not_available,
          param<std::int64_t>("id"));
  reg.add({"voice_note_enrich", Runs::Async, kReceivesState | kReceivesApp}, not_available,
          param<std::int64_t>("id"));
  reg.add({"voice_note_get_language", Runs::Sync, kReceivesNothing}, not_available);
  reg.add({"voice_note_import", Runs::Async, kReceivesState | kReceivesApp}, not_available,
          param<std::vector<std::string>>("paths"));
  reg.add({"voice_note_list", Runs::Async, kReceivesState}, not_available);
  reg.add({"voice_note_open", Runs::Sync, kReceivesApp}, not_available,
          param<std::int64_t>("id"));
  reg.add({"voice_note_process_pending", Runs::Async, kReceivesState | kReceivesApp}, not_available);
  reg.add({"voice_note_recording_available", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"voice_note_retry", Runs::Async, kReceivesState | kReceivesApp}, not_available,
          param<std::int64_t>("id"));
  reg.add({"voice_note_set_language", Runs::Sync, kReceivesNothing}, not_available,
          param<std::string>("language"));
  reg.add({"voice_note_start_recording", Runs::Async, kReceivesState | kReceivesApp}, not_available);
  reg.add({"voice_note_stop_recording", Runs::Async, kReceivesState | kReceivesApp}, not_available);
  reg.add({"close_transcriber_overlay", Runs::Async, kReceivesApp}, not_available);
  reg.add({"transcriber_acquire", Runs::Async, kReceivesApp}, not_available,
          param<std::string>("owner"));
  reg.add({"transcriber_activate", Runs::Async, kReceivesApp}, not_available);
  reg.add({"transcriber_ensure_spawned", Runs::Async, kReceivesApp}, not_available);
  reg.add({"transcriber_get_input_device", Runs::Sync, kReceivesNothing}, not_available);
  reg.add({"transcriber_get_language", Runs::Sync, kReceivesNothing}, not_available);
  reg.add({"transcriber_list_input_devices", Runs::Sync, kReceivesNothing}, not_available);
  reg.add({"transcriber_release", Runs::Sync, kReceivesApp}, not_available,
          param<std::string>("owner"));
  reg.add({"transcriber_set_input_device", Runs::Async, kReceivesState}, not_available,
          param<std::optional<std::string>>("name"));
  reg.add({"transcriber_set_language", Runs::Async, kReceivesState}, not_available,
          param<std::string>("language"));
  reg.add({"transcriber_set_mic_enabled", Runs::Sync, kReceivesState}, not_available,
          param<bool>("enabled"));
  reg.add({"transcriber_set_system_enabled", Runs::Sync, kReceivesState}, not_available,
          param<bool>("enabled"));
  reg.add({"ask_overlay_llm", Runs::Stream, kReceivesNothing}, not_available,
          param<ipc::ChannelSender>("channel"),
          param<std::string>("prompt"),
          param<std::string>("ocrText"));
  reg.add({"get_surface_settings", Runs::Async, kReceivesState}, not_available);
  reg.add({"set_surface_enabled", Runs::Async, kReceivesApp}, not_available,
          param<bool>("enabled"));
  reg.add({"set_surface_settings", Runs::Async, kReceivesApp}, not_available,
          param<surface::settings::SurfaceSettings>("settings"));
  reg.add({"surface_reconfigure_window", Runs::Async, kReceivesApp}, not_available);
  reg.add({"surface_set_interactive_rects", Runs::Async, kReceivesState}, not_available,
          param<std::vector<ipc::Rect>>("rects"));
  reg.add({"restart_app", Runs::Sync, kReceivesApp}, restart_app);
  reg.add({"check_permissions", Runs::Sync, kReceivesNothing}, [](const CommandContext&) -> Res<command_results::PermissionStatus> { return commands::check_permissions(); });
  reg.add({"get_first_run_setup_done", Runs::Sync, kReceivesNothing}, [](const CommandContext&) -> Res<bool> { return commands::get_first_run_setup_done(); });
  reg.add({"request_screen_recording", Runs::Sync, kReceivesNothing}, [](const CommandContext&) -> Res<bool> { return commands::request_screen_recording(); });
  reg.add({"transcriber_is_activated", Runs::Sync, kReceivesNothing}, [](const CommandContext&) -> Res<bool> { return commands::transcriber_is_activated(); });
  reg.add({"start_voice_input", Runs::Stream, kReceivesState}, not_available,
          param<ipc::ChannelSender>("channel"));
  reg.add({"check_for_update", Runs::Async, kReceivesApp}, not_available);
  reg.add({"send_notification", Runs::Async, kReceivesApp}, not_available,
          param<std::string>("title"),
          param<std::string>("body"));
  reg.add({"close_notice_overlay", Runs::Async, kReceivesApp}, [](const CommandContext& c) -> Res<void> {
            commands::hide_overlay_window(c.state, c.app, "notice");
            return {};
          });
  reg.add({"hide_pomodoro_window", Runs::Async, kReceivesApp}, [](const CommandContext& c) -> Res<void> {
            commands::hide_overlay_window(c.state, c.app, "pomodoro");
            return {};
          });
  reg.add({"tray_update_pomodoro", Runs::Async, kReceivesState | kReceivesApp}, [](const CommandContext& c, std::optional<std::uint64_t> secs, std::optional<std::string> phase) -> Res<void> {
            commands::tray_update_pomodoro(c.state, c.app, secs, std::move(phase));
            return {};
          },
          param<std::optional<std::uint64_t>>("remainingSecs"),
          param<std::optional<std::string>>("phase"));
  reg.add({"disable_byok", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"get_capture_mode", Runs::Async, kReceivesState}, not_available);
  reg.add({"get_recording_start_settings", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"set_nudge_settings", Runs::Async, kReceivesState}, not_available,
          param<nudge_engine::NudgeSettings>("settings"));
  reg.add({"set_onboarding_state", Runs::Async, kReceivesNothing}, not_available,
          param<OnboardingState>("state"));
  reg.add({"set_data_dir", Runs::Async, kReceivesState}, not_available,
          param<std::string>("path"));
  reg.add({"daily_image_read_png", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"read_screenshot", Runs::Async, kReceivesNothing}, not_available,
          param<std::string>("path"));
  reg.add({"get_metrics_range", Runs::Async, kReceivesState}, not_available,
          param<std::string>("from"),
          param<std::string>("to"));
  reg.add({"get_period_insight", Runs::Async, kReceivesState}, not_available,
          param<std::string>("scope"),
          param<std::string>("from"),
          param<std::string>("to"));
  reg.add({"get_todays_anchors", Runs::Async, kReceivesState}, not_available);
  reg.add({"append_goal_suggestions", Runs::Async, kReceivesState, ErrorForm::CommandError}, not_available,
          param<std::string>("targetDate"),
          param<std::vector<analytics::goal_agent::GoalSuggestion>>("suggestions"));
  reg.add({"list_goal_dates", Runs::Async, kReceivesState}, not_available);
  reg.add({"list_expansion_dates", Runs::Async, kReceivesState}, not_available);
  reg.add({"search_expansions", Runs::Async, kReceivesState}, not_available,
          param<std::string>("query"));
  reg.add({"toggle_question_resolved", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"),
          param<std::uint32_t>("hour"),
          param<std::int64_t>("anchorRank"),
          param<std::string>("questionText"),
          param<bool>("resolved"));
  reg.add({"list_entities_summary", Runs::Async, kReceivesState}, not_available,
          param<std::optional<ipc::SortOrder>>("sort"),
          param<std::optional<std::string>>("entityType"),
          param<std::optional<std::string>>("search"),
          param<std::optional<std::uint64_t>>("limit"),
          param<std::optional<std::uint64_t>>("offset"));
  reg.add({"start_capture", Runs::Async, kReceivesState | kReceivesApp}, not_available);
  reg.add({"stop_capture", Runs::Async, kReceivesState | kReceivesApp}, not_available);
  reg.add({"get_status", Runs::Async, kReceivesState}, [](const CommandContext& c) -> Res<json::Value> { return commands::get_status(c.state); });
  reg.add({"set_interval", Runs::Async, kReceivesState}, not_available,
          param<std::uint64_t>("seconds"));
  reg.add({"set_storage_limit", Runs::Async, kReceivesState}, not_available,
          param<std::uint64_t>("gb"));
  reg.add({"set_capture_mode", Runs::Async, kReceivesState}, not_available,
          param<CaptureMode>("mode"));
  reg.add({"get_current_session", Runs::Async, kReceivesState}, not_available);
  reg.add({"get_recent_records", Runs::Async, kReceivesState}, not_available,
          param<std::uint64_t>("limit"));
  reg.add({"search_records", Runs::Async, kReceivesState}, not_available,
          param<std::string>("query"),
          param<std::uint64_t>("limit"));
  reg.add({"capture_for_overlay", Runs::Async, kReceivesState}, not_available);
  reg.add({"capture_look_frame", Runs::Async, kReceivesState}, not_available,
          param<bool>("force"));
  reg.add({"take_voice_pending", Runs::Async, kReceivesState}, not_available);
  reg.add({"list_installed_apps", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"get_app_icon", Runs::Async, kReceivesNothing}, not_available,
          param<std::string>("appName"));
  reg.add({"get_app_categories", Runs::Async, kReceivesState}, not_available);
  reg.add({"save_app_categories", Runs::Async, kReceivesState}, not_available,
          param<AppCategoriesConfig>("config"));
  reg.add({"get_hotkeys", Runs::Async, kReceivesState}, not_available);
  reg.add({"set_hotkey", Runs::Async, kReceivesState | kReceivesApp}, not_available,
          param<std::string>("kind"),
          param<std::string>("shortcut"));
  reg.add({"get_llm_settings", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"update_byok_settings", Runs::Async, kReceivesNothing}, not_available,
          param<std::optional<std::string>>("apiUrl"),
          param<std::optional<std::string>>("model"),
          param<std::optional<std::string>>("apiKey"));
  reg.add({"validate_llm_key", Runs::Async, kReceivesNothing}, not_available,
          param<std::string>("apiUrl"),
          param<std::string>("apiKey"));
  reg.add({"get_notice_settings", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"set_notice_settings", Runs::Async, kReceivesApp}, not_available,
          param<NoticeSettings>("settings"));
  reg.add({"get_nudge_settings", Runs::Async, kReceivesState}, not_available);
  reg.add({"get_onboarding_state", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"get_pomodoro_settings", Runs::Async, kReceivesState}, not_available);
  reg.add({"save_pomodoro_settings", Runs::Async, kReceivesState | kReceivesApp}, not_available,
          param<PomodoroSettings>("settings"));
  reg.add({"set_recording_start_settings", Runs::Async, kReceivesNothing}, not_available,
          param<RecordingStartSettings>("settings"));
  reg.add({"get_user_profile", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"save_user_profile", Runs::Async, kReceivesNothing}, not_available,
          param<UserProfile>("profile"));
  reg.add({"get_auto_goal_check", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"set_auto_goal_check", Runs::Async, kReceivesNothing}, not_available,
          param<bool>("enabled"));
  reg.add({"get_analyzed_dates", Runs::Async, kReceivesState}, not_available);
  reg.add({"get_daily_analytics", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"get_daily_summary", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"get_coaching_output", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"get_historical_metrics", Runs::Async, kReceivesState}, not_available,
          param<std::uint32_t>("days"));
  reg.add({"get_profile_data", Runs::Async, kReceivesState}, not_available,
          param<std::uint32_t>("days"));
  reg.add({"get_hourly_anchors", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"get_hourly_problems", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"get_hourly_slot", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"),
          param<std::uint32_t>("hour"));
  reg.add({"daily_image_generate", Runs::Async, kReceivesState}, not_available);
  reg.add({"daily_image_get", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"load_goals", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"save_goals", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"),
          param<std::vector<analytics::goal_agent::GoalItem>>("goals"));
  reg.add({"get_entity_profile", Runs::Async, kReceivesState}, not_available,
          param<std::string>("name"));
  reg.add({"entity_mentions", Runs::Async, kReceivesState}, not_available,
          param<std::string>("name"));
  reg.add({"top_entities_for_range", Runs::Async, kReceivesState}, not_available,
          param<std::string>("startDate"),
          param<std::string>("endDate"),
          param<std::optional<std::uint64_t>>("limit"));
  reg.add({"export_entity_wiki", Runs::Async, kReceivesState}, not_available,
          param<std::string>("targetDir"));
  reg.add({"load_day_expansions", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"close_entities_overlay", Runs::Async, kReceivesApp}, not_available);
  reg.add({"close_overlay", Runs::Async, kReceivesApp}, not_available);
  reg.add({"open_notification_settings", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"open_shortcuts_app", Runs::Async, kReceivesNothing}, not_available);
  reg.add({"run_focus_shortcut", Runs::Async, kReceivesNothing}, not_available,
          param<bool>("enable"));
  reg.add({"check_ai_model_cached", Runs::Async, kReceivesState}, not_available);
  reg.add({"prepare_ai_model", Runs::Async, kReceivesState | kReceivesApp}, not_available);
  return reg;
}

}  // namespace app_lib
