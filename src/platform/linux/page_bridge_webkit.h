#pragma once
// The page bridge on WebKitGTK.
//
//   WebKitPageBridge bridge(context, config);          // GTK thread, before any page loads
//   WebKitWebView* view = WebKitPageBridge::new_view(context, related, settings);
//   bridge.attach(view, "main");                       // then load bridge.page_url("index.html")
//
// - Serves the "orvo" scheme from the asset source, HTML with a strict content security policy.
// - Blocks every navigation away from the scheme.
// - Injects `window.__ORVO__` into each attached view (each view has its own user content
//   manager, so a call always knows its window), receives calls through the script message
//   handler "orvo", and evaluates replies, channel messages and events back into the page in the
//   order they were produced, from any thread (marshalled to the GTK main context).
// - Checks every shell operation against the access rule before running it.
// - Tells each page when its window moves or resizes ("window-moved", "window-resized").
// - Shows the file-open dialog ("dialog|open" {title, multiple, directory, filters:[{name,
//   extensions}], defaultPath}) and answers when it closes: the path (an array of paths when
//   `multiple`), or null when cancelled. One dialog per window at a time.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_dialog.h"
#include "platform/page_bridge.h"

namespace app_lib::platform {

struct WebKitBridgeConfig {
  AssetSource assets;
  CallHandler on_call;
  ShellAccess access;     // required: no access rule refuses every shell operation
  ShellHandler on_shell;  // operations the application performs itself (optional)
  // Answers "dialog|open" when the dialog closes (UI thread); none: the operation is not available.
  std::shared_ptr<FileDialogs> dialogs;
  AppInfo app;
  // The inline scripts allowed in pages, as CSP hash sources ("'sha256-…' 'sha256-…'").
  std::string script_hashes;
};

class WebKitPageBridge : public PageEvents {
 public:
  static constexpr std::string_view kScheme = "orvo";

  WebKitPageBridge(WebKitWebContext* context, WebKitBridgeConfig config);
  ~WebKitPageBridge() override;
  WebKitPageBridge(const WebKitPageBridge&) = delete;
  WebKitPageBridge& operator=(const WebKitPageBridge&) = delete;

  // A web view of `context` with its own user content manager, sharing `related`'s web process
  // when given (and then its context), using `settings` when given (else `related`'s).
  static WebKitWebView* new_view(WebKitWebContext* context, WebKitWebView* related, WebKitSettings* settings);

  // GTK thread. Installs the page API, the message handler and the navigation rule on `view`.
  void attach(WebKitWebView* view, const std::string& label);

  // "orvo://app/<page>".
  static std::string page_url(std::string_view page);

  // Any thread.
  void emit(const std::string& target_label, const std::string& event, std::string payload_json) override;

  // The content security policy sent with HTML pages.
  const std::string& content_security_policy() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace app_lib::platform
