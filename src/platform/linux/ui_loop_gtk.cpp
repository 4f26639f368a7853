#include <glib.h>

#include <thread>

#include "platform/ui_loop.h"

namespace app_lib::platform {
namespace {

class GtkUiLoop final : public UiLoop {
 public:
  GtkUiLoop() : owner_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  bool on_ui_thread() const override { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

}  // namespace

std::shared_ptr<UiLoop> make_gtk_ui_loop() { return std::make_shared<GtkUiLoop>(); }

}  // namespace app_lib::platform
