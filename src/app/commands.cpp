#include "app/commands.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "analytics/entity_wiki/wiki_export.h"
#include "analytics/entity_wiki/profile.h"
#include "analytics/goal_agent/goal_records.h"
#include "commands/analytics_commands.h"
#include "analytics/db/analytics_db.h"
#include "app/current_session.h"
#include "apps/app_identifier.h"
#include "commands/auth_commands.h"
#include "analytics/context_memory.h"
#include "account/db_key_source.h"
#include "capture/image_files.h"
#include "apps/installed_apps.h"
#include "account/keychain.h"
#include "capture/look_capture.h"
#include "commands/records_commands.h"
#include "records/records_db.h"
#include "commands/settings_commands.h"
#include "settings/nudge_settings.h"
#include "capture/privacy_filter.h"
#include "settings/settings_records.h"
#include "settings/settings_file.h"
#include "update/updater.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text_util.h"
#include "settings/surface_settings.h"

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

Res<void> open_notification_settings() {
  log::info("app_lib", "notification settings: no settings pane to open on this desktop");
  return unexpected(Error("Notification settings cannot be opened on this desktop"));
}

Res<void> open_shortcuts_app() {
  log::info("app_lib", "shortcuts: no Shortcuts application on this desktop");
  return unexpected(Error("The Shortcuts application is not available on this desktop"));
}

Res<void> run_focus_shortcut(bool enable) {
  log::info("app_lib", "focus mode: not available on this desktop (enable={})", enable);
  return unexpected(Error("Focus modes are not available on this desktop"));
}

bool transcriber_is_activated() { return storage::load_settings().tovra_activated; }
bool get_first_run_setup_done() { return storage::load_settings().first_run_setup_done.value_or(false); }

Res<void> mark_first_run_setup_done() {
  if (get_first_run_setup_done()) return {};
  auto r = storage::update_settings([](AppSettings& s) { s.first_run_setup_done = true; });
  if (!r) return unexpected(std::move(r.error()));
  return {};
}

void hide_overlay_window(const SharedState& state, const CommandApp& app, const std::string& label) {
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

void tray_update_pomodoro(const SharedState& state, const CommandApp& app, std::optional<std::uint64_t> remaining_secs,
                          std::optional<std::string> phase) {
  std::optional<TrayPomodoro> next;
  if (remaining_secs) next = TrayPomodoro{*remaining_secs, phase.value_or("focus")};
  if (state.tray_pomodoro) state.tray_pomodoro->set(std::move(next));
  if (app.refresh_tray) app.refresh_tray();
}

}  // namespace commands

