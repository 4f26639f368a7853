#include "app/page_host.h"

#include <map>
#include <mutex>

#include "app/assets.h"
#include "app/command_context.h"
#include "app/commands.h"
#include "app/invoke_handler.h"
#include "app/page_bridge_setup.h"

namespace app_lib {

struct PageHost::Impl {
  CommandRegistry registry = make_command_registry();
  assets::AssetTable assets;
  SharedState state;
  CommandApp app;
  std::unique_ptr<InvokeHandler> handler;
  std::mutex mu;  // guards `bridge` creation against emits from tasks
  std::unique_ptr<platform::WebKitPageBridge> bridge;
  std::map<WebKitWebView*, std::string> labels;  // GTK thread only
};

PageHost::PageHost(PageHostDeps deps) : impl_(std::make_shared<Impl>()) {
  Impl& i = *impl_;
  i.state = std::move(deps.state);
  i.app = std::move(deps.app);
  std::weak_ptr<Impl> weak = impl_;
  i.app.emit = [weak](const std::string& label, const std::string& event, const std::string& payload) {
    if (auto s = weak.lock()) {
      std::lock_guard lk(s->mu);
      if (s->bridge) s->bridge->emit(label, event, payload);
    }
  };
  i.handler = std::make_unique<InvokeHandler>(i.registry, i.state, i.app, *deps.rt);
}

PageHost::~PageHost() = default;

void PageHost::emit(const std::string& label, const std::string& event, std::string payload_json) {
  std::lock_guard lk(impl_->mu);
  if (impl_->bridge) impl_->bridge->emit(label, event, std::move(payload_json));
}

platform::WebViewHooks PageHost::hooks() {
  platform::WebViewHooks h;
  Impl* i = impl_.get();
  h.on_context = [i](WebKitWebContext* context) {
    std::lock_guard lk(i->mu);
    i->bridge = std::make_unique<platform::WebKitPageBridge>(context, bridge_config(i->assets, *i->handler));
  };
  h.create_view = [](WebKitWebContext* context, WebKitWebView* related) {
    return platform::WebKitPageBridge::new_view(context, related, nullptr);
  };
  h.on_view = [i](WebKitWebView* view, const std::string& label) {
    i->bridge->attach(view, label);
    i->labels[view] = label;
  };
  h.load = [](WebKitWebView* view, const std::string& page) {
    const std::string url = platform::WebKitPageBridge::page_url(page);
    webkit_web_view_load_uri(view, url.c_str());
  };
  h.emit = [i](WebKitWebView* view, std::string_view event, std::string_view payload) {
    auto it = i->labels.find(view);
    if (it == i->labels.end()) return;
    std::lock_guard lk(i->mu);
    if (i->bridge) i->bridge->emit(it->second, std::string(event), std::string(payload.empty() ? "null" : payload));
  };
  return h;
}

}  // namespace app_lib
