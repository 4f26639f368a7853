#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/tray.h"
#include "platform/ui_loop.h"

namespace app_lib::platform {
namespace {
namespace fs = std::filesystem;

fs::path icon_dir() {
  const char* rt = g_get_user_runtime_dir();
  return fs::path(rt && *rt ? rt : g_get_tmp_dir()) / ("orvo-tray-" + std::to_string(::getpid()));
}

// Without a panel the indicator falls back to a status icon, which looks our icon folder up in the
// default icon theme's search path and reads past the path's end when the folder is not there (it is
// added only when the folder is named after the fallback began): so it is always there.
void keep_in_icon_theme(const fs::path& dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint n = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &n);
  bool found = false;
  for (gint i = 0; i < n && !found; ++i) found = g_strcmp0(paths[i], dir.c_str()) == 0;
  g_strfreev(paths);
  if (!found) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

class AppIndicatorTray final : public Tray {
 public:
  AppIndicatorTray(std::shared_ptr<UiLoop> ui, AppIndicator* ind, fs::path dir)
      : ui_(std::move(ui)), ind_(ind), dir_(std::move(dir)) {}
  ~AppIndicatorTray() override {
    ui_->call([&] {
      g_object_unref(ind_);
      return 0;
    });
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Result<void, std::string> set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                     bool) override {
    if (rgba.size() != std::size_t(w) * h * 4) return unexpected(std::string("icon size does not match its pixels"));
    return ui_->call([&]() -> Result<void, std::string> {
      // A new name each time: the host caches icons by name.
      const std::string name = "orvo-tray-" + std::to_string(++serial_);
      GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(w), int(h), int(w * 4),
                                               nullptr, nullptr);
      GError* err = nullptr;
      const fs::path file = dir_ / (name + ".png");
      const bool ok = gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr);
      g_object_unref(pb);
      if (!ok) {
        std::string m = err ? err->message : "cannot write the icon";
        if (err) g_error_free(err);
        return unexpected(m);
      }
      keep_in_icon_theme(dir_);
      app_indicator_set_icon_theme_path(ind_, dir_.c_str());
      app_indicator_set_icon_full(ind_, name.c_str(), "ORVO.AI");
      std::error_code ec;
      if (!last_icon_.empty()) fs::remove(last_icon_, ec);
      last_icon_ = file;
      return {};
    });
  }

  Result<void, std::string> set_tooltip(const std::string& text) override {
    return ui_->call([&]() -> Result<void, std::string> {
      app_indicator_set_title(ind_, text.c_str());
      return {};
    });
  }

  Result<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) override {
    return ui_->call([&]() -> Result<void, std::string> {
      GtkWidget* menu = gtk_menu_new();
      for (const auto& it : items) {
        GtkWidget* w = it.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(it.text.c_str());
        gtk_widget_set_sensitive(w, it.enabled);
        if (!it.separator && !it.id.empty()) {
          g_object_set_data_full(G_OBJECT(w), "orvo-id", g_strdup(it.id.c_str()), g_free);
          g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                             auto* t = static_cast<AppIndicatorTray*>(self);
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "orvo-id"));
                             if (t->menu_handler_ && id) t->menu_handler_(id);
                           }),
                           this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
      }
      gtk_widget_show_all(menu);
      app_indicator_set_menu(ind_, GTK_MENU(menu));
      return {};
    });
  }

  void on_menu_event(std::function<void(const std::string&)> h) override {
    ui_->call([&] {
      menu_handler_ = std::move(h);
      return 0;
    });
  }
  void on_icon_event(std::function<void(TrayClick)> h) override {
    ui_->call([&] {
      icon_handler_ = std::move(h);
      return 0;
    });
  }

 private:
  std::shared_ptr<UiLoop> ui_;
  AppIndicator* ind_;
  fs::path dir_;
  fs::path last_icon_;
  unsigned serial_ = 0;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(TrayClick)> icon_handler_;
};

}  // namespace

Result<std::unique_ptr<Tray>, std::string> make_appindicator_tray(std::shared_ptr<UiLoop> ui, const std::string& id) {
  fs::path dir = icon_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected("cannot create the tray icon folder: " + ec.message());
  fs::permissions(dir, fs::perms::owner_all, ec);
  AppIndicator* ind = ui->call([&] {
    AppIndicator* i = app_indicator_new(id.c_str(), "image-missing", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (i) app_indicator_set_status(i, APP_INDICATOR_STATUS_ACTIVE);
    return i;
  });
  if (!ind) return unexpected(std::string("cannot create the tray indicator"));
  return std::unique_ptr<Tray>(std::make_unique<AppIndicatorTray>(std::move(ui), ind, std::move(dir)));
}

}  // namespace app_lib::platform
