#pragma once
// GTK windows, each holding one WebKit web view. All views share one web context and one web
// process (related views), hardware acceleration is off (no compositing backing store kept per
// shown view), and a hidden window's page loads only when the window is first shown.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace app_lib::platform {

class UiLoop;

// Where the page bridge attaches. Every hook may be left empty.
struct WebViewHooks {
  // Once, with the shared context, before the first view exists.
  std::function<void(WebKitWebContext*)> on_context;
  // Creates each view of `context`; `related` is the first view (null for the first). Empty:
  // plain related views sharing one content manager.
  std::function<WebKitWebView*(WebKitWebContext* context, WebKitWebView* related)> create_view;
  // For each view as it is created (before its page loads).
  std::function<void(WebKitWebView*, const std::string& label)> on_view;
  // Loads `page` ("index.html") into a view. Empty: a small built-in page.
  std::function<void(WebKitWebView*, const std::string& page)> load;
  // Delivers an event to one loaded page. Empty: a DOM CustomEvent "orvo:<event>" on window.
  std::function<void(WebKitWebView*, std::string_view event, std::string_view payload_json)> emit;
};

// Keeps GL out of this process. The views draw without hardware acceleration, yet GTK's GLX probe
// and WebKit's EGL display would load the GL driver here (Mesa's, with LLVM: about 20 MB under a
// software renderer) for nothing; the web process still renders with GL. Call before GTK starts:
// the environment it sets is given back as soon as the first view exists (make_gtk_window_shell),
// before the web process is started from it.
void keep_gl_out_of_this_process();

// Creates the windows in the order given, on the UI thread (GTK must be initialised).
std::unique_ptr<WindowShell> make_gtk_window_shell(std::shared_ptr<UiLoop> ui, const std::vector<WindowDef>& defs,
                                                   WebViewHooks hooks = {});

}  // namespace app_lib::platform
