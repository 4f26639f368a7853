#include <glib.h>

#include <thread>

#include "platform/ui_loop.h"

namespace app_lib::platform {
namespace {

class GtkUiLoop final : public UiLoop {
 public:
  GtkUiLoop() : owner_(std::this_thread::get_id()) {}
  // Always a source on GTK's context, never g_main_context_invoke: that runs the work at once on
  // the calling thread whenever nobody holds the context yet (before the UI thread enters its
  // loop), i.e. GTK and WebKit calls on the wrong thread.
  void post(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
  bool on_ui_thread() const override { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

}  // namespace

std::shared_ptr<UiLoop> make_gtk_ui_loop() { return std::make_shared<GtkUiLoop>(); }

}  // namespace app_lib::platform
