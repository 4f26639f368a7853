#pragma once
// An application handle over fake shell pieces and a temporary data folder.
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>

#include "app/app_handle.h"
#include "app/window_defs.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_shortcuts.h"
#include "platform/fake/fake_tray.h"
#include "platform/fake/fake_window_shell.h"
#include "platform/fake/immediate_ui_loop.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

namespace test_support {

struct FakeApp {
  TempDir tmp;
  std::optional<ScopedEnv> home;
  db_test::FakeKeys keys;
  app_lib::runtime::Runtime rt;
  std::shared_ptr<app_lib::platform::fake::FakeWindowShell> windows;
  std::shared_ptr<app_lib::platform::fake::FakeTray> tray = std::make_shared<app_lib::platform::fake::FakeTray>();
  std::shared_ptr<app_lib::platform::fake::FakeShortcuts> shortcuts =
      std::make_shared<app_lib::platform::fake::FakeShortcuts>();
  std::shared_ptr<app_lib::platform::fake::FakeNotifier> notifier =
      std::make_shared<app_lib::platform::fake::FakeNotifier>();
  std::atomic<int> exit_code{-1};
  app_lib::AppHandle app;

  explicit FakeApp(const std::vector<app_lib::platform::WindowDef>& defs = app_lib::window_definitions()) {
    home.emplace("HOME", tmp.path().string());
    windows = std::make_shared<app_lib::platform::fake::FakeWindowShell>(defs);
    app_lib::StartupConfig cfg;
    cfg.worker.data_dir = tmp / ".tallowen";
    cfg.hotkeys = app_lib::resolve_hotkeys({});
    app = std::make_shared<app_lib::App>();
    app->state = app_lib::build_app_state(cfg, keys.source());
    app->rt = &rt;
    app->shell.ui = std::make_shared<app_lib::platform::fake::ImmediateUiLoop>();
    app->shell.windows = windows;
    app->shell.tray = tray;
    app->shell.shortcuts = shortcuts;
    app->shell.notifier = notifier;
    app->shell.exit = [this](int code) { exit_code = code; };
  }
  ~FakeApp() { rt.shutdown(); }

  // Waits (in real time, at most 5 s) until `cond` holds.
  template <class F>
  bool eventually(F cond) {
    return test_support::eventually(cond, std::chrono::seconds(5));
  }
};

}  // namespace test_support
