#include "app/page_host.h"

#include <map>
#include <mutex>

#include "app/assets.h"
#include "commands/command_context.h"
#include "app/commands.h"
#include "app/invoke_handler.h"
#include "app/page_bridge_setup.h"
#include "platform/linux/file_dialog_gtk.h"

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
  std::function<void(const std::string&, const std::string&)> on_call;
};

PageHost::PageHost(PageHostDeps deps) : impl_(std::make_shared<Impl>()) {
  Impl& i = *impl_;
  i.state = std::move(deps.state);
  i.app = std::move(deps.app);
  i.on_call = std::move(deps.on_call);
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
    platform::WebKitBridgeConfig config = bridge_config(i->assets, *i->handler);
    if (i->on_call)
      config.on_call = [seen = i->on_call, dispatch = std::move(config.on_call)](
                           platform::PageCall call, std::shared_ptr<platform::CallResponder> responder) {
        seen(call.window_label, call.command);
        return dispatch(std::move(call), std::move(responder));
      };
    config.dialogs = platform::make_gtk_file_dialogs([i](const std::string& label) -> GtkWindow* {
      for (const auto& [view, l] : i->labels) {
        if (l != label) continue;
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
      }
      return nullptr;
    });
    i->bridge = std::make_unique<platform::WebKitPageBridge>(context, std::move(config));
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
