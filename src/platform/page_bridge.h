#pragma once
// The page bridge: how the pages of the web views reach the core and hear back from it.
//
// A page calls `window.__ORVO__.invoke(cmd, args)`; the bridge turns that into a `PageCall` and a
// `CallResponder` and hands both to the call handler (the command dispatcher). The responder
// settles the page's promise once and carries channel messages of the call back to the page, in
// order, before the reply. Everything crossing this seam is JSON text, so the bridge knows nothing
// of the commands. Responders and event delivery may be used from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform {

// The URI scheme the pages are loaded from ("orvo://app/<page>").
inline constexpr std::string_view kPageScheme = "orvo";

// One call from a page, as the bridge received it.
struct PageCall {
  std::string window_label;  // the calling window ("main", "overlay", ...)
  std::string command;
  std::optional<std::string> payload_json;  // the argument object; none for a raw byte body
  std::vector<std::uint8_t> payload_bytes;  // the raw byte body, when there is no JSON payload
};

// The page end of one call.
class CallResponder {
 public:
  virtual ~CallResponder() = default;
  // Settle the call's promise with a JSON value (both at most once, together).
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
  // Deliver message number `index` (from 0) of the page's channel `channel`.
  virtual void channel_message(std::uint64_t channel, std::uint64_t index, std::string json) = 0;
};

// Answers one call; false when the command is unknown (the bridge then rejects it as not found).
using CallHandler = std::function<bool(PageCall call, std::shared_ptr<CallResponder> responder)>;

// A shell operation a page asked for directly (window moves, dialogs...). `args_json` is the
// operation's argument object; the answer is JSON text or an error text.
struct ShellCall {
  std::string window_label;
  std::string operation;  // full name as the page sent it, e.g. "window|set_position"
  std::string args_json;
};
struct ShellAnswer {
  bool ok = false;
  std::string json;  // on success the reply value; on failure a JSON string with the error text
};
// Answers the operations the application performs itself; none leaves the call to the bridge.
using ShellHandler = std::function<std::optional<ShellAnswer>(const ShellCall& call)>;
// The refusal text when a page may not call a shell operation; none when it may.
using ShellAccess = std::function<std::optional<std::string>(const std::string& operation,
                                                             const std::string& window_label, bool local_origin)>;

// One asset of the page scheme.
struct PageAsset {
  std::string bytes;
  std::string content_type;
};
// Answers a request path of the page scheme ("/", "/overlay", "/assets/x.js"), or an error text.
using AssetSource = std::function<bool(const std::string& path, PageAsset& out, std::string& error)>;

// Who the pages may ask about the application itself.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// The core's side of the bridge: events to pages.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  // To every page listening for `event`; `target_label` empty means all windows.
  virtual void emit(const std::string& target_label, const std::string& event, std::string payload_json) = 0;
};

}  // namespace app_lib::platform
