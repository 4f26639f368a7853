#include <gtk/gtk.h>

#include "platform/clipboard.h"
#include "platform/ui_loop.h"

namespace app_lib::platform {
namespace {

class GtkClipboardImpl final : public Clipboard {
 public:
  explicit GtkClipboardImpl(std::shared_ptr<UiLoop> ui) : ui_(std::move(ui)) {}
  Result<void, std::string> set_image(std::uint32_t w, std::uint32_t h,
                                      const std::vector<std::uint8_t>& rgba) override {
    if (w == 0 || h == 0 || rgba.size() != std::size_t(w) * h * 4)
      return unexpected(std::string("image size does not match its pixels"));
    return ui_->call([&]() -> Result<void, std::string> {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!cb) return unexpected(std::string("no clipboard"));
      auto* copy = static_cast<guchar*>(g_memdup2(rgba.data(), rgba.size()));
      GdkPixbuf* pb = gdk_pixbuf_new_from_data(
          copy, GDK_COLORSPACE_RGB, TRUE, 8, int(w), int(h), int(w * 4), [](guchar* p, gpointer) { g_free(p); },
          nullptr);
      gtk_clipboard_set_image(cb, pb);
      g_object_unref(pb);
      return {};
    });
  }

 private:
  std::shared_ptr<UiLoop> ui_;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(std::shared_ptr<UiLoop> ui) {
  return std::make_unique<GtkClipboardImpl>(std::move(ui));
}

}  // namespace app_lib::platform
