#include "app/setup.h"

#include <execinfo.h>

#include "analytics/ner/download.h"
#include "analytics/ner/instance.h"
#include "commands/permissions.h"
#include "models/local_models.h"
#include "app/sharing.h"
#include "app/tray.h"
#include "app/window_actions.h"

namespace app_lib {

void install_panic_hook() {
  runtime::set_panic_reporter([](std::string_view, std::string_view message, std::exception_ptr e) {
    std::string where = "<unknown>";
    try {
      if (e) std::rethrow_exception(e);
    } catch (const Panic& p) {
      where = p.location();
    } catch (...) {
    }
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    std::string trace;
    if (char** syms = ::backtrace_symbols(frames, n)) {
      for (int i = 0; i < n; ++i) trace += fmt::format("{:>4}: {}\n", i, syms[i]);
      free(syms);
    }
    log::error("app_lib", "[panic] at {}: {}\n{}", where, message, trace);
  });
}

void prefetch_ner_model(const AppHandle& app) {
  const std::filesystem::path data_dir = worker_data_dir(*app->state);
  // A build without the archive's digest (or host) cannot fetch the model: said once at start-up,
  // not shown as an error each time. A user's own request still reports why.
  if (auto ok = ner::instance::obtainable(data_dir); !ok) {
    log::info("app_lib", "[ner] eager GLiNER prefetch skipped: {}", ok.error().to_string());
    return;
  }
  archive_download::Deps d;
  d.emit = [app](std::string_view event, const std::string& payload) {
    if (app->shell.windows) app->shell.windows->emit(event, payload);
  };
  d.rt = app->rt;
  d.net.cancel = app->rt->token();
  auto r = ner::instance::get_or_init(d, data_dir);
  if (!r) log::warn("app_lib", "[ner] eager GLiNER prefetch failed: {}", r.error().to_string());
}

namespace {

void report_shortcut_failure(const AppHandle& app, const std::string& kind, const std::string& text,
                             const std::string& why) {
  log::warn("app_lib", "global shortcut {} ({}) could not be registered: {}", kind, text, why);
  const std::string payload = fmt::format(R"({{"kind":"{}","shortcut":{},"message":{}}})", kind, json::to_text(text),
                                          json::to_text(why));
  app->shell.windows->emit("hotkey-registration-failed", payload);
  notify::send(app, "Shortcut unavailable",
               fmt::format("{} could not be registered: {}. Choose another one in the settings.", text, why));
}

}  // namespace

void bind_shortcuts(const AppHandle& app) {
  if (!app->shell.shortcuts) return;
  hotkey_commands::bind_all(hotkey_deps(app),
                            [&](const std::string& kind, const std::string& text, const std::string& why) {
                              report_shortcut_failure(app, kind, text, why);
                            });
}

Result<void, std::string> setup(const AppHandle& app, SetupDeps deps) {
  // 1. Logging: the log file, then standard output.
  if (deps.logging)
    if (auto r = log::init(*deps.logging); !r) return unexpected("logging: " + r.error().to_string());
  // 2. Panic hook.
  install_panic_hook();
  // 3. Permissions (always granted on X11; the lines stay for other platforms' answers).
  if (!permissions::accessibility_trusted())
    log::warn("app_lib", "Accessibility not granted — keyboard tracker and osascript do not work");
  if (!permissions::screen_recording_allowed())
    log::warn("app_lib", "Screen Recording not granted — screen capture unavailable");
  // 4. Keystroke counter.
  if (deps.make_keystroke_source)
    app->state->keyboard.start_listening(deps.make_keystroke_source(), permissions::accessibility_trusted());
  // 5. The supervised loops.
  start_supervised_loops(app, std::move(deps.loops));
  // 6. Tray.
  if (deps.make_tray) {
    auto tray = deps.make_tray();
    if (!tray) return unexpected("tray: " + tray.error());
    app->shell.tray = *tray;
    const TrayView initial{{{"show_hide", "Show Window"},
                            {"toggle_record", "Toggle Recording"},
                            platform::TrayMenuItem::sep(),
                            {"quit", "Quit ORVO.AI"}},
                           "Quorvant Memory",
                           false};
    if (auto r = app->shell.tray->set_icon(tray_panel_icon_rgba(false), kTrayIconSize, kTrayIconSize, false); !r)
      return unexpected("tray icon: " + r.error());
    if (auto r = app->shell.tray->set_tooltip(initial.tooltip); !r) return unexpected("tray tooltip: " + r.error());
    if (auto r = app->shell.tray->set_menu(initial.items); !r) return unexpected("tray menu: " + r.error());
    std::weak_ptr<App> weak = app;
    app->shell.tray->on_menu_event([weak](const std::string& id) {
      if (auto a = weak.lock()) on_tray_menu_event(a, id);
    });
    app->shell.tray->on_icon_event([weak](platform::TrayClick c) {
      if (auto a = weak.lock()) on_tray_icon_event(a, c);
    });
  }
  // 7. Every kind's shortcut; one that cannot be registered is reported, and the app goes on.
  bind_shortcuts(app);
  // 8. Closing hides.
  attach_close_handlers(app);
  // 9. Start-up tasks: what an interrupted model download left is removed, then the entity model's
  // early preparation (fetched when missing; its progress goes to every window), the tray refresh,
  // then the MCP server when enabled.
  app->rt
      ->spawn_blocking(
          [app] {
            local_models::remove_interrupted(worker_data_dir(*app->state));
            prefetch_ner_model(app);
          },
          runtime::TaskOptions{.name = "ner_prefetch"})
      .detach();
  app->spawn("tray_refresh", [app] { refresh_tray(app); });
  if (storage::load_settings().mcp_enabled.value_or(false))
    app->spawn("mcp_autostart", [app] {
      const auto& st = app->state;
      if (!st->mcp) {
        log::warn("app_lib", "[mcp] autostart failed: {}", "this shell has no MCP server");
        return;
      }
      auto r = mcp_server::start_server(*st->mcp, {worker_data_dir(*st), st->keys});
      if (!r) log::warn("app_lib", "[mcp] autostart failed: {}", r.error());
    });
  return {};
}

}  // namespace app_lib
