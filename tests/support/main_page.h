#pragma once
// Driving the main page of a RealApp the way a user does: its sidebar buttons `[data-view]`, and
// a click of the X pointer.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/real_app.h"

namespace test_support::main_page {

// The text of what the window shows besides the sidebar, or of the whole page without one.
inline constexpr const char* kContentText =
    "(() => { const c = document.querySelector('main') || document.getElementById('app');"
    " return c ? c.innerText : ''; })()";

// The views the sidebar offers now, in its order.
inline std::vector<std::string> view_ids(RealApp& real) {
  const auto joined = real.eval("main",
                                "[...new Set([...document.querySelectorAll('[data-view]')]"
                                ".map(b => b.dataset.view))].join(',')")
                          .value_or("");
  std::vector<std::string> out;
  std::stringstream in(joined);
  for (std::string id; std::getline(in, id, ',');)
    if (!id.empty()) out.push_back(id);
  return out;
}

// Clicks the view's button and waits until the sidebar marks it current.
inline bool open_view(RealApp& real, const std::string& id) {
  const std::string button = "document.querySelector('[data-view=\"" + id + "\"]')";
  if (real.eval("main", "(() => { const b = " + button +
                            "; if (!b) return 'gone'; b.click(); return 'clicked'; })()") != "clicked")
    return false;
  return RealApp::wait_until([&] { return real.eval("main", button + ".getAttribute('aria-current')") == "page"; });
}

// Clicks the first element matching `selector` in the main window with the X pointer, as a user
// does (xdotool): to the element's middle in this process's visible window, then the first
// button. False when the element or the window is not there. Only the main window may be shown.
inline bool pointer_click(RealApp& real, const std::string& selector) {
  const auto at = real.eval(
      "main", "(() => { const e = document.querySelector('" + selector +
                  "'); if (!e) return ''; const r = e.getBoundingClientRect();"
                  " return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2); })()");
  if (!at || at->empty()) return false;
  const std::string cmd = "w=$(xdotool search --onlyvisible --pid " + std::to_string(::getpid()) +
                          " 2>/dev/null | head -1) && [ -n \"$w\" ] && xdotool mousemove --window \"$w\" " + *at +
                          " click 1";
  return std::system(cmd.c_str()) == 0;
}

// Waits until the content stops changing (three equal readings 200 ms apart with nothing marked
// busy) or `limit` passes; the last reading.
inline std::string settled_text(RealApp& real, std::chrono::seconds limit = std::chrono::seconds(30)) {
  constexpr const char* busy =
      "(() => { const c = document.querySelector('main') || document.body;"
      " return String(!!c.querySelector('[aria-busy=\"true\"], .loading, .spinner')); })()";
  std::string last;
  int same = 0;
  RealApp::wait_until(
      [&] {
        auto t = real.eval("main", kContentText).value_or("");
        same = (t == last && real.eval("main", busy) == "false") ? same + 1 : 0;
        last = t;
        if (same >= 3) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // and wait_until's 50 ms
        return false;
      },
      limit);
  return last;
}

}  // namespace test_support::main_page
