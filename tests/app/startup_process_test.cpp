// The application's own executable started as a user starts it: its main window is up within
// seconds whatever the keyring does, and a second start over a data folder (or a desktop session)
// that one already runs says why and never claims to capture; an auto-started capture saves from
// the first frame; no GL driver in the app's own process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "account/keychain.h"
#include "capture/screenshot.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "platform/window_system.h"
#include "settings/settings_file.h"
#include "support/app_process.h"
#include "support/private_session_bus.h"
#include "support/real_app.h"
#include "support/secret_service_support.h"
#include "support/test_support.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace app_lib;

namespace {

// What a start needs apart from the display: its own home and XDG folders, and a session bus.
struct Home {
  test_support::TempDir dir;
  std::vector<std::string> env(const std::string& bus = {}) const {
    std::vector<std::string> e{"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                               "XDG_DATA_HOME=" + (dir / "data").string(), "XDG_STATE_HOME=" + (dir / "state").string(),
                               "XDG_CACHE_HOME=" + (dir / "cache").string()};
    if (!bus.empty()) e.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return e;
  }
  // The settings file of this home, changed as the app would.
  void settings(const std::function<void(AppSettings&)>& change) const {
    test_support::ScopedEnv home("HOME", dir.path().string());
    ASSERT_TRUE(storage::update_settings(change));
  }
  // A signed-in user whose capture starts on launch, the tokens in the file store a session
  // without a Secret Service uses.
  void signed_in_with_auto_start() const {
    settings([](AppSettings& s) {
      s.recording_start = RecordingStartSettings{RecordingStartMode::Auto, std::nullopt};
    });
    platform::FileSecretStore files(dir / "data" / "ORVO.AI" / "secrets");
    ASSERT_TRUE(files.write(keychain::kService, keychain::kAccount, R"({"access_token":"a","refresh_token":"r"})"));
  }
};

std::string sh(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// Whether a window of process `pid` titled exactly "ORVO.AI" is shown.
bool main_window_shown(pid_t pid) {
  return !sh("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^ORVO.AI$' 2>/dev/null").empty();
}

// The direct children of `pid` named `name`.
std::vector<pid_t> children_named(pid_t pid, const std::string& name) {
  std::vector<pid_t> out;
  std::istringstream ids(
      test_support::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t c; ids >> c;) {
    std::string comm = test_support::read_file("/proc/" + std::to_string(c) + "/comm");
    if (comm.starts_with(name)) out.push_back(c);
  }
  return out;
}

std::string cmdline(pid_t pid) {
  std::string s = test_support::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

bool app_built() { return fs::exists(fs::path(ORVO_BINARY_DIR) / "bin" / "orvo"); }

// A second start that exits shows its reason in an alert and waits for it: the alert's text, once
// it is up, then dismissed as a user does.
std::string dismiss_alert_of(const test_support::AppProcess& app) {
  std::vector<pid_t> alerts;
  for (int i = 0; i < 600 && alerts.empty(); ++i) {
    alerts = children_named(app.pid(), "orvo-alert");
    if (alerts.empty()) std::this_thread::sleep_for(50ms);
  }
  if (alerts.empty()) return {};
  const std::string text = cmdline(alerts[0]);
  std::string win;
  for (int i = 0; i < 200 && win.empty(); ++i) {
    win = sh("xdotool search --onlyvisible --pid " + std::to_string(alerts[0]) + " 2>/dev/null | head -1");
    if (win.empty()) std::this_thread::sleep_for(50ms);
  }
  while (!win.empty() && (win.back() == '\n')) win.pop_back();
  if (!win.empty()) (void)sh("xdotool windowactivate --sync " + win + " key Return 2>/dev/null");
  return text;
}

}  // namespace

// Unlocked, without a default collection (the keyring's own prompt up), locked, and with no Secret
// Service on the bus at all: the main window shows within 5 s of the start each time.
TEST(StartupProcess, TheWindowShowsFirstInEveryKeyringState) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  if (!app_built()) GTEST_SKIP() << "the app is not built";
  if (!test_support::private_secret_service()) GTEST_SKIP() << "needs the test session's Secret Service";
  enum class State { Unlocked, NoDefaultCollection, Locked, NoSecretService };
  // Locked first: a record the unlocked start leaves in the session's keyring would be found too.
  for (State state : {State::Locked, State::Unlocked, State::NoDefaultCollection, State::NoSecretService}) {
    const char* names[] = {"unlocked", "no default collection", "locked", "no Secret Service"};
    SCOPED_TRACE(names[int(state)]);
    Home home;
    home.settings([](AppSettings& s) { s.first_run_setup_done = true; });
    std::optional<test_support::PrivateSessionBus> bus;
    std::optional<test_support::TestCollection> locked;
    if (state == State::NoDefaultCollection || state == State::NoSecretService)
      bus.emplace(home.dir / "bus", state == State::NoDefaultCollection);
    if (state == State::Locked) {
      // A record (with its database key) kept in a collection of its own, then locked.
      locked.emplace();
      ASSERT_FALSE(locked->path().empty()) << locked->why();
      auto store = platform::make_secret_service_store({locked->path()});
      ASSERT_TRUE(store->write(keychain::kService, keychain::kAccount, R"({"refresh_token":"r"})"));
      ASSERT_TRUE(locked->lock()) << locked->why();
    }
    if (bus) {
      ASSERT_FALSE(bus->address().empty());
    }

    const auto t0 = std::chrono::steady_clock::now();
    test_support::AppProcess app(home.env(bus ? bus->address() : std::string()));
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - t0 < 20s) {
      shown = main_window_shown(app.pid());
      if (!shown) std::this_thread::sleep_for(50ms);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(shown) << app.output();
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
                        << app.output();
    if (state == State::NoDefaultCollection) {
      EXPECT_TRUE(app.wait_for_output("its prompt is probably open", 20s)) << app.output();
      EXPECT_FALSE(test_support::keyring_prompt_window().empty()) << "the keyring's prompt is up beside the window";
      EXPECT_TRUE(main_window_shown(app.pid()));
    }
    if (state == State::Unlocked)
      (void)platform::make_secret_service_store()->remove(keychain::kService, keychain::kAccount);
  }
}

// Two homes whose settings name one data folder: the second start is refused with the reason in an
// alert and status 1, and never claims capture; so is a second start in the same desktop session
// over another folder. The same home started again brings the running window forward.
TEST(StartupProcess, OneDataFolderOneProcessWhicheverHomeNamesIt) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  if (!app_built()) GTEST_SKIP() << "the app is not built";
  test_support::TempDir shared;
  const fs::path folder = shared / "memory";
  Home first, second, other;
  first.settings([&](AppSettings& s) { s.data_dir = folder.string(); });
  second.settings([&](AppSettings& s) { s.data_dir = folder.string(); });
  second.signed_in_with_auto_start();
  other.signed_in_with_auto_start();
  test_support::PrivateSessionBus bus_a(shared / "bus-a", false), bus_b(shared / "bus-b", false);
  ASSERT_FALSE(bus_a.address().empty());
  ASSERT_FALSE(bus_b.address().empty());