namespace {

namespace fs = std::filesystem;
namespace ac = analytics::commands;
namespace rc = records_commands;
namespace sc = settings_commands;

using ipc::ErrorForm;
using ipc::JsonText;
using ipc::kReceivesApp;
using ipc::kReceivesNothing;
using ipc::kReceivesState;
using ipc::param;
using ipc::Runs;
using Opener = std::function<Res<sqlite::Connection>()>;

// The body of every command whose part of the system is not built yet.
constexpr auto not_available = [](const CommandContext& ctx, auto&&...) -> Res<void> {
  return unexpected(Error("not available yet: " + std::string(ctx.command)));
};

Res<void> unwired(const CommandContext& ctx) { return not_available(ctx); }

// Thrown when a context member a body needs is empty; the command answers "not available yet".
struct Unwired {};

template <class T>
T& need(T* p) {
  if (!p) throw Unwired{};
  return *p;
}
template <class F>
const std::function<F>& need(const std::function<F>& f) {
  if (!f) throw Unwired{};
  return f;
}

// ---- module bodies: their arguments, their dependencies from the context, their JSON text reply ----

// A plain-text error is the outermost message alone; a CommandError keeps the whole error, its kind
// included.
template <ErrorForm Form>
Res<JsonText> reply(Res<std::string> r) {
  if (!r) return unexpected(Form == ErrorForm::Text ? Error(r.error().message()) : std::move(r.error()));
  return JsonText{std::move(*r)};
}
template <ErrorForm>
Res<JsonText> reply(std::string text) {
  return JsonText{std::move(text)};
}
template <ErrorForm>
Res<JsonText> reply(Result<std::string, std::string> r) {
  if (!r) return unexpected(Error(std::move(r.error())));
  return JsonText{std::move(*r)};
}

// Wraps `f(ctx, args...)`, whose result is JSON text (or a failure), into a command body.
template <ErrorForm Form = ErrorForm::Text, class F>
auto json_body(F f) {
  return [f = std::move(f)](const CommandContext& ctx, auto... args) -> Res<JsonText> {
    try {
      return reply<Form>(f(ctx, std::move(args)...));
    } catch (const Unwired&) {
      return unexpected(Error("not available yet: " + std::string(ctx.command)));
    }
  };
}

SharedWorkerConfig& config(const CommandContext& c) { return need(c.state.worker_config); }
// The live data folder, copied out under the configuration's lock.
fs::path data_dir(const CommandContext& c) { return config(c).snapshot().data_dir; }
const sqlite::KeySource& db_keys(const CommandContext& c) {
  return c.state.keys ? *c.state.keys : db_key::default_source();
}
const keychain::Deps& secrets(const CommandContext& c) {
  return c.state.secrets ? *c.state.secrets : keychain::default_deps();
}
auth::Context auth_context(const CommandContext& c) { return auth::Context{.secrets = &secrets(c), .net = {}}; }

// Openers of the live data folder's databases; each call opens its own connection.
Opener records_opener(const CommandContext& c) {
  return [dir = data_dir(c), keys = db_keys(c)] { return records_db::open_db(dir, keys); };
}
Opener analytics_opener(const CommandContext& c) {
  return [dir = data_dir(c), keys = db_keys(c)] { return analytics_db::open_db(dir, keys); };
}

sc::Emit page_emit(const CommandContext& c) {
  return [emit = c.app.emit](const std::string& label, const std::string& event, const std::string& payload) {
    if (emit) emit(label, event, payload);
  };
}

std::int64_t next_hourly_run(const CommandContext& c) {
  if (c.state.next_hourly_run) return c.state.next_hourly_run();
  const std::int64_t now = system_clock().unix_seconds();
  return now - now % 3600 + 3600;
}

// Runs `job` (answering JSON text or an error) on the blocking pool and waits for it; a job that
// panicked or was cancelled answers the text of that ending.
template <class Job>
Res<std::string> on_blocking_pool(Job job, std::string_view name) {
  auto r = runtime::spawn_blocking(std::move(job), runtime::TaskOptions{.name = std::string(name)}).join();
  if (!r) return unexpected(Error(std::move(r.error().message)));
  return std::move(*r);
}

Res<std::string> entity_profile_reply(const CommandContext& c, std::string name) {
  return on_blocking_pool(
      [dir = data_dir(c), keys = db_keys(c), name = std::move(name)]() -> Res<std::string> {
        auto p = analytics::entity_wiki::ui::get_entity_profile(dir, name, keys);
        if (!p) return unexpected(std::move(p).error());
        return json::to_text(*p);
      },
      c.command);
}

Res<std::string> export_wiki_reply(const CommandContext& c, std::string target) {
  return on_blocking_pool(
      [dir = data_dir(c), keys = db_keys(c), target = std::move(target)]() -> Res<std::string> {
        auto r = analytics::entity_wiki::wiki_export::export_all(dir, target, keys);
        if (!r) return unexpected(std::move(r).error());
        return json::to_text(*r);
      },
      c.command);
}

Result<std::string, std::string> day_expansions_reply(const CommandContext& c, const std::string& date) {
  auto p = context_memory::load_day_payload(data_dir(c), date, db_keys(c));
  if (!p) return unexpected(std::move(p).error());
  return context_memory::write_day_payload_json(*p);
}

Res<void> plain(Result<void, std::string> r) {
  if (!r) return unexpected(Error(std::move(r.error())));
  return {};
}

Res<std::string> current_session_reply(const CommandContext& c) {
  auto conn = records_opener(c)();
  if (!conn) return unexpected(std::move(conn.error()));
  auto recs = records_db::load_recent_records(*conn, 500, true);
  if (!recs) return unexpected(std::move(recs.error()));
  return current_session::serialize_session(current_session::compute(*recs));
}

Res<std::string> look_frame_reply(const CommandContext& c, bool force) {
  need(c.state.look_deps.frontmost_pid);
  return look_capture::capture_look_frame(need(c.state.look), c.state.look_deps, data_dir(c), force);
}

Res<std::string> overlay_capture_reply(const CommandContext& c) {
  need(c.state.look_deps.capture_screen);
  return look_capture::capture_for_overlay(need(c.state.take_overlay_shot)(), c.state.look_deps, data_dir(c));
}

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
  reg.add({"copy_png_to_clipboard", Runs::Sync, kReceivesNothing}, [](const CommandContext& c, std::string data_url) -> Res<void> {
            if (!c.app.copy_png) return unwired(c);
            return c.app.copy_png(data_url);
          },
          param<std::string>("dataUrl"));
  reg.add({"install_update", Runs::Async, kReceivesApp}, [](const CommandContext& c) -> Res<std::string> {
    auto deps = need(c.app.updater_deps)();
    deps.restart = need(c.app.restart);
    deps.progress = [&c](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
      if (c.app.emit) c.app.emit("main", "update-progress", updater::progress_payload(downloaded, total));
    };
    return updater::install_update(deps, updater::process_install_gate());
  });
  reg.add({"mark_first_run_setup_done", Runs::Sync, kReceivesNothing}, [](const CommandContext&) { return commands::mark_first_run_setup_done(); });
  reg.add({"open_external_url", Runs::Sync, kReceivesNothing}, open_external_url,
          param<std::string>("url"));
  reg.add({"open_permission_settings", Runs::Sync, kReceivesNothing}, [](const CommandContext&, std::string kind) { return commands::open_permission_settings(kind); },
          param<std::string>("kind"));
  reg.add({"request_accessibility", Runs::Sync, kReceivesNothing}, [](const CommandContext&) -> Res<bool> { return commands::request_accessibility(); });
  reg.add({"auth_get_backend_url", Runs::Async, kReceivesNothing}, [](const CommandContext&) -> Res<std::string> { return auth::auth_get_backend_url(); });
  reg.add({"auth_get_user", Runs::Async, kReceivesNothing}, json_body([](const CommandContext& c) -> Result<std::string, std::string> {
            auto u = auth::auth_get_user(auth_context(c));
            if (!u) return unexpected(std::move(u.error()));
            return *u ? json::to_text_user_info(**u) : std::string("null");
          }));
  reg.add({"auth_is_logged_in", Runs::Async, kReceivesNothing}, [](const CommandContext& c) -> Res<bool> { return auth::auth_is_logged_in(auth_context(c)); });
  reg.add({"auth_login", Runs::Async, kReceivesApp}, json_body([](const CommandContext& c) {
            auth::LoginDeps deps;
            deps.bring_to_front = c.app.bring_to_front;
            if (c.app.open_url)  // the launcher's checks apply to the sign-in page too
              deps.open_browser = [open = c.app.open_url](const std::string& url) -> Result<void, std::string> {
                if (auto r = open(url); !r) return unexpected(r.error().message());
                return {};
              };
            auto u = auth::login_with_google(deps, auth_context(c));
            if (!u) return Result<std::string, std::string>(unexpected(std::move(u.error())));
            return Result<std::string, std::string>(json::to_text_user_info(*u));
          }));
  reg.add({"auth_logout", Runs::Async, kReceivesNothing}, [](const CommandContext& c) -> Res<void> { auth::auth_logout(auth_context(c)); return {}; });
  reg.add({"auth_set_backend_url", Runs::Async, kReceivesNothing}, [](const CommandContext&, std::string url) { return plain(auth::auth_set_backend_url(url)); },
          param<std::string>("url"));
  reg.add({"auth_set_google_client_id", Runs::Async, kReceivesNothing}, [](const CommandContext&, std::string id) { return plain(auth::auth_set_google_client_id(id)); },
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
  // The repair of a damaged settings file the user has not seen yet (null when none).
  reg.add({"get_settings_repair", Runs::Sync, kReceivesNothing}, json_body([](const CommandContext&) -> Res<std::string> {
            auto notice = storage::load_settings_repair();
            return notice ? json::to_text(*notice) : std::string("null");
          }));
  reg.add({"dismiss_settings_repair", Runs::Sync, kReceivesNothing}, [](const CommandContext&) -> Res<void> { return storage::dismiss_settings_repair(); });
  reg.add({"request_screen_recording", Runs::Sync, kReceivesNothing}, [](const CommandContext&) -> Res<bool> { return commands::request_screen_recording(); });
  reg.add({"transcriber_is_activated", Runs::Sync, kReceivesNothing}, [](const CommandContext&) -> Res<bool> { return commands::transcriber_is_activated(); });
  reg.add({"start_voice_input", Runs::Stream, kReceivesState}, not_available,
          param<ipc::ChannelSender>("channel"));
  reg.add({"check_for_update", Runs::Async, kReceivesApp}, [](const CommandContext& c) -> Res<std::string> {
    return updater::check_for_update(need(c.app.updater_deps)());
  });
  reg.add({"send_notification", Runs::Async, kReceivesApp}, [](const CommandContext& c, std::string title, std::string body) -> Res<void> {
            need(c.app.notify)(title, body);
            return {};
          },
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
  reg.add({"disable_byok", Runs::Async, kReceivesNothing}, json_body([](const CommandContext& c) { return sc::disable_byok(secrets(c)); }));
  reg.add({"get_capture_mode", Runs::Async, kReceivesState}, json_body([](const CommandContext& c) { return sc::get_capture_mode(config(c)); }));
  reg.add({"get_recording_start_settings", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&) { return sc::get_recording_start_settings(); }));
  reg.add({"set_nudge_settings", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, nudge_engine::NudgeSettings s) {
            auto& live = need(c.state.nudge_settings);
            return sc::set_nudge_settings(s, [&](const nudge_engine::NudgeSettings& v) { live.set(v); });
          }),
          param<nudge_engine::NudgeSettings>("settings"));
  reg.add({"set_onboarding_state", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&, OnboardingState s) { return sc::set_onboarding_state(s); }),
          param<OnboardingState>("state"));
  reg.add({"set_data_dir", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string path) { return sc::set_data_dir(config(c), path); }),
          param<std::string>("path"));
  reg.add({"daily_image_read_png", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"read_screenshot", Runs::Async, kReceivesNothing}, json_body([](const CommandContext& c, std::string path) { return image_files::read_screenshot(data_dir(c), path); }),
          param<std::string>("path"));
  reg.add({"get_metrics_range", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string from, std::string to) { return ac::get_metrics_range(analytics_opener(c), from, to); }),
          param<std::string>("from"),
          param<std::string>("to"));
  reg.add({"get_period_insight", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string scope, std::string from, std::string to) {
            return ac::get_period_insight(analytics_opener(c), scope, from, to);
          }),
          param<std::string>("scope"),
          param<std::string>("from"),
          param<std::string>("to"));
  reg.add({"get_todays_anchors", Runs::Async, kReceivesState}, json_body([](const CommandContext& c) { return ac::get_todays_anchors(analytics_opener(c)); }));
  reg.add({"append_goal_suggestions", Runs::Async, kReceivesState, ErrorForm::CommandError}, json_body<ErrorForm::CommandError>([](const CommandContext& c, std::string date,
                                                std::vector<analytics::goal_agent::GoalSuggestion> s) {
            return ac::append_goal_suggestions(analytics_opener(c), date, s);
          }),
          param<std::string>("targetDate"),
          param<std::vector<analytics::goal_agent::GoalSuggestion>>("suggestions"));
  reg.add({"list_goal_dates", Runs::Async, kReceivesState}, json_body([](const CommandContext& c) { return ac::list_goal_dates(analytics_opener(c)); }));
  reg.add({"list_expansion_dates", Runs::Async, kReceivesState}, json_body([](const CommandContext& c) { return ac::list_expansion_dates(analytics_opener(c)); }));
  // A search typed further makes the one still running stale: it is stopped.
  reg.add({"search_expansions", Runs::Async, kReceivesState}, json_body([searches = std::make_shared<SupersedingTokens>()](const CommandContext& c, std::string q) {
            return ac::search_expansions(analytics_opener(c), q, searches->next());
          }),
          param<std::string>("query"));
  reg.add({"toggle_question_resolved", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string date, std::uint32_t hour, std::int64_t rank, std::string question, bool resolved) {
            return ac::toggle_question_resolved(analytics_opener(c), date, hour, rank, question, resolved);
          }),
          param<std::string>("date"),
          param<std::uint32_t>("hour"),
          param<std::int64_t>("anchorRank"),
          param<std::string>("questionText"),
          param<bool>("resolved"));
  reg.add({"list_entities_summary", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::optional<ipc::SortOrder> sort, std::optional<std::string> type,
                     std::optional<std::string> search, std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset) {
            ac::EntitiesSummaryArgs a{.entity_type = std::move(type), .search = std::move(search), .limit = limit, .offset = offset};
            if (sort) a.sort = *sort == ipc::SortOrder::Popular ? "popular" : "recent";
            return on_blocking_pool([open = analytics_opener(c), a] { return ac::list_entities_summary(open, a); }, c.command);
          }),
          param<std::optional<ipc::SortOrder>>("sort"),
          param<std::optional<std::string>>("entityType"),
          param<std::optional<std::string>>("search"),
          param<std::optional<std::uint64_t>>("limit"),
          param<std::optional<std::uint64_t>>("offset"));
  reg.add({"start_capture", Runs::Async, kReceivesState | kReceivesApp}, json_body([](const CommandContext& c) { return sc::start_capture(config(c), need(c.state.capture_started), c.app.refresh_tray); }));
  reg.add({"stop_capture", Runs::Async, kReceivesState | kReceivesApp}, json_body([](const CommandContext& c) { return sc::stop_capture(config(c), c.app.refresh_tray); }));
  reg.add({"get_status", Runs::Async, kReceivesState}, json_body([](const CommandContext& c) { return sc::get_status(config(c)); }));
  reg.add({"set_interval", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::uint64_t secs) { return sc::set_interval(config(c), secs); }),
          param<std::uint64_t>("seconds"));
  reg.add({"set_storage_limit", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::uint64_t gb) { return sc::set_storage_limit(config(c), gb); }),
          param<std::uint64_t>("gb"));
  reg.add({"set_capture_mode", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, CaptureMode m) { return sc::set_capture_mode(config(c), m); }),
          param<CaptureMode>("mode"));
  reg.add({"get_current_session", Runs::Async, kReceivesState}, json_body(current_session_reply));
  reg.add({"get_recent_records", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::uint64_t limit) { return rc::get_recent_records(records_opener(c), limit); }),
          param<std::uint64_t>("limit"));
  reg.add({"search_records", Runs::Async, kReceivesState}, json_body([searches = std::make_shared<SupersedingTokens>()](const CommandContext& c, std::string q, std::uint64_t limit) {
            return rc::search_records(records_opener(c), q, limit, searches->next());
          }),
          param<std::string>("query"),
          param<std::uint64_t>("limit"));
  reg.add({"capture_for_overlay", Runs::Async, kReceivesState}, json_body(overlay_capture_reply));
  reg.add({"capture_look_frame", Runs::Async, kReceivesState}, json_body(look_frame_reply),
          param<bool>("force"));
  reg.add({"take_voice_pending", Runs::Async, kReceivesState}, [](const CommandContext& c) -> Res<bool> {
            if (!c.state.voice_input_pending) return unexpected(Error(unwired(c).error()));
            return c.state.voice_input_pending->exchange(false);
          });
  reg.add({"list_installed_apps", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&) { return installed_apps::list_installed_apps(); }));
  reg.add({"get_app_icon", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&, std::string name) { return json::to_text(installed_apps::platform::find_icon_by_name(name)); }),
          param<std::string>("appName"));
  reg.add({"get_app_categories", Runs::Async, kReceivesState}, json_body([](const CommandContext& c) { return rc::get_app_categories(data_dir(c)); }));
  reg.add({"save_app_categories", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, AppCategoriesConfig cfg) { return rc::save_app_categories(data_dir(c), cfg); }),
          param<AppCategoriesConfig>("config"));
  reg.add({"get_hotkeys", Runs::Async, kReceivesState}, [](const CommandContext& c) -> Res<json::Value> { return need(c.app.get_hotkeys)(); });
  reg.add({"set_hotkey", Runs::Async, kReceivesState | kReceivesApp}, [](const CommandContext& c, std::string kind, std::string shortcut) -> Res<void> {
            return need(c.app.set_hotkey)(kind, shortcut);
          },
          param<std::string>("kind"),
          param<std::string>("shortcut"));
  reg.add({"get_llm_settings", Runs::Async, kReceivesNothing}, json_body([](const CommandContext& c) { return sc::get_llm_settings(secrets(c)); }));
  reg.add({"update_byok_settings", Runs::Async, kReceivesNothing}, json_body([](const CommandContext& c, std::optional<std::string> url, std::optional<std::string> model,
                     std::optional<std::string> key) { return sc::update_byok_settings(secrets(c), url, model, key); }),
          param<std::optional<std::string>>("apiUrl"),
          param<std::optional<std::string>>("model"),
          param<std::optional<std::string>>("apiKey"));
  reg.add({"validate_llm_key", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&, std::string url, std::string key) { return sc::validate_llm_key(url, key); }),
          param<std::string>("apiUrl"),
          param<std::string>("apiKey"));
  reg.add({"get_notice_settings", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&) { return sc::get_notice_settings(); }));
  reg.add({"set_notice_settings", Runs::Async, kReceivesApp}, json_body([](const CommandContext& c, NoticeSettings s) { return sc::set_notice_settings(s, page_emit(c)); }),
          param<NoticeSettings>("settings"));
  reg.add({"get_nudge_settings", Runs::Async, kReceivesState}, json_body([](const CommandContext& c) { return need(c.state.nudge_settings).get().write_json(); }));
  reg.add({"get_onboarding_state", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&) { return sc::get_onboarding_state(); }));
  reg.add({"get_pomodoro_settings", Runs::Async, kReceivesState}, json_body([](const CommandContext&) { return sc::get_pomodoro_settings(); }));
  reg.add({"save_pomodoro_settings", Runs::Async, kReceivesState | kReceivesApp}, json_body([](const CommandContext& c, PomodoroSettings s) { return sc::save_pomodoro_settings(config(c), s, page_emit(c)); }),
          param<PomodoroSettings>("settings"));
  reg.add({"set_recording_start_settings", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&, RecordingStartSettings s) { return sc::set_recording_start_settings(s); }),
          param<RecordingStartSettings>("settings"));
  reg.add({"get_user_profile", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&) { return sc::get_user_profile(); }));
  reg.add({"save_user_profile", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&, UserProfile p) { return sc::save_user_profile(std::move(p)); }),
          param<UserProfile>("profile"));
  reg.add({"get_auto_goal_check", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&) { return sc::get_auto_goal_check(); }));
  reg.add({"set_auto_goal_check", Runs::Async, kReceivesNothing}, json_body([](const CommandContext&, bool on) { return sc::set_auto_goal_check(on); }),
          param<bool>("enabled"));
  reg.add({"get_analyzed_dates", Runs::Async, kReceivesState}, json_body([](const CommandContext& c) { return ac::get_analyzed_dates(analytics_opener(c)); }));
  reg.add({"get_daily_analytics", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string date) { return ac::get_daily_analytics(analytics_opener(c), date); }),
          param<std::string>("date"));
  reg.add({"get_daily_summary", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string date) { return ac::get_daily_summary(analytics_opener(c), date); }),
          param<std::string>("date"));
  reg.add({"get_coaching_output", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string date) { return ac::get_coaching_output(analytics_opener(c), date); }),
          param<std::string>("date"));
  reg.add({"get_historical_metrics", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::uint32_t days) { return ac::get_historical_metrics(analytics_opener(c), days); }),
          param<std::uint32_t>("days"));
  reg.add({"get_profile_data", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::uint32_t days) { return ac::get_profile_data(analytics_opener(c), days); }),
          param<std::uint32_t>("days"));
  reg.add({"get_hourly_anchors", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string date) { return ac::get_hourly_anchors(analytics_opener(c), date); }),
          param<std::string>("date"));
  reg.add({"get_hourly_problems", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string date) {
            return ac::get_hourly_problems(analytics_opener(c), records_opener(c), date, next_hourly_run(c));
          }),
          param<std::string>("date"));
  reg.add({"get_hourly_slot", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string date, std::uint32_t hour) { return ac::get_hourly_slot(analytics_opener(c), date, hour); }),
          param<std::string>("date"),
          param<std::uint32_t>("hour"));
  reg.add({"daily_image_generate", Runs::Async, kReceivesState}, not_available);
  reg.add({"daily_image_get", Runs::Async, kReceivesState}, not_available,
          param<std::string>("date"));
  reg.add({"load_goals", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string date) { return ac::load_goals(analytics_opener(c), date); }),
          param<std::string>("date"));
  reg.add({"save_goals", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string date, std::vector<analytics::goal_agent::GoalItem> goals) {
            return ac::save_goals(analytics_opener(c), date, goals);
          }),
          param<std::string>("date"),
          param<std::vector<analytics::goal_agent::GoalItem>>("goals"));
  reg.add({"get_entity_profile", Runs::Async, kReceivesState}, json_body(entity_profile_reply),
          param<std::string>("name"));
  reg.add({"entity_mentions", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string name) { return ac::entity_mentions(analytics_opener(c), name); }),
          param<std::string>("name"));
  reg.add({"top_entities_for_range", Runs::Async, kReceivesState}, json_body([](const CommandContext& c, std::string from, std::string to, std::optional<std::uint64_t> limit) {
            std::optional<std::int64_t> n;
            if (limit) n = static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, INT64_MAX));
            return on_blocking_pool([open = analytics_opener(c), from, to, n] { return ac::top_entities_for_range(open, from, to, n); },
                                    c.command);
          }),
          param<std::string>("startDate"),
          param<std::string>("endDate"),
          param<std::optional<std::uint64_t>>("limit"));
  reg.add({"export_entity_wiki", Runs::Async, kReceivesState}, json_body(export_wiki_reply),
          param<std::string>("targetDir"));
  reg.add({"load_day_expansions", Runs::Async, kReceivesState}, json_body(day_expansions_reply),
          param<std::string>("date"));
  reg.add({"close_entities_overlay", Runs::Async, kReceivesApp}, [](const CommandContext& c) -> Res<void> {
            commands::hide_overlay_window(c.state, c.app, "entities");
            return {};
          });
  reg.add({"close_overlay", Runs::Async, kReceivesApp}, [](const CommandContext& c) -> Res<void> {
            commands::hide_overlay_window(c.state, c.app, "overlay");
            return {};
          });
  reg.add({"open_notification_settings", Runs::Async, kReceivesNothing}, [](const CommandContext&) { return commands::open_notification_settings(); });
  reg.add({"open_shortcuts_app", Runs::Async, kReceivesNothing}, [](const CommandContext&) { return commands::open_shortcuts_app(); });
  reg.add({"run_focus_shortcut", Runs::Async, kReceivesNothing}, [](const CommandContext&, bool on) { return commands::run_focus_shortcut(on); },
          param<bool>("enable"));
  reg.add({"check_ai_model_cached", Runs::Async, kReceivesState}, not_available);
  reg.add({"prepare_ai_model", Runs::Async, kReceivesState | kReceivesApp}, not_available);
  return reg;
}

}  // namespace app_lib
