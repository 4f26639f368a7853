#pragma once
// The page bridge's configuration from the application's parts: pages from the embedded asset
// table, calls to the command dispatcher, shell operations under the application's allow-list,
// and the application's identity.
//
//   assets::AssetTable table;
//   InvokeHandler handler(registry, state, app, runtime);
//   platform::WebKitPageBridge bridge(context, bridge_config(table, handler));
#include "app/assets.h"
#include "app/invoke_handler.h"
#include "platform/linux/page_bridge_webkit.h"

namespace app_lib {

// `table` and `handler` must outlive the bridge.
platform::WebKitBridgeConfig bridge_config(const assets::AssetTable& table, const InvokeHandler& handler);

}  // namespace app_lib