  test_support::AppProcess running(first.env(bus_a.address()));
  ASSERT_TRUE(running.wait_for_output("[app] started", 60s)) << running.output();

  {
    SCOPED_TRACE("another home, the same data folder, another session bus");
    test_support::AppProcess again(second.env(bus_b.address()));
    const std::string alert = dismiss_alert_of(again);
    EXPECT_NE(alert.find("ORVO.AI is already running for this data folder"), std::string::npos) << alert;
    EXPECT_NE(alert.find(folder.string()), std::string::npos) << alert;
    const auto status = again.wait_exit(30s);
    ASSERT_TRUE(status) << again.output();
    EXPECT_EQ(*status, 1);
    EXPECT_NE(again.output().find("ORVO.AI is already running for this data folder"), std::string::npos);
    EXPECT_EQ(again.output().find("capture started on launch"), std::string::npos) << again.output();
  }
  {
    SCOPED_TRACE("another home and folder, the same session bus");
    test_support::AppProcess again(other.env(bus_a.address()));
    const std::string alert = dismiss_alert_of(again);
    EXPECT_NE(alert.find("ORVO.AI is already running in this desktop session"), std::string::npos) << alert;
    const auto status = again.wait_exit(30s);
    ASSERT_TRUE(status) << again.output();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(again.output().find("capture started on launch"), std::string::npos) << again.output();
  }
  {
    SCOPED_TRACE("the same home again");
    test_support::AppProcess again(first.env(bus_a.address()));
    const auto status = again.wait_exit(30s);
    ASSERT_TRUE(status) << again.output();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(again.output().find("its window was brought forward"), std::string::npos) << again.output();
  }
  EXPECT_FALSE(running.wait_exit(0s)) << "the first one runs on";
}

