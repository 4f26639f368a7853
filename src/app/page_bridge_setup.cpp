#include "app/page_bridge_setup.h"

#include "app/app_config.h"
#include "app/capabilities.h"

namespace app_lib {

platform::WebKitBridgeConfig bridge_config(const assets::AssetTable& table, const InvokeHandler& handler) {
  platform::WebKitBridgeConfig cfg;
  cfg.assets = [&table](const std::string& path, platform::PageAsset& out, std::string& error) {
    auto r = assets::resolve_request(table, path);
    if (!r) {
      error = r.error().message();
      return false;
    }
    out = {std::move(r->bytes), std::move(r->content_type)};
    return true;
  };
  cfg.on_call = [&handler](platform::PageCall call, std::shared_ptr<platform::CallResponder> responder) {
    return handler(std::move(call), std::move(responder));
  };
  cfg.access = [](const std::string& op, const std::string& label, bool local) -> std::optional<std::string> {
    if (capabilities::is_allowed(op, label, local)) return std::nullopt;
    return capabilities::refusal(op);
  };
  auto config = app_config::build();
  cfg.app = {config.display_name, config.version, config.identifier};
  // Script files load under 'self'; inline scripts run only when their hash is listed.
  for (auto h : table.inline_script_hashes()) {
    if (!cfg.script_hashes.empty()) cfg.script_hashes += ' ';
    cfg.script_hashes += h;
  }
  return cfg;
}

}  // namespace app_lib
