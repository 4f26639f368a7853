#pragma once
// A D-Bus session bus of the test's own, for a keyring state the test session's bus does not
// have: with the desktop's services activatable on it (gnome-keyring starts on the first call,
// with no keyring at all yet, so a write asks for a new keyring's password in gcr-prompter's window
// on the test's display), or with nothing on it (no Secret Service at all). Ended with the object,
// and with it the services it started.
//
//   test_support::PrivateSessionBus bus(tmp / "bus", true);
//   test_support::ScopedEnv addr("DBUS_SESSION_BUS_ADDRESS", bus.address());  // before any D-Bus use
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

class PrivateSessionBus {
 public:
  PrivateSessionBus(const std::filesystem::path& dir, bool services) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    const fs::path conf = dir / "bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                           "<busconfig><type>session</type><listen>unix:dir=" +
                               dir.string() + "</listen>"
                        << (services ? "<standard_session_servicedirs/>" : "")
                        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    // What the services it starts see: this folder as their home, no keyring of the session's.
    const char* display = std::getenv("DISPLAY");
    const std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + dir.string() +
                            " XDG_DATA_HOME=" + (dir / "data").string() +
                            " XDG_CONFIG_HOME=" + (dir / "config").string() +
                            " XDG_RUNTIME_DIR=" + (dir / "run").string() + " LANG=C.UTF-8" +
                            (display ? std::string(" DISPLAY=") + display : std::string()) +
                            " dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + conf.string();
    FILE* out = ::popen(cmd.c_str(), "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateSessionBus() {
    // GLib ends a process whose session bus goes away (exit-on-close): this one must outlive it.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(c, FALSE);
      g_object_unref(c);
    }
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when dbus-daemon did not start.
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

// The keyring's own prompt window (gcr-prompter) on the test display, as xdotool finds it: its
// window id, or empty when none is shown.
inline std::string keyring_prompt_window() {
  FILE* p = ::popen("xdotool search --onlyvisible --classname gcr-prompter 2>/dev/null | head -1", "r");
  if (!p) return {};
  char line[64] = {};
  std::string id = std::fgets(line, sizeof line, p) ? std::string(line, std::strcspn(line, "\n")) : std::string();
  ::pclose(p);
  return id;
}

// Answers the prompt window as a user does: a new keyring's password twice and Enter, or Escape.
inline bool answer_keyring_prompt(const std::string& window, const std::string& password) {
  const std::string activate = "xdotool windowactivate --sync " + window + " >/dev/null 2>&1";
  const std::string keys = password.empty() ? "xdotool key Escape"
                                            : "xdotool type --delay 40 '" + password +
                                                  "' && xdotool key Tab && "
                                                  "xdotool type --delay 40 '" +
                                                  password + "' && xdotool key Return";
  return std::system((activate + " && " + keys).c_str()) == 0;
}

}  // namespace test_support