// A signed-in user whose capture starts on launch: the first frame of the window in focus is
// recognised and saved within seconds, not once the start-up's wait for its own storage gate gave
// up (the tray's refresh read the databases before the gate was open).
TEST(StartupProcess, AutoStartSavesTheFirstFrameWithinSeconds) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  if (!app_built()) GTEST_SKIP() << "the app is not built";
  Home home;
  home.settings([](AppSettings& s) { s.first_run_setup_done = true; });
  home.signed_in_with_auto_start();
  test_support::PrivateSessionBus bus(home.dir / "bus", false);
  ASSERT_FALSE(bus.address().empty());
  test_support::AppProcess app(home.env(bus.address()));
  ASSERT_TRUE(app.wait_for_output("capture started on launch", 60s)) << app.output();

  const std::string title = "OrvoAutoStart" + std::to_string(::getpid());
  auto term = platform::posix_process_launcher()->spawn(
      {{"/usr/bin/xterm", "-title", title, "-e", "/bin/sh", "-c", "ls -la /usr/lib | head -20; exec sleep 600"},
       std::chrono::minutes(5)});
  ASSERT_TRUE(term);
  ASSERT_EQ(sh("timeout 30 xdotool search --sync --name " + title + " windowactivate 2>/dev/null; echo $?"), "0\n");
  EXPECT_TRUE(app.wait_for_output("Saved: [", 60s)) << app.output();
}

// The app's own process draws its views without GL: it maps no GL driver (Mesa's with LLVM is
// 20 MB under a software renderer), while its web process, started with the environment as the
// user gave it, renders the main window's page.
TEST(StartupProcess, NoGlDriverInTheAppsOwnProcessAndItsPagePaints) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  if (!app_built()) GTEST_SKIP() << "the app is not built";
  Home home;
  home.settings([](AppSettings& s) { s.first_run_setup_done = true; });
  test_support::PrivateSessionBus bus(home.dir / "bus", false);
  ASSERT_FALSE(bus.address().empty());
  test_support::AppProcess app(home.env(bus.address()));
  ASSERT_TRUE(test_support::RealApp::wait_until([&] { return main_window_shown(app.pid()); }, 20s)) << app.output();

  // Painted: the sign-in page's text and button, not one flat colour.
  auto ws = platform::open_x11_window_system();
  ASSERT_TRUE(ws);
  size_t colours = 0;
  const bool painted = test_support::RealApp::wait_until(
      [&] {
        auto f = screenshot::capture_window_by_pid(*ws, uint32_t(app.pid()));
        if (!f) return false;
        std::set<uint32_t> seen;
        for (size_t i = 0; i + 3 < f->rgba.size() && seen.size() < 64; i += 4)
          seen.insert(uint32_t(f->rgba[i]) << 16 | uint32_t(f->rgba[i + 1]) << 8 | f->rgba[i + 2]);
        colours = seen.size();
        return colours >= 16;
      },
      30s);
  EXPECT_TRUE(painted) << colours << " colours\n" << app.output();

  const std::string maps = test_support::read_file("/proc/" + std::to_string(app.pid()) + "/maps");
  for (const char* driver : {"libLLVM", "/dri/", "libEGL_mesa", "libGLX_mesa"})
    EXPECT_EQ(maps.find(driver), std::string::npos) << driver;
  const auto web = children_named(app.pid(), "WebKitWebProces");
  ASSERT_FALSE(web.empty()) << app.output();
  std::string env_text = test_support::read_file("/proc/" + std::to_string(web[0]) + "/environ");
  for (char& c : env_text)
    if (c == '\0') c = '\n';
  EXPECT_EQ(env_text.find("__EGL_VENDOR_LIBRARY_FILENAMES"), std::string::npos);
  EXPECT_EQ(env_text.find("GDK_GL=disable"), std::string::npos);
}
