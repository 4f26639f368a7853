#pragma once
// Which application and window are in front, and bringing an application back to the front.
// Applications are named by the class part of WM_CLASS; the name shown is the display name of
// the application's desktop entry when one matches, else the class.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_identifier.h"
#include "apps/desktop_entries.h"
#include "platform/window_system.h"

namespace app_lib::active_window {

struct FrontmostApp {
  std::optional<AppIdentifier> app_id;  // always the WmClass kind
  std::string name;                     // never empty; "Unknown" when nothing could be read
  std::optional<uint32_t> pid;
  std::string window_title;
  std::optional<platform::WindowId> window;  // none: nothing has the focus
};

// Raw answers of one pass of the probes, before they are checked.
struct FrontmostProbe {
  std::optional<std::string> app_class;  // identifier text (the window class)
  std::optional<std::string> name;       // display name
  std::optional<std::string> pid;        // process id as text
  std::optional<platform::WindowId> window;
};

// Maps a window class to the application's identifier text and display name through the desktop
// entries; the scan is repeated at most once per `refresh`.
class AppNames {
 public:
  explicit AppNames(std::chrono::seconds refresh = std::chrono::seconds(60)) : refresh_(refresh) {}
  // Uses these entries from now on, with no rescans (tests).
  void set_entries(std::vector<desktop_entries::DesktopEntry> entries);
  struct Resolved {
    std::string id;
    std::string name;
  };
  Resolved resolve(const std::string& wm_class);

 private:
  std::mutex mu_;
  std::chrono::seconds refresh_;
  bool fixed_ = false;
  std::optional<std::chrono::steady_clock::time_point> scanned_;
  std::vector<desktop_entries::DesktopEntry> entries_;
};

FrontmostProbe query_frontmost_app(platform::WindowSystem& ws, AppNames& names);
std::optional<std::string> query_window_title(platform::WindowSystem& ws, platform::WindowId window);
std::optional<uint32_t> frontmost_pid(platform::WindowSystem& ws);
// One pass of the probes read into a FrontmostApp (title included).
FrontmostApp read_frontmost_app(platform::WindowSystem& ws, const FrontmostProbe& probe);
inline FrontmostApp probe_frontmost_app(platform::WindowSystem& ws, AppNames& names) {
  return read_frontmost_app(ws, query_frontmost_app(ws, names));
}

std::string sanitize_app_name(std::string_view raw);
// Unsigned 32-bit decimal; one leading "+" allowed.
std::optional<uint32_t> parse_pid(std::string_view text);

// Raises the front-most window of the application with this class or display name. An empty
// name does nothing; failures are ignored.
void activate_app(platform::WindowSystem& ws, AppNames& names, const std::string& name);

// The application that was in front before a window of ours opened.
struct PreviousFrontmost {
  std::mutex mu;
  std::optional<std::string> name;
};
// Stores the frontmost application's name unless it is `own_name` or cannot be read.
void remember_frontmost_app(platform::WindowSystem& ws, AppNames& names, const std::string& own_name,
                            PreviousFrontmost& slot);

}  // namespace app_lib::active_window
