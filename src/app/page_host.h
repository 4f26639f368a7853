#pragma once
// The running application's pages: the command dispatcher, the embedded pages and the page bridge,
// wired into the window shell through its view hooks. One per process, alive as long as the windows.
//
//   PageHost pages(deps);
//   auto shell = platform::make_gtk_window_shell(ui, defs, pages.hooks());
#include <functional>
#include <memory>
#include <string>

#include "commands/command_context.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/linux/gtk_windows.h"
#include "capture/worker_config.h"

namespace app_lib {

// What the commands reach of the running application; an empty member leaves the commands that
// need it answering "not available yet". `app.emit` is the page host's own.
struct PageHostDeps {
  SharedState state;
  CommandApp app;
  runtime::Runtime* rt = &runtime::global();
  // Told of each page call (calling window, command) before it is dispatched; any thread. For
  // tracing; may be empty.
  std::function<void(const std::string& label, const std::string& command)> on_call;
};

class PageHost {
 public:
  explicit PageHost(PageHostDeps deps);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Views made through the bridge, pages loaded from the app scheme, events through the bridge.
  platform::WebViewHooks hooks();
  // Any thread; to one window's pages (empty label: every window). Dropped before the first view.
  void emit(const std::string& label, const std::string& event, std::string payload_json);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace app_lib
